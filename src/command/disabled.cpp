#include <cstdio>

#include "command/commands.hpp"
#include "command/disabled_graph.hpp"
#include "error.hpp"
#include "util/output.hpp"

namespace velmark::command::disabled {

Status disabled(const std::string& build_constraints) {
  auto records = read_disabled_transitively(build_constraints);
  if (!records) return records.error();
  auto r = report(*records);
  if (!r) return r.error();
  if (auto s = util::print_err(r->err); !s) return s;
  std::fwrite(r->out.data(), 1, r->out.size(), stdout);
  return Status::Ok();
}

}  // namespace velmark::command::disabled
