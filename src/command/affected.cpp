// `affected`: the packages removed between two snapshots, with the maintainers to tell.
#include <string>
#include <vector>

#include "command/commands.hpp"
#include "command/report.hpp"
#include "error.hpp"
#include "model/build_constraints.hpp"
#include "snapshot/snapshot.hpp"

namespace velmark::command::affected {

Status affected(const std::string& build_constraints, const std::string& older, const std::string& newer,
                const std::string& tarvel_snapshots_path, Format format) {
  using namespace snapshot;
  auto files = report::snapshot_pair(older, newer, tarvel_snapshots_path);
  if (!files) return files.error();
  auto diff = diff_files(files->first, files->second);
  if (!diff) return diff.error();
  auto constraints = build_constraints::parse(build_constraints);
  if (!constraints) return constraints.error();
  // The move gives up the parsed constraints, which are not used again; lookups below go to the
  // map by package.
  auto by_package = std::move(*constraints).by_package();

  report::Affected r;
  for (auto& [package, d] : *diff) {
    // Left marks a package that just the older snapshot has. Packages that are new or changed
    // version hold another alternative and are skipped.
    auto* removed = std::get_if<Left<Version>>(&d);
    if (removed == nullptr) continue;
    std::vector<std::string> names;
    // A removed package without an entry in the constraints still gets its row, with an empty list
    // of maintainers.
    if (auto it = by_package.packages.find(package); it != by_package.packages.end()) {
      for (const auto& m : it->second.maintainers) names.push_back(m.name);
    }
    // Moves the version out of the diff, which is why the loop takes its elements by non-const
    // reference.
    r.rows.push_back({package, std::move(removed->older), std::move(names)});
  }
  return report::print(r, format);
}

}  // namespace velmark::command::affected
