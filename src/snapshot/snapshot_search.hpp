// The newest-first search of a checkout's snapshot files: the order of the
// files, and the newest snapshot of each series that lists a package, as a
// sequential search gives it, read on the threads of the ordered pool.
#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <span>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "error.hpp"
#include "model/types.hpp"
#include "snapshot/snapshot.hpp"

namespace velmark::snapshot::search {

// Both series of a checkout, each newest first (by identity, then by path).
// A search over both takes the nightly files, then the LTS files.
struct Order {
  std::vector<std::pair<Nightly, std::string>> nightly;
  std::vector<std::pair<Lts, std::string>> lts;

  std::size_t size() const { return nightly.size() + lts.size(); }
  // Position i of the search: a nightly file below nightly.size(), else an LTS file.
  const std::string& path(std::size_t i) const {
    return i < nightly.size() ? nightly[i].second : lts[i - nightly.size()].second;
  }
};

Order newest_first(Snapshots snapshots);

// The files of the newest snapshot of each series, the nightly first.
std::vector<std::string> newest_files(const Order& order);

// Adds the names of the packages that the files list, for suggesting a name;
// a file that cannot be read adds none.
void add_package_names(const std::vector<std::string>& files, std::set<std::string>& names);

// The newest snapshot of one series that lists a package, with the version
// listed there.
template <class Id>
struct Found {
  Id id;
  Version version;
  friend bool operator==(const Found&, const Found&) = default;
};

struct Newest {
  std::optional<Found<Nightly>> nightly;
  std::optional<Found<Lts>> lts;
  friend bool operator==(const Newest&, const Newest&) = default;
};

// For each package, in the order given, what a search of the nightly series
// and then of the LTS series, each newest first and each ending at the first
// file that lists the package, finds. A file that cannot be read ends the
// package's search with the reader's error under the context "ERROR parsing
// snapshot <path>", whatever the other series holds; files after it change
// nothing. Every file is read at most once for all the packages together.
// A stop requested through `stop` ends the search early, with answers that
// mean nothing: for a caller that no longer wants them.
std::vector<Result<Newest>> find_newest(const Order& order, std::span<const Package> packages, unsigned jobs,
                                        std::stop_token stop = {});

}  // namespace velmark::snapshot::search
