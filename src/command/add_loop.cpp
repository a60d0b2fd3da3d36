#include <ctime>
#include <map>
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
LibrarySection read_library_section(const std::string& path) {
  LibrarySection section;
  (void)handle(path, false, [&](GeneratedSection kind, std::vector<std::string> lines) {
         if (kind == GeneratedSection::LibraryAndExe) {
           section.found = true;
           section.lines = std::move(lines);
         }
         return std::vector<std::string>{};
       }).or_fail();
  return section;
}

// The lines of `after` that `before` does not account for, counted as a
// multiset: what one pass of the adder put into the section.
std::vector<std::string> added_lines(const std::vector<std::string>& before,
                                     const std::vector<std::string>& after) {
  std::map<std::string, std::size_t> remaining;
  for (const auto& line : before) ++remaining[line];
  std::vector<std::string> added;
  for (const auto& line : after) {
    auto it = remaining.find(line);
    if (it != remaining.end() && it->second > 0) {
      --it->second;
    } else {
      added.push_back(line);
    }
  }
  return added;
}

// A pass that only repeats failures the file already records would be
// followed by the same pass for ever: stop, and take back what this pass wrote
// (only duplicates), so that the file stays as the earlier passes left it.
[[noreturn]] void stop_repeating_pass(const std::string& path, const std::string& before_content,
                         const std::string& reason) {
  auto restored = util::fs::write_atomic(path, before_content);
  if (!restored) {
    fail(restored.error().context(
        fmt::format("{}; restoring {} as it was before this pass failed", reason, util::quoted(path))));
  }
  fail(fmt::format("{}; {} is left as it was before this pass", reason, util::quoted(path)));
}

// Runs one pass's add and checks that it recorded something new in the library
// section. Returns the number of new library and executable entries.
std::size_t add_pass(const std::string& path, std::vector<std::string> report) {
  const LibrarySection before = read_library_section(path);
  auto before_content = util::fs::read_file(path);
  if (!before_content) {
    fail(fmt::format("Could not read {}, error: {}", util::quoted(path),
                     before_content.error().full()));
  }

  const std::size_t count = add::add_impl(path, std::move(report));
  if (count == 0) return count;

  const auto lines_word = [](std::size_t n) { return n == 1 ? "line" : "lines"; };
  if (!before.found) {
    stop_repeating_pass(
        path, *before_content,
        fmt::format("Stopping: {} has no library section (no line {}), so this pass could not "
                    "record its {} new library and executable {} and every further pass would "
                    "report the same failures again",
                    util::quoted(path), util::quoted("    \"Library and exe bounds failures\":"),
                    count, lines_word(count)));
  }
  const LibrarySection after = read_library_section(path);
  const std::set<std::string> known(before.lines.begin(), before.lines.end());
  for (const auto& line : added_lines(before.lines, after.lines)) {
    if (!known.count(line)) return count;
  }
  stop_repeating_pass(
      path, *before_content,
      fmt::format("Stopping: every new library and executable line of this pass was already in "
                  "the library section of {} ({} repeated {}), so every further pass would add "
                  "the same lines again",
                  util::quoted(path), count, lines_word(count)));
}

}  // namespace

void add_loop(const std::string& build_constraints, bool clear) {
  if (clear) {
    fmt::print(stdout, "Clearing {}\n", build_constraints);
    (void)handle(build_constraints, true, clear_callback).or_fail();
  }
  // Fixed for the whole run: later rewrites by the loop don't change them,
  // and a run past midnight keeps its first date.
  const std::string ghc_version = build_constraints::parse(build_constraints).ghc_version;
  const std::string target = "nightly-" + today_utc();

  fmt::print(stdout, "grovik update\n");
  grovik::update().or_fail();
  while (true) {
    fmt::print(stdout, "grovik constraints\n");
    grovik::constraints(target).or_fail();
    fmt::print(stdout, "grovik snapshot-incomplete\n");
    grovik::snapshot_incomplete(target).or_fail();
    fmt::print(stdout, "grovik snapshot\n");
    grovik::snapshot().or_fail();
    auto report = grovik::bromt(ghc_version).or_fail();
    if (add_pass(build_constraints, std::move(report)) == 0) break;
  }
  fmt::print(stdout, "Done!\n");
}

}  // namespace velmark::command::add_loop
