// The status of a question about names (`why`, `disabled PACKAGE`,
// `history`, `changes PACKAGE`, `notify PACKAGE`, ...): as git's, 1 when
// some name given is known to none of the sources the command reads, once
// every name has had its answer.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "command/report.hpp"
#include "error.hpp"

namespace velmark::command::unknown_names {

// Counts the names as they are answered.
class Tally {
 public:
  void note(bool known) {
    if (!known) ++unknown_;
  }
  std::size_t unknown() const { return unknown_; }
  // After the answers are written: Ok, or standard output flushed and the
  // quiet failure of status 1.
  Status status() const;

 private:
  std::size_t unknown_ = 0;
};

// For a command whose answer does not say it of each name itself: "<name>
// is not in <where>" and the suggestion of the nearest names, on the error
// stream.
void tell(const std::string& name, std::string_view where, const std::vector<std::string>& nearest,
          report::Output& o);

}  // namespace velmark::command::unknown_names
