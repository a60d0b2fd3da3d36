// add-loop: runs the curation tool and its check again and again, adding
// each report's failures to the file until a check finds no new library or
// executable failure; a signal gives the file back as the run found it.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <deque>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "command/add.hpp"
#include "command/commands.hpp"
#include "command/grovik.hpp"
#include "command/report.hpp"
#include "error.hpp"
#include "model/build_constraints.hpp"
#include "model/handle.hpp"
#include "util/fs.hpp"
#include "util/output.hpp"
#include "util/progress.hpp"
#include "util/signals.hpp"
#include "util/text.hpp"

namespace velmark::command::add_loop {
namespace {

std::string today_utc() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::gmtime_r(&now, &tm);
  char text[32];
  std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%d", &tm);
  return std::string(text, n);
}

// The loop guard. A pass that adds no library or executable line and only
// repeats lines that this run has had before would be followed by the same
// pass for ever: it stops before it writes anything (its test and benchmark
// lines neither), so that the file stays as the earlier passes left it. A
// line that another run wrote meanwhile is no repeat yet: the pass goes on to
// the next check, which sees it in the file; only if that check gives it
// again does it count.
class RepeatGuard {
 public:
  explicit RepeatGuard(const std::string& path) : path_(path) {}

  Status operator()(const add::Counts& counts, const add::LibraryLines& lines) {
    const auto repeated = static_cast<std::size_t>(std::count_if(
        lines.present.begin(), lines.present.end(), [this](std::string_view line) { return had(line); }));
    if (counts.written[0] == 0 && repeated > 0) return stop(repeated);
    for (const auto& line : lines.written) had_.emplace(line);
    for (const auto& line : lines.present) had_.emplace(line);
    return Status::Ok();
  }

 private:
  bool had(std::string_view line) const { return had_.find(line) != had_.end(); }

  Error stop(std::size_t repeated) const {
    return Error(fmt::format(
        "Stopping: every new library and executable line of this pass was already in the library "
        "section of {} ({} repeated {}), so every further pass would add the same lines again; {} "
        "is left as it was before this pass",
        util::quoted(path_), repeated, repeated == 1 ? "line" : "lines", util::quoted(path_)));
  }

  const std::string& path_;
  // The library lines that a pass of this run wrote, or went on past.
  std::set<std::string, std::less<>> had_;
};

// Runs one pass's add. Returns its counts: no library and executable line
// in the report ends the loop.
Result<add::Counts> add_pass(const std::string& path, const std::vector<std::string>& report,
                             RepeatGuard& guard) {
  return add::add_impl(path, report, std::ref(guard));
}

// The check's standard error as the loop needs it, in bounded memory: the
// lines before the report's start line are echoed as "[INFO] " lines (blank
// ones left out), the report is kept from its start line on, and the last
// lines before it are kept for the message of a check that failed. The echo
// is held back while it is small, so that a failed check prints only its
// message, as before; past that it is printed as it arrives.
class CheckLines final : public grovik::LineSink {
 public:
  explicit CheckLines(util::Progress& progress) : progress_(progress) {}

  Status add(std::string_view piece) override {
    if (started_) return report_.add(piece);
    if (long_line_) return echo(piece);
    line_.append(piece);
    // A line this long is not the start line, and it is no blank line once
    // it holds anything but white space: it is echoed as it grows.
    if (line_.size() <= kLineKept || add::is_blank(line_)) return Status::Ok();
    long_line_ = true;
    Status s = echo("[INFO] ");
    if (s) s = echo(line_);
    std::size_t cut = kLineKept;
    while (cut > 0 && (static_cast<unsigned char>(line_[cut]) & 0xC0) == 0x80) --cut;
    line_.resize(cut);
    return s;
  }

  Status end() override {
    if (started_) return report_.end();
    Status s;
    if (long_line_) {
      long_line_ = false;
      s = echo("\n");
    } else if (line_ == add::kStartLine) {
      started_ = true;
      report_.lines.push_back(std::exchange(line_, {}));
      last_.clear();
      return Status::Ok();
    } else if (!add::is_blank(line_)) {
      s = echo("[INFO] ");
      if (s) s = echo(line_);
      if (s) s = echo("\n");
    }
    // The oldest line's room is used again: no allocation per line.
    std::string kept;
    if (last_.size() == kLastLines) {
      kept = std::move(last_.front());
      last_.pop_front();
    }
    kept.assign(line_);
    last_.push_back(std::move(kept));
    line_.clear();
    return s;
  }

