// `grandfather`: the disabled packages that hold others back but that no section lists.
#include "command/commands.hpp"
#include "command/disabled_graph.hpp"
#include "command/report.hpp"
#include "model/build_constraints.hpp"

namespace velmark::command::grandfather {

// Counts are not needed here, so a package on a cycle is treated like the others. Failure to read
// the records or parse the constraints returns before anything is reported.
Status grandfather(const std::string& build_constraints, Format format) {
  auto records = disabled::read_disabled_transitively(build_constraints);
  if (!records) return records.error();
  auto graph = disabled::build_graph(std::move(*records));
  auto constraints = build_constraints::parse(build_constraints);
  if (!constraints) return constraints.error();
  auto listed = std::move(*constraints).by_package();
  report::Grandfather r;
  for (const auto& [package, entry] : graph) {
    // An empty `dependents` marks a package that is only held back itself. The graph is an ordered
    // map, so the result is in package order.
    if (!entry.dependents.empty() && !listed.packages.contains(package)) r.packages.push_back(package);
  }
  return report::print(r, format);
}

}  // namespace velmark::command::grandfather
