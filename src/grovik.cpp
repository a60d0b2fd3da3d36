#include "grovik.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>

#include "util/text.hpp"

extern char** environ;

namespace velmark::grovik {
namespace {

// Closes a descriptor once, however the run ends.
struct Fd {
  int fd = -1;
  Fd() = default;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

std::string command_text(const std::string& program, const std::vector<std::string>& args) {
  std::string text = program;
  for (const auto& a : args) {
    text += ' ';
    text += a;
  }
  return text;
}

// Unicode White_Space.
bool is_space(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

// The code point of the (valid) UTF-8 sequence of `n` bytes at `p`.
std::uint32_t decode(const unsigned char* p, std::size_t n) {
  if (n == 1) return p[0];
  std::uint32_t cp = p[0] & (0x7F >> n);
  for (std::size_t i = 1; i < n; ++i) cp = (cp << 6) | (p[i] & 0x3F);
  return cp;
}

std::size_t sequence_length(unsigned char lead) {
  return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

// Takes the child's standard-error lines and prints them with the prefix.
Status print_lines(std::string_view prefix, const std::vector<std::string>& args) {
  auto output = call_grovik(args);
  if (!output) return output.error();
  auto text = lines(output->err);
  if (!text) {
    return text.error().context("Could not read the standard error of " +
                                command_text("grovik", args));
  }
  fmt::memory_buffer buffer;
  for (const auto& line : *text) {
    buffer.append(prefix);
    buffer.append(line);
    buffer.push_back('\n');
  }
  std::fwrite(buffer.data(), 1, buffer.size(), stdout);
  return Status::Ok();
}

}  // namespace

Result<ProcessOutput> run(const std::string& program, const std::vector<std::string>& args) {
  const std::string not_found = "Could not find " + program + " in PATH";
  auto failure = [&](int error, const char* what) {
    return Error(fmt::format("{}: {}", what, std::strerror(error))).context(not_found);
  };

  std::vector<std::string> argv_strings;
  argv_strings.reserve(args.size() + 1);
  argv_strings.push_back(program);
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  int out_pipe[2], err_pipe[2];
  Fd out_read, out_write, err_read, err_write;
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return failure(errno, "could not create a pipe");
  out_read.fd = out_pipe[0];
  out_write.fd = out_pipe[1];
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return failure(errno, "could not create a pipe");
  err_read.fd = err_pipe[0];
  err_write.fd = err_pipe[1];

  SpawnSetup setup;
  posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&setup.actions, out_write.fd, 1);
  posix_spawn_file_actions_adddup2(&setup.actions, err_write.fd, 2);
  // The child gets the default signal handling and an empty mask, whatever
  // this process has set up for itself (an ignored SIGPIPE, say).
  sigset_t defaults, empty;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigemptyset(&empty);
  posix_spawnattr_setsigdefault(&setup.attr, &defaults);
  posix_spawnattr_setsigmask(&setup.attr, &empty);
  posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  // What was printed so far is shown while the child runs.
  std::fflush(stdout);
  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(), environ);
  // Only the child may hold the write ends, so that reading sees their end.
  out_write.reset();
  err_write.reset();
  if (rc == ENOENT) return Error(not_found);
  if (rc != 0) return failure(rc, "could not start it");

  ProcessOutput output;
  Fd* streams[2] = {&out_read, &err_read};
  std::string* sinks[2] = {&output.out, &output.err};
  int read_error = 0;
  char buffer[1 << 16];
  // Both streams are drained together: a child that fills one pipe while we
  // wait on the other would otherwise block for ever.
  while (read_error == 0 && (out_read.fd >= 0 || err_read.fd >= 0)) {
    pollfd polled[2];
    int which[2];
    nfds_t count = 0;
    for (int i = 0; i < 2; ++i) {
      if (streams[i]->fd < 0) continue;
      polled[count] = {streams[i]->fd, POLLIN, 0};
      which[count++] = i;
    }
    if (::poll(polled, count, -1) < 0) {
      if (errno == EINTR) continue;
      read_error = errno;
      break;
    }
    for (nfds_t k = 0; k < count; ++k) {
      if ((polled[k].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) == 0) continue;
      int i = which[k];
      ssize_t got = ::read(streams[i]->fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0) {
        streams[i]->reset();
      } else if (errno != EINTR && errno != EAGAIN) {
        read_error = errno;
        break;
      }
    }
  }
  // On a read failure the child sees closed pipes and ends; it is waited for
  // all the same, so that no zombie is left.
  out_read.reset();
  err_read.reset();

  int wait_status = 0;
  pid_t waited;
  while ((waited = ::waitpid(pid, &wait_status, 0)) < 0 && errno == EINTR) {
  }
  if (read_error != 0) return failure(read_error, "could not read its output");
  if (waited < 0) return failure(errno, "could not wait for it");
  output.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status)
                  : WIFSIGNALED(wait_status) ? 128 + WTERMSIG(wait_status)
                                             : -1;
  return output;
}

Result<ProcessOutput> call_grovik(const std::vector<std::string>& args) {
  return run("grovik", args);
}

Result<std::vector<std::string>> lines(std::string_view bytes) {
  if (!util::is_valid_utf8(bytes)) return Error("stream did not contain valid UTF-8");
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t begin = 0, end = bytes.size();
  while (begin < end) {
    std::size_t n = sequence_length(data[begin]);
    if (!is_space(decode(data + begin, n))) break;
    begin += n;
  }
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (data[start] & 0xC0) == 0x80) --start;
    if (!is_space(decode(data + start, end - start))) break;
    end = start;
  }

  std::vector<std::string> result;
  if (begin == end) return result;
  std::string_view text = bytes.substr(begin, end - begin);
  while (true) {
    std::size_t nl = text.find('\n');
    std::string_view piece = text.substr(0, nl);
    if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
    result.emplace_back(piece);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return result;
}

Status update() { return print_lines("[grovik update] ", {"update"}); }

Status constraints(const std::string& target) {
  return print_lines("[grovik constraints] ", {"constraints", "--target=" + target});
}

Status snapshot_incomplete(const std::string& target) {
  return print_lines("[grovik snapshot] ", {"snapshot-incomplete", "--target=" + target});
}

Status snapshot() { return print_lines("[grovik snapshot] ", {"snapshot"}); }

Result<std::vector<std::string>> bromt(const std::string& ghc_version) {
  const std::vector<std::string> args = {"--resolver", "ghc-" + ghc_version, "exec", "grovik",
                                         "check-snapshot"};
  auto output = run("bromt", args);
  if (!output) return output.error();
  auto text = lines(output->err);
  if (!text) {
    return text.error().context("Could not read the standard error of " +
                                command_text("bromt", args));
  }
  return text;
}

}  // namespace velmark::grovik
