// __complete: the names that the shells' completions offer. It must answer
// fast and never get in the way: anything unreadable offers nothing.
#include <cstdio>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "command/commands.hpp"
#include "model/build_constraints.hpp"
#include "snapshot/snapshot.hpp"
#include "snapshot/snapshot_search.hpp"
#include "util/output.hpp"

namespace velmark::command::complete {
namespace {

// "nightly" and "lts", then each LTS major with its snapshots, then the
// nightlies; newest first within each.
std::vector<std::string> snapshot_names(const std::string& root, std::string_view prefix) {
  // A prefix that no name can have needs no walk.
  const auto could_be = [prefix](std::string_view series) {
    return prefix.substr(0, series.size()) == series.substr(0, prefix.size());
  };
  if (!could_be("nightly") && !could_be("lts")) return {};
  auto found = snapshot::find_snapshots(root);
  if (!found) return {};
  const auto order = snapshot::search::newest_first(std::move(*found));

  std::vector<std::string> names;
  if (!order.nightly.empty()) names.emplace_back("nightly");
  if (!order.lts.empty()) names.emplace_back("lts");
  // The same snapshot may be reached under several paths.
  std::set<std::string> seen;
  auto add = [&](std::string name) {
    if (seen.insert(name).second) names.push_back(std::move(name));
  };
  for (std::size_t i = 0; i < order.lts.size(); ++i) {
    const auto& id = order.lts[i].first;
    if (i == 0 || order.lts[i - 1].first.major != id.major) add(fmt::format("lts-{}", id.major));
    add(id.to_string());
  }
  for (const auto& [id, path] : order.nightly) add(id.to_string());
  return names;
}

std::vector<std::string> package_names(const std::string& build_constraints) {
  auto constraints = build_constraints::parse(build_constraints);
  if (!constraints) return {};
  std::set<std::string> names;
  for (const auto& [section, packages] : constraints->packages)
    for (const auto& p : packages) names.insert(p.package.name);
  return {names.begin(), names.end()};
}

}  // namespace

Status complete(const std::string& kind, const std::string& prefix, const std::string& build_constraints,
                const std::string& tarvel_snapshots_path) {
  // An empty path is one that may not be looked at.
  std::vector<std::string> names;
  if (kind == "snapshot" && !tarvel_snapshots_path.empty())
    names = snapshot_names(tarvel_snapshots_path, prefix);
  if (kind == "package" && !build_constraints.empty()) names = package_names(build_constraints);
  std::string out;
  for (const auto& name : names) {
    if (!name.starts_with(prefix)) continue;
    out += name;
    out += '\n';
  }
  util::write(stdout, out);
  return util::flush_stdout();
}

}  // namespace velmark::command::complete
