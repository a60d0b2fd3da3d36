// `diff-snapshot`: what changed between two snapshots, as a list or as Cabal dependencies.
#include <string>
#include <unordered_set>
#include <vector>

#include "command/commands.hpp"
#include "command/report.hpp"
#include "error.hpp"
#include "snapshot/snapshot.hpp"
#include "util/fs.hpp"

namespace velmark::command::diff_snapshot {

Status diff_snapshot(const std::string& older, const std::string& newer, Mode mode,
                     const std::optional<std::string>& ignore_file, const std::string& tarvel_snapshots_path,
                     Format format) {
  using namespace snapshot;
  auto files = report::snapshot_pair(older, newer, tarvel_snapshots_path);
  if (!files) return files.error();
  // One name a line; blank lines and comments name nothing. Read first: a
  // wrong ignore file need not wait for two snapshots to be read.
  std::unordered_set<Package> ignored;
  if (ignore_file) {
    auto entries = util::fs::read_list(*ignore_file, "the ignore file");
    if (!entries) return entries.error();
    for (auto& entry : *entries) ignored.insert(Package(std::move(entry.text)));
  }
  auto diff = diff_files(files->first, files->second);
  if (!diff) return diff.error();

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
