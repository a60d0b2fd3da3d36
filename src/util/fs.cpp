#include "util/fs.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "util/io.hpp"
#include "util/output.hpp"
#include "util/text.hpp"

namespace velmark::util::fs {

namespace {

bool named_temporaries_only = false;

Status write_all_at(int fd, std::string_view data, off_t offset) {
  while (!data.empty()) {
    ssize_t n = ::pwrite(fd, data.data(), data.size(), offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error(system_text(errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
    offset += n;
  }
  return Status::Ok();
}

Result<std::string> read_all(int fd) {
  Buffer content;
  if (auto s = read_to_end(fd, content); !s) return s.error();
  return std::string(content.view());
}

// The target of a symbolic link. readlink cuts a target that does not fit
// without saying so, so a full buffer is read again into a larger one.
Result<std::string> read_link(const std::string& path) {
  std::string target(256, '\0');
  while (true) {
    ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0) return Error(system_text(errno));
    if (static_cast<std::size_t>(n) < target.size()) {
      target.resize(static_cast<std::size_t>(n));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

// The path that a rewrite must replace: the final target of a chain of
// symbolic links, so that the links themselves stay.
Result<std::string> resolve_links(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) return path;  // a new file: written where asked
      return Error(system_text(errno));
    }
    if (!S_ISLNK(st.st_mode)) return path;
    auto target = read_link(path);
    if (!target) return target.error();
    if (!target->empty() && target->front() != '/') {
      auto slash = path.rfind('/');
      if (slash != std::string::npos) *target = path.substr(0, slash + 1) + *target;
    }
    path = std::move(*target);
  }
  return Error(system_text(ELOOP));
}

std::string directory_of(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// While a rewrite writes, the signals that end a process at a keyboard or a
// terminal are held back, so that neither a temporary file nor a half-written
// file is left; one that came meanwhile is delivered at the end. SIGXFSZ is
// ignored meanwhile: a file-size limit then fails the write with EFBIG, which
// is reported and cleaned up like any other failure. The mask is this
// thread's: a signal reaches a process through any thread that does not
// block it, so every other thread of the program blocks these from its start.
class HoldSignals {
 public:
  HoldSignals() {
    sigset_t held;
    sigemptyset(&held);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&held, sig);
    held_ = ::pthread_sigmask(SIG_BLOCK, &held, &previous_mask_) == 0;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ignored_ = ::sigaction(SIGXFSZ, &ignore, &previous_xfsz_) == 0;
  }
  ~HoldSignals() {
    if (ignored_) ::sigaction(SIGXFSZ, &previous_xfsz_, nullptr);
    if (held_) ::pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr);
  }
  HoldSignals(const HoldSignals&) = delete;
  HoldSignals& operator=(const HoldSignals&) = delete;

 private:
  sigset_t previous_mask_;
  struct sigaction previous_xfsz_ {};
  bool held_ = false;
  bool ignored_ = false;
};

// A short name, so that it fits the directory's name limit whatever the
// target's name is.
std::string temporary_name() {
  static std::mt19937_64 random{std::random_device{}()};
  static constexpr std::string_view kLetters =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string name = ".velmark-";
  for (int i = 0; i < 6; ++i) name += kLetters[random() % kLetters.size()];
  return name;
}

// The files this process holds an exclusive lock on. flock locks belong to
// an open file, so a second open of one of them by this process would wait
// for itself.
std::vector<std::pair<dev_t, ino_t>>& held_files() {
  static std::vector<std::pair<dev_t, ino_t>> held;
  return held;
}

bool held_here(const struct stat& st) {
  const auto& held = held_files();
  return std::find(held.begin(), held.end(), std::pair(st.st_dev, st.st_ino)) != held.end();
}

// "Could not <what> "<path>", error: <why>".
Error could_not(std::string_view what, const std::string& path, std::string_view why) {
  return Error(fmt::format("Could not {} {}, error: {}", what, quoted(path), why));
}

// The same, for a step that words its failure from the system's text later.
Failed could_not(std::string_view what, const std::string& path) {
  return [what, path](const std::string& why) { return could_not(what, path, why); };
}

// Takes a flock lock, waiting as long as another process holds it. A failed
// standard output (while saying so) is returned as it is.
Status take_lock(int fd, int operation, const std::string& shown) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  bool told = false;
  auto pause = std::chrono::milliseconds(1);
  while (::flock(fd, operation | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    // A file system without locks: nothing to wait for.
    if (errno == ENOLCK || errno == EOPNOTSUPP || errno == EINVAL) return Status::Ok();
    if (errno != EWOULDBLOCK) {
      return could_not("lock", shown, system_text(errno));
    }
    if (!told && Clock::now() - start >= std::chrono::seconds(2)) {
      // After what standard output holds, so that a merged stream keeps its order.
      auto said = print_err(fmt::format("Waiting for another velmark to finish with {}\n", quoted(shown)));
      if (!said) return said;
      told = true;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
  return Status::Ok();
}

// An open, locked file that is still the one at its path.
struct Locked {
  Fd fd;
  struct stat st {};
  bool exclusive = false;

  Locked() = default;
  Locked(Locked&& other) noexcept
      : fd(std::move(other.fd)), st(other.st), exclusive(std::exchange(other.exclusive, false)) {}
  Locked& operator=(Locked&&) = delete;
  ~Locked() {
    if (!exclusive) return;
    auto& held = held_files();
    held.erase(std::find(held.begin(), held.end(), std::pair(st.st_dev, st.st_ino)));
  }
};

// Opens the file and locks it; when another run replaced it meanwhile, the
// new file is opened and locked instead, so that what is read is the latest.
// open_failed words a file that cannot be opened, from the system's text.
Result<Locked> open_locked(const std::string& path, const std::string& shown, int flags, int operation,
                           const Failed& open_failed) {
  while (true) {
    Locked file;
    file.fd = Fd(::open(path.c_str(), flags | O_CLOEXEC));
    if (!file.fd || ::fstat(file.fd.get(), &file.st) != 0) return open_failed(system_text(errno));
    if (held_here(file.st)) {
      if (operation == LOCK_SH) return file;  // this process's own rewrite is not under way yet
      return could_not("write", shown, "it is already being rewritten");
    }
    if (auto s = take_lock(file.fd.get(), operation, shown); !s) return s.error();
    struct stat now;
    if (::stat(path.c_str(), &now) == 0 && now.st_dev == file.st.st_dev && now.st_ino == file.st.st_ino) {
      if (operation == LOCK_EX) {
        held_files().emplace_back(file.st.st_dev, file.st.st_ino);
        file.exclusive = true;
      }
      return file;
    }
  }
}

// Where the new content goes before it is renamed over the target.
struct Temporary {
  Fd fd;
  Fd dir;
  std::string name;  // empty while the file has no name

  Temporary() = default;
  Temporary(Temporary&& other) noexcept
      : fd(std::move(other.fd)), dir(std::move(other.dir)), name(std::exchange(other.name, {})) {}
  Temporary& operator=(Temporary&&) = delete;
  ~Temporary() {
    if (!name.empty()) ::unlinkat(dir.get(), name.c_str(), 0);
  }
};

// What the rename path did.
enum class Renamed { Done, UseInPlace };

// The errors of a temporary file that mean "not here, but the file itself
// may still be written".
bool refused(int err) { return err == EACCES || err == EPERM || err == EROFS; }

// Creates the temporary file in dir: unnamed where the file system allows.
Result<std::optional<Temporary>> create_temporary(const std::string& dir, bool named) {
  Temporary temp;
  temp.dir = Fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!temp.dir) temp.dir = Fd(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!temp.dir) {
    if (refused(errno)) return std::optional<Temporary>();
    return Error(system_text(errno));
  }
  if (!named) {
    temp.fd = Fd(::openat(temp.dir.get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (temp.fd) return std::optional<Temporary>(std::move(temp));
    if (refused(errno)) return std::optional<Temporary>();
    // Any other failure: a file system without unnamed files; a named one will do.
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = temporary_name();
    temp.fd = Fd(::openat(temp.dir.get(), name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600));
    if (temp.fd) {
      temp.name = std::move(name);
      return std::optional<Temporary>(std::move(temp));
    }
    if (errno == EEXIST) continue;
    if (refused(errno)) return std::optional<Temporary>();
    return Error(system_text(errno));
  }
  return Error(system_text(EEXIST));
}

// Gives the unnamed temporary file a name, just before the rename. Returns
// 0 or the error number.
int link_in(Temporary& temp) {
  const std::string self = fmt::format("/proc/self/fd/{}", temp.fd.get());
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = temporary_name();
    if (::linkat(AT_FDCWD, self.c_str(), temp.dir.get(), name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      temp.name = std::move(name);
      return 0;
    }
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

// Writes content to a temporary file beside target and renames it over
// target. original is the target's status, or null for a new file.
Result<Renamed> put_by_rename(const std::string& target, const struct stat* original,
                              std::string_view content, bool named) {
  auto created = create_temporary(directory_of(target), named);
  if (!created) return created.error();
  if (!*created) return Renamed::UseInPlace;
  Temporary& temp = **created;

  if (original != nullptr) {
    struct stat st;
    if (::fstat(temp.fd.get(), &st) != 0) return Error(system_text(errno));
    if ((st.st_uid != original->st_uid || st.st_gid != original->st_gid) &&
        ::fchown(temp.fd.get(), original->st_uid, original->st_gid) != 0) {
      // Not ours to give: the file keeps its owner and group only if written over.
      if (errno == EPERM) return Renamed::UseInPlace;
      return Error(system_text(errno));
    }
    if (::fchmod(temp.fd.get(), original->st_mode & 07777) != 0) return Error(system_text(errno));
  } else {
    mode_t mask = ::umask(0);
    ::umask(mask);
    if (::fchmod(temp.fd.get(), 0666 & ~mask) != 0) return Error(system_text(errno));
  }

  if (auto s = write_all_at(temp.fd.get(), content, 0); !s) return s.error();
  if (::fsync(temp.fd.get()) != 0) return Error(system_text(errno));
  if (temp.name.empty()) {
    if (int err = link_in(temp); err != 0) {
      // Linking an unnamed file needs /proc; without it, a named file does.
      if (err == ENOENT && !named) return put_by_rename(target, original, content, true);
      return Error(system_text(err));
    }
  }
  if (auto s = temp.fd.close(); !s) return s.error();
  if (::renameat(temp.dir.get(), temp.name.c_str(), AT_FDCWD, target.c_str()) != 0) {
    // A mount point (a bind-mounted file) cannot be renamed over.
    if (errno == EBUSY || errno == EXDEV) return Renamed::UseInPlace;
    return Error(system_text(errno));
  }
  temp.name.clear();
  // Makes the rename itself durable; a failure here leaves the new file in place.
  ::fsync(temp.dir.get());
  return Renamed::Done;
}

// Writes content over the file itself. Everything that can be checked is
// checked before the first byte; after it, a failure puts before back.
Status put_in_place(int fd, const struct stat& st, std::string_view before, std::string_view content) {
  const auto size = static_cast<off_t>(content.size());
  struct rlimit limit;
  if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      static_cast<rlim_t>(size) > limit.rlim_cur) {
    return Error(system_text(EFBIG));
  }
  if (size > st.st_size) {
    // Claims the room first, so that a full disk fails before anything changed.
    int err = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size) == 0 ? 0 : errno;
    if (err == ENOSPC || err == EDQUOT || err == EFBIG) return Error(system_text(err));
  }
  Status written = write_all_at(fd, content, 0);
  if (written && ::ftruncate(fd, size) != 0) written = Error(system_text(errno));
  if (written && ::fsync(fd) != 0) written = Error(system_text(errno));
  if (written) return written;

  Status restored = write_all_at(fd, before, 0);
  if (restored && ::ftruncate(fd, static_cast<off_t>(before.size())) != 0) {
    restored = Error(system_text(errno));
  }
  if (restored && ::fsync(fd) != 0) restored = Error(system_text(errno));
  if (restored) {
    return Error(fmt::format("{}; its old content was written back", written.error().message()));
  }
  return Error(fmt::format("{}; writing its old content back failed too: {}", written.error().message(),
                           restored.error().message()));
}

// Puts the new content of a locked file in place: by rename where that keeps
// everything, over the file otherwise.
Status put(const std::string& target, const Locked& file, std::string_view before, std::string_view content) {
  // Declared before the temporary file: it is renamed or removed before a
  // held signal can end the process.
  HoldSignals hold;
  const std::string dir = directory_of(target);
  const bool keep_inode =
      file.st.st_nlink > 1 || ::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0;
  if (!keep_inode) {
    auto renamed = put_by_rename(target, &file.st, content, named_temporaries_only);
    if (!renamed) return renamed.error();
    if (*renamed == Renamed::Done) return Status::Ok();
  }
  return put_in_place(file.fd.get(), file.st, before, content);
}

}  // namespace

Status read_file(const std::string& path, Buffer& into) {
  into.clear();
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return Error(system_text(errno));
  return read_to_end(fd.get(), into);
}

Result<std::string> read_file(const std::string& path) {
  Buffer content;
  if (auto s = read_file(path, content); !s) return s.error();
  return std::string(content.view());
}

std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    // Every "\r" at the end of a line goes, also on a last line without "\n":
    // a line kept ending in "\r" would be written back as "...\r\n" and lose
    // it on the next read, so a rewrite would not give the same file twice.
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

Result<std::vector<std::string>> lines_of(const std::string& path, std::string_view text) {
  auto lines = split_lines(text);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!is_valid_utf8(lines[i])) {
      return Error(
          fmt::format("Could not read {}, line {}: stream did not contain valid UTF-8", quoted(path), i + 1));
    }
  }
  return lines;
}

Result<std::vector<std::string>> read_lines(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return could_not("open", path, system_text(errno));
  Buffer content;
  if (auto s = read_to_end(fd.get(), content); !s) {
    return could_not("read", path, s.error().message());
  }
  return lines_of(path, content.view());
}

Result<std::string> read_shared(const std::string& path, const Failed& open_failed,
                                const Failed& read_failed) {
  auto file = open_locked(path, path, O_RDONLY, LOCK_SH, open_failed);
  if (!file) return file.error();
  auto content = read_all(file->fd.get());
  if (!content) return read_failed(content.error().message());
  return content;
}

Result<std::string> read_shared(const std::string& path) {
  return read_shared(path, could_not("open", path), could_not("read", path));
}

Result<Rewrite> rewrite(const std::string& path, Mode mode, const Edit& edit) {
  if (mode == Mode::DryRun) {
    auto before = read_shared(path);
    if (!before) return before.error();
    auto after = edit(*before);
    if (!after) return after.error();
    return Rewrite{std::move(*before), std::move(*after)};
  }

  auto target = resolve_links(path);
  if (!target) return could_not("open", path, target.error().message());
  struct stat st;
  if (::stat(target->c_str(), &st) != 0) return could_not("open", path, system_text(errno));
  if (S_ISDIR(st.st_mode)) return could_not("read", path, system_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return could_not("write", path, "not a regular file");
  // The file's own permission decides, as for the shell's ">>": a writable
  // directory alone would let a rename replace a file that its mode protects.
  if (::faccessat(AT_FDCWD, target->c_str(), W_OK, AT_EACCESS) != 0) {
    if (errno == EACCES) return Error(fmt::format("{} is not writable", quoted(path)));
    return could_not("write", path, system_text(errno));
  }

  auto file = open_locked(*target, path, O_RDWR, LOCK_EX, could_not("open", path));
  if (!file) return file.error();
  auto before = read_all(file->fd.get());
  if (!before) return could_not("read", path, before.error().message());
  auto after = edit(*before);
  if (!after) return after.error();
  if (auto s = put(*target, *file, *before, *after); !s) return could_not("write", path, s.error().message());
  return Rewrite{std::move(*before), std::move(*after)};
}

Status replace(const std::string& path, std::string_view content) {
  auto target = resolve_links(path);
  if (!target) return could_not("write", path, target.error().message());
  struct stat st;
  const bool exists = ::stat(target->c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) return could_not("write", path, "not a regular file");
  if (exists || errno != ENOENT) {
    auto r = rewrite(path, Mode::Write,
                     [&](const std::string&) -> Result<std::string> { return std::string(content); });
    if (!r) return r.error();
    return Status::Ok();
  }
  HoldSignals hold;
  auto renamed = put_by_rename(*target, nullptr, content, named_temporaries_only);
  if (!renamed) return could_not("write", path, renamed.error().message());
  if (*renamed == Renamed::UseInPlace) return could_not("write", path, system_text(EACCES));
  return Status::Ok();
}

namespace detail {
void use_named_temporary_files(bool named) { named_temporaries_only = named; }
}  // namespace detail

}  // namespace velmark::util::fs
