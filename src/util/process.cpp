#include "util/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <new>

#include <fmt/format.h>

#include "util/io.hpp"

extern char** environ;

namespace velmark::util::process {
namespace {

using Clock = std::chrono::steady_clock;

// The spawn settings, released however the setup ends. Each step's result is
// checked: a dup2 that silently failed would let the child write to our own
// standard output.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  bool have_actions = false;
  bool have_attr = false;
  int init() {
    if (int e = posix_spawn_file_actions_init(&actions)) return e;
    have_actions = true;
    if (int e = posix_spawnattr_init(&attr)) return e;
    have_attr = true;
    return 0;
  }
  ~SpawnSetup() {
    if (have_actions) posix_spawn_file_actions_destroy(&actions);
    if (have_attr) posix_spawnattr_destroy(&attr);
  }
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

// Where a program named without a "/" was found.
struct Found {
  std::string path;      // empty when nothing may be run
  bool refused = false;  // a file was there, but may not be run
};

// The first executable `program` in the directories of `path`, as execvp
// finds it: a file that may not be run is passed over.
Found look_up(const std::string& program, std::string_view path) {
  Found found;
  while (true) {
    auto colon = path.find(':');
    std::string_view dir = path.substr(0, colon);
    std::string candidate = (dir.empty() ? std::string(".") : std::string(dir)) + "/" + program;
    struct stat st;
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      if (::access(candidate.c_str(), X_OK) == 0) {
        found.path = std::move(candidate);
        return found;
      }
      found.refused = true;
    }
    if (colon == std::string_view::npos) return found;
    path.remove_prefix(colon + 1);
  }
}

// Why a file that is there could not be started; a script's interpreter is
// named, as the system's text alone would blame the script.
std::string start_failure(const std::string& path, int error) {
  std::string reason = system_text(error);
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  char head[256];
  const ssize_t n = fd ? ::read(fd.get(), head, sizeof head) : -1;
  if (n > 2 && head[0] == '#' && head[1] == '!') {
    std::string_view line(head + 2, static_cast<std::size_t>(n) - 2);
    line = line.substr(0, line.find('\n'));
    const auto begin = line.find_first_not_of(" \t");
    if (begin != std::string_view::npos) {
      line.remove_prefix(begin);
      const std::string_view interpreter = line.substr(0, line.find_first_of(" \t"));
      reason += fmt::format(" (its interpreter, {})", interpreter);
    }
  }
  return reason;
}

int status_of(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return -1;
}

// A started child and this process's ends of its pipes.
struct Child {
  pid_t pid = -1;
  Fd in, out, err;
};

// A path found from this process's directory, for a child that starts in
// another: made absolute.
std::string in_own_directory(std::string path, const Options& options) {
  if (options.cwd.empty() || path.starts_with('/')) return path;
  std::string cwd(PATH_MAX, '\0');
  if (::getcwd(cwd.data(), cwd.size()) == nullptr) return path;
  cwd.resize(cwd.find('\0'));
  return (cwd == "/" ? cwd : cwd + "/") + path;
}

// The file to run: `program` itself when it holds a "/", else the first
// executable of that name in the child's PATH. Looked up here rather than by
// posix_spawnp: the child's PATH decides, and a program found but not
// started is told apart from one not found.
Result<std::string> resolve(const std::string& program, const Options& options) {
  const std::string not_found = "Could not find " + program + " in PATH";
  if (program.find('/') != std::string::npos) {
    if (::access(program.c_str(), F_OK) != 0) return Error(not_found);
    return in_own_directory(program, options);
  }
  // NOLINTNEXTLINE(concurrency-mt-unsafe): nothing in velmark sets the environment
  const char* own = std::getenv("PATH");
  std::optional<std::string_view> path;
  if (options.env) {
    path = path_of(*options.env);
  } else if (own != nullptr) {
    path = own;
  } else {
    path = "/bin:/usr/bin";  // what execvp searches without a PATH
  }
  Found found = path ? look_up(program, *path) : Found{};
  if (!found.path.empty()) return in_own_directory(std::move(found.path), options);
  if (found.refused) return Error("could not start it: " + system_text(EACCES)).context(not_found);
  return Error(not_found);
}

// The child's standard streams on the pipes (or /dev/null), its working
// directory and its signals. 0 or the error number of the step that failed.
int prepare(SpawnSetup& setup, const Pipe& in, const Pipe& out, const Pipe& err, const Options& options) {
  if (int e = setup.init()) return e;
  int e = options.input ? posix_spawn_file_actions_adddup2(&setup.actions, in.read.get(), 0)
                        : posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  if (e == 0) e = posix_spawn_file_actions_adddup2(&setup.actions, out.write.get(), 1);
  if (e == 0) e = posix_spawn_file_actions_adddup2(&setup.actions, err.write.get(), 2);
  if (e == 0 && !options.cwd.empty()) {
    e = posix_spawn_file_actions_addchdir_np(&setup.actions, options.cwd.c_str());
  }
  // The child gets an empty mask and the default SIGPIPE, whatever this
  // process has set up for itself (an ignored SIGPIPE, signals held during a
  // rewrite); caught signals are reset by exec anyway, and one ignored by
  // whoever started us (nohup) stays ignored for the child too.
  sigset_t defaults, empty;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigemptyset(&empty);
  if (e == 0) e = posix_spawnattr_setsigdefault(&setup.attr, &defaults);
  if (e == 0) e = posix_spawnattr_setsigmask(&setup.attr, &empty);
  if (e == 0) e = posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  return e;
}

// Starts the child with its standard streams on pipes.
Result<Child> spawn(const std::string& program, const std::vector<std::string>& args,
                    const Options& options) {
  auto resolved = resolve(program, options);
  if (!resolved) return resolved.error();
  auto not_started = [&](const std::string& reason) {
    return Error(fmt::format("Could not start {} ({}): {}", program, *resolved, reason));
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
  if (options.env) {
    env_strings = *options.env;
    envp.reserve(env_strings.size() + 1);
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    child_env = envp.data();
  }

  Pipe in, out, err;
  if (options.input) {
    if (int e = make_pipe(in)) return not_started("could not create a pipe: " + system_text(e));
  }
  if (int e = make_pipe(out)) return not_started("could not create a pipe: " + system_text(e));
  if (int e = make_pipe(err)) return not_started("could not create a pipe: " + system_text(e));

  SpawnSetup setup;
  if (int e = prepare(setup, in, out, err, options))
    return not_started("could not prepare it: " + system_text(e));
  Child child;
  const int rc =
      ::posix_spawn(&child.pid, resolved->c_str(), &setup.actions, &setup.attr, argv.data(), child_env);
  if (rc != 0) return not_started(start_failure(*resolved, rc));
  // Only the child may hold its ends, so that reading sees their end.
  child.in = std::move(in.write);
  child.out = std::move(out.read);
  child.err = std::move(err.read);
  return child;
}

// Waits for the child, after killing it when asked: a child whose output is
// no longer read could otherwise block for ever on a full pipe.
Status reap(Child& child, Output& output, bool kill_first) {
  if (kill_first) ::kill(child.pid, SIGKILL);
  int wait_status = 0;
  rusage usage{};
  pid_t waited;
  while ((waited = ::wait4(child.pid, &wait_status, 0, &usage)) < 0 && errno == EINTR) {
  }
  if (waited < 0) return Error(system_text(errno));
  output.status = status_of(wait_status);
  output.signal = WIFSIGNALED(wait_status) ? WTERMSIG(wait_status) : 0;
  output.peak_rss_kib = usage.ru_maxrss;
  return Status::Ok();
}

// Why pump stopped early.
struct Stopped {
  int read_error = 0;                // a failed poll or read
  int exhausted = -1;                // the stream that memory ran out on
  std::optional<Error> handed_over;  // what on_stderr returned
  bool any() const { return read_error != 0 || exhausted >= 0 || handed_over; }
};

// Serves all pipes together until the child has closed its output: a child
// that fills one while we wait on another would otherwise block for ever.
// Each round polls what is still open, then serves what is ready: the
// child's output and error are read, its input written, and a signal that
// arrives on the stop descriptor is passed on to the child.
class Pump {
 public:
  Pump(Child& child, const Options& options, Output& output)
      : child_(child),
        options_(options),
        output_(output),
        input_(options.input.value_or(std::string_view())),
        sinks_{options.keep_stdout ? &output.out : nullptr, &output.err},
        stop_open_(options.stop_fd >= 0),
        next_tick_(Clock::now() + options.tick_every) {}

  Stopped run() {
    if (open_input()) {
      while (!stopped_.any() && (child_.out || child_.err || child_.in) && poll_once()) {
        for (nfds_t k = 0; k < count_ && !stopped_.any(); ++k)
          if ((polled_[k].revents & kReady) != 0) serve(which_[k]);
      }
    }
    child_.in.reset();
    child_.out.reset();
    child_.err.reset();
    return stopped_;
  }

 private:
  static constexpr short kReady = POLLIN | POLLOUT | POLLHUP | POLLERR | POLLNVAL;
  // What a polled descriptor is: the child's output or error (the index of
  // `sinks_`), its input, or the stop descriptor.
  enum Source : int { kOut = 0, kErr = 1, kIn = 2, kStop = 3 };

  // The child's input made non-blocking, or closed at once when there is
  // nothing to give it. False when that failed.
  bool open_input() {
    if (!child_.in) return true;
    if (input_.empty()) {
      child_.in.reset();
      return true;
    }
    const int flags = ::fcntl(child_.in.get(), F_GETFL);
    if (flags < 0 || ::fcntl(child_.in.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
      stopped_.read_error = errno;
      return false;
    }
    return true;
  }

  void watch(int fd, short events, int source) {
    polled_[count_] = {fd, events, 0};
    which_[count_++] = source;
  }

  // Waits until a descriptor is ready or it is time to tick. False when
  // poll failed; after an interrupted poll nothing is ready.
  bool poll_once() {
    count_ = 0;
    if (child_.out) watch(child_.out.get(), POLLIN, kOut);
    if (child_.err) watch(child_.err.get(), POLLIN, kErr);
    if (child_.in) watch(child_.in.get(), POLLOUT, kIn);
    if (stop_open_) watch(options_.stop_fd, POLLIN, kStop);
    const int ready = ::poll(polled_, count_, timeout());
    tick();
    if (ready >= 0) return true;
    if (errno == EINTR) {
      count_ = 0;
      return true;
    }
    stopped_.read_error = errno;
    return false;
  }

  // Until the next tick, or for ever without one.
  int timeout() const {
    if (!options_.tick) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(next_tick_ - Clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
  }

  void tick() {
    if (!options_.tick || Clock::now() < next_tick_) return;
    options_.tick();
    next_tick_ = Clock::now() + options_.tick_every;
  }

  void serve(int source) {
    if (source == kStop) return forward_signals();
    if (source == kIn) return write_input();
    read_output(source);
  }

  // Each byte on the stop descriptor is a signal for the child.
  void forward_signals() {
    unsigned char signals[16];
    const ssize_t n = ::read(options_.stop_fd, signals, sizeof signals);
    if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) stop_open_ = false;
    for (ssize_t j = 0; j < n; ++j) {
      if (signals[j] == 0) continue;
      ::kill(child_.pid, signals[j]);
      output_.stopped_by = signals[j];
    }
  }

  void write_input() {
    const ssize_t w = ::write(child_.in.get(), input_.data(), input_.size());
    if (w > 0) input_.remove_prefix(static_cast<std::size_t>(w));
    // A child that closed its input has read all it wants.
    if (input_.empty() || (w < 0 && errno != EINTR && errno != EAGAIN)) child_.in.reset();
  }

  void read_output(int source) {
    Fd& stream = source == kOut ? child_.out : child_.err;
    const ssize_t got = ::read(stream.get(), buffer_, sizeof buffer_);
    if (got == 0) {
      stream.reset();
    } else if (got > 0) {
      keep(source, std::string_view(buffer_, static_cast<std::size_t>(got)));
    } else if (errno != EINTR && errno != EAGAIN) {
      stopped_.read_error = errno;
    }
  }

  // Standard error goes to on_stderr when there is one; the rest to its
  // sink, if it is kept.
  void keep(int source, std::string_view piece) {
    if (source == kErr && options_.on_stderr) {
      if (auto s = options_.on_stderr(piece); !s) stopped_.handed_over = s.error();
      return;
    }
    std::string* sink = sinks_[source];
    if (sink == nullptr) return;
    try {
      sink->append(piece);
    } catch (const std::bad_alloc&) {
      stopped_.exhausted = source;
    }
  }

  Child& child_;
  const Options& options_;
  Output& output_;
  std::string_view input_;
  std::string* sinks_[2];
  bool stop_open_;
  Clock::time_point next_tick_;
  Stopped stopped_;
  pollfd polled_[4] = {};
  int which_[4] = {};
  nfds_t count_ = 0;
  char buffer_[1 << 16] = {};
};

Stopped pump(Child& child, const Options& options, Output& output) {
  return Pump(child, options, output).run();
}

}  // namespace

Result<std::string> find(const std::string& program) { return resolve(program, Options{}); }

std::string command_text(const std::string& program, const std::vector<std::string>& args) {
  std::string text = program;
  for (const auto& a : args) {
    text += ' ';
    text += a;
  }
  return text;
}

std::string ending(int status, int signal) {
  if (signal == 0) return fmt::format("exited with status {}", status);
  const char* name = ::sigabbrev_np(signal);
  if (name == nullptr) return fmt::format("was killed by signal {}", signal);
  return fmt::format("was killed by signal {} ({})", signal, name);
}

Result<Output> run(const std::string& program, const std::vector<std::string>& args, const Options& options) {
  auto child = spawn(program, args, options);
  if (!child) return child.error();

  Output output;
  const Stopped stopped = pump(*child, options, output);
  const Status reaped = reap(*child, output, stopped.any());
  // It was found and started: what failed is the run.
  const std::string not_run = "Could not run " + program;
  if (stopped.exhausted >= 0) {
    const std::size_t kept = (stopped.exhausted == 0 ? output.out : output.err).size();
    // The message needs memory too: what was kept goes first.
    output = Output();
    return Error(fmt::format("Ran out of memory keeping the standard {} of {} ({} MiB kept)",
                             stopped.exhausted == 0 ? "output" : "error", command_text(program, args),
                             kept >> 20));
  }
  if (stopped.handed_over) return *stopped.handed_over;
  if (stopped.read_error != 0) {
    return Error(fmt::format("could not read its output: {}", system_text(stopped.read_error)))
        .context(not_run);
  }
  if (!reaped) return Error("could not wait for it: " + reaped.error().message()).context(not_run);
  return output;
}

}  // namespace velmark::util::process
