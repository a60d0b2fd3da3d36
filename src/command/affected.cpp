#include "command/commands.hpp"
#include "error.hpp"

namespace velmark::command::affected {

void affected(const std::string&, const std::string&, const std::string&) {
  fail("velmark affected: this command is not available yet");
}

}  // namespace velmark::command::affected
