// Running a child process: spawn it with pipes (no shell), feed its standard
// input, drain standard output and standard error together, wait for it.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"

namespace velmark::util::process {

struct Options {
  // The child's working directory; empty: this process's. The program is
  // looked up from this process's directory all the same, so that a
  // relative PATH entry keeps its meaning.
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
  // When set, standard error is handed over piece by piece as it arrives
  // instead of being kept. An error it returns ends the run: the child is
  // killed and waited for, and the error is returned.
  std::function<Status(std::string_view)> on_stderr = {};
  // When set, called about every `tick_every` while the child runs (from
  // this thread: the wait for output times out for it).
  std::function<void()> tick = {};
  std::chrono::milliseconds tick_every{250};
  // A descriptor that becomes readable when the run is to stop (as
  // util::signals::Interrupts::fd): each byte read from it is the number of a
  // signal, which is sent to the child; the run goes on until the child has
  // ended. -1: none.
  int stop_fd = -1;
};

struct Output {
  std::string out;        // standard output, if kept
  std::string err;        // standard error, unless handed over
  int status = -1;        // exit status, or 128 + the number of the signal that ended it
  int signal = 0;         // the signal that ended it; 0 when it exited
  int stopped_by = 0;     // the last signal sent to it through stop_fd; 0 if none
  long peak_rss_kib = 0;  // the child's largest resident set, in KiB
};

// How a child ended, for messages: "exited with status 3", or "was killed
// by signal 9 (KILL)" (status and signal as Output has them).
std::string ending(int status, int signal);

// Runs `program` (through PATH unless it holds a "/") with the arguments and
// waits for it. A non-zero exit is no error. Errors:
//   Could not find <program> in PATH
//     (with the cause "could not start it: Permission denied" where only a
//     file that may not be run was found)
//   Could not start <program> (<path>): <reason>
//     (it was found, but could not be set up or started: a missing #!
//     interpreter, say)
//   Could not find <program> in PATH: could not read its output: ...
//     (and the like, where its output could not be read or it could not be
//     waited for; a child whose output cannot be read is killed)
//   Ran out of memory keeping the standard error of <program> <args...> (...)
Result<Output> run(const std::string& program, const std::vector<std::string>& args,
                   const Options& options = {});

// Where run() would find `program` in this process's PATH; the error is
// run()'s "Could not find <program> in PATH".
Result<std::string> find(const std::string& program);

// The program and its arguments as one line, for messages.
std::string command_text(const std::string& program, const std::vector<std::string>& args);

}  // namespace velmark::util::process
