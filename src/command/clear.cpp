<<<<<<< HEAD
#include <unistd.h>

#include <cstdio>

=======
// `clear`: empties the three generated sections of build-constraints.yaml.
>>>>>>> main
#include "command/commands.hpp"
#include "command/report.hpp"
#include "model/handle.hpp"
<<<<<<< HEAD
#include "util/color.hpp"
#include "util/diff.hpp"
#include "util/output.hpp"

namespace velmark::command {

Status print_change(const std::string& path, const util::fs::Rewrite& change) {
  std::string diff = util::diff::unified(change.before, change.after, path);
  if (util::color::on(STDOUT_FILENO)) diff = util::color::changes(diff);
  std::fwrite(diff.data(), 1, diff.size(), stdout);
  return util::flush_stdout();
}

=======

namespace velmark::command {

>>>>>>> main
Status clear(const std::string& build_constraints, HandleMode mode) {
  auto r = handle(build_constraints, mode, clear_callback);
  // Standard output matters only to the notice of a wait; a dry run only reads.
  if (!r)
    return mode == HandleMode::Write ? report::not_changed_if_closed(r.error(), build_constraints)
                                     : r.error();
  if (mode == HandleMode::DryRun) return report::print_change(build_constraints, *r->content);
  return Status::Ok();
}

}  // namespace velmark::command
