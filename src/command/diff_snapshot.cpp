// `diff-snapshot`: what changed between two snapshots, as a list or as Cabal dependencies.
#include <unordered_set>

#include "command/commands.hpp"
#include "command/report.hpp"
#include "error.hpp"
#include "snapshot/snapshot.hpp"
#include "snapshot/snapshot_name.hpp"
#include "util/fs.hpp"

namespace velmark::command::diff_snapshot {

Status diff_snapshot(const std::string& older, const std::string& newer, Mode mode,
                     const std::optional<std::string>& ignore_file, const std::string& tarvel_snapshots_path,
                     Format format) {
  using namespace snapshot;
  auto files = name::resolve(older, newer, tarvel_snapshots_path);
  if (!files) return files.error();
  auto diff = diff_files(files->first, files->second);
  if (!diff) return diff.error();

  // Names exactly as written, one a line: nothing is trimmed.
  std::unordered_set<Package> ignored;
  if (ignore_file) {
    auto lines = util::fs::read_lines(*ignore_file);
    if (!lines) return lines.error();
    for (auto& line : *lines) ignored.insert(Package(std::move(line)));
  }

  if (mode == Mode::Cabal) {
    report::CabalDepends r;
    for (auto& [package, d] : *diff) {
      if (auto* n = std::get_if<Right<Version>>(&d)) {
        r.rows.push_back({package, std::move(n->newer), ignored.count(package) > 0});
      } else if (auto* b = std::get_if<Both<Version>>(&d)) {
        r.rows.push_back({package, std::move(b->newer), ignored.count(package) > 0});
      }
    }
    return report::print(r, Format::Text);
  }
  report::DiffSnapshot r;
  for (auto& [package, d] : *diff) {
    if (ignored.count(package)) continue;
    if (auto* l = std::get_if<Left<Version>>(&d)) {
      r.rows.push_back({package, std::move(l->older), std::nullopt});
    } else if (auto* n = std::get_if<Right<Version>>(&d)) {
      r.rows.push_back({package, std::nullopt, std::move(n->newer)});
    } else if (auto* b = std::get_if<Both<Version>>(&d)) {
      r.rows.push_back({package, std::move(b->older), std::move(b->newer)});
    }
  }
  return report::print(r, format);
}

}  // namespace velmark::command::diff_snapshot
