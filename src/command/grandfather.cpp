#include <cstdio>

#include <fmt/format.h>

#include "build_constraints.hpp"
#include "command/commands.hpp"
#include "command/disabled_graph.hpp"
#include "error.hpp"

namespace velmark::command::grandfather {

void grandfather(const std::string& build_constraints) {
  auto graph = disabled::build_graph(disabled::read_disabled_transitively(build_constraints).or_fail());
  auto listed = build_constraints::parse(build_constraints).by_package();
  std::string out;
  for (const auto& [package, entry] : graph) {
    if (!entry.dependents.empty() && !listed.packages.contains(package)) {
      fmt::format_to(std::back_inserter(out), "        - {}\n", package);
    }
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
}

}  // namespace velmark::command::grandfather
