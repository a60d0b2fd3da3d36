#include <cstdio>

#include <fmt/format.h>

#include "build_constraints.hpp"
#include "command/commands.hpp"

namespace velmark::command::multiple {

Status multiple(const std::string& build_constraints) {
  auto constraints = build_constraints::parse(build_constraints);
  if (!constraints) return constraints.error();
  auto by_package = std::move(*constraints).by_package();
  std::string out;
  std::vector<std::string_view> names;
  for (const auto& [package, info] : by_package.packages) {
    names.clear();
    for (const auto& m : info.maintainers) {
      if (m.is_maintainer()) names.push_back(m.name);
    }
    if (names.size() >= 2) {
      fmt::format_to(std::back_inserter(out), "{}: {}\n", package, fmt::join(names, ", "));
    }
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return Status::Ok();
}

}  // namespace velmark::command::multiple
