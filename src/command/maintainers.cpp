#include "command/commands.hpp"
#include "error.hpp"

namespace velmark::command::maintainers {

void maintainers(const std::string&) {
  fail("velmark maintainers: this command is not available yet");
}

}  // namespace velmark::command::maintainers
