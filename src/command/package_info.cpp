#include <cstddef>
#include <cstdio>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "build_constraints.hpp"
#include "command/commands.hpp"
#include "error.hpp"
#include "latest_version.hpp"
#include "snapshot.hpp"
#include "snapshot_search.hpp"
#include "types.hpp"
#include "util/output.hpp"

namespace velmark::command::package_info {

namespace {

using snapshot::search::Newest;

// What every package's report shares, made when the first report needs it,
// so that a failure shows where a run with that package alone shows it.
struct Shared {
  const std::string& snapshots_path;
  const std::string& build_constraints;
  const std::vector<Package>& packages;
  std::optional<BuildConstraintsByPackage> by_package;
  std::optional<std::vector<Result<Newest>>> newest;  // by position in `packages`
  bool no_nightly = false;
  bool no_lts = false;

  Status read_constraints() {
    if (by_package) return Status::Ok();
    auto constraints = build_constraints::parse(build_constraints);
    if (!constraints) return constraints.error();
    by_package = std::move(*constraints).by_package();
    return Status::Ok();
  }

  // One search of the snapshots for all the packages. A walk that fails ends
  // the program; a snapshot that cannot be read only ends the search of the
  // packages that reach it.
  Status search_snapshots() {
    if (newest) return Status::Ok();
    auto snapshots = snapshot::find_snapshots(snapshots_path);
    if (!snapshots) return snapshots.error();
    // An empty or wrong directory would otherwise read like a real answer.
    no_nightly = snapshots->nightly.empty();
    no_lts = snapshots->lts.empty();
    auto order = snapshot::search::newest_first(std::move(*snapshots));
    auto jobs = snapshot::search::jobs(order.size());
    if (!jobs) return jobs.error();
    newest = snapshot::search::find_newest(order, packages, *jobs);
    return Status::Ok();
  }
};

Status report(Shared& shared, std::size_t position, bool no_search_snapshots,
              const std::optional<std::string>& package_db) {
  const Package& package = shared.packages[position];
  fmt::print(stdout, "{}:\n", package);

  auto latest = latest_version::latest_version_for(package, package_db);
  if (!latest) return latest.error();
  if (auto s = util::print_err(*latest ? fmt::format("Hackage: latest version: {}\n", **latest)
                                         : std::string("Hackage: Could not find package\n"));
      !s) {
    return s;
  }

  if (auto s = shared.read_constraints(); !s) return s;
  const auto& by_package = *shared.by_package;
  if (auto it = by_package.packages.find(package); it == by_package.packages.end()) {
    fmt::print(stdout, "build-constraints: Could not find package\n");
  } else {
    const BCPackage2& info = it->second;
    if (info.bounds.empty()) {
      fmt::print(stdout, "build-constraints: bounds: None\n");
    } else {
      fmt::print(stdout, "build-constraints: bounds: {}\n", fmt::join(info.bounds, ", "));
    }
    if (info.maintainers.empty()) {
      fmt::print(stdout, "build-constraints: Not present in maintainer sections!\n");
    } else {
      std::vector<std::string_view> names;
      for (const auto& m : info.maintainers) names.push_back(m.name);
      fmt::print(stdout, "build-constraints: maintainer sections: {}\n", fmt::join(names, ", "));
    }
  }

  if (no_search_snapshots) return Status::Ok();

  if (auto s = shared.search_snapshots(); !s) return s;
  const Result<Newest>& newest = (*shared.newest)[position];
  if (!newest) {
    return util::print_err(fmt::format("ERROR querying tarvel-snapshots: {}\n", newest.error().message()));
  }

  if (shared.no_nightly) {
    auto s = util::print_err(fmt::format("WARN: no nightly snapshot files under {}\n", shared.snapshots_path));
    if (!s) return s;
  }
  if (const auto& n = newest->nightly) {
    fmt::print(stdout, "nightly: Latest snapshot: {}\n", n->id.to_string());
    fmt::print(stdout, "nightly: latest version: {}\n", n->version);
  } else {
    if (auto s = util::print_err("Could not find package in nightly\n"); !s) return s;
  }
  if (shared.no_lts) {
    auto s = util::print_err(fmt::format("WARN: no LTS snapshot files under {}\n", shared.snapshots_path));
    if (!s) return s;
  }
  if (const auto& l = newest->lts) {
    fmt::print(stdout, "LTS: latest snapshot {}\n", l->id.to_string());
    fmt::print(stdout, "LTS: latest version: {}\n", l->version);
  } else {
    if (auto s = util::print_err("Could not find package in LTS\n"); !s) return s;
  }
  return Status::Ok();
}

}  // namespace

Status package_info(const std::string& tarvel_snapshots_path, bool no_search_snapshots,
                    const std::string& build_constraints, const std::vector<std::string>& names,
                    const std::optional<std::string>& package_db) {
  std::vector<Package> packages;
  packages.reserve(names.size());
  for (const auto& name : names) packages.emplace_back(name);
  Shared shared{tarvel_snapshots_path, build_constraints, packages, std::nullopt, std::nullopt, false, false};
  // Each report as a run with its package alone prints it, in argument order.
  for (std::size_t i = 0; i < packages.size(); ++i) {
    if (auto s = report(shared, i, no_search_snapshots, package_db); !s) return s;
  }
  return Status::Ok();
}

}  // namespace velmark::command::package_info
