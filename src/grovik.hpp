// Running the curation tool `grovik` and the build tool `bromt`: their
// argument lists, what is read from them and what is printed around each run.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"

namespace velmark::grovik {

struct ProcessOutput {
  std::string out;  // everything the child wrote to standard output
  std::string err;  // everything it wrote to standard error
  int status = -1;  // exit status, or 128 + the number of the signal that ended it
};

// Runs `program`, found through PATH, with the arguments (no shell), standard
// input from /dev/null and both output streams captured; waits for it. A
// non-zero exit is not an error. The error, when it cannot be started or its
// output cannot be collected, reads "Could not find <program> in PATH".
Result<ProcessOutput> run(const std::string& program, const std::vector<std::string>& args);

// `grovik` with the given arguments.
Result<ProcessOutput> call_grovik(const std::vector<std::string>& args);

// The lines of a child's output: the text must be UTF-8; white space is
// trimmed from both ends of the whole text, which is then split at "\n" with
// one trailing "\r" removed from each piece. Only white space gives no lines.
Result<std::vector<std::string>> lines(std::string_view bytes);

// Each runs grovik and then prints its standard-error lines to standard
// output with the operation's prefix.
Status update();                                    // "[grovik update] "
Status constraints(const std::string& target);      // "[grovik constraints] "
Status snapshot_incomplete(const std::string& target);  // "[grovik snapshot] "
Status snapshot();                                  // "[grovik snapshot] "

// The check run through the build tool with the given compiler; its
// standard-error lines (the bounds-failure report), printing nothing.
Result<std::vector<std::string>> bromt(const std::string& ghc_version);

}  // namespace velmark::grovik
