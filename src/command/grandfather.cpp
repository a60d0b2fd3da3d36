#include <cstdio>

#include <fmt/format.h>

#include "build_constraints.hpp"
#include "command/commands.hpp"
#include "command/disabled_graph.hpp"
#include "error.hpp"

namespace velmark::command::grandfather {

Status grandfather(const std::string& build_constraints) {
  auto records = disabled::read_disabled_transitively(build_constraints);
  if (!records) return records.error();
  auto graph = disabled::build_graph(std::move(*records));
  auto constraints = build_constraints::parse(build_constraints);
  if (!constraints) return constraints.error();
  auto listed = std::move(*constraints).by_package();
  std::string out;
  for (const auto& [package, entry] : graph) {
    if (!entry.dependents.empty() && !listed.packages.contains(package)) {
      fmt::format_to(std::back_inserter(out), "        - {}\n", package);
    }
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return Status::Ok();
}

}  // namespace velmark::command::grandfather
