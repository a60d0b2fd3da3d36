#include "command/commands.hpp"
#include "error.hpp"

namespace velmark::command::multiple {

void multiple(const std::string&) {
  fail("velmark multiple: this command is not available yet");
}

}  // namespace velmark::command::multiple
