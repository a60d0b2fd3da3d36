#include "snapshot/snapshot.hpp"

#include <fts.h>

#include <cerrno>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "model/regex.hpp"
#include "model/yaml.hpp"
#include "snapshot/snapshot_fast.hpp"
#include "util/fs.hpp"
#include "util/io.hpp"
#include "util/text.hpp"

namespace velmark::snapshot {

namespace {

// The next non-empty component of a path, consumed from its front.
bool next_component(std::string_view& rest, std::string_view& component) {
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  if (rest.empty()) return false;
  auto slash = rest.find('/');
  component = rest.substr(0, slash);
  rest.remove_prefix(slash == std::string_view::npos ? rest.size() : slash);
  return true;
}

std::string_view last_component(std::string_view path) {
  std::string_view rest = path, component, last;
  while (next_component(rest, component)) last = component;
  return last;
}

// The text after the last "." of a file name; a name that starts with its
// only "." (".yaml") has none.
std::string_view extension(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

Result<std::uint64_t> number(const regex::Captures& c, int group, const std::string& path) {
  auto n = c.try_get<std::uint64_t>(group);
  if (!n) return n.error().context("Could not read the snapshot in the path " + util::quoted(path));
  return *n;
}

// Adds the file to the nightly or the LTS list if its path names one. Only a
// regular file is a snapshot file: anything else named like one (a FIFO,
// which would hang the reader, a device, a socket) is left out with a warning.
Status add_if_snapshot(const std::string& path, bool regular, Snapshots& snapshots) {
  static const RE2 nightly("/nightly/(\\p{Nd}+)/(\\p{Nd}+)/(\\p{Nd}+).yaml$", RE2::Quiet);
  static const RE2 lts("/lts/(\\p{Nd}+)/(\\p{Nd}+).yaml$", RE2::Quiet);

  if (!util::is_valid_utf8(path)) {
    return Error("The path of the snapshot file " + util::quoted(path) + " is not valid UTF-8");
  }
  auto skip = [&] { snapshots.warnings.push_back("WARN: " + path + " is not a regular file; skipped"); };
  if (auto n = regex::Captures::find(nightly, path)) {
    auto year = number(*n, 1, path);
    if (!year) return year.error();
    auto month = number(*n, 2, path);
    if (!month) return month.error();
    auto day = number(*n, 3, path);
    if (!day) return day.error();
    if (!regular) {
      skip();
    } else {
      snapshots.nightly.emplace_back(Nightly{*year, *month, *day}, path);
    }
  } else if (auto l = regex::Captures::find(lts, path)) {
    auto major = number(*l, 1, path);
    if (!major) return major.error();
    auto minor = number(*l, 2, path);
    if (!minor) return minor.error();
    if (!regular) {
      skip();
    } else {
      snapshots.lts.emplace_back(Lts{*major, *minor}, path);
    }
  }
  return Status::Ok();
}

}  // namespace

std::optional<std::variant<Nightly, Lts>> identify(const std::string& path) {
  Snapshots found;
  // Named as a snapshot file would be; whether it is a regular file is not asked here.
  if (!add_if_snapshot(path.starts_with('/') ? path : "/" + path, true, found)) return std::nullopt;
  if (!found.nightly.empty()) return found.nightly.front().first;
  if (!found.lts.empty()) return found.lts.front().first;
  return std::nullopt;
}

std::string Nightly::to_string() const { return fmt::format("nightly-{}-{:02}-{:02}", year, month, day); }

std::string Lts::to_string() const { return fmt::format("lts-{}.{}", major, minor); }

bool path_less(std::string_view a, std::string_view b) {
  bool a_rooted = a.starts_with('/');
  bool b_rooted = b.starts_with('/');
  if (a_rooted != b_rooted) return a_rooted;
  std::string_view ca, cb;
  while (true) {
    bool has_a = next_component(a, ca);
    bool has_b = next_component(b, cb);
    if (!has_a || !has_b) return !has_a && has_b;
    if (int c = ca.compare(cb); c != 0) return c < 0;
  }
}

namespace {

Error list_failed(const FTSENT* e, int error) {
  return Error(fmt::format("Could not list the directory {}, error: {}", util::quoted(e->fts_path),
                           util::system_text(error)));
}

Error metadata_failed(const FTSENT* e, int error) {
  return Error(fmt::format("Could not read the metadata of {}, error: {}", util::quoted(e->fts_path),
                           util::system_text(error)));
}

// What one entry of the walk adds to the snapshots, or why the walk stops.
Status take_entry(FTS* walk, FTSENT* e, Snapshots& snapshots) {
  const bool is_root = e->fts_level == FTS_ROOTLEVEL;
  switch (e->fts_info) {
    case FTS_D:
      if (!is_root && std::string_view(e->fts_name, e->fts_namelen) == ".git") ::fts_set(walk, e, FTS_SKIP);
      return Status::Ok();
    case FTS_DC:  // a cycle: everything below is walked already
    case FTS_DP:
      return Status::Ok();
    case FTS_DNR:
      if (is_root) return list_failed(e, e->fts_errno);
      // Another user's directory, or a lost+found: the rest of the tree
      // is still worth searching, unless every file counts (`unlisted`).
      snapshots.warnings.push_back(fmt::format("WARN: {} cannot be listed ({}); skipped", e->fts_path,
                                               util::system_text(e->fts_errno)));
      snapshots.unlisted.push_back(list_failed(e, e->fts_errno).message());
      return Status::Ok();
    case FTS_ERR:
      return list_failed(e, e->fts_errno);
    case FTS_NS:
      // The checkout is elsewhere: say how to name it.
      if (is_root && e->fts_errno == ENOENT)
        return Error(list_failed(e, ENOENT).message() + "; give its path with -s or VELMARK_SNAPSHOTS");
      return is_root ? list_failed(e, e->fts_errno) : metadata_failed(e, e->fts_errno);
    case FTS_SLNONE:
      if (is_root) return metadata_failed(e, ENOENT);
      // A stray link (to a file of another checkout, say) is no snapshot
      // and must not stop the search of the others.
      snapshots.warnings.push_back("WARN: " + std::string(e->fts_path) + " is a dangling link; skipped");
      return Status::Ok();
    default:  // a file of any kind
      if (is_root) return list_failed(e, ENOTDIR);
      if (extension(std::string_view(e->fts_name, e->fts_namelen)) != "yaml") return Status::Ok();
      if (auto added = add_if_snapshot(e->fts_path, e->fts_info == FTS_F, snapshots); !added)
        return added.error();
      return Status::Ok();
  }
}

}  // namespace

Result<Snapshots> find_snapshots(const std::string& root) {
  Snapshots snapshots;
  if (last_component(root) == ".git") return snapshots;

  // Links are followed; only a directory that is its own ancestor on the way
  // down (a cycle) is left out. One reached under two names is walked under
  // both, so each of its snapshots is listed under every path that names it.
  std::string root_copy = root;
  char* roots[] = {root_copy.data(), nullptr};
  auto by_name = [](const FTSENT** a, const FTSENT** b) {
    return std::string_view((*a)->fts_name, (*a)->fts_namelen)
        .compare(std::string_view((*b)->fts_name, (*b)->fts_namelen));
  };
  std::unique_ptr<FTS, int (*)(FTS*)> walk(::fts_open(roots, FTS_LOGICAL | FTS_NOCHDIR, by_name),
                                           ::fts_close);
  if (!walk) {
    return Error(fmt::format("Could not list the directory {}, error: {}", util::quoted(root),
                             util::system_text(errno)));
  }
  while (true) {
    errno = 0;
    FTSENT* e = ::fts_read(walk.get());
    if (e == nullptr) break;
    if (auto s = take_entry(walk.get(), e, snapshots); !s) return s.error();
  }
  if (errno != 0) {
    return Error(fmt::format("Could not walk the directory {}, error: {}", util::quoted(root),
                             util::system_text(errno)));
  }
  return snapshots;
}

namespace {

// The YAML mapping of the records; only the keys named here are read.
PackageWithVersionAndSha hackage_from_yaml(yaml::Node node) {
  static const RE2 re("^(.+?)-([.\\p{Nd}]+)@sha256:[\\p{Nd}a-z]+,\\p{Nd}+$", RE2::Quiet);
  static constexpr std::string_view kExpected = "Invalid PackageVersionWithSha";

  std::string text = node.as_string(kExpected);
  auto c = regex::Captures::find(re, text);
  if (!c) node.invalid_value(kExpected);
  Package package(node.check(c->get(1)));
  Version version = node.check(c->try_get<Version>(2));
  return PackageWithVersionAndSha{std::move(package), std::move(version)};
}

SnapshotPackage package_from_yaml(yaml::Node node) {
  yaml::Record record(node, "struct SnapshotPackage");
  return SnapshotPackage{hackage_from_yaml(record.required("hackage"))};
}

struct SnapshotDocument {
  SnapshotYaml snapshot;

