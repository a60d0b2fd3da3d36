#include "command/unknown_names.hpp"

#include "command/questions.hpp"
#include "util/output.hpp"

namespace velmark::command::unknown_names {

void tell(const std::string& name, std::string_view where, const std::vector<std::string>& nearest,
          report::Output& o) {
  o.err(name + " is not in " + std::string(where) + "\n");
  questions::suggest(name, nearest, o);
}

Status status(std::size_t unknown) {
  if (unknown == 0) return Status::Ok();
  if (auto s = util::flush_stdout(); !s) return s;
  return Error::silent(1);
}

}  // namespace velmark::command::unknown_names
