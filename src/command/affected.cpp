#include <cstdio>
#include <iterator>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "build_constraints.hpp"
#include "command/commands.hpp"
#include "error.hpp"
#include "snapshot.hpp"
#include "util/text.hpp"

namespace velmark::command::affected {

Status affected(const std::string& build_constraints, const std::string& older, const std::string& newer) {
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
  auto constraints = build_constraints::parse(build_constraints);
  if (!constraints) return constraints.error();
  auto by_package = std::move(*constraints).by_package();

  fmt::memory_buffer out;
  std::vector<std::string_view> names;
  for (const auto& [package, d] : *diff) {
    const auto* removed = std::get_if<Left<Version>>(&d);
    if (removed == nullptr) continue;
    auto it = by_package.packages.find(package);
    if (it == by_package.packages.end()) {
      fmt::format_to(std::back_inserter(out), "{}-{}: UNMAINTAINED\n", package, removed->older);
      continue;
    }
    names.clear();
    for (const auto& m : it->second.maintainers) names.push_back(m.name);
    fmt::format_to(std::back_inserter(out), "{}-{}: {}\n", package, removed->older, fmt::join(names, ", "));
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return Status::Ok();
}

}  // namespace velmark::command::affected
