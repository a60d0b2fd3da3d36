#include "command/commands.hpp"
#include "handle.hpp"

namespace velmark::command {

void clear(const std::string& build_constraints) {
  (void)handle(build_constraints, true, clear_callback).or_fail();
}

}  // namespace velmark::command
