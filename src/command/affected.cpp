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

void affected(const std::string& build_constraints, const std::string& older, const std::string& newer) {
  using namespace snapshot;
  auto old_snapshot = read_snapshot(older).or_fail("Could not read the snapshot " + util::quoted(older));
  auto new_snapshot = read_snapshot(newer).or_fail("Could not read the snapshot " + util::quoted(newer));
  auto diff = to_diff(std::move(old_snapshot.packages), std::move(new_snapshot.packages))
                  .or_fail(fmt::format("Could not compare {} with {}", util::quoted(older), util::quoted(newer)));
  auto by_package = build_constraints::parse(build_constraints).by_package();

  fmt::memory_buffer out;
  std::vector<std::string_view> names;
  for (const auto& [package, d] : diff) {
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
}

}  // namespace velmark::command::affected