  static SnapshotDocument from_yaml(yaml::Node node) {
    yaml::Record record(node, "struct SnapshotYaml");
    yaml::Sequence items = record.required("packages").as_sequence();
    SnapshotDocument doc;
    doc.snapshot.packages.reserve(items.size());
    for (yaml::Node item : items) doc.snapshot.packages.push_back(package_from_yaml(item));
    return doc;
  }
};

Version checked_version(std::string_view text) {
  return std::move(Version::parse(text)).value();  // the scan has checked it
}

}  // namespace

Result<SnapshotYaml> parse_snapshot(std::string_view text) {
  auto doc = yaml::yaml_from_string<SnapshotDocument>(text);
  if (!doc) return doc.error();
  return std::move(doc->snapshot);
}

Result<SnapshotYaml> read_snapshot(const std::string& path) { return Reader().read(path); }

struct Reader::State {
  util::Buffer buffer;
  std::vector<fast::Item> items;

  std::string_view text() const { return buffer.view(); }
  Status load(const std::string& path) {
    auto loaded = util::fs::read_file(path, buffer);
    // A file that could not be read whole is not looked at.
    if (!loaded) buffer.clear();
    return loaded;
  }

  // Calls take(name, version) for each package that the loaded file lists,
  // in file order; `version` makes the Version only when it is wanted. The
  // YAML reader takes over where the fast scan gives up.
  template <class Take>
  Status each_listed(Take take) {
    if (fast::scan(text(), items)) {
      for (const fast::Item& item : items) take(item.package, [&] { return checked_version(item.version); });
      return Status::Ok();
    }
    auto snapshot = parse_snapshot(text());
    if (!snapshot) return snapshot.error();
    for (auto& p : snapshot->packages)
      take(p.hackage.package.name, [&] { return std::move(p.hackage.version); });
    return Status::Ok();
  }
};

namespace {

// Each name to the first of its positions in `packages`.
std::unordered_map<std::string_view, std::size_t> first_positions(std::span<const Package> packages) {
  std::unordered_map<std::string_view, std::size_t> wanted;
  wanted.reserve(packages.size());
  for (std::size_t i = 0; i < packages.size(); ++i) wanted.emplace(packages[i].name, i);
  return wanted;
}

// A name asked for twice gets the answer of its first position.
template <class T>
void copy_to_repeats(std::span<const Package> packages,
                     const std::unordered_map<std::string_view, std::size_t>& wanted, std::vector<T>& found) {
  for (std::size_t i = 0; i < packages.size(); ++i) {
    if (std::size_t first = wanted.at(packages[i].name); first != i) found[i] = found[first];
  }
}

}  // namespace

Reader::Reader() : state_(std::make_unique<State>()) {}
Reader::~Reader() = default;

std::size_t Reader::capacity() const { return state_->buffer.capacity(); }

Result<SnapshotYaml> Reader::read(const std::string& path) {
  if (auto loaded = state_->load(path); !loaded) return loaded.error();
  if (!fast::scan(state_->text(), state_->items)) return parse_snapshot(state_->text());
  SnapshotYaml snapshot;
  snapshot.packages.reserve(state_->items.size());
  for (const fast::Item& item : state_->items) {
    snapshot.packages.push_back(SnapshotPackage{
        PackageWithVersionAndSha{Package(std::string(item.package)), checked_version(item.version)}});
  }
  return snapshot;
}

Result<std::optional<Version>> Reader::find(const std::string& path, const Package& package) {
  if (auto loaded = state_->load(path); !loaded) return loaded.error();
  if (std::optional<fast::Item> first; fast::scan_for(state_->text(), package.name, first)) {
    if (!first) return std::optional<Version>();
    return std::optional(checked_version(first->version));
  }
  auto snapshot = parse_snapshot(state_->text());
  if (!snapshot) return snapshot.error();
  for (auto& p : snapshot->packages) {
    if (p.hackage.package == package) return std::optional(std::move(p.hackage.version));
  }
  return std::optional<Version>();
}

Result<Reader::Listing> Reader::find_listing(const std::string& path, const Package& package) {
  if (auto loaded = state_->load(path); !loaded) return loaded.error();
  Listing listing;
  if (std::optional<fast::Item> first, later; fast::scan_for(state_->text(), package.name, first, later)) {
    if (first) listing.first = checked_version(first->version);
    listing.repeated = later.has_value();
    listing.last = later ? checked_version(later->version) : listing.first;
    return listing;
  }
  auto snapshot = parse_snapshot(state_->text());
  if (!snapshot) return snapshot.error();
  for (auto& p : snapshot->packages) {
    if (p.hackage.package != package) continue;
    if (listing.first) {
      listing.repeated = true;
    } else {
      listing.first = p.hackage.version;
    }
    listing.last = std::move(p.hackage.version);
  }
  return listing;
}

Result<std::vector<std::optional<Version>>> Reader::find_each(const std::string& path,
                                                              std::span<const Package> packages) {
  if (packages.size() == 1) {
    // The one-package scan compares each name while its line is in the cache.
    auto one = find(path, packages.front());
    if (!one) return one.error();
    return std::vector<std::optional<Version>>{std::move(*one)};
  }
  if (auto loaded = state_->load(path); !loaded) return loaded.error();
  const auto wanted = first_positions(packages);
  std::vector<std::optional<Version>> found(packages.size());
  std::size_t left = wanted.size();
  auto take = [&](std::string_view name, auto version) {
    if (left == 0) return;
    auto it = wanted.find(name);
    if (it == wanted.end() || found[it->second]) return;
    found[it->second] = version();
    --left;
  };
  if (auto listed = state_->each_listed(take); !listed) return listed.error();
  copy_to_repeats(packages, wanted, found);
  return found;
}

Result<std::vector<Reader::Listing>> Reader::find_listing_each(const std::string& path,
                                                               std::span<const Package> packages) {
  if (packages.size() == 1) {
    // The one-package scan compares each name while its line is in the cache.
    auto one = find_listing(path, packages.front());
    if (!one) return one.error();
    return std::vector<Listing>{std::move(*one)};
  }
  if (auto loaded = state_->load(path); !loaded) return loaded.error();
  const auto wanted = first_positions(packages);
  std::vector<Listing> found(packages.size());
  auto take = [&](std::string_view name, auto version) {
    auto it = wanted.find(name);
    if (it == wanted.end()) return;
    Listing& listing = found[it->second];
    Version v = version();
    if (listing.first) {
      listing.repeated = true;
    } else {
      listing.first = v;
    }
    listing.last = std::move(v);
  };
  if (auto listed = state_->each_listed(take); !listed) return listed.error();
  copy_to_repeats(packages, wanted, found);
  return found;
}

Result<std::map<Package, Diff<Version>>> to_diff(std::vector<SnapshotPackage> older,
                                                 std::vector<SnapshotPackage> newer) {
  std::map<Package, Diff<Version>> diff;
  for (auto& p : older) {
    diff.insert_or_assign(std::move(p.hackage.package), Left<Version>{std::move(p.hackage.version)});
  }
  // Any repeat in the newer list is refused, also one whose first entry
  // matched the older version and so left no trace in the map.
  std::unordered_set<Package> seen;
  seen.reserve(newer.size());
  for (auto& p : newer) {
    if (!seen.insert(p.hackage.package).second) {
      return Error(fmt::format("The newer snapshot lists the package {} more than once", p.hackage.package));
    }
    auto node = diff.extract(p.hackage.package);
    if (node.empty()) {
      diff.emplace(std::move(p.hackage.package), Right<Version>{std::move(p.hackage.version)});
      continue;
    }
    auto* left = std::get_if<Left<Version>>(&node.mapped());
    if (left->older == p.hackage.version) continue;
    Both<Version> both{std::move(left->older), std::move(p.hackage.version)};
    node.mapped() = std::move(both);
    diff.insert(std::move(node));
  }
  return diff;
}

Result<std::map<Package, Diff<Version>>> diff_files(const std::string& older, const std::string& newer) {
  // Both are looked at before either is read: a directory or a device given
  // for the second need not wait for the first.
  for (const std::string* path : {&older, &newer}) {
    if (auto s = util::fs::regular_or_pipe(*path); !s)
      return s.error().context("Could not read the snapshot " + util::quoted(*path));
  }
  auto old_snapshot = read_snapshot(older);
  if (!old_snapshot)
    return old_snapshot.error().context("Could not read the snapshot " + util::quoted(older));
  auto new_snapshot = read_snapshot(newer);
  if (!new_snapshot)
    return new_snapshot.error().context("Could not read the snapshot " + util::quoted(newer));
  auto diff = to_diff(std::move(old_snapshot->packages), std::move(new_snapshot->packages));
  if (!diff) {
    return diff.error().context(
        fmt::format("Could not compare {} with {}", util::quoted(older), util::quoted(newer)));
  }
  return diff;
}

}  // namespace velmark::snapshot
