#include <cstdio>
#include <iterator>
#include <unordered_set>

#include <fmt/format.h>

#include "command/commands.hpp"
#include "error.hpp"
#include "snapshot.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"

namespace velmark::command::diff_snapshot {

Status diff_snapshot(const std::string& older, const std::string& newer, Mode mode,
                   const std::optional<std::string>& ignore_file) {
  using namespace snapshot;
  auto old_snapshot = read_snapshot(older);
  if (!old_snapshot) return old_snapshot.error().context("Could not read the snapshot " + util::quoted(older));
  auto new_snapshot = read_snapshot(newer);
  if (!new_snapshot) return new_snapshot.error().context("Could not read the snapshot " + util::quoted(newer));
  auto diff = to_diff(std::move(old_snapshot->packages), std::move(new_snapshot->packages));
  if (!diff) {
    return diff.error().context(
        fmt::format("Could not compare {} with {}", util::quoted(older), util::quoted(newer)));
  }

  // Names exactly as written, one a line: nothing is trimmed.
  std::unordered_set<Package> ignored;
  if (ignore_file) {
    auto lines = util::fs::read_lines(*ignore_file);
    if (!lines) return lines.error();
    for (auto& line : *lines) ignored.insert(Package(std::move(line)));
  }

  fmt::memory_buffer out;
  auto to = std::back_inserter(out);
  if (mode == Mode::Text) {
    for (const auto& [package, d] : *diff) {
      if (ignored.count(package)) continue;
      if (const auto* l = std::get_if<Left<Version>>(&d)) {
        fmt::format_to(to, "- {}-{}\n", package, l->older);
      } else if (const auto* r = std::get_if<Right<Version>>(&d)) {
        fmt::format_to(to, "+ {}-{}\n", package, r->newer);
      } else if (const auto* b = std::get_if<Both<Version>>(&d)) {
        fmt::format_to(to, "^ {}-{} -> {}\n", package, b->older, b->newer);
      }
    }
  } else {
    fmt::format_to(to,
                   "cabal-version: 2.4\nname: velmark\nversion: 0\nlibrary\n"
                   "  default-language: Haskell2010\n  build-depends: base\n");
    for (const auto& [package, d] : *diff) {
      const Version* newer_version = nullptr;
      if (const auto* r = std::get_if<Right<Version>>(&d)) newer_version = &r->newer;
      if (const auto* b = std::get_if<Both<Version>>(&d)) newer_version = &b->newer;
      if (newer_version == nullptr) continue;
      // Ignored packages stay visible, commented out.
      fmt::format_to(to, "      {}, {} == {}\n", ignored.count(package) ? "-- " : "", package, *newer_version);
    }
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return Status::Ok();
}

}  // namespace velmark::command::diff_snapshot
