// `maintainers`: the maintainer sections that name no GitHub handle.
#include "command/commands.hpp"
#include "command/report.hpp"
#include "model/build_constraints.hpp"

namespace velmark::command::maintainers {

Status maintainers(const std::string& build_constraints, Format format) {
  auto constraints = build_constraints::parse(build_constraints);
  if (!constraints) return constraints.error();
  report::Maintainers r;
  for (const auto& [section, entries] : constraints->packages) {
    // is_maintainer() is asked first, so maintainer() is called for maintainer sections alone;
    // other sections are never reported. The rows keep the order in which the parsed packages are
    // iterated.
    if (section.is_maintainer() && section.maintainer().github_users().empty())
      r.sections.push_back(section.name);
  }
  return report::print(r, format);
}

}  // namespace velmark::command::maintainers
