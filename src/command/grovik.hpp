// Running the curation tool `grovik` and the build tool `bromt`: their
// argument lists, what is read from them and what is printed around each run.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error.hpp"
#include "util/process.hpp"

namespace velmark::util {
class Progress;
}

namespace velmark::grovik {

// What a run of a tool shares with the loop around it.
struct Context {
  // The status line drawn while the tool runs (and cleared before its lines
  // are printed); none: no status line.
  util::Progress* progress = nullptr;
  // Where a stop is asked for: see util::process::Options::stop_fd.
  int stop_fd = -1;
  // Where the tools run; empty: the working directory. They are looked up
  // on PATH from here all the same.
  std::string cwd = {};
};

// `grovik` with the given arguments, standard input from /dev/null; a
// non-zero exit is not an error. Its standard output is never used, so it is
// drained and dropped: only standard error is kept. Errors as
// util::process::run gives them ("Could not find grovik in PATH", ...).
Result<util::process::Output> call_grovik(const std::vector<std::string>& args, const Context& context = {});

// The lines of a child's output: the text must be UTF-8; white space is
// trimmed from both ends of the whole text, which is then split at "\n" with
// one trailing "\r" removed from each piece. Only white space gives no lines.
Result<std::vector<std::string>> lines(std::string_view bytes);

// Takes the lines of a stream in pieces, as LineStream finds them.
class LineSink {
 public:
  virtual ~LineSink() = default;
  // More of the current line (never white space that may turn out to trail).
  virtual Status add(std::string_view piece) = 0;
  // The current line is complete.
  virtual Status end() = 0;
  // Called after each read of the stream: a chance to print what was given.
  virtual Status flush() { return Status::Ok(); }
  // Whether what it printed ends a line, so that a status line may be drawn.
  virtual bool at_line_start() const { return true; }
  // The bytes it keeps, and letting them go, for a message on running out
  // of memory.
  virtual std::size_t kept() const { return 0; }
  virtual void drop() {}
};

// Keeps the lines, for a caller that wants them all.
class Collector final : public LineSink {
 public:
  Status add(std::string_view piece) override;
  Status end() override;
  std::size_t kept() const override { return bytes_; }
  void drop() override { std::vector<std::string>().swap(lines); }

  std::vector<std::string> lines;

 private:
  bool open_ = false;  // a line is being added to
  std::size_t bytes_ = 0;
};

// The lines that `lines` gives for the whole text, found while the bytes
// arrive, in bounded memory: a line is handed on as it grows, and only white
// space that may still turn out to trail the text is held back (runs of
// equal blank lines counted, not copied).
class LineStream {
 public:
  explicit LineStream(LineSink& sink) : sink_(sink) {}
  // Errors: "stream did not contain valid UTF-8", and the sink's.
  Status feed(std::string_view bytes);
  Status finish();
  // Whether the last error was text that is not UTF-8 (not the sink's).
  bool invalid() const { return invalid_; }

 private:
  Status take(std::string_view text);  // whole, valid UTF-8
  Status emit_held();
  void hold(std::string_view white);
  Status emit_white(std::string_view white);
  Status take_white(std::string_view white, bool text_follows);

  LineSink& sink_;
  std::string carry_;       // a character cut by the end of a read
  bool seen_text_ = false;  // white space before the first character goes
  bool holding_ = false;    // white space is held back
  // The held white space: lines it ends (each with the number of equal ones
  // in a row), then the start of the line that it leaves open.
  std::vector<std::pair<std::string, std::size_t>> held_lines_;
  std::string held_open_;
  bool invalid_ = false;
};

// Each runs grovik and then prints its standard-error lines to standard
// output with the operation's prefix, as they arrive; a non-zero exit then
// gets the line "WARN: grovik <subcommand> exited with status N" (or "was
// killed by signal N (NAME)") on standard error, unless the run was stopped
// through the context.
Status update(const Context& context = {});                                  // "[grovik update] "
Status constraints(const std::string& target, const Context& context = {});  // "[grovik constraints] "
Status snapshot_incomplete(const std::string& target, const Context& context = {});  // "[grovik snapshot] "
Status snapshot(const Context& context = {});                                        // "[grovik snapshot] "

// What the check gave: its standard-error lines (the bounds-failure report,
// unless they went to a sink) and how it ended.
struct Check {
  std::vector<std::string> lines;
  int status = 0;
  int signal = 0;       // the signal that ended it, 0 when it exited
  int stopped_by = 0;   // the signal sent to it through the context, 0 if none
  std::string command;  // the command line, for messages
};

// The check run through the build tool with the given compiler, printing
// nothing. With a sink, its lines go there as they arrive (and Check::lines
// stays empty).
Result<Check> bromt(const std::string& ghc_version, const Context& context = {}, LineSink* sink = nullptr);
// Its command line, as messages show it.
std::string bromt_command(const std::string& ghc_version);

}  // namespace velmark::grovik
