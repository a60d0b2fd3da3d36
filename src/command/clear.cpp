// `clear`: empties the three generated sections of build-constraints.yaml.
#include "command/commands.hpp"
#include "command/report.hpp"
#include "handle.hpp"

namespace velmark::command {

Status clear(const std::string& build_constraints, HandleMode mode) {
  auto r = handle(build_constraints, mode, clear_callback);
  if (!r) return r.error();
  if (mode == HandleMode::DryRun) return report::print_change(build_constraints, *r->content);
  return Status::Ok();
}

}  // namespace velmark::command
