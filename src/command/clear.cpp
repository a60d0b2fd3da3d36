// `clear`: empties the three generated sections of build-constraints.yaml.
#include <cstdio>

#include "command/commands.hpp"
#include "model/handle.hpp"
#include "util/diff.hpp"
#include "util/output.hpp"

namespace velmark::command {

Status print_change(const std::string& path, const util::fs::Rewrite& change) {
  const std::string diff = util::diff::unified(change.before, change.after, path);
  std::fwrite(diff.data(), 1, diff.size(), stdout);
  return util::flush_stdout();
}

Status clear(const std::string& build_constraints, HandleMode mode) {
  auto r = handle(build_constraints, mode, clear_callback);
  if (!r) return r.error();
  if (mode == HandleMode::DryRun) return print_change(build_constraints, *r->content);
  return Status::Ok();
}

}  // namespace velmark::command