  Status flush() override {
    if (out_.empty()) return Status::Ok();
    progress_.clear();
    util::write(stdout, out_);
    out_.clear();
    return util::flush_stdout();
  }
  bool at_line_start() const override { return !(live_ && long_line_); }
  std::size_t kept() const override { return report_.kept() + held_.size(); }
  void drop() override {
    report_.drop();
    std::string().swap(held_);
  }

  bool has_report() const { return started_; }
  std::vector<std::string> take_report() { return std::move(report_.lines); }
  // The last lines before the report (or of all the output, without one);
  // each cut after its first 64 KiB.
  const std::deque<std::string>& last_lines() const { return last_; }
  // Prints the echo that was held back.
  Status print_held() {
    if (held_.empty()) return Status::Ok();
    util::write(stdout, held_);
    held_.clear();
    return util::flush_stdout();
  }

 private:
  static constexpr std::size_t kLineKept = 1U << 16;
  static constexpr std::size_t kHeld = 1U << 20;
  static constexpr std::size_t kLastLines = 10;

  Status echo(std::string_view text) {
    if (!live_) {
      held_.append(text);
      if (held_.size() <= kHeld) return Status::Ok();
      live_ = true;
      out_ = std::exchange(held_, {});
    } else {
      out_.append(text);
    }
    return out_.size() >= (1U << 16) ? flush() : Status::Ok();
  }

