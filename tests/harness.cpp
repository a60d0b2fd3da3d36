#include "harness.hpp"

#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "util/io.hpp"
#include "util/process.hpp"

extern char** environ;

namespace velmark::test {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "velmark-test-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may take permissions away; give them back so that removal works.
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0755);
  }
  ::chmod(path_.c_str(), 0755);
  std::filesystem::remove_all(path_, ec);
}

void write_file(const std::string& path, const std::string& content) {
  auto parent = std::filesystem::path(path).parent_path();
  if (!parent.empty()) std::filesystem::create_directories(parent);
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << content;
  if (!f) throw std::runtime_error("cannot write " + path);
}

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + path);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

std::set<std::string> list_dir(const std::string& dir) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    names.insert(e.path().filename().string());
  }
  return names;
}

std::vector<std::string> subcommands_in_help(const std::string& help) {
  std::vector<std::string> names;
  std::istringstream in(help);
  std::string line;
  bool listing = false;
  while (std::getline(in, line)) {
    if (line == "Subcommands:") {
      listing = true;
    } else if (listing && line.rfind("  ", 0) == 0) {
      names.push_back(line.substr(2, line.find(' ', 2) - 2));
    } else {
      listing = false;
    }
  }
  return names;
}

void write_script(const std::string& path, const std::string& content) {
  write_file(path, content);
  ::chmod(path.c_str(), 0755);
}

namespace {

// Sets the variable, or removes it for none. A test changes the environment
// only while it runs no thread of its own.
void set_env(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    // NOLINTNEXTLINE(concurrency-mt-unsafe): no other thread runs (above)
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    // NOLINTNEXTLINE(concurrency-mt-unsafe): no other thread runs (above)
    ::unsetenv(name.c_str());
  }
}

}  // namespace

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
  if (const char* old = std::getenv(name_.c_str())) old_ = old;
  set_env(name_, value);
}

ScopedEnv::~ScopedEnv() { set_env(name_, old_); }

const EnvChanges kGitEnv = {
    {"GIT_AUTHOR_NAME", "Curator"},
    {"GIT_AUTHOR_EMAIL", "curator@example.org"},
    {"GIT_AUTHOR_DATE", "2026-12-30T12:00:00Z"},
    {"GIT_COMMITTER_NAME", "Curator"},
    {"GIT_COMMITTER_EMAIL", "curator@example.org"},
    {"GIT_COMMITTER_DATE", "2026-12-30T12:00:00Z"},
    {"GIT_CONFIG_GLOBAL", "/dev/null"},
    {"GIT_CONFIG_NOSYSTEM", "1"},
};

std::vector<std::string> environment_with(const EnvChanges& changes) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : changes) {
    if (v)
      env[k] = *v;
    else
      env.erase(k);
  }
  std::vector<std::string> entries;
  entries.reserve(env.size());
  for (const auto& [k, v] : env) entries.push_back(k + "=" + v);
  return entries;
}

std::string path_with(const std::string& dir) {
  const char* path = std::getenv("PATH");
  return dir + ":" + (path != nullptr ? path : "/usr/bin:/bin");
}

// The signals a test sends to velmark or its tools reach them whatever this
// process inherited: started in the background of a shell without job
// control, it would ignore SIGINT and SIGQUIT, and so would every child.
namespace {
void default_interrupts() {
  for (int s : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) ::signal(s, SIG_DFL);
}
}  // namespace

RunResult run(const std::vector<std::string>& args, const RunOptions& options) {
  ::signal(SIGPIPE, SIG_IGN);  // a child that stops reading must not kill the test
  default_interrupts();
  util::process::Options run_options;
  run_options.cwd = options.cwd;
  run_options.env = environment_with(options.env);
  run_options.input = options.stdin_data;

  auto output = util::process::run(args.at(0), {args.begin() + 1, args.end()}, run_options);
  if (!output) throw std::runtime_error("cannot run " + args.at(0) + ": " + output.error().full());
  return RunResult{output->status, std::move(output->out), std::move(output->err), output->peak_rss_kib};
}

