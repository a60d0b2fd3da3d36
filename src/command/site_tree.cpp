// The site's directory: staged beside it, swapped in, the old tree removed.
#include "command/site_tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "util/io.hpp"
#include "util/text.hpp"

namespace velmark::command::site {
namespace {

using util::quoted;
using util::system_text;

Error could_not(std::string_view what, const std::string& path, int error) {
  return Error(fmt::format("Could not {} {}, error: {}", what, quoted(path), system_text(error)));
}

// "out/" is "out"; "." and ".." are the directories they name, so that the
// swap renames a real name.
Result<std::string> plain_path(std::string dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  const auto slash = dir.rfind('/');
  const std::string base = slash == std::string::npos ? dir : dir.substr(slash + 1);
  if (base != "." && base != ".." && base != "/" && !dir.empty()) return dir;
  char* real = ::realpath(dir.empty() ? "." : dir.c_str(), nullptr);
  if (real == nullptr) return could_not("find the directory", dir, errno);
  std::string resolved(real);
  std::free(real);  // NOLINT(cppcoreguidelines-no-malloc): realpath's own allocation
  if (resolved == "/")
    return Error(fmt::format(
        "{} is the root directory: velmark site writes a site into a directory of its own", quoted(dir)));
  return resolved;
}

std::string parent_of(const std::string& dir) {
  const auto slash = dir.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : dir.substr(0, slash);
}

std::string base_of(const std::string& dir) {
  const auto slash = dir.rfind('/');
  return slash == std::string::npos ? dir : dir.substr(slash + 1);
}

// Whether the directory holds nothing, or the marker among what it holds.
Result<bool> empty_or_marked(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return could_not("read the directory", dir, errno);
  bool empty = true;
  errno = 0;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    empty = false;
  }
  const int err = errno;
  ::closedir(d);
  if (err != 0) return could_not("read the directory", dir, err);
  if (empty) return true;
  struct stat st {};
  const std::string marker = dir + "/" + kMarker;
  return ::lstat(marker.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

Result<Existing> check_existing(const std::string& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) {
    if (errno == ENOENT) return Existing::Absent;
    return could_not("look at", dir, errno);
  }
  if (S_ISLNK(st.st_mode))
    return Error(fmt::format("{} is a symbolic link: give velmark site the directory itself", quoted(dir)));
  if (!S_ISDIR(st.st_mode))
    return Error(
        fmt::format("{} exists and is not a directory: velmark site leaves it as it is", quoted(dir)));
  auto ok = empty_or_marked(dir);
  if (!ok) return ok.error();
  if (!*ok)
    return Error(fmt::format(
        "{} is not empty and holds no {}: velmark site replaces only a site that it wrote, so it leaves "
        "the directory as it is",
        quoted(dir), kMarker));
  return Existing::Replaceable;
}

Status remove_tree(const std::string& path) {
  static thread_local std::string failed;
  failed.clear();
  auto remove_one = [](const char* p, const struct stat*, int, FTW*) -> int {
    if (::remove(p) == 0) return 0;
    failed = p;
    return errno;
  };
  const int r = ::nftw(path.c_str(), remove_one, 16, FTW_DEPTH | FTW_PHYS);
  if (r == 0) return Status::Ok();
  if (r == -1) return could_not("remove", path, errno);
  return could_not("remove", failed, r);
}

Result<Staging> Staging::begin(const std::string& given) {
  auto dir = plain_path(given);
  if (!dir) return dir.error();
  if (auto existing = check_existing(*dir); !existing) return existing.error();
  std::string pattern = parent_of(*dir) + "/." + base_of(*dir) + ".velmark-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr)
    return could_not("make a temporary directory beside", *dir, errno);
  Staging staging(*dir, pattern);
  // mkdtemp makes it 0700; a web server serving the site must read it.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  if (::chmod(staging.temporary_.c_str(), 0777 & ~mask) != 0)
    return could_not("set the mode of", staging.temporary_, errno);
  return staging;
}

Staging::Staging(Staging&& other) noexcept
    : dir_(std::move(other.dir_)), temporary_(std::move(other.temporary_)), done_(other.done_) {
  other.done_ = true;
}

Staging::~Staging() {
  if (!done_) (void)remove_tree(temporary_);
}

Status Staging::folder(const std::string& relative) const {
  const std::string path = temporary_ + "/" + relative;
  if (::mkdir(path.c_str(), 0777) != 0) return could_not("make the directory", path, errno);
  return Status::Ok();
}

Status Staging::write(const std::string& relative, std::string_view content) const {
  const std::string path = temporary_ + "/" + relative;
  util::Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (!fd) return could_not("write", path, errno);
  const char* data = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    const ssize_t n = ::write(fd.get(), data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return could_not("write", path, errno);
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  if (auto s = fd.close(); !s)
    return Error(fmt::format("Could not write {}, error: {}", quoted(path), s.error().message()));
  return Status::Ok();
}

// Where the file system cannot exchange two names: the old tree moves to a
// name of its own, the new one takes its place, and the old one takes the
// temporary name, as after an exchange. Between the two renames DIR is
// absent for a moment.
Status Staging::swap_in_two_steps() {
  std::string aside = temporary_ + ".old";
  if (::rename(dir_.c_str(), aside.c_str()) != 0) return could_not("move aside", dir_, errno);
  if (::rename(temporary_.c_str(), dir_.c_str()) != 0) {
    const int err = errno;
    (void)::rename(aside.c_str(), dir_.c_str());
    return could_not("put the new site in place of", dir_, err);
  }
  if (::rename(aside.c_str(), temporary_.c_str()) != 0) {
    done_ = true;
    temporary_ = aside;  // the old tree, to remove
  }
  return Status::Ok();
}

Status Staging::commit(std::string& warning) {
  if (auto s = write(kMarker, "A site written by velmark site, which replaces this directory as a whole.\n");
      !s)
    return s;
  // Checked again: the directory may have changed while the site was built.
  auto existing = check_existing(dir_);
  if (!existing) return existing.error();
  if (*existing == Existing::Absent) {
    if (::renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, dir_.c_str(), RENAME_NOREPLACE) != 0)
      return could_not("move the new site to", dir_, errno);
    done_ = true;
    return Status::Ok();
  }
  if (::renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, dir_.c_str(), RENAME_EXCHANGE) != 0) {
    if (errno != EINVAL && errno != ENOSYS) return could_not("put the new site in place of", dir_, errno);
    if (auto st = swap_in_two_steps(); !st) return st;
  }
  // The old tree is now at the temporary path; one that changed between the
  // check and the swap goes back.
  auto old = empty_or_marked(temporary_);
  if (!old || !*old) {
    done_ = true;  // nothing is removed unless the swap back worked
    const bool back =
        ::renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, dir_.c_str(), RENAME_EXCHANGE) == 0 ||
        swap_in_two_steps().ok();
    if (!back)
      return Error(fmt::format("{} changed while the site was built, and could not be put back: it is at {}",
                               quoted(dir_), quoted(temporary_)));
    (void)remove_tree(temporary_);  // the new site
    return Error(
        fmt::format("{} changed while the site was built: velmark site left it as it is", quoted(dir_)));
  }
  done_ = true;
  if (auto s = remove_tree(temporary_); !s) warning = s.error().message();
  return Status::Ok();
}

}  // namespace velmark::command::site
