// Running a child process: spawn it with pipes (no shell), feed its standard
// input, drain standard output and standard error together, wait for it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"

namespace velmark::util::process {

struct Options {
  // The child's working directory; empty: this process's.
  std::string cwd = {};
  // The child's whole environment as "NAME=value" entries; none: this
  // process's. A program named without a "/" is looked up in this PATH.
  std::optional<std::vector<std::string>> env = std::nullopt;
  // What the child reads on standard input; none: /dev/null. A caller that
  // gives input ignores SIGPIPE, so that a child that stops reading shows up
  // as a short write instead of ending this process.
  std::optional<std::string_view> input = std::nullopt;
  // Whether standard output is kept. When it is not, it is drained through
  // one small buffer and dropped, so a child may print any amount.
  bool keep_stdout = true;
};

struct Output {
  std::string out;        // standard output, if kept
  std::string err;        // standard error
  int status = -1;        // exit status, or 128 + the number of the signal that ended it
  long peak_rss_kib = 0;  // the child's largest resident set, in KiB
};

// Runs `program` (through PATH unless it holds a "/") with the arguments and
// waits for it. A non-zero exit is no error. Errors:
//   Could not find <program> in PATH
//     (its cause says why, where the program was found but could not be
//     started, or its output could not be read or it could not be waited for)
//   Ran out of memory keeping the standard error of <program> <args...> (...)
Result<Output> run(const std::string& program, const std::vector<std::string>& args,
                   const Options& options = {});

// The program and its arguments as one line, for messages.
std::string command_text(const std::string& program, const std::vector<std::string>& args);

}  // namespace velmark::util::process
