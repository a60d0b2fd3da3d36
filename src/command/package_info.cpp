#include "command/commands.hpp"
#include "error.hpp"

namespace velmark::command::package_info {

void package_info(const std::string&, bool, const std::string&, const std::string&) {
  fail("velmark package-info: this command is not available yet");
}

}  // namespace velmark::command::package_info
