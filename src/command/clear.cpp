#include "command/commands.hpp"
#include "handle.hpp"

namespace velmark::command {

Status clear(const std::string& build_constraints) {
  if (auto r = handle(build_constraints, HandleMode::Write, clear_callback); !r) return r.error();
  return Status::Ok();
}

}  // namespace velmark::command
