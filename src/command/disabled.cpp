#include "command/commands.hpp"
#include "error.hpp"

namespace velmark::command::disabled {

void disabled(const std::string&) {
  fail("velmark disabled: this command is not available yet");
}

}  // namespace velmark::command::disabled