  util::Progress& progress_;
  bool started_ = false;
  bool long_line_ = false;  // the line before the report is echoed as it grows
  bool live_ = false;       // the echo is no longer held back
  std::string line_;
  std::string held_;
  std::string out_;
  grovik::Collector report_;  // from the start line on
  std::deque<std::string> last_;
};

// A check that failed without giving a report found nothing to add because
// it did not get to check anything: the loop must not end with "Done!".
Status refuse_failed_check(const grovik::Check& check, const CheckLines& lines) {
  if (check.status == 0 || lines.has_report()) return Status::Ok();
  const auto& last = lines.last_lines();
  std::string message = fmt::format("The check {} {} without a bounds-failure report", check.command,
                                    util::process::ending(check.status, check.signal));
  if (last.empty()) {
    message += "; its standard error was empty";
  } else {
    message += fmt::format("; the last {} of its standard error:",
                           last.size() == 1 ? std::string("line") : fmt::format("{} lines", last.size()));
    for (const auto& line : last) {
      message += "\n    ";
      message += line;
    }
  }
  return Error(std::move(message));
}

// Which file is at a path, and which version of it: a write by anyone
// changes the times.
struct Identity {
  dev_t dev;
  ino_t ino;
  off_t size;
  timespec modified, changed;
  friend bool operator==(const Identity& a, const Identity& b) {
    return a.dev == b.dev && a.ino == b.ino && a.size == b.size && a.modified.tv_sec == b.modified.tv_sec &&
           a.modified.tv_nsec == b.modified.tv_nsec && a.changed.tv_sec == b.changed.tv_sec &&
           a.changed.tv_nsec == b.changed.tv_nsec;
  }
};

std::optional<Identity> identity_of(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return Identity{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

// The file as add-loop found it, and what the run's own last write left.
struct Found {
  std::optional<std::string> content;  // none: it could not be read
  std::optional<Identity> first;
  std::optional<Identity> left;
};

Found remember(const std::string& path) {
  Found found;
  found.first = identity_of(path);
  if (auto content = util::fs::read_shared(path, util::waiting_notice())) found.content = std::move(*content);
  // Read after its identity: a change in between shows as a change later.
  found.left = found.first;
  return found;
}

// After a signal: the file goes back to what add-loop found, through the
// locked rewrite, unless another program changed it since this run last
// wrote it; then it is left as that program left it.
Error give_back(const std::string& path, const Found& found, int signal) {
  auto told = [&](const std::string& what) {
    return Error::interrupted("Interrupted: " + path + " " + what, signal);
  };
  const std::string changed =
      "was changed by another program while add-loop ran; it is left as that program left it";
  const auto now = identity_of(path);
  if (found.content && now && now == found.first) return told("is as it was before add-loop");
  if (now != found.left) return told(changed);
  if (!found.content) {
    return told(
        "could not be put back as it was before add-loop: it could not be read when add-loop started");
  }
  bool taken_over = false;
  auto put_back = [&](const std::string&) -> Result<std::string> {
    // Checked again under the lock, which other runs of velmark take too;
    // the error stops the rewrite before anything is written.
    if (identity_of(path) != found.left) {
      taken_over = true;
      return Error(changed);
    }
    return *found.content;
  };
  auto r = util::fs::rewrite(path, util::fs::Mode::Write, put_back, util::waiting_notice());
  if (taken_over) return told(changed);
  if (!r) return told("could not be put back as it was before add-loop: " + r.error().full());
  return told("is as it was before add-loop");
}

// Standard output that failed stops the loop before the next tool runs or
// the next write.
Status say(std::string_view line) {
  util::write(stdout, std::string(line) + "\n");
  return util::flush_stdout();
}

// Where no status line shows the pass (standard error is no terminal: a log
// file, a CI run), standard error gets one line as each pass begins and one
// with the totals at the end.
class Log {
 public:
  explicit Log(bool enabled) : enabled_(enabled) {}

  Status pass(std::size_t n) {
    passes_ = n;
    return enabled_ ? util::print_err(fmt::format("Pass {}\n", n)) : Status::Ok();
  }
  void added(const add::Counts& counts) {
    for (std::size_t i = 0; i < totals_.size(); ++i) totals_[i] += counts.written[i];
  }
  Status done() const {
    if (!enabled_) return Status::Ok();
    return util::print_err(fmt::format("Done after {} passes in {}: {} libs, {} tests, {} benches added\n",
                                       passes_, util::Progress::elapsed(Clock::now() - started_), totals_[0],
                                       totals_[1], totals_[2]));
  }

 private:
  using Clock = std::chrono::steady_clock;
  const bool enabled_;
  const Clock::time_point started_ = Clock::now();
  std::size_t passes_ = 0;
  std::array<std::size_t, 3> totals_{};
};

// --clear: the generated sections emptied before the first pass.
Status clear_first(const std::string& build_constraints, Found& found, bool& changed) {
  if (auto s = say("Clearing " + build_constraints); !s) return s;
  auto r = clear_sections(build_constraints, HandleMode::Write);
  if (!r) return r.error();
  changed = r->written;
  found.left = identity_of(build_constraints);
  return Status::Ok();
}

// What comes after a step of the loop: the next step, the end of the loop
// ("Done!"), or a stop for a caught signal.
enum class Next { Go, Done, Stopped };

// The loop's steps, each with its name printed and on the status line. A
// caught signal ends the loop at the next step, with success: the caller
// gives the file back. `changed` tells whether it has written the file yet.
class Loop {
 public:
  Loop(const std::string& build_constraints, util::Progress& progress,
       const util::signals::Interrupts& interrupts, const std::string& tools_directory, Found& found,
       bool& changed)
      : build_constraints_(build_constraints),
        progress_(progress),
        interrupts_(interrupts),
        context_{&progress, interrupts.fd(), tools_directory},
        found_(found),
        changed_(changed),
        log_(::isatty(STDERR_FILENO) != 1),
        guard_(build_constraints) {}

  bool stopped() const { return interrupts_.caught() != 0; }

  // Runs `tool` as step `name` of the pass.
  template <class Tool>
  Result<Next> step(std::size_t pass, const std::string& name, Tool tool) {
    if (auto s = say(name); !s) return s.error();
    progress_.step(pass, name);
    if (auto s = tool(context_); !s) return s.error();
    return stopped() ? Next::Stopped : Next::Go;
  }

  // The tools, the check and the adding of its report; Done when the pass
  // added no library or executable line.
  Result<Next> pass(std::size_t n, const std::string& ghc_version, const std::string& target) {
    if (auto s = log_.pass(n); !s) return s.error();
    const std::pair<const char*, std::function<Status(const grovik::Context&)>> tools[] = {
        {"grovik constraints",
         [&target](const grovik::Context& c) { return grovik::constraints(target, c); }},
        {"grovik snapshot-incomplete",
         [&target](const grovik::Context& c) { return grovik::snapshot_incomplete(target, c); }},
        {"grovik snapshot", [](const grovik::Context& c) { return grovik::snapshot(c); }}};
    for (const auto& [name, tool] : tools) {
      auto next = step(n, name, tool);
      if (!next || *next != Next::Go) return next;
    }
    if (auto s = util::flush_stdout(); !s) return s.error();
    return check_and_add(n, ghc_version);
  }

  Status done() {
    util::write(stdout, "Done!\n");
    return log_.done();
  }

 private:
  Result<Next> check_and_add(std::size_t n, const std::string& ghc_version) {
    progress_.step(n, grovik::bromt_command(ghc_version));
    CheckLines lines(progress_);
    auto check = grovik::bromt(ghc_version, context_, &lines);
    if (stopped()) return Next::Stopped;
    if (!check) return check.error();
    if (auto s = refuse_failed_check(*check, lines); !s) return s.error();
    if (auto s = lines.print_held(); !s) return s.error();
    auto added = add_pass(build_constraints_, lines.take_report(), guard_);
    if (!added) return added.error();
    log_.added(*added);
    changed_ = changed_ || added->changed;
    found_.left = identity_of(build_constraints_);
    if (stopped()) return Next::Stopped;
    // Library lines that another run wrote meanwhile were not yet seen by a
    // check: the next one tells whether they hold.
    return added->written[0] == 0 && added->present[0] == 0 ? Next::Done : Next::Go;
  }

  const std::string& build_constraints_;
  util::Progress& progress_;
  const util::signals::Interrupts& interrupts_;
  const grovik::Context context_;
  Found& found_;
  bool& changed_;
  Log log_;
  RepeatGuard guard_;
};

// The passes, until one adds no library or executable line.
Status passes(const std::string& build_constraints, bool clear, const std::optional<std::string>& target_name,
              const std::string& tools_directory, util::Progress& progress,
              const util::signals::Interrupts& interrupts, Found& found, bool& changed) {
  if (interrupts.caught() != 0) return Status::Ok();  // while it waited to read the file first
  if (clear) {
    if (auto s = clear_first(build_constraints, found, changed); !s) return s;
  }
  // Fixed for the whole run: later rewrites by the loop don't change them,
  // and a run past midnight keeps its first date.
  auto constraints = build_constraints::parse(build_constraints);
  if (!constraints) return constraints.error();
  const std::string ghc_version = constraints->ghc_version;
  const std::string target = target_name ? *target_name : "nightly-" + today_utc();

  Loop loop(build_constraints, progress, interrupts, tools_directory, found, changed);
  if (loop.stopped()) return Status::Ok();
  auto next = loop.step(1, "grovik update", [](const grovik::Context& c) { return grovik::update(c); });
  for (std::size_t pass = 1; next && *next == Next::Go; ++pass) next = loop.pass(pass, ghc_version, target);
  if (!next) return next.error();
  return *next == Next::Done ? loop.done() : Status::Ok();
}

}  // namespace

Status add_loop(const std::string& build_constraints, bool clear, const std::optional<std::string>& target,
                const std::string& tools_directory) {
  // Caught before anything else happens, so that the file can be given back.
  const util::signals::Interrupts interrupts;
  Found found = remember(build_constraints);
  // On a terminal, which tool runs and for how long; the line is cleared
  // before anything else is printed.
  util::Progress progress(util::Progress::wanted(STDERR_FILENO));
  bool changed = false;
  // The tools read and write files beside build-constraints.yaml.
  Status result = tools_directory.empty()
                      ? Status::Ok()
                      : util::print_err(fmt::format("Running grovik and bromt in {}\n", tools_directory));
  try {
    if (result)
      result =
          passes(build_constraints, clear, target, tools_directory, progress, interrupts, found, changed);
  } catch (const std::system_error& e) {
    // fmt reports a failed write to standard output by throwing.
    if (std::ferror(stdout) == 0) throw;
    result = util::stdout_error(e);
  }
  progress.done();
  // Whatever the passes ended with: the signal decides. A second signal
  // meanwhile is caught too, and does not stop the giving back.
  if (const int signal = interrupts.caught()) return give_back(build_constraints, found, signal);
  if (result) return result;
  // Stopped by a closed standard output: what the file holds now is said,
  // as a shell without pipefail would not tell.
  if (!changed) return report::not_changed_if_closed(result.error(), build_constraints);
  if (!result.error().is_closed_pipe()) return result;
  return result.error().said(
      fmt::format("{} was not changed further: standard output was closed", build_constraints));
}

}  // namespace velmark::command::add_loop
