#include "util/fs.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "util/io.hpp"
#include "util/put.hpp"
#include "util/text.hpp"

namespace velmark::util::fs {

namespace {

Result<std::string> read_all(int fd) {
  std::string content;
  if (auto s = read_to_end(fd, content); !s) return s.error();
  return content;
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

// The files this process holds an exclusive lock on. flock locks belong to
// an open file, so a second open of one of them by this process would wait
// for itself.
// Guarded, as a thread may read a file that another one rewrites.
struct HeldFiles {
  std::mutex mutex;
  std::vector<std::pair<dev_t, ino_t>> files;
};

HeldFiles& held_files() {
  static HeldFiles held;
  return held;
}

bool held_here(const struct stat& st) {
  HeldFiles& held = held_files();
  std::lock_guard guard(held.mutex);
  return std::find(held.files.begin(), held.files.end(), std::pair(st.st_dev, st.st_ino)) != held.files.end();
}

void hold(const struct stat& st) {
  HeldFiles& held = held_files();
  std::lock_guard guard(held.mutex);
  held.files.emplace_back(st.st_dev, st.st_ino);
}

void let_go(const struct stat& st) {
  HeldFiles& held = held_files();
  std::lock_guard guard(held.mutex);
  auto it = std::find(held.files.begin(), held.files.end(), std::pair(st.st_dev, st.st_ino));
  if (it != held.files.end()) held.files.erase(it);
}

// "Could not <what> "<path>", error: <why>".
Error could_not(std::string_view what, const std::string& path, std::string_view why) {
  return Error(fmt::format("Could not {} {}, error: {}", what, quoted(path), why));
}

// The same, for a step that words its failure from the system's text later.
Failed could_not(std::string_view what, const std::string& path) {
  return [what, path](const std::string& why) { return could_not(what, path, why); };
}

// Takes a flock lock, waiting as long as another process holds it. False on
// a file system without locks. A failed notice is returned as it is.
Result<bool> take_lock(int fd, int operation, const std::string& shown, const LockWait& wait) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  bool told = false;
  auto pause = std::chrono::milliseconds(1);
  while (::flock(fd, operation | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    // A file system without locks: nothing to wait for.
    if (errno == ENOLCK || errno == EOPNOTSUPP || errno == EINVAL) return false;
    if (errno != EWOULDBLOCK) {
      return could_not("lock", shown, system_text(errno));
    }
    if (!told && Clock::now() - start >= wait.notice_after) {
      told = true;
      if (wait.notice) {
        if (auto said = wait.notice(shown); !said) return said.error();
      }
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
  return true;
}

// An open file with a shared lock, still the one at its path.
struct SharedLocked {
  Fd fd;
  struct stat st {};
};

// Opens the file and takes a shared lock; when another run replaced it
// meanwhile, the new file is opened and locked instead, so that what is read
// is the latest. open_failed words a file that cannot be opened, from the
// system's text.
Result<SharedLocked> open_shared(const std::string& path, const Failed& open_failed, const LockWait& wait) {
  while (true) {
    SharedLocked file;
    // Without O_NONBLOCK a FIFO would hang the open: what is no regular file
    // is refused by the reader before a byte is read.
    file.fd = Fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!file.fd || ::fstat(file.fd.get(), &file.st) != 0) return open_failed(system_text(errno));
    // This process's own rewrite is not under way yet: its lock stands for this read too.
    if (held_here(file.st)) return file;
    if (auto s = take_lock(file.fd.get(), LOCK_SH, path, wait); !s) return s.error();
    struct stat now;
    if (::stat(path.c_str(), &now) == 0 && now.st_dev == file.st.st_dev && now.st_ino == file.st.st_ino) {
      return file;
    }
  }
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

bool LineCursor::next(std::string_view& line) {
  if (done_ || rest_.empty()) return false;
  const auto nl = rest_.find('\n');
  line = rest_.substr(0, nl);
  // Every "\r" at the end of a line goes, also on a last line without "\n":
  // a line kept ending in "\r" would be written back as "...\r\n" and lose
  // it on the next read, so a rewrite would not give the same file twice.
  if (returns_ == Returns::One && !line.empty() && line.back() == '\r') line.remove_suffix(1);
  while (returns_ == Returns::All && !line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (nl == std::string_view::npos) {
    done_ = true;
  } else {
    rest_.remove_prefix(nl + 1);
  }
  return true;
}

std::vector<std::string> split_lines(std::string_view text, Returns returns) {
  std::vector<std::string> lines;
  LineCursor cursor(text, returns);
  for (std::string_view line; cursor.next(line);) lines.emplace_back(line);
  return lines;
}

Status check_utf8_lines(const std::string& path, std::string_view text) {
  // Lines end at ASCII bytes, which no multi-byte character holds: the text
  // is valid exactly when each of its lines is, and one look at the whole
  // text clears most files at once. Only a text that fails is looked
  // through line by line, for the number of the line.
  if (is_valid_utf8(text)) return Status::Ok();
  LineCursor cursor(text);
  std::size_t number = 0;
  for (std::string_view line; cursor.next(line);) {
    ++number;
    if (!is_valid_utf8(line)) {
      return Error(fmt::format("Could not read {}, line {}: stream did not contain valid UTF-8", quoted(path),
                               number));
    }
  }
  return Status::Ok();
}

Result<std::vector<std::string>> lines_of(const std::string& path, std::string_view text) {
  if (auto s = check_utf8_lines(path, text); !s) return s.error();
  return split_lines(text);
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

Status regular_or_pipe(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode)) return Status::Ok();
  return Error("it is not a regular file or a pipe");
}

Result<std::vector<ListEntry>> read_list(const std::string& path, std::string_view what) {
  const std::string named = fmt::format("{} {}", what, quoted(path));
  if (auto s = regular_or_pipe(path); !s)
    return Error(fmt::format("Could not read {}, error: {}", named, s.error().message()));
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return Error(fmt::format("Could not open {}, error: {}", named, system_text(errno)));
  Buffer content;
  if (auto s = read_to_end(fd.get(), content); !s) {
    return Error(fmt::format("Could not read {}, error: {}", named, s.error().message()));
  }
  auto lines = lines_of(path, content.view());
  if (!lines) return lines.error();
  std::vector<ListEntry> entries;
  for (std::size_t i = 0; i < lines->size(); ++i) {
    std::string_view text = (*lines)[i];
    text = text.substr(0, text.find('#'));
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) continue;
    text = text.substr(first, text.find_last_not_of(" \t") + 1 - first);
    entries.push_back({i + 1, std::string(text)});
  }
  return entries;
}

Result<std::string> read_shared(const std::string& path, const Failed& open_failed, const Failed& read_failed,
                                const LockWait& wait) {
  auto file = open_shared(path, open_failed, wait);
  if (!file) return file.error();
  // Only a regular file is read at all: a link to /dev/zero would fill the memory.
  if (S_ISDIR(file->st.st_mode)) return read_failed(system_text(EISDIR));
  if (!S_ISREG(file->st.st_mode)) return read_failed("not a regular file");
  auto content = read_all(file->fd.get());
  if (!content) return read_failed(content.error().message());
  return content;
}

Result<std::string> read_shared(const std::string& path, const LockWait& wait) {
  return read_shared(path, could_not("open", path), could_not("read", path), wait);
}

struct LockedFile::State {
  std::string path;    // as given, for messages
  std::string target;  // the file itself, at the end of any links
  Fd fd;               // holds the lock; open for writing too when `writable`
  struct stat st {};
  std::string content;
  LockWait wait;
  const Disk* disk = nullptr;
  bool writable = false;  // fd is open for writing (and the lock exclusive)
  bool locked = false;

  ~State() { release(); }

  void release() {
    if (!locked) return;
    ::flock(fd.get(), LOCK_UN);
    let_go(st);
    locked = false;
  }
};

LockedFile::LockedFile(std::unique_ptr<State> state) : state_(std::move(state)) {}
LockedFile::LockedFile(LockedFile&&) noexcept = default;
LockedFile::~LockedFile() = default;

namespace {

// One attempt to open, lock and read the target of path. Null when the
// target was swapped for something else between two steps: worth another try.
Result<std::unique_ptr<LockedFile::State>> try_open_locked(const std::string& path, const LockWait& wait,
                                                           const Disk& disk) {
  auto target = resolve_links(path);
  if (!target) return could_not("open", path, target.error().message());
  struct stat st;
  if (::stat(target->c_str(), &st) != 0) return could_not("open", path, system_text(errno));
  if (S_ISDIR(st.st_mode)) return could_not("read", path, system_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return could_not("write", path, "not a regular file");

  auto state = std::make_unique<LockedFile::State>();
  state->path = path;
  state->target = std::move(*target);
  state->wait = wait;
  state->disk = &disk;
  // Not through a link: one put there since the links were resolved would
  // have its own target rewritten and itself replaced. Opened for writing where the user may write, as some
  // file systems (NFS) lock a file exclusively only then; for reading only otherwise, with a shared lock:
  // such a run writes nothing (it is refused if it would).
  state->fd = Fd(::open(state->target.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
  state->writable = static_cast<bool>(state->fd);
  if (!state->fd && (errno == EACCES || errno == EPERM || errno == EROFS || errno == ETXTBSY)) {
    state->fd = Fd(::open(state->target.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  }
  if (!state->fd) {
    if (errno == ELOOP) return std::unique_ptr<LockedFile::State>();
    return could_not("open", path, system_text(errno));
  }
  if (::fstat(state->fd.get(), &state->st) != 0) return could_not("open", path, system_text(errno));
  if (!S_ISREG(state->st.st_mode)) return could_not("write", path, "not a regular file");
  if (held_here(state->st)) return could_not("write", path, "it is already being rewritten");
  auto locked = take_lock(state->fd.get(), state->writable ? LOCK_EX : LOCK_SH, path, wait);
  if (!locked) return locked.error();
  // Still the file at the end of the links: another run may have renamed a
  // new one over it, or someone put a link in its place, while this one waited.
  struct stat now;
  if (::lstat(state->target.c_str(), &now) != 0 || S_ISLNK(now.st_mode) || now.st_dev != state->st.st_dev ||
      now.st_ino != state->st.st_ino) {
    return std::unique_ptr<LockedFile::State>();
  }
  hold(state->st);
  state->locked = true;
  // A rewrite killed between naming its temporary file and the rename left
  // it behind; no other run can be writing one while this one holds the
  // exclusive lock, and without a lock nothing tells.
  if (*locked && state->writable) remove_leftovers(disk, state->target);
  // The status that a rewrite keeps is the one under the lock.
  if (::fstat(state->fd.get(), &state->st) != 0) return could_not("open", path, system_text(errno));
  auto content = read_all(state->fd.get());
  if (!content) return could_not("read", path, content.error().message());
  state->content = std::move(*content);
  return state;
}

Result<std::unique_ptr<LockedFile::State>> open_locked(const std::string& path, const LockWait& wait,
                                                       const Disk& disk) {
  while (true) {
    auto state = try_open_locked(path, wait, disk);
    if (!state || *state) return state;
  }
}

}  // namespace

Result<LockedFile> LockedFile::open(const std::string& path, const LockWait& wait, const Disk& disk) {
  auto state = open_locked(path, wait, disk);
  if (!state) return state.error();
  return LockedFile(std::move(*state));
}

const std::string& LockedFile::content() const { return state_->content; }

Status LockedFile::write(std::string_view after) {
  State& s = *state_;
  // Nothing to change: nothing is written, and no permission is asked for.
  if (after == s.content) return Status::Ok();
  if (!s.locked) return could_not("write", s.path, "it is not locked");
  // The file's own permission decides, as for the shell's ">>": a writable
  // directory alone would let a rename replace a file that its mode protects.
  if (::faccessat(AT_FDCWD, s.target.c_str(), W_OK, AT_EACCESS) != 0) {
    if (errno == EACCES) return Error(fmt::format("{} is not writable", quoted(s.path)));
    return could_not("write", s.path, system_text(errno));
  }
  // Opened for reading only, under a shared lock: no write may follow.
  if (!s.writable) return Error(fmt::format("{} is not writable", quoted(s.path)));
  if (auto put_done = put(*s.disk, s.target, s.fd.get(), s.st, s.content, after); !put_done) {
    return could_not("write", s.path, put_done.error().message());
  }
  s.content.assign(after);
  return Status::Ok();
}

void LockedFile::unlock() { state_->release(); }

Result<bool> LockedFile::relock() {
  State& s = *state_;
  if (s.locked) return true;
  auto again = open_locked(s.path, s.wait, *s.disk);
  if (!again) return again.error();
  const bool same = (*again)->st.st_dev == s.st.st_dev && (*again)->st.st_ino == s.st.st_ino &&
                    (*again)->content == s.content;
  state_ = std::move(*again);
  return same;
}

Result<Rewrite> rewrite(const std::string& path, Mode mode, const Edit& edit, const LockWait& wait,
                        const Disk& disk) {
  if (mode == Mode::DryRun) {
    auto before = read_shared(path, wait);
    if (!before) return before.error();
    auto after = edit(*before);
    if (!after) return after.error();
    return Rewrite{std::move(*before), std::move(*after)};
  }
  auto file = LockedFile::open(path, wait, disk);
  if (!file) return file.error();
  std::string before = file->content();
  auto after = edit(before);
  if (!after) return after.error();
  if (auto s = file->write(*after); !s) return s.error();
  return Rewrite{std::move(before), std::move(*after)};
}

Result<bool> rewrite_if_unchanged(const std::string& path, std::string_view expected, std::string_view after,
                                  const LockWait& wait, const Disk& disk) {
  auto file = LockedFile::open(path, wait, disk);
  if (!file) return file.error();
  if (file->content() != expected) return false;
  if (auto s = file->write(after); !s) return s.error();
  return true;
}

Status replace(const std::string& path, std::string_view content, const Disk& disk) {
  auto target = resolve_links(path);
  if (!target) return could_not("write", path, target.error().message());
  struct stat st;
  const bool exists = ::stat(target->c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) return could_not("write", path, "not a regular file");
  if (exists || errno != ENOENT) {
    auto r = rewrite(
        path, Mode::Write, [&](const std::string&) -> Result<std::string> { return std::string(content); },
        {}, disk);
    if (!r) return r.error();
    return Status::Ok();
  }
  if (auto s = put_new(disk, *target, content); !s) {
    return could_not("write", path, s.error().message());
  }
  return Status::Ok();
}

}  // namespace velmark::util::fs
