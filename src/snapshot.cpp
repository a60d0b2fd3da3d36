/*
 * Finds snapshot files below a directory, reads the packages they list, and compares two such
 * lists. The search walks the tree level by level and sorts files into nightly and LTS by their
 * path alone, without opening them. Reading loads a file into the buffer of a `Reader` and tries a
 * fast scan first; text that the scan does not accept goes to the YAML reader, which also supplies
 * the error if the text is wrong. Comparing takes the package lists by value and moves names and
 * versions out of them.
 */
#include "snapshot.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <unordered_set>

#include <fmt/format.h>

#include "regex.hpp"
#include "util/text.hpp"

namespace velmark::snapshot {

namespace {

std::string system_text(int err) { return std::strerror(err); }

// Must be given an open directory, since the destructor closes it unconditionally.
struct DirCloser {
  DIR* dir;
  ~DirCloser() { ::closedir(dir); }
};

struct PathOrder {
  bool operator()(const std::string& a, const std::string& b) const { return path_less(a, b); }
};

// The next non-empty component of a path, consumed from its front.
bool next_component(std::string_view& rest, std::string_view& component) {
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  if (rest.empty()) return false;
  auto slash = rest.find('/');
  component = rest.substr(0, slash);
  // Leaves the slash at the front of `rest`; the next call skips it, together with any repeated
  // ones.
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
  // Position 0 means the dot starts the name, so ".yaml" has no extension while "a.yaml" has
  // "yaml".
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

std::string join(const std::string& dir, std::string_view name) {
  std::string path = dir;
  if (!path.empty() && path.back() != '/') path += '/';
  path += name;
  return path;
}

// The pattern limits neither how many digits a group has nor their script, so the conversion can
// fail even after a match. The error then names the path.
Result<std::uint64_t> number(const regex::Captures& c, int group, const std::string& path) {
  auto n = c.try_get<std::uint64_t>(group);
  if (!n) return n.error().context("Could not read the snapshot in the path " + util::quoted(path));
  return *n;
}

// Adds the file to the nightly or the LTS list if its path names one.
Status add_if_snapshot(const std::string& path, Snapshots& snapshots) {
  static const RE2 nightly("/nightly/(\\p{Nd}+)/(\\p{Nd}+)/(\\p{Nd}+).yaml$", RE2::Quiet);
  static const RE2 lts("/lts/(\\p{Nd}+)/(\\p{Nd}+).yaml$", RE2::Quiet);

  // Comes before the patterns are tried, so a .yaml file with such a path ends the search even if
  // it is no snapshot.
  if (!util::is_valid_utf8(path)) {
    return Error("The path of the snapshot file " + util::quoted(path) + " is not valid UTF-8");
  }
  // For example, "/s/nightly/2024/1/2.yaml" gives Nightly{2024, 1, 2}, which prints as
  // "nightly-2024-01-02". A path that fits neither pattern is passed over without an error.
  if (auto c = regex::Captures::find(nightly, path)) {
    auto year = number(*c, 1, path);
    if (!year) return year.error();
    auto month = number(*c, 2, path);
    if (!month) return month.error();
    auto day = number(*c, 3, path);
    if (!day) return day.error();
    snapshots.nightly.emplace_back(Nightly{*year, *month, *day}, path);
  } else if (auto c = regex::Captures::find(lts, path)) {
    auto major = number(*c, 1, path);
    if (!major) return major.error();
    auto minor = number(*c, 2, path);
    if (!minor) return minor.error();
    snapshots.lts.emplace_back(Lts{*major, *minor}, path);
  }
  return Status::Ok();
}

}  // namespace

std::string Nightly::to_string() const { return fmt::format("nightly-{}-{:02}-{:02}", year, month, day); }

std::string Lts::to_string() const { return fmt::format("lts-{}.{}", major, minor); }

// Orders by whole components and not by characters: "a/b" comes before "a-b", because "a" is less
// than "a-b", although '-' sorts before '/'. Rooted paths come first, and repeated slashes make no
// difference.
bool path_less(std::string_view a, std::string_view b) {
  bool a_rooted = a.starts_with('/');
  bool b_rooted = b.starts_with('/');
  if (a_rooted != b_rooted) return a_rooted;
  std::string_view ca, cb;
  while (true) {
    bool has_a = next_component(a, ca);
    bool has_b = next_component(b, cb);
    // When one path runs out first, it is the parent and sorts first; when both end together they
    // are equal, and neither is less.
    if (!has_a || !has_b) return !has_a && has_b;
    if (int c = ca.compare(cb); c != 0) return c < 0;
  }
}

Result<Snapshots> find_snapshots(const std::string& root) {
  Snapshots snapshots;
  // Links are followed, so the same directory can be reached again, also
  // from below itself; each is listed once.
  std::set<std::pair<dev_t, ino_t>> visited;
  // The ordered set makes the walk independent of the order in which the system lists
  // subdirectories. If several links lead to one directory, the shallowest path wins, then the
  // first by `path_less`.
  std::set<std::string, PathOrder> level{root};
  while (!level.empty()) {
    std::set<std::string, PathOrder> next;
    for (const std::string& dir : level) {
      // Checked before opening, and for the root as well.
      if (last_component(dir) == ".git") continue;
      DIR* d = ::opendir(dir.c_str());
      if (d == nullptr) {
        return Error(fmt::format("Could not list the directory {}, error: {}", util::quoted(dir),
                                 system_text(errno)));
      }
      DirCloser closer{d};
      struct stat st;
      // Asks the open descriptor and not the path, so the identity belongs to the directory that
      // is about to be read.
      if (::fstat(::dirfd(d), &st) != 0) {
        return Error(fmt::format("Could not read the metadata of {}, error: {}", util::quoted(dir),
                                 system_text(errno)));
      }
      if (!visited.emplace(st.st_dev, st.st_ino).second) continue;
      while (true) {
        // `readdir` returns null both at the end and on failure, and only errno tells them apart.
        // It is cleared on each round because calls made for the previous entry may have set it.
        errno = 0;
        const dirent* entry = ::readdir(d);
        if (entry == nullptr) {
          if (errno != 0) {
            return Error(fmt::format("Could not read an entry of the directory {}, error: {}",
                                     util::quoted(dir), system_text(errno)));
          }
          break;
        }
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        std::string path = join(dir, name);
        struct stat est;
        // `stat` follows links, so a link to a directory is walked like a directory, and a link
        // whose target is gone stops the search with an error.
        if (::stat(path.c_str(), &est) != 0) {
          return Error(fmt::format("Could not read the metadata of {}, error: {}", util::quoted(path),
                                   system_text(errno)));
        }
        if (S_ISDIR(est.st_mode)) {
          // Directories are tested first, so one named "x.yaml" is walked and not taken for a
          // snapshot.
          next.insert(std::move(path));
        } else if (extension(name) == "yaml") {
          if (auto s = add_if_snapshot(path, snapshots); !s) return s.error();
        }
      }
    }
    level = std::move(next);
  }
  return snapshots;
}

PackageWithVersionAndSha PackageWithVersionAndSha::from_yaml(yaml::Node node) {
  // The lazy first group takes the shortest name that leaves only digits and dots for the version.
  // In "text-short-0.1@sha256:ab,1", stopping at "text" fails because "short" is no version, so
  // the name becomes "text-short" and the version "0.1".
  static const RE2 re("^(.+?)-([.\\p{Nd}]+)@sha256:[\\p{Nd}a-z]+,\\p{Nd}+$", RE2::Quiet);
  static constexpr std::string_view kExpected = "Invalid PackageVersionWithSha";

  // Must stay alive until the groups have been read, as the captures are views into it.
  std::string text = node.as_string(kExpected);
  auto c = regex::Captures::find(re, text);
  if (!c) node.invalid_value(kExpected);
  Package package(node.check(c->get(1)));
  // The pattern lets any mix of digits and dots through, so the version still has to be parsed and
  // may be refused.
  Version version = node.check(c->try_get<Version>(2));
  return PackageWithVersionAndSha{std::move(package), std::move(version)};
}

SnapshotPackage SnapshotPackage::from_yaml(yaml::Node node) {
  yaml::Record record(node, "struct SnapshotPackage");
  return SnapshotPackage{PackageWithVersionAndSha::from_yaml(record.required("hackage"))};
}

SnapshotYaml SnapshotYaml::from_yaml(yaml::Node node) {
  yaml::Record record(node, "struct SnapshotYaml");
  yaml::Sequence items = record.required("packages").as_sequence();
  SnapshotYaml snapshot;
  snapshot.packages.reserve(items.size());
  for (yaml::Node item : items) snapshot.packages.push_back(SnapshotPackage::from_yaml(item));
  return snapshot;
}

// Uses a `Reader` for one file; a caller with many files can keep one and reuse its buffer.
Result<SnapshotYaml> read_snapshot(const std::string& path) { return Reader().read(path); }

Reader::Reader() = default;
Reader::~Reader() = default;

// The same reads, and so the same errors, as util::fs::read_file.
Status Reader::load(const std::string& path) {
  // Drops the previous text but keeps the allocation for this load.
  size_ = 0;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error(system_text(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  // Replaces the buffer with a larger one and carries over the `size_` bytes read so far; it never
  // shrinks.
  auto grow = [this](std::size_t want) {
    if (want <= capacity_) return;
    auto bigger = std::make_unique<char[]>(want);
    if (size_ > 0) std::memcpy(bigger.get(), data_.get(), size_);
    data_ = std::move(bigger);
    capacity_ = want;
  };
  struct stat st;
  // The size is only a hint. A file of 1000 bytes gets at least 1001, so the read that meets the
  // end needs no further growth; other kinds of file rely on the growth in the loop.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    // One byte more, so that the end shows in the first read.
    grow(static_cast<std::size_t>(st.st_size) + 1);
  }
  while (true) {
    // There must be room before each read: a request for zero bytes returns 0 and would pass for
    // the end of the file. Doubling keeps the copying in proportion to the file's size.
    if (size_ == capacity_) grow(std::max<std::size_t>(2 * capacity_, 65536));
    ssize_t n = ::read(fd, data_.get() + size_, capacity_ - size_);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      // Discards what was read before the failure, so no partial text stays loaded.
      size_ = 0;
      return Error(system_text(err));
    }
    if (n == 0) break;
    size_ += static_cast<std::size_t>(n);
  }
  return Status::Ok();
}

Result<SnapshotYaml> Reader::read(const std::string& path) {
  if (auto loaded = load(path); !loaded) return loaded.error();
  if (!fast::scan(text(), items_)) return yaml::yaml_from_string<SnapshotYaml>(text());
  SnapshotYaml snapshot;
  snapshot.packages.reserve(items_.size());
  for (const fast::Item& item : items_) {
    // The scan has checked the version.
    snapshot.packages.push_back(SnapshotPackage{
        PackageWithVersionAndSha{Package(std::string(item.package)), std::move(Version::parse(item.version)).value()}});
  }
  return snapshot;
}

Result<std::optional<Version>> Reader::find(const std::string& path, const Package& package) {
  if (auto loaded = load(path); !loaded) return loaded.error();
  // A true result means the scan could settle the question, and an empty `first` then means the
  // package is not listed. Absence is a successful answer, distinct from an error.
  if (std::optional<fast::Item> first; fast::scan_for(text(), package.name, first)) {
    if (!first) return std::optional<Version>();
    return std::optional(std::move(Version::parse(first->version)).value());  // checked by the scan
  }
  auto snapshot = yaml::yaml_from_string<SnapshotYaml>(text());
  if (!snapshot) return snapshot.error();
  for (auto& p : snapshot->packages) {
    // Takes the first entry with the name, as the scan does.
    if (p.hackage.package == package) return std::optional(std::move(p.hackage.version));
  }
  return std::optional<Version>();
}

Result<std::map<Package, Diff<Version>>> to_diff(std::vector<SnapshotPackage> older,
                                                 std::vector<SnapshotPackage> newer) {
  std::map<Package, Diff<Version>> diff;
  for (auto& p : older) {
    // If the older list repeats a package, its last version stands.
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
    // Takes the entry out of the map, and it goes back only if the versions differ. With older a
    // 1, b 2, c 3 and newer a 1, b 3, d 4, the result has b as Both{2, 3}, c as Left 3 and d as
    // Right 4, while a is gone.
    auto node = diff.extract(p.hackage.package);
    if (node.empty()) {
      diff.emplace(std::move(p.hackage.package), Right<Version>{std::move(p.hackage.version)});
      continue;
    }
    // Always a `Left`: the other kinds are stored only while handling a newer entry of the same
    // name, and a second such entry was refused above.
    auto* left = std::get_if<Left<Version>>(&node.mapped());
    if (left->older == p.hackage.version) continue;
    // Built apart from the node because `left` points into the value that the assignment replaces.
    Both<Version> both{std::move(left->older), std::move(p.hackage.version)};
    node.mapped() = std::move(both);
    diff.insert(std::move(node));
  }
  return diff;
}

}  // namespace velmark::snapshot
