#include "command/commands.hpp"
#include "error.hpp"

namespace velmark::command::grandfather {

void grandfather(const std::string&) {
  fail("velmark grandfather: this command is not available yet");
}

}  // namespace velmark::command::grandfather
