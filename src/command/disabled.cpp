#include <cstdio>

#include "command/commands.hpp"
#include "command/disabled_graph.hpp"
#include "error.hpp"

namespace velmark::command::disabled {

Status disabled(const std::string& build_constraints) {
  auto records = read_disabled_transitively(build_constraints);
  if (!records) return records.error();
  auto r = report(*records);
  if (!r) return r.error();
  std::fwrite(r->err.data(), 1, r->err.size(), stderr);
  std::fwrite(r->out.data(), 1, r->out.size(), stdout);
  return Status::Ok();
}

}  // namespace velmark::command::disabled
