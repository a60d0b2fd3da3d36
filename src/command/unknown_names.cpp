#include "command/unknown_names.hpp"

#include "util/output.hpp"

namespace velmark::command::unknown_names {

Status Tally::status() const {
  if (unknown_ == 0) return Status::Ok();
  // The process ends without flushing after a failure.
  if (auto s = util::flush_stdout(); !s) return s;
  return Error::unknown_name();
}

}  // namespace velmark::command::unknown_names
