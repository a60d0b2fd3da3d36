#include "util/checkout.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <vector>

#include <fmt/format.h>

namespace velmark::util::checkout {

namespace {

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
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

}  // namespace

Result<Found> find(const std::string& directory) {
  const std::string from = absolute(directory);
  // One step up per component of the absolute path: "/a/b" has two parents
  // to try before the root is reached.
  const auto depth =
      static_cast<std::size_t>(std::count(from.begin(), from.end(), '/')) - (from == "/" ? 1 : 0);
  const std::string base = directory.empty() ? std::string() : directory + "/";
  std::string up;  // "", "../", "../../", ...
  for (std::size_t level = 0; level <= depth; ++level, up += "../") {
    if (exists(base + up + kFile)) return Found{up + kFile, up + kSnapshots};
    // The top of a repository without the file: the checkout is not above.
    if (exists(base + up + ".git")) break;
  }
  return Error(
      fmt::format("Could not find {} in {} or any parent directory; give its path with -b", kFile, from));
}

}  // namespace velmark::util::checkout
