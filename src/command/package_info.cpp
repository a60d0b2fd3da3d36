#include <algorithm>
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
#include "types.hpp"

namespace velmark::command::package_info {

namespace {

template <class Id>
struct Found {
  Id id;
  Version version;
};

// The newest snapshot of one series that lists the package: sorted
// ascending, read from the end, each file at most once.
template <class Id>
Result<std::optional<Found<Id>>> newest_with(std::vector<std::pair<Id, std::string>> series,
                                             const Package& package, snapshot::Reader& reader) {
  std::sort(series.begin(), series.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return snapshot::path_less(a.second, b.second);
  });
  for (auto it = series.rbegin(); it != series.rend(); ++it) {
    auto version = reader.find(it->second, package);
    if (!version) return version.error().context("ERROR parsing snapshot " + it->second);
    if (*version) return std::optional(Found<Id>{it->first, std::move(**version)});
  }
  return std::optional<Found<Id>>();
}

}  // namespace

Status package_info(const std::string& tarvel_snapshots_path, bool no_search_snapshots,
                  const std::string& build_constraints, const std::string& name) {
  const Package package(name);
  fmt::print(stdout, "{}:\n", package);

  auto latest = latest_version::latest_version_for(package);
  if (!latest) return latest.error();
  if (*latest) {
    fmt::print(stderr, "Hackage: latest version: {}\n", **latest);
  } else {
    fmt::print(stderr, "Hackage: Could not find package\n");
  }

  auto constraints = build_constraints::parse(build_constraints);
  if (!constraints) return constraints.error();
  auto by_package = std::move(*constraints).by_package();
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

  // A walk that fails ends the program; a snapshot that cannot be read only
  // ends the search.
  auto snapshots = snapshot::find_snapshots(tarvel_snapshots_path);
  if (!snapshots) return snapshots.error();
  snapshot::Reader reader;  // one buffer for every file
  auto nightly = newest_with(std::move(snapshots->nightly), package, reader);
  std::optional<Result<std::optional<Found<snapshot::Lts>>>> lts;
  if (nightly) lts.emplace(newest_with(std::move(snapshots->lts), package, reader));
  const Error* error = !nightly ? &nightly.error() : !*lts ? &lts->error() : nullptr;
  if (error != nullptr) {
    fmt::print(stderr, "ERROR querying tarvel-snapshots: {}\n", error->message());
    return Status::Ok();
  }

  if (const auto& n = *nightly) {
    fmt::print(stdout, "nightly: Latest snapshot: {}\n", n->id.to_string());
    fmt::print(stdout, "nightly: latest version: {}\n", n->version);
  } else {
    fmt::print(stderr, "Could not find package in nightly\n");
  }
  if (const auto& l = **lts) {
    fmt::print(stdout, "LTS: latest snapshot {}\n", l->id.to_string());
    fmt::print(stdout, "LTS: latest version: {}\n", l->version);
  } else {
    fmt::print(stderr, "Could not find package in LTS\n");
  }
  return Status::Ok();
}

}  // namespace velmark::command::package_info
