#include "util/fs.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "util/io.hpp"
#include "util/text.hpp"

namespace velmark::util::fs {

namespace {

Status write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error(system_text(errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return Status::Ok();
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

// Holds back the signals that end a process at a keyboard or a terminal
// while it lives, so that an interrupted rewrite does not leave its temporary
// file behind; a signal that came meanwhile is delivered when it ends.
class HoldSignals {
 public:
  HoldSignals() {
    sigset_t held;
    sigemptyset(&held);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&held, sig);
    active_ = ::sigprocmask(SIG_BLOCK, &held, &previous_) == 0;
  }
  ~HoldSignals() {
    if (active_) ::sigprocmask(SIG_SETMASK, &previous_, nullptr);
  }
  HoldSignals(const HoldSignals&) = delete;
  HoldSignals& operator=(const HoldSignals&) = delete;

 private:
  sigset_t previous_;
  bool active_ = false;
};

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

Result<std::vector<std::string>> read_lines(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    return Error(fmt::format("Could not open {}, error: {}", quoted(path), system_text(errno)));
  }
  Buffer content;
  if (auto s = read_to_end(fd.get(), content); !s) {
    return Error(fmt::format("Could not read {}, error: {}", quoted(path), s.error().message()));
  }
  auto lines = split_lines(content.view());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!is_valid_utf8(lines[i])) {
      return Error(fmt::format("Could not read {}, line {}: stream did not contain valid UTF-8",
                               quoted(path), i + 1));
    }
  }
  return lines;
}

Status write_atomic(const std::string& path, std::string_view content) {
  auto failed = [&](const std::string& why) {
    return Error(fmt::format("Could not write {}, error: {}", quoted(path), why));
  };
  auto target = resolve_links(path);
  if (!target) return failed(target.error().message());

  auto slash = target->rfind('/');
  std::string dir = slash == std::string::npos ? "." : target->substr(0, slash + 1);
  std::string base = slash == std::string::npos ? *target : target->substr(slash + 1);
  std::string temp = (slash == std::string::npos ? "" : dir) + "." + base + ".velmark-XXXXXX";

  struct stat original;
  bool exists = ::stat(target->c_str(), &original) == 0;
  if (exists && !S_ISREG(original.st_mode)) return failed("not a regular file");

  // Declared before the descriptor: the file is closed and renamed or
  // removed before a held signal can end the process.
  HoldSignals hold;
  // mkstemp opens with O_EXCL and mode 0600.
  Fd fd(::mkstemp(temp.data()));
  if (!fd) return failed(system_text(errno));
  auto discard = [&](const std::string& why) {
    ::unlink(temp.c_str());
    return failed(why);
  };

  if (auto s = write_all(fd.get(), content); !s) return discard(s.error().message());
  if (::fsync(fd.get()) != 0) return discard(system_text(errno));
  if (exists) {
    // Keep the owner where we may (root editing a user's file), and the mode.
    if (::fchown(fd.get(), original.st_uid, original.st_gid) != 0) { /* not ours to change */ }
    if (::fchmod(fd.get(), original.st_mode & 07777) != 0) return discard(system_text(errno));
  } else {
    mode_t mask = ::umask(0);
    ::umask(mask);
    if (::fchmod(fd.get(), 0666 & ~mask) != 0) return discard(system_text(errno));
  }
  if (auto closed = fd.close(); !closed) return discard(closed.error().message());
  if (::rename(temp.c_str(), target->c_str()) != 0) return discard(system_text(errno));

  // Make the rename itself durable; a failure here leaves the new file in place.
  Fd dirfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dirfd) ::fsync(dirfd.get());
  return Status::Ok();
}

}  // namespace velmark::util::fs
