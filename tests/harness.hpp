// Helpers for tests: temporary directories, files, and running programs.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace velmark::test {

// A fresh directory, removed with everything in it at the end of the scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // path() + "/" + relative
  std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

 private:
  std::string path_;
};

// Writes a file, creating its parent directories.
void write_file(const std::string& path, const std::string& content);
std::string read_file(const std::string& path);
// The names in a directory, without "." and "..".
std::set<std::string> list_dir(const std::string& dir);
// The subcommand names of a help text's "Subcommands:" list, in order.
std::vector<std::string> subcommands_in_help(const std::string& help);
// Writes an executable script (mode 0755).
void write_script(const std::string& path, const std::string& content);

// Sets an environment variable for the scope (std::nullopt or a null pointer
// unsets it), and puts the old value back at its end.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ScopedEnv(std::string name, const char* value)
      : ScopedEnv(std::move(name), value ? std::optional<std::string>(value) : std::nullopt) {}
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Changes to an environment: a value sets, std::nullopt unsets.
using EnvChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

// For git in tests: fixed names and dates, and no configuration of the
// machine's.
extern const EnvChanges kGitEnv;

// This process's environment with `changes` made, as "NAME=value" entries.
std::vector<std::string> environment_with(const EnvChanges& changes);

// A PATH on which the programs in `dir` come first, then those of this
// process's PATH (or of /usr/bin:/bin when it has none), as for fake tools.
std::string path_with(const std::string& dir);

struct RunOptions {
  std::string cwd = {};         // empty: the test's own directory
  std::string stdin_data = {};  // what the child reads on standard input
  EnvChanges env = {};          // for the child
};

struct RunResult {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;
  std::string err;
  long peak_rss_kib = 0;  // the child's largest resident set
};

// Runs a program found through the child's PATH with the given arguments
// (args[0] is the program).
RunResult run(const std::vector<std::string>& args, const RunOptions& options = {});

struct TerminalResult {
  int status = -1;  // exit status, or 128 + signal number
  std::string output;
  bool timed_out = false;  // killed after two minutes
};

// Runs a program (args[0], a path) in `cwd` with exactly the environment
// `env` ("NAME=value"), standard input from /dev/null, and standard output and
// standard error on a new pseudo-terminal of `columns` columns, raw (no echo,
// "\n" stays "\n"). Returns everything written to the terminal.
// With `typed`, standard input is the terminal too, in line mode, with
// those lines typed on it and then Ctrl-D, which ends the input.
TerminalResult run_on_terminal(const std::vector<std::string>& args, const std::string& cwd,
                               const std::vector<std::string>& env, unsigned short columns,
                               const std::optional<std::string>& typed = std::nullopt);

// For a child after fork, as `ulimit -u` would do it: lets this process
// start at most `more` threads or processes beside itself. Needs root, whom
// the limit does not bind: the real user becomes one that no other process
// has, and the capabilities that lift the limit are dropped; the effective
// user stays root, so files stay readable. False when that cannot be done.
bool limit_threads_after_fork(unsigned more);

// Runs a program (args[0], a path) as run() does, with standard input from
// /dev/null and limit_threads_after_fork(more) applied to it. Status 125:
// the limit could not be set.
RunResult run_with_few_threads(const std::vector<std::string>& args, unsigned more,
                               const RunOptions& options = {});

// For its scope, the calling thread reads and lists only what the modes of
// files allow, as any user but root: root's capabilities that pass over
// them are out of effect until the end of the scope. active() is false
// (and nothing changed) where that cannot be done.
class ModesBindRoot {
 public:
  ModesBindRoot();
  ~ModesBindRoot();
  ModesBindRoot(const ModesBindRoot&) = delete;
  ModesBindRoot& operator=(const ModesBindRoot&) = delete;
  bool active() const { return active_; }

 private:
  bool active_ = false;
};

// The words that run a program so that its modes bind root too, as
// ModesBindRoot does for this thread: put before the program's own.
std::vector<std::string> modes_bind_root();

// add-loop's log where standard error is no terminal: the "Pass N" lines and
// the closing "Done after ..." line. `log` gets them, when not null; the
// rest of the text is returned.
std::string without_pass_log(const std::string& err, std::string* log = nullptr);

#ifdef VELMARK_BIN
// Runs the built velmark binary with the given arguments.
inline RunResult velmark(std::vector<std::string> args, const RunOptions& options = {}) {
  args.insert(args.begin(), VELMARK_BIN);
  return run(args, options);
}
#endif

}  // namespace velmark::test
