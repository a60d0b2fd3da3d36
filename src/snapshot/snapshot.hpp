// The snapshots checkout: finding snapshot files by their paths, reading
// them into package lists, and comparing two package lists.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "error.hpp"
#include "model/types.hpp"

namespace velmark::snapshot {

// A nightly snapshot, from a path ending in /nightly/<year>/<month>/<day>.yaml.
struct Nightly {
  std::uint64_t year = 0;
  std::uint64_t month = 0;
  std::uint64_t day = 0;

  friend bool operator==(const Nightly&, const Nightly&) = default;
  friend std::strong_ordering operator<=>(const Nightly&, const Nightly&) = default;

  // "nightly-2022-07-05": month and day padded to two digits, year as is.
  std::string to_string() const;
};

// An LTS snapshot, from a path ending in /lts/<major>/<minor>.yaml.
struct Lts {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;

  friend bool operator==(const Lts&, const Lts&) = default;
  friend std::strong_ordering operator<=>(const Lts&, const Lts&) = default;

  // "lts-19.3"
  std::string to_string() const;
};

// Every snapshot file of a checkout with its identity, in walk order
// (consumers that need an order sort).
struct Snapshots {
  std::vector<std::pair<Nightly, std::string>> nightly;
  std::vector<std::pair<Lts, std::string>> lts;
  // Lines for standard error, in walk order, about what the walk skipped:
  //   WARN: <path> is not a regular file; skipped
  //   WARN: <path> is a dangling link; skipped
  //   WARN: <dir> cannot be listed (<reason>); skipped
  std::vector<std::string> warnings;
  // The directories below the root that could not be listed, each as the
  // error of a walk that must see every file:
  //   Could not list the directory "<dir>", error: <reason>
  std::vector<std::string> unlisted;
};

// Orders paths component by component, as a path (not as a text) orders:
// "a/b" comes before "a-c".
bool path_less(std::string_view a, std::string_view b);

// Walks the tree under root depth first, siblings in name order, following
// symbolic links. A directory reached under several names is walked under
// each, so a snapshot is listed under every path that names it; only a
// directory that is one of its own ancestors (a link cycle) is left out.
// Directories named ".git" are not entered. Only regular files are snapshot
// files; other files named like one, dangling links anywhere, and
// directories below the root that cannot be listed are skipped with a
// warning. Errors name the path: a root that cannot be listed, an entry
// whose metadata cannot be read, a snapshot path that is not UTF-8 or whose
// numbers are not 64-bit decimal numbers.
Result<Snapshots> find_snapshots(const std::string& root);

// The snapshot that a file's path names, read as find_snapshots reads paths
// (a relative path as if under some root: "lts/22/1.yaml" is lts-22.1); none
// for a path that names no snapshot or one whose numbers do not fit.
std::optional<std::variant<Nightly, Lts>> identify(const std::string& path);

// A `hackage` value "name-1.2.3@sha256:<hash>,<size>"; hash and size are
// checked, not kept.
struct PackageWithVersionAndSha {
  Package package;
  Version version;

  friend bool operator==(const PackageWithVersionAndSha&, const PackageWithVersionAndSha&) = default;
};

// One item of a snapshot's `packages`; keys other than `hackage` are ignored.
struct SnapshotPackage {
  PackageWithVersionAndSha hackage;

  friend bool operator==(const SnapshotPackage&, const SnapshotPackage&) = default;
};

// A snapshot file; keys other than `packages` are ignored.
struct SnapshotYaml {
  std::vector<SnapshotPackage> packages;
};

// The full YAML reader on the text of a snapshot file, whatever its layout.
// A `hackage` value that does not match is refused with "invalid value:
// <value>, expected Invalid PackageVersionWithSha at ..."; a matching value
// whose version is no version with the capture helper's parse error.
Result<SnapshotYaml> parse_snapshot(std::string_view text);

// Reads one snapshot file. The error is the reader's alone (the system's
// text for a file that cannot be read); callers add the path.
Result<SnapshotYaml> read_snapshot(const std::string& path);

// Reads snapshot files one after another through one buffer, which grows to
// the largest file read. A file of the plain layout that published snapshots
// have goes through a one-pass scan; any other goes to the full YAML reader.
// Results and errors are read_snapshot's, byte for byte. One reader serves
// one thread.
class Reader {
 public:
  Reader();
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  Result<SnapshotYaml> read(const std::string& path);

  // The version of the first item that names the package, or none, as a
  // search through read()'s packages gives it; the whole file is checked all
  // the same, so a file that read() refuses is refused here with its error.
  Result<std::optional<Version>> find(const std::string& path, const Package& package);

  // find(), whether a later item names the package too, and the version of
  // the last item that names it (first's when it is named once).
  struct Listing {
    std::optional<Version> first;
    bool repeated = false;
    std::optional<Version> last;
  };
  Result<Listing> find_listing(const std::string& path, const Package& package);
  // find_listing() for each of the packages in one reading of the file, in
  // their order; a package named twice gets the same answer twice.
  Result<std::vector<Listing>> find_listing_each(const std::string& path, std::span<const Package> packages);

  // find() for each of the packages in one reading of the file, in their
  // order; a package named twice gets the same answer twice.
  Result<std::vector<std::optional<Version>>> find_each(const std::string& path,
                                                        std::span<const Package> packages);

  // The bytes the buffer holds room for.
  std::size_t capacity() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// How one package differs between an older and a newer snapshot.
template <class T>
struct Left {  // only in the older one
  T older;
  friend bool operator==(const Left&, const Left&) = default;
};
template <class T>
struct Right {  // only in the newer one
  T newer;
  friend bool operator==(const Right&, const Right&) = default;
};
template <class T>
struct Both {  // in both, at different versions
  T older;
  T newer;
  friend bool operator==(const Both&, const Both&) = default;
};
template <class T>
using Diff = std::variant<Left<T>, Right<T>, Both<T>>;

// The packages whose versions differ between the two lists, by package. A
// package listed twice in the older list keeps its later version; any package
// listed twice in the newer list is an error naming the package, also when
// its first entry matched the older version.
Result<std::map<Package, Diff<Version>>> to_diff(std::vector<SnapshotPackage> older,
                                                 std::vector<SnapshotPackage> newer);

// Reads both snapshot files and compares them with to_diff. Errors:
//   Could not read the snapshot "<path>": <the reader's error>
//   Could not compare "<older>" with "<newer>": <to_diff's error>
Result<std::map<Package, Diff<Version>>> diff_files(const std::string& older, const std::string& newer);

}  // namespace velmark::snapshot
