#include "command/commands.hpp"
#include "error.hpp"

namespace velmark::command::outdated {

void outdated(const std::string&, const std::optional<std::string>&) {
  fail("velmark outdated: this command is not available yet");
}

}  // namespace velmark::command::outdated
