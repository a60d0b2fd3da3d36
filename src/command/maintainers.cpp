#include <cstdio>

#include <fmt/format.h>

#include "build_constraints.hpp"
#include "command/commands.hpp"

namespace velmark::command::maintainers {

Status maintainers(const std::string& build_constraints) {
  auto constraints = build_constraints::parse(build_constraints);
  if (!constraints) return constraints.error();
  std::string out;
  for (const auto& [section, entries] : constraints->packages) {
    if (section.is_maintainer() && section.maintainer().github_users().empty()) {
      fmt::format_to(std::back_inserter(out), "{}: Missing github handle\n", section.name);
    }
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return Status::Ok();
}

}  // namespace velmark::command::maintainers
