// The history of one package across the snapshots of a checkout: where each
// series added it, changed its version and dropped it.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "error.hpp"
#include "model/types.hpp"
#include "snapshot/snapshot.hpp"
#include "snapshot/snapshot_search.hpp"

namespace velmark::snapshot::history {

enum class Kind { Added, Changed, Removed };

// One snapshot that lists the package otherwise than the one before it in its
// series: `older` is the version before (none when added), `newer` the version
// it lists (none when removed).
template <class Id>
struct Change {
  Id id;
  Kind kind;
  std::optional<Version> older;
  std::optional<Version> newer;
  friend bool operator==(const Change&, const Change&) = default;
};

// A second file of one snapshot (nightly/2022/07/05.yaml beside
// nightly/2022/7/5.yaml), left out for the file that is read.
struct Skipped {
  std::string path;
  std::string kept;
  std::string snapshot;  // the display name
  friend bool operator==(const Skipped&, const Skipped&) = default;
};

struct History {
  std::vector<Change<Nightly>> nightly;
  std::vector<Change<Lts>> lts;  // empty: no snapshot of the series lists the package
  std::vector<Skipped> skipped;  // nightly, then LTS, newest first
  friend bool operator==(const History&, const History&) = default;
};

// The changes of each series, oldest first: the series' snapshots in the
// reverse of the search order, each compared with the one before it. Of
// several files of one snapshot the one that package-info would take for the
// package counts: in search order, the first that lists it, or the first of
// all when none does. As in diff-snapshot's comparison of each snapshot with
// the one before it, a package listed twice in the oldest file that counts
// has its later entry's version, and in any other file that counts is an
// error. Every file is read at most once, on `jobs` threads. The pass takes
// the nightly files, then the LTS files, each series oldest first and each
// snapshot's files in search order up to the one that counts; the first file
// it takes that cannot be read, or that is refused, is the error:
//   Could not read the snapshot "<path>": <the reader's error>
//   The snapshot "<path>" lists the package <package> more than once
Result<History> history(const search::Order& order, const Package& package, unsigned jobs);

// history() of each package, in their order, in one pass over the files: each
// file is read once for all of them, and only while some package still wants
// it. The first error of the pass, in its order, is the error.
Result<std::vector<History>> history_each(const search::Order& order, std::span<const Package> packages,
                                          unsigned jobs);

}  // namespace velmark::snapshot::history
