// Names asked about that none of a command's sources knows fail as an
// unknown revision does in git: the command first answers for every known
// name, says of each unknown one that it is unknown (with the nearest known
// names), and ends with status 1. A run in which every name is known ends
// with 0.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "command/report.hpp"
#include "error.hpp"

namespace velmark::command::unknown_names {

// "<name> is not in <where>" and the suggestion of the nearest names, on
// the error stream.
void tell(const std::string& name, std::string_view where, const std::vector<std::string>& nearest,
          report::Output& o);

// How a command that has written all it had to say ends: Ok when no name
// was unknown, else status 1 without a message (standard output flushed
// first, as a quiet error flushes nothing).
Status status(std::size_t unknown);

}  // namespace velmark::command::unknown_names
