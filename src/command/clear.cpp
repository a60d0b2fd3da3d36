// `clear`: empties the three generated sections of build-constraints.yaml.
#include "command/commands.hpp"
#include "command/report.hpp"
#include "model/handle.hpp"

namespace velmark::command {

Status clear(const std::string& build_constraints, HandleMode mode) {
  auto r = clear_sections(build_constraints, mode);
  // Standard output matters only to the notice of a wait; a dry run only reads.
  if (!r)
    return mode == HandleMode::Write ? report::not_changed_if_closed(r.error(), build_constraints)
                                     : r.error();
  if (mode == HandleMode::DryRun) return report::print_change(build_constraints, *r->content);
  return Status::Ok();
}

}  // namespace velmark::command
