// The snapshot reader on arbitrary bytes: a snapshot record or a positioned
// error, never a crash or a leak; every package it reads prints back as a
// package-version that splits the same way; and the comparison of two
// package lists gives only differences that the lists show.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <re2/re2.h>

#include "fuzz_support.hpp"
#include "snapshot.hpp"
#include "types.hpp"
#include "yaml.hpp"

namespace snapshot = velmark::snapshot;
using velmark::fuzz::check;

namespace {

bool positioned(const std::string& message) {
  static const RE2 re(" at line [1-9][0-9]* column [1-9][0-9]*", RE2::Quiet);
  return RE2::PartialMatch(message, re) || message == "out of memory while parsing YAML";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto read = velmark::yaml::yaml_from_string<snapshot::SnapshotYaml>(text);
  if (!read) {
    check(positioned(read.error().full()), "a refused snapshot names the position", read.error().full());
    return 0;
  }
  const auto& packages = read->packages;
  for (const auto& p : packages) {
    const auto& name = p.hackage.package.name;
    check(!name.empty(), "a package read from a snapshot has a name");
    auto again = velmark::VersionedPackage::parse(name + "-" + p.hackage.version.to_string());
    check(again.has_value() && again->package.name == name && again->version == p.hackage.version,
          "a snapshot package prints back as its package-version", name);
  }

  // The first half of the list against the second.
  std::vector<snapshot::SnapshotPackage> older(packages.begin(), packages.begin() + packages.size() / 2);
  std::vector<snapshot::SnapshotPackage> newer(packages.begin() + packages.size() / 2, packages.end());
  std::map<velmark::Package, velmark::Version> last_older;
  for (const auto& p : older) last_older.insert_or_assign(p.hackage.package, p.hackage.version);
  std::map<velmark::Package, std::vector<velmark::Version>> in_newer;
  for (const auto& p : newer) in_newer[p.hackage.package].push_back(p.hackage.version);

  auto diff = snapshot::to_diff(older, newer);
  if (!diff) {
    check(diff.error().full().starts_with("The newer snapshot lists the package "),
          "to_diff fails only on a package listed twice in the newer list", diff.error().full());
    return 0;
  }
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
    auto it = in_newer.find(package);
    bool differs = it == in_newer.end() || it->second.front() != version;
    if (differs) check(diff->count(package) == 1, "a difference is never left out", package.name);
  }
  for (const auto& [package, versions] : in_newer) {
    if (last_older.count(package) == 0) check(diff->count(package) == 1, "an added package shows up");
  }
  return 0;
}
