#include "util/put.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "util/io.hpp"
#include "util/thread.hpp"

namespace velmark::util::fs {
namespace {

constexpr std::string_view kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kRandomLetters = 6;
// The longest name that Linux file systems take.
constexpr std::size_t kNameMax = 255;

std::string base_name(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// 0, or the error number of the write that failed.
int write_all_at_or_errno(const Disk& disk, int fd, std::string_view data, off_t offset) {
  while (!data.empty()) {
    const ssize_t n = disk.pwrite(fd, data.data(), data.size(), offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
    offset += n;
  }
  return 0;
}

Status write_all_at(const Disk& disk, int fd, std::string_view data, off_t offset) {
  if (int err = write_all_at_or_errno(disk, fd, data, offset); err != 0) return Error(system_text(err));
  return Status::Ok();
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
    const sigset_t held = held_signals();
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

std::string temporary_name(std::string_view prefix) {
  static std::mt19937_64 random{std::random_device{}()};
  std::string name(prefix);
  for (std::size_t i = 0; i < kRandomLetters; ++i) name += kLetters[random() % kLetters.size()];
  return name;
}

bool is_temporary_of(std::string_view name, std::string_view prefix) {
  return name.size() == prefix.size() + kRandomLetters && name.starts_with(prefix) &&
         name.substr(prefix.size()).find_first_not_of(kLetters) == std::string_view::npos;
}

// Where the new content goes before it is renamed over the target.
struct Temporary {
  const Disk* disk;
  Fd fd;
  Fd dir;
  std::string name;  // empty while the file has no name

  explicit Temporary(const Disk& d) : disk(&d) {}
  Temporary(Temporary&& other) noexcept
      : disk(other.disk),
        fd(std::move(other.fd)),
        dir(std::move(other.dir)),
        name(std::exchange(other.name, {})) {}
  Temporary& operator=(Temporary&&) = delete;
  ~Temporary() {
    if (!name.empty()) disk->unlinkat(dir.get(), name.c_str(), 0);
  }
};

// What the rename path did.
enum class Renamed { Done, UseInPlace };
// What a step of it found: go on, or write in place instead.
enum class Step { Next, InPlace };

// The errors of a temporary file that mean "not here, but the file itself
// may still be written".
bool refused(int err) { return err == EACCES || err == EPERM || err == EROFS; }

// The errors of a disk without room for the temporary file.
bool no_room(int err) { return err == ENOSPC || err == EDQUOT; }

// A file's extended attributes (ACLs among them), names and values, by name.
using Attributes = std::vector<std::pair<std::string, std::string>>;

// The file being replaced: its status (null for a new file) and attributes.
struct Original {
  const struct stat* st = nullptr;
  Attributes attributes;
};

// One rename: where, what over what, through which disk.
struct RenameJob {
  const Disk& disk;
  const std::string& target;
  std::string prefix;  // of the temporary file's name
  const Original& original;
  std::string_view content;
  // The new content fits where the old one is: a disk without room for the
  // temporary file means "write in place".
  bool shrinking;
};

// An answer of flistxattr or fgetxattr, which `call` makes: asked for its
// size first, then read, again if it grew meanwhile. 0 or the error number.
int xattr_bytes(const std::function<ssize_t(char*, std::size_t)>& call, std::string& bytes) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    const ssize_t size = call(nullptr, 0);
    if (size < 0) return errno;
    bytes.assign(static_cast<std::size_t>(size), '\0');
    if (size == 0) return 0;
    const ssize_t n = call(bytes.data(), bytes.size());
    if (n >= 0) {
      bytes.resize(static_cast<std::size_t>(n));
      return 0;
    }
    if (errno != ERANGE) return errno;
  }
  return ERANGE;
}

// The extended attributes of an open file; none on a file system without them.
Result<Attributes> attributes_of(int fd) {
  std::string names;
  if (int err = xattr_bytes([fd](char* b, std::size_t n) { return ::flistxattr(fd, b, n); }, names);
      err != 0) {
    if (err == ENOTSUP) return Attributes{};
    return Error(system_text(err));
  }
  Attributes attributes;
  for (std::size_t at = 0; at < names.size();) {
    const std::size_t end = std::min(names.find('\0', at), names.size());
    std::string name = names.substr(at, end - at);
    at = end + 1;
    if (name.empty()) continue;
    std::string value;
    const int err = xattr_bytes(
        [fd, &name](char* b, std::size_t n) { return ::fgetxattr(fd, name.c_str(), b, n); }, value);
    if (err == ENODATA) continue;  // removed meanwhile
    if (err != 0) return Error(system_text(err));
    attributes.emplace_back(std::move(name), std::move(value));
  }
  std::sort(attributes.begin(), attributes.end());
  return attributes;
}

const std::string* value_of(const Attributes& attributes, const std::string& name) {
  for (const auto& [n, value] : attributes) {
    if (n == name) return &value;
  }
  return nullptr;
}

// The attributes that a new file can be given: the user's own, the ACL, and
// the security label (where the policy lets it be set).
bool copied_by_rename(const std::string& name) {
  return name.starts_with("user.") || name == "system.posix_acl_access" || name == "security.selinux";
}

// Gives the temporary file exactly the attributes wanted: those it inherited
// from its directory (a default ACL, a label) go, the others are set. False
// where one is of a kind not copied, or the system refuses a change.
bool give_attributes(const Disk& disk, int fd, const Attributes& wanted) {
  const auto copied = [](const auto& attribute) { return copied_by_rename(attribute.first); };
  if (!std::all_of(wanted.begin(), wanted.end(), copied)) return false;
  auto have = attributes_of(fd);
  if (!have) return false;
  for (const auto& [name, value] : *have) {
    if (value_of(wanted, name) == nullptr && disk.fremovexattr(fd, name.c_str()) != 0) return false;
  }
  for (const auto& [name, value] : wanted) {
    const std::string* had = value_of(*have, name);
    if (had != nullptr && *had == value) continue;
    if (disk.fsetxattr(fd, name.c_str(), value.data(), value.size(), 0) != 0) return false;
  }
  return true;
}

Result<Step> give_owner(const Disk& disk, int fd, const struct stat& original) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return Error(system_text(errno));
  if (st.st_uid == original.st_uid && st.st_gid == original.st_gid) return Step::Next;
  if (disk.fchown(fd, original.st_uid, original.st_gid) == 0) return Step::Next;
  // Not ours to give: the file keeps its owner and group only if written over.
  if (errno == EPERM) return Step::InPlace;
  return Error(system_text(errno));
}

// Gives the temporary file what the original has: owner and group, then the
// attributes, then the mode (a change of the ACL would change it). Each is
// checked as the file now has it: a set-group-ID bit that this user may not
// give is dropped without a word, a label may be refused.
Result<Step> dress(const Disk& disk, int fd, const Original& original) {
  auto owned = give_owner(disk, fd, *original.st);
  if (!owned || *owned == Step::InPlace) return owned;
  if (!give_attributes(disk, fd, original.attributes)) return Step::InPlace;
  const mode_t mode = original.st->st_mode & 07777;
  if (disk.fchmod(fd, mode) != 0) return Error(system_text(errno));
  struct stat st;
  if (::fstat(fd, &st) != 0) return Error(system_text(errno));
  if ((st.st_mode & 07777) != mode) return Step::InPlace;
  auto now = attributes_of(fd);
  if (!now || *now != original.attributes) return Step::InPlace;
  return Step::Next;
}

// A new file gets the mode that the umask gives.
Result<Step> give_umask_mode(const Disk& disk, int fd) {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  if (disk.fchmod(fd, 0666 & ~mask) != 0) return Error(system_text(errno));
  return Step::Next;
}

Result<Step> no_room_or_error(const RenameJob& job, int err) {
  if (job.shrinking && no_room(err)) return Step::InPlace;
  return Error(system_text(err));
}

// Creates the temporary file beside the target: unnamed where the file
// system allows it, so that a crash while it is written leaves nothing.
Result<std::optional<Temporary>> create_temporary(const RenameJob& job, bool named) {
  Temporary temp(job.disk);
  const std::string dir = directory_of(job.target);
  temp.dir = Fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!temp.dir) temp.dir = Fd(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!temp.dir) {
    if (refused(errno)) return std::optional<Temporary>();
    return Error(system_text(errno));
  }
  if (!named) {
    temp.fd = Fd(job.disk.openat(temp.dir.get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (temp.fd) return std::optional<Temporary>(std::move(temp));
    if (refused(errno) || (job.shrinking && no_room(errno))) return std::optional<Temporary>();
    // Any other failure: a file system without unnamed files; a named one will do.
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = temporary_name(job.prefix);
    temp.fd = Fd(job.disk.openat(temp.dir.get(), name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600));
    if (temp.fd) {
      temp.name = std::move(name);
      return std::optional<Temporary>(std::move(temp));
    }
    if (errno == EEXIST) continue;
    if (refused(errno) || (job.shrinking && no_room(errno))) return std::optional<Temporary>();
    return Error(system_text(errno));
  }
  return Error(system_text(EEXIST));
}

// Writes the content and flushes it to the disk, before the file has the
// target's name.
Result<Step> fill(const RenameJob& job, const Temporary& temp) {
  if (int err = write_all_at_or_errno(job.disk, temp.fd.get(), job.content, 0); err != 0) {
    return no_room_or_error(job, err);
  }
  if (job.disk.fsync(temp.fd.get()) != 0) return no_room_or_error(job, errno);
  return Step::Next;
}

// Gives the unnamed temporary file a name, just before the rename. Returns
// 0 or the error number.
int link_in(const RenameJob& job, Temporary& temp) {
  const std::string self = fmt::format("/proc/self/fd/{}", temp.fd.get());
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = temporary_name(job.prefix);
    if (job.disk.linkat(AT_FDCWD, self.c_str(), temp.dir.get(), name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      temp.name = std::move(name);
      return 0;
    }
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

// Whoever swapped the target behind the lock's back keeps what they put there.
Status still_the_target(const RenameJob& job) {
  if (job.original.st == nullptr) return Status::Ok();
  struct stat now;
  if (::lstat(job.target.c_str(), &now) != 0 || now.st_dev != job.original.st->st_dev ||
      now.st_ino != job.original.st->st_ino) {
    return Error(
        "it was replaced by another program while being rewritten; it is left as that program left it");
  }
  return Status::Ok();
}

// Writes the content to a temporary file beside the target, gives it what
// the original has, and renames it over the target, while the target is
// still the original; then flushes the directory. With `named`, the
// temporary file has a name from the start (as where an unnamed one could
// not be linked in).
Result<Renamed> put_by_rename(const RenameJob& job, bool named) {
  auto created = create_temporary(job, named);
  if (!created) return created.error();
  if (!*created) return Renamed::UseInPlace;
  Temporary& temp = **created;
  auto dressed = job.original.st != nullptr ? dress(job.disk, temp.fd.get(), job.original)
                                            : give_umask_mode(job.disk, temp.fd.get());
  if (!dressed) return dressed.error();
  if (*dressed == Step::InPlace) return Renamed::UseInPlace;
  auto filled = fill(job, temp);
  if (!filled) return filled.error();
  if (*filled == Step::InPlace) return Renamed::UseInPlace;
  if (temp.name.empty()) {
    const int err = link_in(job, temp);
    // Linking an unnamed file needs /proc; without it, a named file does.
    if (err == ENOENT && !named) return put_by_rename(job, true);
    if (err != 0) {
      auto linked = no_room_or_error(job, err);
      if (!linked) return linked.error();
      return Renamed::UseInPlace;
    }
  }
  if (auto s = temp.fd.close(); !s) return s.error();
  if (auto s = still_the_target(job); !s) return s.error();
  if (job.disk.renameat(temp.dir.get(), temp.name.c_str(), AT_FDCWD, job.target.c_str()) != 0) {
    // A mount point (a bind-mounted file) cannot be renamed over.
    if (errno == EBUSY || errno == EXDEV) return Renamed::UseInPlace;
    return Error(system_text(errno));
  }
  temp.name.clear();
  // Makes the rename itself durable; a failure here leaves the new file in place.
  job.disk.fsync(temp.dir.get());
  return Renamed::Done;
}

// The file's whole content made `text`: written from offset 0, cut to its
// length, flushed.
Status write_over(const Disk& disk, int fd, std::string_view text) {
  if (auto s = write_all_at(disk, fd, text, 0); !s) return s;
  if (disk.ftruncate(fd, static_cast<off_t>(text.size())) != 0) return Error(system_text(errno));
  if (disk.fsync(fd) != 0) return Error(system_text(errno));
  return Status::Ok();
}

// Writes content over the file itself. Everything that can be checked is
// checked before the first byte; after it, a failure puts before back.
Status put_in_place(const Disk& disk, int fd, const struct stat& st, std::string_view before,
                    std::string_view content) {
  const auto size = static_cast<off_t>(content.size());
  struct rlimit limit;
  if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      static_cast<rlim_t>(size) > limit.rlim_cur) {
    return Error(system_text(EFBIG));
  }
  if (size > st.st_size) {
    // Claims the room first, so that a full disk fails before anything changed.
    int err = disk.fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size) == 0 ? 0 : errno;
    if (err == ENOSPC || err == EDQUOT || err == EFBIG) return Error(system_text(err));
  }
  Status written = write_over(disk, fd, content);
  if (written) return written;

  Status restored = write_over(disk, fd, before);
  if (restored) {
    return Error(fmt::format("{}; its old content was written back", written.error().message()));
  }
  return Error(fmt::format("{}; writing its old content back failed too: {}", written.error().message(),
                           restored.error().message()));
}

// The inode flags that chattr sets and a new file would not get. Flags that
// every file of a file system carries (ext4's extents) are not among them.
constexpr long kKeptFlags = FS_FL_USER_MODIFIABLE | FS_NOCOW_FL;

bool has_inode_flags(int fd) {
  long flags = 0;
  return ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & kKeptFlags) != 0;
}

// The names in an open directory that are temporary files of the prefix.
std::vector<std::string> temporaries_in(int dir, std::string_view prefix) {
  std::vector<std::string> found;
  // fdopendir takes the descriptor it is given.
  DIR* listing = ::fdopendir(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
  if (listing == nullptr) return found;
  // NOLINTNEXTLINE(concurrency-mt-unsafe): the listing is this function's own
  while (const dirent* entry = ::readdir(listing)) {
    if (is_temporary_of(entry->d_name, prefix)) found.emplace_back(entry->d_name);
  }
  ::closedir(listing);
  return found;
}

}  // namespace

std::string directory_of(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string temporary_prefix(std::string_view name) {
  std::string prefix = fmt::format(".{}.velmark-", name);
  if (prefix.size() + kRandomLetters <= kNameMax) return prefix;
  // FNV-1a: stable from run to run, so that a later run finds the leftovers.
  std::uint64_t hash = 14695981039346656037ULL;
  for (const char c : name) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
  const std::string tail = fmt::format("~{:016x}.velmark-", hash);
  return fmt::format(".{}{}", name.substr(0, kNameMax - kRandomLetters - 1 - tail.size()), tail);
}

Status put(const Disk& disk, const std::string& target, int fd, const struct stat& st,
           std::string_view before, std::string_view content) {
  // Declared before the temporary file: it is renamed or removed before a
  // held signal can end the process.
  HoldSignals hold;
  const std::string dir = directory_of(target);
  const bool keep_inode = st.st_nlink > 1 || has_inode_flags(fd) ||
                          ::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0;
  // Attributes that cannot be read cannot be copied: the file keeps them only if written over.
  auto attributes = keep_inode ? Result<Attributes>(Attributes{}) : attributes_of(fd);
  if (!keep_inode && attributes) {
    const Original original{&st, std::move(*attributes)};
    const bool shrinking = content.size() <= static_cast<std::size_t>(st.st_size);
    const RenameJob job{disk, target, temporary_prefix(base_name(target)), original, content, shrinking};
    auto renamed = put_by_rename(job, false);
    if (!renamed) return renamed.error();
    if (*renamed == Renamed::Done) return Status::Ok();
  }
  return put_in_place(disk, fd, st, before, content);
}

Status put_new(const Disk& disk, const std::string& target, std::string_view content) {
  HoldSignals hold;
  const Original none;
  const RenameJob job{disk, target, temporary_prefix(base_name(target)), none, content, false};
  auto renamed = put_by_rename(job, false);
  if (!renamed) return renamed.error();
  if (*renamed == Renamed::UseInPlace) return Error(system_text(EACCES));
  return Status::Ok();
}

void remove_leftovers(const Disk& disk, const std::string& target) {
  const Fd dir(::open(directory_of(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return;
  for (const std::string& name : temporaries_in(dir.get(), temporary_prefix(base_name(target)))) {
    struct stat st;
    if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
      disk.unlinkat(dir.get(), name.c_str(), 0);
    }
  }
}

}  // namespace velmark::util::fs
