/*
 * Judges whether a file may be taken unasked on two separate grounds: who owns the links and the
 * file that its path leads through, and whether git's settings list its directory. stranger()
 * walks the path by hand and puts each owner it meets to is_you(). listed_as_safe() fetches git's
 * entries once and hands them to listed_in(), which goes through them in order. A path that cannot
 * be resolved gives an empty result, not an error.
 */
#include "util/trust.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <deque>
#include <string_view>

#include "util/git.hpp"
#include "util/process.hpp"

namespace velmark::util::trust {
namespace {

// As the kernel allows: a longer chain is a loop.
constexpr int kMaxLinks = 40;

std::optional<uid_t> sudo_uid() {
  // NOLINTNEXTLINE(concurrency-mt-unsafe): nothing in velmark sets the environment
  const char* text = std::getenv("SUDO_UID");
  if (text == nullptr || *text == '\0') return std::nullopt;
  const std::string_view value(text);
  uid_t uid = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), uid);
  // The whole text must be a number: "12 " stops at the space, so `end` falls short and the value
  // is ignored.
  if (error != std::errc() || end != value.data() + value.size()) return std::nullopt;
  return uid;
}

// The components of a path, in order ("." and empty ones left out).
void push_components(std::string_view path, std::deque<std::string>& into, bool front) {
  std::deque<std::string> parts;
  while (!path.empty()) {
    const auto slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    if (!part.empty() && part != ".") parts.emplace_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  // A link's target has to be walked before what follows the link: with "c" left and the target
  // "a/b", the queue becomes a, b, c.
  if (front) {
    into.insert(into.begin(), parts.begin(), parts.end());
  } else {
    into.insert(into.end(), parts.begin(), parts.end());
  }
}

std::string parent_of(const std::string& path) {
  const auto slash = path.find_last_of('/');
  // Both "/a" and "/" give "/", so ".." at the root stays there.
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

std::string joined(const std::string& dir, const std::string& name) {
  return dir == "/" ? "/" + name : dir + "/" + name;
}

std::optional<std::string> link_text(const std::string& path) {
  std::string target(PATH_MAX, '\0');
  const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
  // readlink cuts a long target without an error, so a full buffer counts as a failure.
  if (n < 0 || static_cast<std::size_t>(n) >= target.size()) return std::nullopt;
  target.resize(static_cast<std::size_t>(n));
  return target;
}

std::string current_directory() {
  std::string buffer(PATH_MAX, '\0');
  if (::getcwd(buffer.data(), buffer.size()) == nullptr) return "/";
  buffer.resize(buffer.find('\0'));
  return buffer;
}

// The owners on the way from `path` to its file, resolved a component at a
// time as the kernel does, so that a link anywhere is seen.
std::vector<uid_t> owners_on_the_way(const std::string& path) {
  std::deque<std::string> rest;
  push_components(path.starts_with('/') ? path : current_directory() + "/" + path, rest, false);
  std::vector<uid_t> owners;
  std::string done = "/";
  int links = 0;
  while (!rest.empty()) {
    const std::string part = std::move(rest.front());
    rest.pop_front();
    if (part == "..") {
      // Cutting the text is enough here: `done` holds no links, as each one was replaced by its
      // target before the walk went on.
      done = parent_of(done);
      continue;
    }
    const std::string next = joined(done, part);
    struct stat st {};
    if (::lstat(next.c_str(), &st) != 0) return {};
    if (!S_ISLNK(st.st_mode)) {
      done = next;
      // Directories passed through do not count; the owner of the last component does.
      if (rest.empty()) owners.push_back(st.st_uid);
      continue;
    }
    owners.push_back(st.st_uid);
    auto target = link_text(next);
    if (!target || ++links > kMaxLinks) return {};
    // `done` is still the directory that holds the link, which is where a relative target starts;
    // an absolute one starts again at the root.
    if (target->starts_with('/')) done = "/";
    push_components(*target, rest, true);
  }
  return owners;
}

std::string without_trailing_slashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::optional<std::string> canonical(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::nullopt;
  std::string result(resolved);
  std::free(resolved);  // NOLINT(cppcoreguidelines-no-malloc): realpath's own allocation
  return result;
}

// An entry as git reads it: "~/" is the home directory.
std::string expanded(const std::string& entry) {
  if (!entry.starts_with("~/")) return entry;
  // NOLINTNEXTLINE(concurrency-mt-unsafe): nothing in velmark sets the environment
  const char* home = std::getenv("HOME");
  // Dropping just the "~" keeps the slash: with HOME=/home/u, "~/x" becomes "/home/u/x".
  return home == nullptr ? entry : std::string(home) + entry.substr(1);
}

bool same_directory(const std::string& entry, const std::string& directory) {
  const std::string a = without_trailing_slashes(expanded(entry));
  // Equal text matches even where the directory cannot be resolved; the comparison below needs
  // both paths to exist.
  if (a == without_trailing_slashes(directory)) return true;
  const auto ca = canonical(a);
  const auto cd = canonical(directory);
  return ca && cd && *ca == *cd;
}

bool matches(const std::string& entry, const std::string& directory) {
  if (entry == "*") return true;
  if (entry.ends_with("/*")) {
    const std::string parent = entry == "/*" ? "/" : entry.substr(0, entry.size() - 2);
    for (std::string dir = directory; dir != "/"; dir = parent_of(dir))
      if (same_directory(parent, parent_of(dir))) return true;
    return false;
  }
  return same_directory(entry, directory);
}

}  // namespace

bool is_you(uid_t owner) {
  const uid_t you = ::geteuid();
  if (owner == you) return true;
  // An empty optional equals no uid, so root without a usable SUDO_UID matches just itself.
  return you == 0 && sudo_uid() == owner;
}

std::optional<uid_t> stranger(const std::string& path) {
  for (const uid_t owner : owners_on_the_way(path))
    if (!is_you(owner)) return owner;
  return std::nullopt;
}

std::string user_name(uid_t uid) {
  passwd entry{};
  passwd* found = nullptr;
  std::string buffer(16384, '\0');
  // An unknown account can return 0 with `found` null, so both are checked. The name points into
  // `buffer` and is copied out by the return.
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
    return found->pw_name;
  return std::to_string(uid);
}

bool listed_in(const std::vector<std::string>& entries, const std::string& directory) {
  bool listed = false;
  // A match does not end the loop, since a later empty entry can still cancel it.
  for (const std::string& entry : entries) {
    if (entry.empty()) {
      listed = false;
    } else if (!listed) {
      listed = matches(entry, directory);
    }
  }
  return listed;
}

bool listed_as_safe(const std::string& directory) {
  // Filled on the first call; changes to git's settings after that are not seen by this process.
  static const std::vector<std::string> entries = git::safe_directories();
  return listed_in(entries, directory);
}

}  // namespace velmark::util::trust
