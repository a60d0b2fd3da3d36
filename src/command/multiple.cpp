// `multiple`: the packages that more than one maintainer section lists.
#include "command/commands.hpp"
#include "command/report.hpp"
#include "model/build_constraints.hpp"

namespace velmark::command::multiple {

Status multiple(const std::string& build_constraints, Format format) {
  auto constraints = build_constraints::parse(build_constraints);
  if (!constraints) return constraints.error();
  // Consumes the parsed constraints, which must not be used after this.
  auto by_package = std::move(*constraints).by_package();
  report::Multiple r;
  for (auto& [package, info] : by_package.packages) {
    std::vector<std::string> names;
    for (auto& m : info.maintainers) {
      // Other sections do not count: a package in one maintainer section and one other section
      // yields one name and no row. The names are moved out, so `info` is spent afterwards.
      if (m.is_maintainer()) names.push_back(std::move(m.name));
    }
    if (names.size() >= 2) r.rows.push_back({package, std::move(names)});
  }
  return report::print(r, format);
}

}  // namespace velmark::command::multiple
