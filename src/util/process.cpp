#include "util/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <new>

#include <fmt/format.h>

#include "util/io.hpp"

extern char** environ;

namespace velmark::util::process {
namespace {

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

struct Pipe {
  Fd read, write;
};

int make_pipe(Pipe& p) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
  p.read.reset(fds[0]);
  p.write.reset(fds[1]);
  return 0;
}

// The value of PATH in an environment list, if it has one.
std::optional<std::string_view> path_of(const std::vector<std::string>& env) {
  for (std::string_view entry : env) {
    if (entry.starts_with("PATH=")) return entry.substr(5);
  }
  return std::nullopt;
}

// The first executable `program` in the directories of `path`, as a shell
// finds it; empty when there is none.
std::string look_up(const std::string& program, std::string_view path) {
  while (true) {
    auto colon = path.find(':');
    std::string_view dir = path.substr(0, colon);
    std::string candidate = (dir.empty() ? std::string(".") : std::string(dir)) + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string_view::npos) return {};
    path.remove_prefix(colon + 1);
  }
}

int status_of(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return -1;
}

}  // namespace

std::string command_text(const std::string& program, const std::vector<std::string>& args) {
  std::string text = program;
  for (const auto& a : args) {
    text += ' ';
    text += a;
  }
  return text;
}

Result<Output> run(const std::string& program, const std::vector<std::string>& args, const Options& options) {
  const std::string not_found = "Could not find " + program + " in PATH";
  auto failure = [&](int error, const char* what) {
    return Error(fmt::format("{}: {}", what, system_text(error))).context(not_found);
  };

  std::vector<std::string> argv_strings;
  argv_strings.reserve(args.size() + 1);
  argv_strings.push_back(program);
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(argv_strings.size() + 1);
  for (auto& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  std::vector<std::string> env_strings;
  std::vector<char*> envp;
  char** child_env = environ;
  std::string resolved = program;
  bool search = program.find('/') == std::string::npos;
  if (options.env) {
    env_strings = *options.env;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    child_env = envp.data();
    if (search) {
      // posix_spawnp would search this process's PATH, not the child's.
      auto path = path_of(*options.env);
      resolved = path ? look_up(program, *path) : std::string();
      if (resolved.empty()) return Error(not_found);
      search = false;
    }
  }

  Pipe in, out, err;
  if (options.input) {
    if (int e = make_pipe(in)) return failure(e, "could not create a pipe");
  }
  if (int e = make_pipe(out)) return failure(e, "could not create a pipe");
  if (int e = make_pipe(err)) return failure(e, "could not create a pipe");

  SpawnSetup setup;
  if (options.input) {
    posix_spawn_file_actions_adddup2(&setup.actions, in.read.get(), 0);
  } else {
    posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&setup.actions, out.write.get(), 1);
  posix_spawn_file_actions_adddup2(&setup.actions, err.write.get(), 2);
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&setup.actions, options.cwd.c_str());
  // The child gets the default signal handling and an empty mask, whatever
  // this process has set up for itself (an ignored SIGPIPE, say).
  sigset_t defaults, empty;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigemptyset(&empty);
  posix_spawnattr_setsigdefault(&setup.attr, &defaults);
  posix_spawnattr_setsigmask(&setup.attr, &empty);
  posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  pid_t pid = -1;
  int rc = search
               ? ::posix_spawnp(&pid, resolved.c_str(), &setup.actions, &setup.attr, argv.data(), child_env)
               : ::posix_spawn(&pid, resolved.c_str(), &setup.actions, &setup.attr, argv.data(), child_env);
  // Only the child may hold its ends, so that reading sees their end.
  in.read.reset();
  out.write.reset();
  err.write.reset();
  if (rc == ENOENT) return Error(not_found);
  if (rc != 0) return failure(rc, "could not start it");

  Output output;
  std::string_view input = options.input.value_or(std::string_view());
  if (in.write) {
    if (input.empty()) {
      in.write.reset();
    } else {
      ::fcntl(in.write.get(), F_SETFL, O_NONBLOCK);
    }
  }
  Fd* streams[2] = {&out.read, &err.read};
  std::string* sinks[2] = {options.keep_stdout ? &output.out : nullptr, &output.err};
  int read_error = 0;
  int exhausted = -1;  // the stream that memory ran out on
  char buffer[1 << 16];
  // All pipes are served together: a child that fills one while we wait on
  // another would otherwise block for ever.
  while (read_error == 0 && exhausted < 0 && (out.read || err.read || in.write)) {
    pollfd polled[3];
    int which[3];
    nfds_t count = 0;
    for (int i = 0; i < 2; ++i) {
      if (!*streams[i]) continue;
      polled[count] = {streams[i]->get(), POLLIN, 0};
      which[count++] = i;
    }
    if (in.write) {
      polled[count] = {in.write.get(), POLLOUT, 0};
      which[count++] = 2;
    }
    if (::poll(polled, count, -1) < 0) {
      if (errno == EINTR) continue;
      read_error = errno;
      break;
    }
    for (nfds_t k = 0; k < count; ++k) {
      if ((polled[k].revents & (POLLIN | POLLOUT | POLLHUP | POLLERR | POLLNVAL)) == 0) continue;
      int i = which[k];
      if (i == 2) {
        ssize_t w = ::write(in.write.get(), input.data(), input.size());
        if (w > 0) input.remove_prefix(static_cast<std::size_t>(w));
        // A child that closed its input has read all it wants.
        if (input.empty() || (w < 0 && errno != EINTR && errno != EAGAIN)) in.write.reset();
        continue;
      }
      ssize_t got = ::read(streams[i]->get(), buffer, sizeof buffer);
      if (got > 0) {
        if (sinks[i] == nullptr) continue;
        try {
          sinks[i]->append(buffer, static_cast<std::size_t>(got));
        } catch (const std::bad_alloc&) {
          exhausted = i;
          break;
        }
      } else if (got == 0) {
        streams[i]->reset();
      } else if (errno != EINTR && errno != EAGAIN) {
        read_error = errno;
        break;
      }
    }
  }
  // On a failure the child sees closed pipes and ends; it is waited for all
  // the same, so that no zombie is left.
  in.write.reset();
  out.read.reset();
  err.read.reset();

  int wait_status = 0;
  rusage usage{};
  pid_t waited;
  while ((waited = ::wait4(pid, &wait_status, 0, &usage)) < 0 && errno == EINTR) {
  }
  if (exhausted >= 0) {
    std::size_t kept = sinks[exhausted]->size();
    // The message needs memory too: what was kept goes first.
    output = Output();
    return Error(fmt::format("Ran out of memory keeping the standard {} of {} ({} MiB kept)",
                             exhausted == 0 ? "output" : "error", command_text(program, args), kept >> 20));
  }
  if (read_error != 0) return failure(read_error, "could not read its output");
  if (waited < 0) return failure(errno, "could not wait for it");
  output.status = status_of(wait_status);
  output.peak_rss_kib = usage.ru_maxrss;
  return output;
}

}  // namespace velmark::util::process
