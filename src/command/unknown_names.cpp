/*
 * Turns the tally of unknown names into a command's final status, and words the message for one
 * such name; tell() does not count the name, so the caller must note it.
 */
#include "command/unknown_names.hpp"

#include "command/questions.hpp"
#include "util/output.hpp"

namespace velmark::command::unknown_names {

Status Tally::status() const {
  if (unknown_ == 0) return Status::Ok();
  // The process ends without flushing after a failure.
  if (auto s = util::flush_stdout(); !s) return s;
  return Error::unknown_name();
}

void tell(const std::string& name, std::string_view where, const std::vector<std::string>& nearest,
          report::Output& o) {
  o.err(name + " is not in " + std::string(where) + "\n");
  questions::suggest(name, nearest, o);
}

}  // namespace velmark::command::unknown_names
