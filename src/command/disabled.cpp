#include <cstdio>

#include "command/commands.hpp"
#include "command/disabled_graph.hpp"
#include "error.hpp"

namespace velmark::command::disabled {

void disabled(const std::string& build_constraints) {
  auto records = read_disabled_transitively(build_constraints).or_fail();
  Report r = report(records).or_fail();
  std::fwrite(r.err.data(), 1, r.err.size(), stderr);
  std::fwrite(r.out.data(), 1, r.out.size(), stdout);
}

}  // namespace velmark::command::disabled
