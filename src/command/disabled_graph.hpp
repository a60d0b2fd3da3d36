// The library-section lines that name a disabled package as their cause, and
// the graph of who is held back by whom; shared by `disabled` (whose command,
// declared in commands.hpp, is defined beside the graph) and `grandfather`.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command/report.hpp"
#include "error.hpp"
#include "model/types.hpp"

namespace velmark::command::disabled {

// One line "- foo < 0 # tried foo-1.2.3, but its *library* requires the
// disabled package: bar": foo 1.2.3 is held back by bar.
struct DisabledTransitively {
  VersionedPackage dependent;
  Package requires_;  // `requires` is a keyword
  friend bool operator==(const DisabledTransitively&, const DisabledTransitively&) = default;
};

// Absent when the line has another form (or its tried version is no version).
std::optional<DisabledTransitively> parse_disabled_transitviely(std::string_view line);

// The records of the library section of the file, in file order (one pass of
// `handle`, nothing written).
Result<std::vector<DisabledTransitively>> read_disabled_transitively(const std::string& build_constraints);

struct GraphEntry {
  std::vector<VersionedPackage> dependents;  // one per line naming this package as cause
  std::optional<std::uint64_t> count;        // dependency paths that end here, once counted
};

// Every package of a record has an entry, dependent or required.
using Graph = std::map<Package, GraphEntry>;
Graph build_graph(const std::vector<DisabledTransitively>& records);

// Sets the count of every package whose count does not depend on a cycle:
// the sum over its dependents of (their count + 1), 0 without dependents.
// Linear in the number of records. Returns the packages left without a
// count, in package order; a count past 2^64-1 is an error naming the package.
Result<std::vector<Package>> count_dependents(Graph& graph);

// The packages among `uncounted` (as count_dependents returns them) that lie
// on a cycle, in package order; the others only wait for one.
std::vector<Package> on_a_cycle(const Graph& graph, const std::vector<Package>& uncounted);

// What `disabled` reports: the packages that hold others back, by count
// and then by name, and the packages left without a count: those on a cycle
// and those held back by one.
Result<report::Disabled> counts(const std::vector<DisabledTransitively>& records);

}  // namespace velmark::command::disabled
