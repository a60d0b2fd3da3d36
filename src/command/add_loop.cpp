#include <ctime>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "build_constraints.hpp"
#include "command/commands.hpp"
#include "error.hpp"
#include "grovik.hpp"
#include "handle.hpp"
#include "util/fs.hpp"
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

struct LibrarySection {
  bool found = false;
  std::vector<std::string> lines;
};

// The library section as the editor sees it, without changing the file.
Result<LibrarySection> read_library_section(const std::string& path) {
  LibrarySection section;
  auto read = handle(path, false, [&](GeneratedSection kind, std::vector<std::string> lines) {
    if (kind == GeneratedSection::LibraryAndExe) {
      section.found = true;
      section.lines = std::move(lines);
    }
    return std::vector<std::string>{};
  });
  if (!read) return read.error();
  return section;
}

// A pass that only repeats failures the file already records would be
// followed by the same pass for ever: stop, and take back what this pass wrote
// (only duplicates), so that the file stays as the earlier passes left it.
Error stop_repeating_pass(const std::string& path, const std::string& before_content,
                          const std::string& reason) {
  auto restored = util::fs::write_atomic(path, before_content);
  if (!restored) {
    return restored.error().context(
        fmt::format("{}; restoring {} as it was before this pass failed", reason, util::quoted(path)));
  }
  return Error(fmt::format("{}; {} is left as it was before this pass", reason, util::quoted(path)));
}

// Runs one pass's add and checks that it recorded something new in the library
// section. Returns the number of new library and executable entries.
Result<std::size_t> add_pass(const std::string& path, std::vector<std::string> report) {
  auto before = read_library_section(path);
  if (!before) return before.error();
  auto before_content = util::fs::read_file(path);
  if (!before_content) {
    return Error(fmt::format("Could not read {}, error: {}", util::quoted(path),
                             before_content.error().full()));
  }

  auto added = add::add_impl(path, std::move(report));
  if (!added) return added.error();
  const std::size_t count = *added;
  if (count == 0) return count;

  const auto lines_word = [](std::size_t n) { return n == 1 ? "line" : "lines"; };
  if (!before->found) {
    return stop_repeating_pass(
        path, *before_content,
        fmt::format("Stopping: {} has no library section (no line {}), so this pass could not "
                    "record its {} new library and executable {} and every further pass would "
                    "report the same failures again",
                    util::quoted(path), util::quoted("    \"Library and exe bounds failures\":"),
                    count, lines_word(count)));
  }
  auto after = read_library_section(path);
  if (!after) return after.error();
  // A line the section did not hold before is progress; more copies of
  // recorded lines are not.
  const std::set<std::string> known(before->lines.begin(), before->lines.end());
  for (const auto& line : after->lines) {
    if (!known.count(line)) return count;
  }
  return stop_repeating_pass(
      path, *before_content,
      fmt::format("Stopping: every new library and executable line of this pass was already in "
                  "the library section of {} ({} repeated {}), so every further pass would add "
                  "the same lines again",
                  util::quoted(path), count, lines_word(count)));
}

}  // namespace

Status add_loop(const std::string& build_constraints, bool clear) {
  if (clear) {
    fmt::print(stdout, "Clearing {}\n", build_constraints);
    if (auto r = handle(build_constraints, true, clear_callback); !r) return r.error();
  }
  // Fixed for the whole run: later rewrites by the loop don't change them,
  // and a run past midnight keeps its first date.
  auto constraints = build_constraints::parse(build_constraints);
  if (!constraints) return constraints.error();
  const std::string ghc_version = constraints->ghc_version;
  const std::string target = "nightly-" + today_utc();

  fmt::print(stdout, "grovik update\n");
  if (auto s = grovik::update(); !s) return s;
  while (true) {
    fmt::print(stdout, "grovik constraints\n");
    if (auto s = grovik::constraints(target); !s) return s;
    fmt::print(stdout, "grovik snapshot-incomplete\n");
    if (auto s = grovik::snapshot_incomplete(target); !s) return s;
    fmt::print(stdout, "grovik snapshot\n");
    if (auto s = grovik::snapshot(); !s) return s;
    auto report = grovik::bromt(ghc_version);
    if (!report) return report.error();
    auto added = add_pass(build_constraints, std::move(*report));
    if (!added) return added.error();
    if (*added == 0) break;
  }
  fmt::print(stdout, "Done!\n");
  return Status::Ok();
}

}  // namespace velmark::command::add_loop
