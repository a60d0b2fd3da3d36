#include "util/checkout.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>

#include "util/trust.hpp"

namespace velmark::util::checkout {

namespace {

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

std::string joined(const std::string& dir, const std::string& name) {
  return dir == "/" ? "/" + name : dir + "/" + name;
}

// The path with every link and "." or ".." resolved; empty when it is not there.
std::string real_path(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return {};
  std::string real(resolved);
  std::free(resolved);  // NOLINT(cppcoreguidelines-no-malloc): realpath's own allocation
  return real;
}

std::string parent_of(const std::string& dir) {
  const auto slash = dir.find_last_of('/');
  return slash == 0 || slash == std::string::npos ? "/" : dir.substr(0, slash);
}

// The directory's absolute path, so that the search knows how far up the
// root is and the message says where it began.
std::string absolute(const std::string& directory) {
  if (!directory.empty() && directory.front() == '/') return directory;
  std::vector<char> buffer(4096);
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return directory.empty() ? "." : directory;
    buffer.resize(buffer.size() * 2);
  }
  std::string cwd(buffer.data());
  if (directory.empty() || directory == ".") return cwd;
  return cwd == "/" ? "/" + directory : cwd + "/" + directory;
}

// A mount point's own directory (a bind mount on the same device too), or
// the root of the file system.
bool is_mount_root(const std::string& dir) {
  if (dir == "/") return true;
  struct statx sx {};
  if (::statx(AT_FDCWD, dir.c_str(), AT_NO_AUTOMOUNT, STATX_BASIC_STATS, &sx) == 0 &&
      (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0)
    return (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  // Without the attribute: a change of device.
  struct stat here {};
  struct stat above {};
  if (::stat(dir.c_str(), &here) != 0 || ::stat(parent_of(dir).c_str(), &above) != 0) return false;
  return here.st_dev != above.st_dev;
}

// The highest directory a search from `from` (absolute) looks in, and
// whether it is a checkout's root.
struct Top {
  std::string dir;
  bool checkout = false;
};

Top top_of(const std::string& from) {
  for (std::string dir = from;; dir = parent_of(dir)) {
    if (exists(joined(dir, ".git"))) return {dir, true};
    if (is_mount_root(dir)) return {dir, false};
  }
}

// Whose a path found in a parent is, as the message that refuses it; empty
// when it may be taken.
std::string refusal(const std::string& path, const std::string& listed, const std::string& name,
                    const std::string& where, char option) {
  const auto owner = trust::stranger(path);
  if (!owner || trust::listed_as_safe(listed)) return {};
  return fmt::format(
      "{} found in {} belongs to {}, not to you; name it with -{}, or add {} to git's safe.directory", name,
      where, trust::user_name(*owner), option, listed);
}

// The search's answer for the file in `dir`, `up` ("", "../", ...) above
// where it began.
Found found_in(const std::string& dir, const std::string& up) {
  Found found{up + kFile, up + kSnapshots};
  if (up.empty()) return found;  // the working directory's own, whoever owns it
  found.directory = up.substr(0, up.size() - 1);
  found.refused = refusal(joined(dir, kFile), dir, kFile, dir, 'b');
  const std::string above = parent_of(dir);
  const std::string snapshots = joined(above, "tarvel-snapshots");
  if (exists(snapshots))
    found.snapshots_refused = refusal(snapshots, snapshots, "tarvel-snapshots", above, 's');
  return found;
}

}  // namespace

std::optional<std::string> root(const std::string& directory) {
  Top top = top_of(absolute(directory));
  if (!top.checkout) return std::nullopt;
  return std::move(top.dir);
}

std::string path_in_checkout(const std::string& path) {
  // A link's target is what a rewrite changes, and what git shows changed;
  // a file not there yet is named from its directory.
  std::string physical = real_path(path);
  if (physical.empty()) {
    const auto slash = path.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
    const std::string real_dir = real_path(dir);
    if (real_dir.empty()) return path;
    physical = joined(real_dir, slash == std::string::npos ? path : path.substr(slash + 1));
  }
  const auto top = root(parent_of(physical));
  if (!top) return path;
  return physical.substr(*top == "/" ? 1 : top->size() + 1);
}

Result<Found> find(const std::string& directory) {
  const std::string from = absolute(directory);
  const Top top = top_of(from);
  std::string up;  // "", "../", "../../", ...
  for (std::string dir = from;; dir = parent_of(dir), up += "../") {
    if (exists(joined(dir, kFile))) return found_in(dir, up);
    if (dir == top.dir) break;
  }
  return Error(
      fmt::format("Could not find {} in {} or any parent directory; give its path with -b", kFile, from));
}

}  // namespace velmark::util::checkout
