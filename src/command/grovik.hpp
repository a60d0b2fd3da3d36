// Running the curation tool `grovik` and the build tool `bromt`: their
// argument lists, what is read from them and what is printed around each run.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "util/process.hpp"

namespace velmark::grovik {

// `grovik` with the given arguments, standard input from /dev/null; a
// non-zero exit is not an error. Its standard output is never used, so it is
// drained and dropped: only standard error is kept. Errors as
// util::process::run gives them ("Could not find grovik in PATH", ...).
Result<util::process::Output> call_grovik(const std::vector<std::string>& args);

// The lines of a child's output: the text must be UTF-8; white space is
// trimmed from both ends of the whole text, which is then split at "\n" with
// one trailing "\r" removed from each piece. Only white space gives no lines.
Result<std::vector<std::string>> lines(std::string_view bytes);

// Each runs grovik and then prints its standard-error lines to standard
// output with the operation's prefix; a non-zero exit then gets the line
// "WARN: grovik <subcommand> exited with status N" on standard error.
Status update();                                        // "[grovik update] "
Status constraints(const std::string& target);          // "[grovik constraints] "
Status snapshot_incomplete(const std::string& target);  // "[grovik snapshot] "
Status snapshot();                                      // "[grovik snapshot] "

// What the check gave: its standard-error lines (the bounds-failure report)
// and its exit status.
struct Check {
  std::vector<std::string> lines;
  int status = 0;
  std::string command;  // the command line, for messages
};

// The check run through the build tool with the given compiler, printing
// nothing.
Result<Check> bromt(const std::string& ghc_version);
// Its command line, as messages show it.
std::string bromt_command(const std::string& ghc_version);

}  // namespace velmark::grovik
