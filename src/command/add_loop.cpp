#include "command/commands.hpp"
#include "error.hpp"

namespace velmark::command::add_loop {

void add_loop(const std::string&, bool) {
  fail("velmark add-loop: this command is not available yet");
}

}  // namespace velmark::command::add_loop
