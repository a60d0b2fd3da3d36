#include "command/commands.hpp"
#include "error.hpp"

namespace velmark::command::diff_snapshot {

void diff_snapshot(const std::string&, const std::string&, Mode, const std::optional<std::string>&) {
  fail("velmark diff-snapshot: this command is not available yet");
}

}  // namespace velmark::command::diff_snapshot
