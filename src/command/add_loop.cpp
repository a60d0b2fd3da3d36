#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "build_constraints.hpp"
#include "command/add.hpp"
#include "command/commands.hpp"
#include "command/report.hpp"
#include "error.hpp"
#include "grovik.hpp"
#include "handle.hpp"
#include "util/output.hpp"
#include "util/progress.hpp"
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

// Runs one pass's add. Returns its counts: no library and executable lines
// written ends the loop.
Result<add::Counts> add_pass(const std::string& path, std::vector<std::string> report) {
  // A pass that only repeats failures the file already records would be
  // followed by the same pass for ever: it stops before it writes anything
  // (its test and benchmark lines neither), so that the file stays as the
  // earlier passes left it.
  auto refuse_repeating = [&path](const add::Counts& counts) -> Status {
    const std::size_t repeated = counts.present[0];
    if (counts.written[0] > 0 || repeated == 0) return Status::Ok();
    return Error(fmt::format(
        "Stopping: every new library and executable line of this pass was already in the library "
        "section of {} ({} repeated {}), so every further pass would add the same lines again; {} "
        "is left as it was before this pass",
        util::quoted(path), repeated, repeated == 1 ? "line" : "lines", util::quoted(path)));
  };
  return add::add_impl(path, std::move(report), refuse_repeating);
}

// A check that failed without giving a report found nothing to add because
// it did not get to check anything: the loop must not end with "Done!".
Status refuse_failed_check(const grovik::Check& check) {
  if (check.status == 0) return Status::Ok();
  if (std::find(check.lines.begin(), check.lines.end(), add::kStartLine) != check.lines.end()) {
    return Status::Ok();
  }
  constexpr std::size_t kShown = 10;
  std::string message = fmt::format("The check {} exited with status {} without a bounds-failure report",
                                    check.command, check.status);
  if (check.lines.empty()) {
    message += "; its standard error was empty";
  } else {
    const std::size_t first = check.lines.size() > kShown ? check.lines.size() - kShown : 0;
    message +=
        fmt::format("; the last {} of its standard error:",
                    check.lines.size() - first == 1 ? std::string("line")
                                                    : fmt::format("{} lines", check.lines.size() - first));
    for (std::size_t i = first; i < check.lines.size(); ++i) {
      message += "\n    ";
      message += check.lines[i];
    }
  }
  return Error(std::move(message));
}

// Standard output that failed stops the loop before the next tool runs or
// the next write.
Status say(std::string_view line) {
  fmt::print(stdout, "{}\n", line);
  return util::flush_stdout();
}

// The loop; `changed` tells whether it has written the file yet.
Status run_loop(const std::string& build_constraints, bool clear, bool& changed) {
  // On a terminal, which tool runs and for how long; the line is cleared
  // before anything else is printed.
  util::Progress progress(util::Progress::wanted(STDERR_FILENO));
  std::size_t pass = 1;
  if (clear) {
    if (auto s = say("Clearing " + build_constraints); !s) return s;
    auto r = handle(build_constraints, HandleMode::Write, clear_callback);
    if (!r) return r.error();
    changed = r->written;
  }
  // Fixed for the whole run: later rewrites by the loop don't change them,
  // and a run past midnight keeps its first date.
  auto constraints = build_constraints::parse(build_constraints);
  if (!constraints) return constraints.error();
  const std::string ghc_version = constraints->ghc_version;
  const std::string target = "nightly-" + today_utc();

  if (auto s = say("grovik update"); !s) return s;
  progress.step(pass, "grovik update");
  if (auto s = grovik::update(); !s) return s;
  for (;; ++pass) {
    if (auto s = say("grovik constraints"); !s) return s;
    progress.step(pass, "grovik constraints");
    if (auto s = grovik::constraints(target); !s) return s;
    if (auto s = say("grovik snapshot-incomplete"); !s) return s;
    progress.step(pass, "grovik snapshot-incomplete");
    if (auto s = grovik::snapshot_incomplete(target); !s) return s;
    if (auto s = say("grovik snapshot"); !s) return s;
    progress.step(pass, "grovik snapshot");
    if (auto s = grovik::snapshot(); !s) return s;
    if (auto s = util::flush_stdout(); !s) return s;
    progress.step(pass, grovik::bromt_command(ghc_version));
    auto check = grovik::bromt(ghc_version);
    if (!check) return check.error();
    if (auto s = refuse_failed_check(*check); !s) return s;
    auto added = add_pass(build_constraints, std::move(check->lines));
    if (!added) return added.error();
    changed = changed || added->changed;
    if (added->written[0] == 0) break;
  }
  fmt::print(stdout, "Done!\n");
  return Status::Ok();
}

}  // namespace

Status add_loop(const std::string& build_constraints, bool clear) {
  bool changed = false;
  Status s;
  try {
    s = run_loop(build_constraints, clear, changed);
  } catch (const std::system_error& e) {
    // fmt reports a failed write to standard output by throwing.
    if (std::ferror(stdout) == 0) throw;
    s = util::stdout_error(e);
  }
  if (s) return s;
  // Stopped by a closed standard output: what the file holds now is said,
  // as a shell without pipefail would not tell.
  if (!changed) return report::not_changed_if_closed(s.error(), build_constraints);
  if (!s.error().is_closed_pipe()) return s;
  return s.error().said(
      fmt::format("{} was not changed further: standard output was closed", build_constraints));
}

}  // namespace velmark::command::add_loop
