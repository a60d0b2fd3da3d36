// `outdated`: noted versions and the dependencies entries name that differ from the database's latest.
#include <array>
#include <cstdio>
#include <iterator>
#include <map>
#include <set>
#include <string_view>
#include <unordered_set>

#include <fmt/format.h>

#include "command/commands.hpp"
#include "command/report.hpp"
#include "error.hpp"
#include "model/handle.hpp"
#include "model/latest_version.hpp"
#include "model/regex.hpp"
#include "model/types.hpp"
#include "util/fs.hpp"
#include "util/output.hpp"
#include "util/text.hpp"

namespace velmark::command::outdated {

namespace {

// Where a noted version comes from.
struct VersionTag {
  enum class Kind { Manual, Auto };
  Kind kind;
  Version version;
};

// Packages that come with the compiler; their versions follow it.
bool is_boot_package(const Package& package) {
  static constexpr std::array<std::string_view, 21> kBoot = {
      "base",        "bytestring", "Cabal",    "containers",  "deepseq",          "directory", "filepath",
      "ghc",         "ghc-bignum", "ghc-boot", "ghc-boot-th", "ghc-lib-parser",   "ghc-prim",  "ghci",
      "integer-gmp", "parsec",     "process",  "stm",         "template-haskell", "text",      "time"};
  for (auto name : kBoot) {
    if (package.name == name) return true;
  }
  return false;
}

bool is_comment(std::string_view line) {
  const std::size_t first = line.find_first_not_of(" \t");
  return first != std::string_view::npos && line[first] == '#';
}

using Dependents = std::map<VersionedPackage, std::set<VersionedPackage>>;

// The tried package and version of a generated library line, and the
// dependency it does not support, if it names one.
Status read_library_line(const std::string& line, std::map<Package, VersionTag>& noted,
                         Dependents& unsupported) {
  static const RE2 tried("tried ([^ ]+)-([^,-]+),", RE2::Quiet);
  static const RE2 not_supported("does not support: ([^ ]+)-([^-]+)", RE2::Quiet);

  auto t = regex::Captures::find_or_error(tried, line);
  if (!t) return t.error();
  auto version = t->try_get<Version>(2);
  if (!version) return version.error();
  VersionedPackage dependent{Package(*t->get(1)), std::move(*version)};
  noted.insert_or_assign(dependent.package, VersionTag{VersionTag::Kind::Auto, dependent.version});

  if (auto u = regex::Captures::find(not_supported, line)) {
    auto dependency_version = u->try_get<Version>(2);
    if (!dependency_version) return dependency_version.error();
    VersionedPackage dependency{Package(*u->get(1)), std::move(*dependency_version)};
    unsupported[std::move(dependency)].insert(std::move(dependent));
  }
  return Status::Ok();
}

Result<std::unordered_set<VersionedPackage>> read_ignore_file(const std::string& path) {
  auto entries = util::fs::read_list(path, "the ignore file");
  if (!entries) return entries.error();
  std::unordered_set<VersionedPackage> ignored;
  for (auto& entry : *entries) {
    auto vp = VersionedPackage::parse(entry.text);
    if (!vp) {
      return Error(
          fmt::format("Could not read the ignore file {}, line {}: {} is not a package-version "
                      "(a name, \"-\" and a dotted numeric version such as foo-1.2.3)",
                      util::quoted(path), entry.line, util::quoted(entry.text)));
    }
    ignored.insert(std::move(*vp));
  }
  return ignored;
}

// The versions the file notes: by hand, or tried by a generated entry; and
// the dependencies that generated entries name as unsupported.
struct Noted {
  std::map<Package, VersionTag> versions;
  Dependents unsupported;

  // Whose latest version the report needs.
  std::vector<Package> packages() const {
    std::vector<Package> wanted;
    wanted.reserve(versions.size() + unsupported.size());
    for (const auto& [package, tag] : versions) wanted.push_back(package);
    for (const auto& [dependency, dependents] : unsupported) wanted.push_back(dependency.package);
    return wanted;
  }
};

Status read_library(const std::vector<std::string>& library, const std::string& build_constraints,
                    Noted& noted) {
  for (const auto& line : library) {
    // A comment that someone wrote among the entries (add keeps it) notes nothing.
    if (is_comment(line)) continue;
    if (auto s = read_library_line(line, noted.versions, noted.unsupported); !s) {
      return s.error().context(
          fmt::format("Could not read a generated library entry of {}", util::quoted(build_constraints)));
    }
  }
  return Status::Ok();
}

// The noted versions and the dependencies whose latest version differs,
// apart from the boot packages and the ignored versions.
void add_mismatches(Noted& noted, const std::map<Package, Version>& latest,
                    const std::unordered_set<VersionedPackage>& ignored, report::Outdated& r) {
  for (const auto& [package, tag] : noted.versions) {
    if (is_boot_package(package)) continue;
    auto it = latest.find(package);
    if (it == latest.end() || it->second == tag.version) continue;
    if (ignored.count(VersionedPackage{package, it->second})) continue;
    r.noted.push_back({package, tag.kind == VersionTag::Kind::Manual, tag.version, it->second});
  }
  for (auto& [dependency, dependents] : noted.unsupported) {
    if (is_boot_package(dependency.package)) continue;
    auto it = latest.find(dependency.package);
    if (it == latest.end() || it->second == dependency.version) continue;
    r.dependencies.push_back({dependency.package, dependency.version, it->second,
                              std::vector<VersionedPackage>(dependents.begin(), dependents.end())});
  }
}

}  // namespace

Status outdated(const std::string& build_constraints, const std::optional<std::string>& ignore_file,
                const std::optional<std::string>& package_db, Format format) {
  if (auto s = latest_version::check_named(package_db); !s) return s;
  std::vector<std::string> library;
  auto keep_library = [&library](GeneratedSection section, std::vector<std::string> lines) {
    if (section == GeneratedSection::LibraryAndExe) library = std::move(lines);
    return std::vector<std::string>();
  };
  // Only read: a section left open is no reason to stop.
  auto facts = handle(build_constraints, HandleMode::ReadOnly, keep_library, Unclosed::Warn);
  if (!facts) return facts.error();
  if (facts->unclosed_warning) {
    if (auto s = util::print_err(*facts->unclosed_warning + "\n"); !s) return s;
  }

  report::Outdated r;
  for (auto& d : facts->disabled) r.disabled_without_version.emplace_back(std::move(d.package));
  // The warnings stand even when the rest of the report fails.
  if (auto s = report::print_part(r, format, report::text_warnings); !s) return s;

  Noted noted;
  for (auto& vp : facts->versioned) {
    noted.versions.insert_or_assign(std::move(vp.package),
                                    VersionTag{VersionTag::Kind::Manual, std::move(vp.version)});
  }
  if (auto s = read_library(library, build_constraints, noted); !s) return s;
  auto latest = latest_version::latest_version(noted.packages(), package_db);
  if (!latest) return latest.error();
  auto ignored = ignore_file ? read_ignore_file(*ignore_file) : std::unordered_set<VersionedPackage>();
  if (!ignored) return ignored.error();
  add_mismatches(noted, *latest, *ignored, r);
  if (format == Format::Text) return report::print_part(r, format, report::text_mismatches);
  return report::print_json(r);
}

}  // namespace velmark::command::outdated
