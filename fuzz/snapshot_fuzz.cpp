// The snapshot readers on arbitrary bytes: a snapshot record or a positioned
// error, never a crash or a leak; the commands' reader (one reused buffer, the
// fast scan where it applies) gives exactly the full reader's result or error;
// every package read prints back as a package-version that splits the same
// way; and the comparison of two package lists gives only differences that
// the lists show.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <re2/re2.h>

#include "fuzz_support.hpp"
#include "model/types.hpp"
#include "snapshot/snapshot.hpp"
#include "util/fs.hpp"

namespace snapshot = velmark::snapshot;
using velmark::fuzz::check;

namespace {

bool positioned(const std::string& message) {
  static const RE2 re(" at line [1-9][0-9]* column [1-9][0-9]*", RE2::Quiet);
  return RE2::PartialMatch(message, re) || message == "out of memory while parsing YAML";
}

// The reader the commands use, through the file: its one reused buffer and
// its fast scan must give exactly what the full reader gives, errors included.
void check_reader(const std::string& text, const velmark::Result<snapshot::SnapshotYaml>& full) {
  // Static, so one reader and its buffer serve input after input; bytes left from a longer text
  // would show up as a difference on a shorter one.
  static snapshot::Reader reader;
  static const std::string path = velmark::fuzz::scratch_dir() + "/snapshot.yaml";
  if (!velmark::util::fs::replace(path, text)) velmark::fuzz::broken("cannot write the scratch file");

  auto read = reader.read(path);
  check(read.ok() == full.ok(), "the commands' reader accepts exactly what the full reader accepts");
  if (read.ok()) {
    check(read->packages == full->packages, "the commands' reader reads the same packages");
  } else {
    check(read.error().full() == full.error().full(), "the commands' reader gives the same error",
          read.error().full());
  }

  // The expected answers are computed from the full reader's list, so the first name holds as a
  // probe even for an input that contains it. The first and last items test both ends of the list;
  // a list of one tests the same name twice.
  std::vector<velmark::Package> wanted = {velmark::Package("no such package")};
  if (full.ok() && !full->packages.empty()) {
    wanted.push_back(full->packages.front().hackage.package);
    wanted.push_back(full->packages.back().hackage.package);
  }
  for (const auto& package : wanted) {
    auto found = reader.find(path, package);
    // When the full read failed, only the first name is searched for, and the search has to report
    // that same error, not just an empty answer.
    check(found.ok() == full.ok(), "the search accepts exactly what the full reader accepts");
    if (!found.ok()) {
      check(found.error().full() == full.error().full(), "the search gives the same error");
      continue;
    }
    // A plain scan gives the answer to compare with. For a-1, b-2, a-3 the search for a must give
    // 1; a name that is not in the list leaves this empty, which *found must equal.
    std::optional<velmark::Version> first;
    for (const auto& p : full->packages) {
      if (p.hackage.package == package) {
        first = p.hackage.version;
        break;
      }
    }
    check(*found == first, "the search finds the version of the first item of the name", package.name);

    std::size_t count = 0;
    for (const auto& p : full->packages) count += p.hackage.package == package ? 1 : 0;
    auto listing = reader.find_listing(path, package);
    check(listing.ok(), "the listing accepts what the search accepts");
    check(listing->first == first, "the listing finds the version of the first item of the name",
          package.name);
    check(listing->repeated == (count > 1), "the listing sees a second item of the name", package.name);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto read = snapshot::parse_snapshot(text);
  // Comes before the early return below, so that refused texts are compared between the readers as
  // well.
  check_reader(text, read);
  if (!read) {
    check(positioned(read.error().full()), "a refused snapshot names the position", read.error().full());
    return 0;
  }
  const auto& packages = read->packages;
  for (const auto& p : packages) {
    const auto& name = p.hackage.package.name;
    check(!name.empty(), "a package read from a snapshot has a name");
    // The name may hold hyphens itself: a-b at 1.2 prints as a-b-1.2 and must come back as a-b and
    // 1.2.
    auto again = velmark::VersionedPackage::parse(name + "-" + p.hackage.version.to_string());
    check(again.has_value() && again->package.name == name && again->version == p.hackage.version,
          "a snapshot package prints back as its package-version", name);
  }

  // The first half of the list against the second.
  std::vector<snapshot::SnapshotPackage> older(packages.begin(), packages.begin() + packages.size() / 2);
  // The division rounds down: five packages give two older and three newer, and a single package
  // leaves the older list empty.
  std::vector<snapshot::SnapshotPackage> newer(packages.begin() + packages.size() / 2, packages.end());
  std::map<velmark::Package, velmark::Version> last_older;
  // A later item replaces an earlier one, so a-1, a-2 in the older list counts as a at 2.
  for (const auto& p : older) last_older.insert_or_assign(p.hackage.package, p.hackage.version);
  std::map<velmark::Package, std::vector<velmark::Version>> in_newer;
  for (const auto& p : newer) in_newer[p.hackage.package].push_back(p.hackage.version);

  auto diff = snapshot::to_diff(older, newer);
  bool repeated = false;
  for (const auto& [package, versions] : in_newer) repeated = repeated || versions.size() > 1;
  // Past this block and the check after it, each package in in_newer has exactly one version, so
  // back() and front() below mean the same one.
  if (!diff) {
    check(repeated && diff.error().full().starts_with("The newer snapshot lists the package "),
          "to_diff fails only on a package listed twice in the newer list", diff.error().full());
    return 0;
  }
  check(!repeated, "a package listed twice in the newer list is refused");
  for (const auto& [package, d] : *diff) {
    if (const auto* left = std::get_if<snapshot::Left<velmark::Version>>(&d)) {
      check(last_older.count(package) == 1 && last_older.at(package) == left->older &&
                in_newer.count(package) == 0,
            "a removed package is only in the older list, at its last version", package.name);
    } else if (const auto* right = std::get_if<snapshot::Right<velmark::Version>>(&d)) {
      check(in_newer.count(package) == 1, "an added package is in the newer list", package.name);
      check(right->newer == in_newer.at(package).back(), "an added package has its newer version");
    } else {
      const auto& both = std::get<snapshot::Both<velmark::Version>>(d);
      check(last_older.count(package) == 1 && in_newer.count(package) == 1 &&
                both.older == last_older.at(package) && both.newer != both.older,
            "a changed package is in both lists at different versions", package.name);
    }
  }
  // Every package whose versions differ shows up.
  for (const auto& [package, version] : last_older) {
    // The loop above shows that the reported entries are true; this one and the next show that
    // none is missing. Here a package is expected in the result when the newer list lacks it or
    // has another version.
    auto it = in_newer.find(package);
    bool differs = it == in_newer.end() || it->second.front() != version;
    if (differs) check(diff->count(package) == 1, "a difference is never left out", package.name);
  }
  for (const auto& [package, versions] : in_newer) {
    if (last_older.count(package) == 0) check(diff->count(package) == 1, "an added package shows up");
  }
  return 0;
}
