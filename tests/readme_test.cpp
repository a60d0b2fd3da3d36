// The README's examples still give the output that it shows.
//
// Every fenced block marked `console` is run: a line that starts with "$ "
// is a command, the lines after it, up to the next command or the end of
// the block, are its expected output, byte for byte. The blocks run in
// README order, each in one bash process, in examples/tarvel of a temporary
// copy of examples/ (so that a block sees what earlier blocks wrote), with
// the built velmark first on PATH, VELMARK_PACKAGE_DB naming the package
// database made from examples/package-db.sql, and an empty temporary HOME. The commands run on a
// terminal, so standard output and standard error interleave as a user sees
// them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "harness.hpp"

namespace velmark::test {
namespace {

namespace fs = std::filesystem;

const std::string kSource = VELMARK_SOURCE_DIR;

struct Example {
  int line = 0;  // of the "$ " line in README.md
  std::string command;
  std::string expected;
};

struct Block {
  int line = 0;  // of the opening fence
  std::vector<Example> examples;
};

std::vector<Block> console_blocks(const std::string& readme) {
  std::vector<Block> blocks;
  std::istringstream in(readme);
  std::string line;
  int number = 0;
  bool inside = false;
  while (std::getline(in, line)) {
    ++number;
    if (!inside) {
      if (line == "```console") {
        inside = true;
        blocks.push_back(Block{number, {}});
      }
      continue;
    }
    if (line.rfind("```", 0) == 0) {
      inside = false;
    } else if (line.rfind("$ ", 0) == 0) {
      blocks.back().examples.push_back(Example{number, line.substr(2), ""});
    } else if (blocks.back().examples.empty()) {
      ADD_FAILURE() << "README.md:" << number << ": output before the first command of its block";
    } else {
      blocks.back().examples.back().expected += line + "\n";
    }
  }
  if (inside) ADD_FAILURE() << "README.md ends inside a console block";
  return blocks;
}

// Between two commands: the separator the test splits the output at, with
// the status kept so that `echo $?` still sees the previous command's.
constexpr char kSeparator = '\036';

std::string block_script(const Block& block) {
  std::string script = "exec </dev/null\n";
  for (std::size_t i = 0; i < block.examples.size(); ++i) {
    if (i > 0) script += "(exit $__velmark_status); ";
    script += block.examples[i].command + "\n";
    script += "__velmark_status=$?; printf '\\036'\n";
  }
  return script;
}

struct Terminal {
  std::string output;
  int status = -1;
  bool timed_out = false;
};

// Runs `bash script` on a new pseudo-terminal in `cwd` with exactly `env`.
Terminal run_on_terminal(const std::string& script, const std::string& cwd,
                         const std::vector<std::string>& env) {
  struct termios raw;
  std::memset(&raw, 0, sizeof raw);
  cfmakeraw(&raw);  // no echo, and "\n" stays "\n"
  struct winsize size;
  std::memset(&size, 0, sizeof size);
  size.ws_row = 24;
  size.ws_col = 80;

  std::vector<std::string> args{"/bin/bash", "--noprofile", "--norc", script};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_copy = env;
  std::vector<char*> envp;
  for (auto& e : env_copy) envp.push_back(e.data());
  envp.push_back(nullptr);

  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, &raw, &size);
  if (pid < 0) throw std::runtime_error(std::string("forkpty: ") + std::strerror(errno));
  if (pid == 0) {
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }

  Terminal t;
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
    struct pollfd p {
      master, POLLIN, 0
    };
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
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

void make_package_db(const std::string& path) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
            SQLITE_OK);
  char* message = nullptr;
  const std::string sql = read_file(kSource + "/examples/package-db.sql");
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
  const std::string text = message != nullptr ? message : "";
  sqlite3_free(message);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << "examples/package-db.sql: " << text;
}

TEST(ReadmeTest, EveryExampleGivesTheOutputShown) {
  const auto blocks = console_blocks(read_file(kSource + "/README.md"));
  ASSERT_FALSE(blocks.empty()) << "README.md has no console examples";

  TempDir tmp;
  fs::copy(kSource + "/examples", tmp / "examples", fs::copy_options::recursive);
  fs::create_directories(tmp / "bin");
  fs::create_symlink(VELMARK_BIN, tmp / "bin/velmark");
  fs::create_directories(tmp / "home");
  ASSERT_NO_FATAL_FAILURE(make_package_db(tmp / "examples/package-db.sqlite3"));
  const std::vector<std::string> env{"HOME=" + (tmp / "home"),
                                     "VELMARK_PACKAGE_DB=" + (tmp / "examples/package-db.sqlite3"),
                                     "PATH=" + (tmp / "bin") + ":/usr/local/bin:/usr/bin:/bin",
                                     "LC_ALL=C",
                                     "TERM=dumb",
                                     "TZ=UTC"};

  for (const Block& block : blocks) {
    const std::string script = tmp / "block.sh";
    write_file(script, block_script(block));
    const Terminal t = run_on_terminal(script, tmp / "examples/tarvel", env);
    ASSERT_FALSE(t.timed_out) << "README.md:" << block.line << ": the block did not end";

    std::vector<std::string> outputs;
    std::string current;
    for (char ch : t.output) {
      if (ch == kSeparator) {
        outputs.push_back(current);
        current.clear();
      } else {
        current += ch;
      }
    }
    ASSERT_EQ(outputs.size(), block.examples.size())
        << "README.md:" << block.line << ": the block ended early; its output:\n"
        << t.output << current;

    for (std::size_t i = 0; i < block.examples.size(); ++i) {
      const Example& e = block.examples[i];
      EXPECT_EQ(outputs[i], e.expected) << "README.md:" << e.line << ": $ " << e.command;
    }
  }
}

// The list of subcommands comes from the program, so a new one can't be
// added without an example.
TEST(ReadmeTest, EverySubcommandHasAnExample) {
  const auto help = velmark({"--help"});
  ASSERT_EQ(help.status, 0);
  std::vector<std::string> names = subcommands_in_help(help.out);
  ASSERT_GT(names.size(), 10u) << help.out;

  std::set<std::string> shown;
  for (const Block& block : console_blocks(read_file(kSource + "/README.md"))) {
    for (const Example& e : block.examples) {
      std::istringstream words(e.command);
      std::string previous, word;
      while (words >> word) {
        if (previous == "velmark") shown.insert(word);
        previous = word;
      }
    }
  }
  for (const auto& name : names)
    EXPECT_TRUE(shown.count(name) > 0) << "no README example runs velmark " << name;
}

}  // namespace
}  // namespace velmark::test
