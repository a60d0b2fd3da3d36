// Snapshot names where a snapshot file is expected: "nightly-2024-01-03",
// "lts-21.0", "lts-21" (the newest LTS snapshot of major 21), "nightly" and
// "lts" (the newest of that series), looked up in a snapshots checkout.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error.hpp"
#include "snapshot/snapshot.hpp"
#include "snapshot/snapshot_search.hpp"

namespace velmark::snapshot::name {

// A name of one of the forms above. `numbers` holds what the name gives, in
// order: year, month, day for a nightly; major, then minor, for an LTS;
// nothing for the newest of a series. A number too large for 64 bits is
// none: the name has the form but no snapshot can have it.
struct Name {
  enum class Series { Nightly, Lts };
  Series series = Series::Nightly;
  std::vector<std::optional<std::uint64_t>> numbers;
  // "~N" after the name, as after a git revision: the snapshot N before the
  // one named, in its series ("lts-22~2": two before the newest lts-22.*,
  // across majors). None: 0; "~" alone: 1.
  std::uint64_t back = 0;

  bool matches(const Nightly& id) const;
  bool matches(const Lts& id) const;
  friend bool operator==(const Name&, const Name&) = default;
};

// The name that the text is, or none when it has no name's form. Numbers are
// ASCII digits, compared as numbers as in paths ("nightly-2024-1-3" is
// "nightly-2024-01-03"); the series' word may be in any case and without
// its "-" ("LTS-22" and "lts22" are "lts-22"), and "~N" may follow.
std::optional<Name> parse(std::string_view text);

// The file of the snapshot that the name names: of the files whose identity
// the name matches (then `back` snapshots further in the series), the one
// that a newest-first search reads first. None when no file matches.
std::optional<std::string> find(const search::Order& order, const Name& name);

// How many snapshots of its series come before the one that the name
// without its "~N" names; none when that one does not exist.
std::optional<std::size_t> before(const search::Order& order, const Name& name);

// The existing name nearest to `text` within edit distance 2, if any: the
// display names of the snapshots, the "lts-X" of every major and the names
// of the series that have snapshots. Among names as near, the one sharing the
// longest start with the text, then the first in that order, each newest first.
std::optional<std::string> nearest(const search::Order& order, std::string_view text);

// What a name that names no snapshot was probably meant to be, best first:
// for a nightly day, the nearest days before and after it that have a
// snapshot; for an LTS minor that its major lacks, the newest of the major
// and the nearest minors below and above; for an LTS major past every one
// published, the newest LTS; otherwise nearest(), if anything is near.
std::vector<std::string> suggestions(const search::Order& order, const Name& name, std::string_view text);

// Turns OLDER and NEWER arguments into snapshot files. An argument that names
// an existing file (anything but a directory) is that file, as is one that
// has no name's form; a name is looked up under `root`, which is walked once,
// when the first name needs it. A name that names no snapshot is the error
// "No snapshot <name> under <root>", with a second line "Did you mean
// '<name>'?" when an existing name is near ("Did you mean 'A' or 'B'?" for the
// days around a nightly date). An argument that is neither a file nor of a
// name's form but near an existing name, or a bare date ("2024-11-29", a
// nightly's day), gets that line too, after the error of reading it as a
// file. A "~N" past the oldest snapshot of the series says how many there are.
class Resolver {
 public:
  explicit Resolver(std::string root) : root_(std::move(root)) {}
  Result<std::string> path(const std::string& argument);
  // What the walk of `root` skipped, if it was walked (Snapshots::warnings).
  const std::vector<std::string>& warnings() const { return warnings_; }

 private:
  Status load();  // walks `root` once

  std::string root_;
  std::optional<search::Order> order_;
  std::vector<std::string> warnings_;
};

// The files of OLDER and NEWER, in that order, through one Resolver; the
// walk's warnings, if any, go to `warnings`, also when a name is not found.
Result<std::pair<std::string, std::string>> resolve(const std::string& older, const std::string& newer,
                                                    const std::string& root,
                                                    std::vector<std::string>* warnings = nullptr);

// The warning for OLDER and NEWER files whose paths name snapshots of one
// series in the wrong order:
//   WARN: OLDER (lts-22.24) is newer than NEWER (lts-21.10); the changes are shown from OLDER to NEWER
// None when they are in order, of different series, or not snapshot paths.
std::optional<std::string> swapped(const std::string& older, const std::string& newer);

}  // namespace velmark::snapshot::name