// Whole on purpose: the pseudo-terminal's set-up and its loop, each step checked where it happens.
// NOLINTNEXTLINE(readability-function-cognitive-complexity)
TerminalResult run_on_terminal(const std::vector<std::string>& args, const std::string& cwd,
                               const std::vector<std::string>& env, unsigned short columns,
                               const std::optional<std::string>& typed) {
  termios raw{};
  ::cfmakeraw(&raw);
  if (typed) {  // line mode, so that Ctrl-D ends the input
    raw.c_lflag |= ICANON;
    raw.c_cc[VEOF] = 4;
  }
  winsize size{};
  size.ws_row = 24;
  size.ws_col = columns;

  std::vector<std::string> args_copy = args, env_copy = env;
  std::vector<char*> argv, envp;
  for (auto& a : args_copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env_copy) envp.push_back(e.data());
  envp.push_back(nullptr);

  default_interrupts();
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, &raw, &size);
  if (pid < 0) throw std::runtime_error(std::string("forkpty: ") + util::system_text(errno));
  if (pid == 0) {
    // In the child: only calls that are safe after fork, then exec.
    if (!typed) {
      const int in = ::open("/dev/null", O_RDONLY);
      if (in < 0 || ::dup2(in, 0) < 0) ::_exit(126);
    }
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }

  if (typed) {
    // Kept by the terminal until the child reads it.
    const std::string keys = *typed + "\x04";
    if (::write(master, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size()))
      throw std::runtime_error(std::string("write to the terminal: ") + util::system_text(errno));
  }

  TerminalResult t;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  char buf[4096];
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      t.timed_out = true;
      ::kill(pid, SIGKILL);
      break;
    }
    pollfd p{master, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready <= 0) continue;  // interrupted, or the deadline is checked again
    const ssize_t n = ::read(master, buf, sizeof buf);
    if (n > 0) {
      t.output.append(buf, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // EIO: every process on the terminal has closed it
    }
  }
  ::close(master);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  t.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return t;
}

std::string without_pass_log(const std::string& err, std::string* log) {
  static const std::regex line(
      R"(Pass [0-9]+|Done after [0-9]+ passes in [0-9:]+: [0-9]+ libs, [0-9]+ tests, [0-9]+ benches added)");
  std::string rest;
  std::size_t at = 0;
  while (at < err.size()) {
    const std::size_t end = std::min(err.find('\n', at), err.size());
    const std::string text = err.substr(at, end - at);
    const std::size_t next = std::min(end + 1, err.size());
    if (std::regex_match(text, line)) {
      if (log != nullptr) *log += err.substr(at, next - at);
    } else {
      rest += err.substr(at, next - at);
    }
    at = next;
  }
  return rest;
}

namespace {

// Sets or clears the effective bits of root's capabilities that read past
// the modes of files, on this thread.
bool set_mode_capabilities(bool on) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  for (unsigned cap : {unsigned{CAP_DAC_OVERRIDE}, unsigned{CAP_DAC_READ_SEARCH}}) {
    if (on) {
      data[cap / 32].effective |= data[cap / 32].permitted & (1u << (cap % 32));
    } else {
      data[cap / 32].effective &= ~(1u << (cap % 32));
    }
  }
  return ::syscall(SYS_capset, &header, data) == 0;
}

}  // namespace

ModesBindRoot::ModesBindRoot() {
  if (::geteuid() == 0) active_ = set_mode_capabilities(false);
}

ModesBindRoot::~ModesBindRoot() {
  if (active_) set_mode_capabilities(true);
}

std::vector<std::string> modes_bind_root() {
  if (::geteuid() != 0) return {};
  // Dropped from the bounding set, they are not given back by exec.
  return {"setpriv", "--bounding-set=-dac_override,-dac_read_search"};
}

bool limit_threads_after_fork(unsigned more) {
  if (::geteuid() != 0) return false;
  // A user id that no other process has, so that its count is this process.
  const uid_t fresh = 2100000000u + static_cast<uid_t>(::getpid()) % 100000u;
  if (::setresuid(fresh, 0, 0) != 0) return false;
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  for (unsigned cap : {unsigned{CAP_SYS_RESOURCE}, unsigned{CAP_SYS_ADMIN}}) {
    data[cap / 32].effective &= ~(1u << (cap % 32));
    data[cap / 32].permitted &= ~(1u << (cap % 32));
  }
  if (::syscall(SYS_capset, &header, data) != 0) return false;
  const rlimit limit{1 + rlim_t{more}, 1 + rlim_t{more}};
  return ::setrlimit(RLIMIT_NPROC, &limit) == 0;
}

RunResult run_with_few_threads(const std::vector<std::string>& args, unsigned more,
                               const RunOptions& options) {
  if (!options.stdin_data.empty()) throw std::runtime_error("run_with_few_threads: no standard input");
  TempDir outputs;
  const std::string out = outputs / "out", err = outputs / "err";
  EnvChanges changes = options.env;
  // The leak checker stops the process with a thread of its own at the exit,
  // which the limit would refuse.
  if (const char* asan = std::getenv("ASAN_OPTIONS")) {
    changes.emplace_back("ASAN_OPTIONS", std::string(asan) + ":detect_leaks=0");
  }
  std::vector<std::string> args_copy = args, env = environment_with(changes);
  std::vector<char*> argv, envp;
  for (auto& a : args_copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  default_interrupts();
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error(std::string("fork: ") + util::system_text(errno));
  if (pid == 0) {
    // In the child: only calls that are safe after fork, then exec.
    const int in = ::open("/dev/null", O_RDONLY);
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || o < 0 || e < 0 || ::dup2(in, 0) < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0) ::_exit(126);
    if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(126);
    if (!limit_threads_after_fork(more)) ::_exit(125);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error(std::string("waitpid: ") + util::system_text(errno));
  }
  RunResult r;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = read_file(out);
  r.err = read_file(err);
  return r;
}

}  // namespace velmark::test
