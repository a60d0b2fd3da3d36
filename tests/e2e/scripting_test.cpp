// End-to-end tests of what makes the program easy to script and to type:
// --version, the hints on usage errors, --dry-run of add and clear, and the
// status line of add-loop on a terminal (a pseudo-terminal made by the harness).
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "cli/cli.hpp"
#include "harness.hpp"

namespace velmark::test {
namespace {

const std::string kSource = VELMARK_SOURCE_DIR;
const std::string kBuild = VELMARK_BUILD_DIR;
const std::string kExample = kSource + "/examples/tarvel/build-constraints.yaml";
const std::string kExampleReport = kSource + "/examples/bounds-report.txt";

// ---------------------------------------------------------------- --version

TEST(VersionTest, IsTheProjectVersionEverywhere) {
  // The one place: the project() line of the top CMakeLists.txt.
  static const std::regex project(R"(project\(velmark VERSION ([0-9]+\.[0-9]+\.[0-9]+))");
  std::smatch m;
  const std::string cmake = read_file(kSource + "/CMakeLists.txt");
  ASSERT_TRUE(std::regex_search(cmake, m, project));
  const std::string version = m[1];
  EXPECT_EQ(version, VELMARK_VERSION);

  for (const char* word : {"--version", "-V"}) {
    const auto r = velmark({word});
    EXPECT_EQ(r.status, 0) << word;
    EXPECT_EQ(r.out, "velmark " + version + "\n") << word;
    EXPECT_EQ(r.err, "") << word;
  }
  // The manual page's header and the Debian package.
  EXPECT_NE(read_file(kBuild + "/doc/velmark.1").find("\n.TH VELMARK 1 \"\" \"velmark " + version + "\""),
            std::string::npos);
  EXPECT_NE(read_file(kBuild + "/CPackConfig.cmake").find("set(CPACK_PACKAGE_VERSION \"" + version + "\")"),
            std::string::npos);
}

// The generated manual page and bash completion list the options of each
// subcommand from the program's table: the new ones among them.
// Hyphens as the page writes them.
std::string roff(const std::string& text) {
  std::string out;
  for (char ch : text) out += ch == '-' ? std::string("\\-") : std::string(1, ch);
  return out;
}

TEST(DocsTest, ManualPageAndCompletionListTheScriptingOptions) {
  const std::string man = read_file(kBuild + "/doc/velmark.1");
  const std::string bash = read_file(kBuild + "/doc/completions/velmark");
  // The part of the page about one subcommand, and its case in the completion.
  auto man_section = [&man](const std::string& name) {
    const auto start = man.find(".SS \"" + roff(name) + "\"\n");
    if (start == std::string::npos) {
      ADD_FAILURE() << name;
      return std::string();
    }
    return man.substr(start, man.find(".SS ", start + 1) - start);
  };
  auto bash_case = [&bash](const std::string& name) {
    const auto start = bash.find("\n        " + name + ")\n");
    if (start == std::string::npos) {
      ADD_FAILURE() << name;
      return std::string();
    }
    return bash.substr(start, bash.find(";;", start) - start);
  };
  struct Case {
    std::string command;
    std::string option;
  };
  std::vector<Case> cases = {{"add", "dry-run"}, {"clear", "dry-run"}, {"add-loop", "target"}};
  for (const char* report : {"maintainers", "multiple", "disabled", "grandfather", "outdated", "affected",
                             "diff-snapshot", "package-info"})
    cases.push_back({report, "json"});
  for (const auto& c : cases) {
    EXPECT_NE(man_section(c.command).find("\\fB" + roff("--" + c.option) + "\\fR"), std::string::npos)
        << c.command << " " << c.option;
    EXPECT_NE(bash_case(c.command).find(" --" + c.option + " "), std::string::npos)
        << c.command << " " << c.option;
  }
  for (const std::string command : {"add-loop", "help"}) {
    EXPECT_EQ(man_section(command).find("\\-\\-json"), std::string::npos) << command;
    EXPECT_EQ(bash_case(command).find("--dry-run"), std::string::npos) << command;
  }
  // --version and --color are the root's.
  EXPECT_NE(man.find(".SH OPTIONS\n.TP\n\\fB\\-V\\fR, \\fB\\-\\-version\\fR\n"), std::string::npos);
  EXPECT_NE(man.find("\n.TP\n\\fB\\-\\-color\\fR \\fIWHEN\\fR\n"), std::string::npos);
  EXPECT_NE(bash.find("'-V --version -C --directory --color -h --help'"), std::string::npos);
  // The shells' own subcommand is in no list; the completions only call it.
  const std::string zsh = read_file(kBuild + "/doc/completions/_velmark");
  const std::string fish = read_file(kBuild + "/doc/completions/velmark.fish");
  EXPECT_EQ(man.find("__complete"), std::string::npos);
  for (const std::string* completion : {&bash, &zsh, &fish}) {
    EXPECT_EQ(completion->find("__complete)"), std::string::npos);
    EXPECT_EQ(completion->find("'__complete"), std::string::npos);
    EXPECT_NE(completion->find("command velmark __complete "), std::string::npos);
  }
}

// The release's changelog entry names every subcommand and every option of
// the command table (hidden commands aside), as "-b/--build-constraints".
TEST(DocsTest, TheChangelogListsEveryCommandAndOption) {
  const std::string changelog = read_file(kSource + "/docs/changelog");
  const std::string entry = changelog.substr(0, changelog.find("\n -- "));
  auto named = [&entry](const cli::Command& command) {
    for (const cli::Arg& arg : command.args) {
      if (arg.kind == cli::Kind::Positional) continue;
      const std::string word =
          (arg.short_name != 0 ? std::string("-") + arg.short_name + "/" : std::string()) + "--" + arg.id;
      EXPECT_NE(entry.find(word), std::string::npos) << command.name << " " << word;
    }
  };
  named(cli::table().root);
  for (const cli::Command& command : cli::table().commands) {
    EXPECT_NE(entry.find("  * " + command.name + ":"), std::string::npos) << command.name;
    named(command);
  }
}

// ---------------------------------------------------------------- hints

// A report given as a file, as "-" with the report on standard input, or
// as a pipe (a shell's <(...)), is read as if it came on standard input; and
// it goes into the file that -b names, not the default one.
TEST(HintTest, TheReportComesFromTheFileNamed) {
  TempDir dir;
  write_file(dir / "report.txt", read_file(kExampleReport));
  write_file(dir / "other.yaml", read_file(kExample));
  const auto by_stdin =
      velmark({"add", "-b", "other.yaml"}, {.cwd = dir.path(), .stdin_data = read_file(kExampleReport)});
  ASSERT_EQ(by_stdin.status, 0) << by_stdin.err;
  const std::string added = read_file(dir / "other.yaml");
  ASSERT_NE(added, read_file(kExample));
  const std::string bin = VELMARK_BIN;
  for (const std::vector<std::string>& args : {
           std::vector<std::string>{bin, "add", "-b", "other.yaml", "report.txt"},
           std::vector<std::string>{"sh", "-c", "\"$0\" add -b other.yaml - < report.txt", bin},
           std::vector<std::string>{"bash", "-c", "\"$0\" add -b other.yaml <(cat report.txt)", bin},
       }) {
    write_file(dir / "build-constraints.yaml", read_file(kExample));
    write_file(dir / "other.yaml", read_file(kExample));
    const auto r = run(args, {.cwd = dir.path()});
    EXPECT_EQ(r.status, 0) << args.back() << r.err;
    EXPECT_EQ(r.out, by_stdin.out) << args.back();
    EXPECT_EQ(read_file(dir / "other.yaml"), added) << args.back();
    EXPECT_EQ(read_file(dir / "build-constraints.yaml"), read_file(kExample)) << args.back();
  }
  const auto missing = velmark({"add", "nosuch.txt"}, {.cwd = dir.path()});
  EXPECT_EQ(missing.status, 101);
  EXPECT_EQ(missing.err, "Could not read the report \"nosuch.txt\": No such file or directory\n");
  EXPECT_EQ(read_file(dir / "build-constraints.yaml"), read_file(kExample));
}

// -C DIR, before or after the subcommand, runs as if started in DIR: the
// upward search, relative paths of options and the paths in messages start
// there. A -b that names a directory says how to run there instead.
TEST(HintTest, TheDirectoryToRunIn) {
  TempDir dir;
  write_file(dir / "tarvel/build-constraints.yaml", read_file(kExample));
  write_file(dir / "tarvel/report.txt", read_file(kExampleReport));
  std::filesystem::create_directories(dir / "tarvel/sub");
  const auto here = velmark({"maintainers"}, {.cwd = dir / "tarvel/sub"});
  ASSERT_EQ(here.status, 0) << here.err;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-C", "tarvel/sub", "maintainers"},
        std::vector<std::string>{"maintainers", "-C", "tarvel/sub"},
        std::vector<std::string>{"maintainers", "--directory=tarvel/sub"}}) {
    const auto r = velmark(args, {.cwd = dir.path()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, here.out) << args[0];
  }
  // Relative paths of options, and the file named in messages, from DIR.
  const auto added =
      velmark({"add", "--dry-run", "-C", "tarvel", "-b", "build-constraints.yaml", "report.txt"},
              {.cwd = dir.path()});
  EXPECT_EQ(added.status, 0) << added.err;
  EXPECT_NE(added.out.find("--- a/build-constraints.yaml\n"), std::string::npos) << added.out;
  const auto found = velmark({"-C", "tarvel/sub", "add", "--dry-run", "../report.txt"}, {.cwd = dir.path()});
  EXPECT_EQ(found.status, 0) << found.err;
  EXPECT_NE(found.out.find("--- a/../build-constraints.yaml\n"), std::string::npos) << found.out;

  const auto missing = velmark({"maintainers", "-C", "nosuch"}, {.cwd = dir.path()});
  EXPECT_EQ(missing.status, 101);
  EXPECT_EQ(missing.err, "Could not change to the directory \"nosuch\" (-C): No such file or directory\n");
  const auto directory = velmark({"maintainers", "-b", "tarvel"}, {.cwd = dir.path()});
  EXPECT_EQ(directory.status, 101);
  EXPECT_EQ(
      directory.err,
      "Could not open build-constraints file at \"tarvel\", error: Is a directory (to run in tarvel, give -C "
      "tarvel)\n");
}

TEST(HintTest, UsageErrorsSayWhatWasMeant) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"add-lop"},
       "error: The subcommand 'add-lop' wasn't recognized\n"
       "Did you mean 'add-loop'?\n\n"
       "Usage: velmark [OPTIONS] <SUBCOMMAND>\n\n"
       "For more information, try 'velmark --help'.\n"},
      {{"grand"},  // the start of one name only
       "error: The subcommand 'grand' wasn't recognized\n"
       "Did you mean 'grandfather'?\n\n"
       "Usage: velmark [OPTIONS] <SUBCOMMAND>\n\n"
       "For more information, try 'velmark --help'.\n"},
      {{"outdated", "--ignore-flie", "x"},
       "error: Unknown option '--ignore-flie'\n"
       "Did you mean '--ignore-file'?\n\n"
       "Usage: velmark outdated [OPTIONS]\n\n"
       "For more information, try 'velmark outdated --help'.\n"},
      {{"add", "report.txt", "more.txt"},
       "error: Unexpected argument 'more.txt'\n\n"
       "Usage: velmark add [OPTIONS] [REPORT]\n\n"
       "For more information, try 'velmark add --help'.\n"},
      {{"diff-snapshot", "--mode", "cabl", "a", "b"},
       "error: Invalid value 'cabl' for '--mode <MODE>': Matching variant not found\n"
       "  [possible values: text, cabal]\n"
       "Did you mean 'cabal'?\n\n"
       "Usage: velmark diff-snapshot [OPTIONS] <OLDER> <NEWER>\n\n"
       "For more information, try 'velmark diff-snapshot --help'.\n"},
      // Nothing near: the usage error as it always was.
      {{"frobnicate"},
       "error: The subcommand 'frobnicate' wasn't recognized\n\n"
       "Usage: velmark [OPTIONS] <SUBCOMMAND>\n\n"
       "For more information, try 'velmark --help'.\n"},
  };
  for (const auto& c : cases) {
    const auto r = velmark(c.args);
    EXPECT_EQ(r.status, 2) << c.args[0];
    EXPECT_EQ(r.out, "") << c.args[0];
    EXPECT_EQ(r.err, c.err) << c.args[0];
  }
}

// ---------------------------------------------------------------- --dry-run

struct FileState {
  std::string content;
  ino_t inode;
  timespec modified;
};

FileState state_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return {read_file(path), st.st_ino, st.st_mtim};
}

TEST(DryRunTest, PrintsTheDiffOfTheRealRunAndLeavesTheFile) {
  const std::string example = read_file(kExample);
  const std::string report = read_file(kExampleReport);
  // The example after the report was added: adding it again changes nothing.
  std::string added;
  {
    TempDir dir;
    write_file(dir / "build-constraints.yaml", example);
    ASSERT_EQ(velmark({"add"}, {.cwd = dir.path(), .stdin_data = report}).status, 0);
    added = read_file(dir / "build-constraints.yaml");
  }
  std::string no_newline = example;
  no_newline.pop_back();  // the rewrite ends the last line

  struct Case {
    std::vector<std::string> args;
    std::string path;  // relative to the checkout
    std::string content;
    std::string input = {};
    bool changes = true;
  } cases[] = {
      {{"add"}, "build-constraints.yaml", example, report},
      {{"add"}, "build-constraints.yaml", added, report, false},
      {{"add", "-b", "sub/bc.yaml"}, "sub/bc.yaml", example, report},
      {{"clear"}, "build-constraints.yaml", example},
      {{"clear"}, "build-constraints.yaml", added},
      {{"clear", "--build-constraints", "sub/bc.yaml"}, "sub/bc.yaml", no_newline},
  };
  std::string cleared;
  for (const auto& c : cases) {
    const std::string what = c.args[0] + " " + c.path;
    TempDir dry, real;
    write_file(dry / c.path, c.content);
    write_file(real / c.path, c.content);

    const FileState before = state_of(dry / c.path);
    std::vector<std::string> args = c.args;
    args.push_back("--dry-run");
    const auto r = velmark(args, {.cwd = dry.path(), .stdin_data = c.input});
    EXPECT_EQ(r.status, 0) << what << ": " << r.err;
    const FileState after = state_of(dry / c.path);
    EXPECT_EQ(after.content, c.content) << what;
    EXPECT_EQ(after.inode, before.inode) << what;
    EXPECT_EQ(after.modified.tv_sec, before.modified.tv_sec) << what;
    EXPECT_EQ(after.modified.tv_nsec, before.modified.tv_nsec) << what;

    // What the real run prints, then the change it makes, as diff -u shows it.
    const auto written = velmark(c.args, {.cwd = real.path(), .stdin_data = c.input});
    ASSERT_EQ(written.status, 0) << what << ": " << written.err;
    write_file(real / "before", c.content);
    const auto diff = run(
        {"diff", "-u", "--label", "a/" + c.path, "--label", "b/" + c.path, real / "before", real / c.path});
    EXPECT_EQ(diff.status, c.changes ? 1 : 0) << what << diff.err;
    EXPECT_EQ(r.out, written.out + diff.out) << what;
    EXPECT_EQ(r.err, written.err) << what;
    if (c.changes) {
      EXPECT_NE(r.out.find("--- a/" + c.path + "\n+++ b/" + c.path + "\n@@ -"), std::string::npos) << what;
    }
    if (c.args[0] == "clear" && c.content == example) cleared = read_file(real / c.path);
  }
  // Clearing a cleared file: nothing to show.
  TempDir dir;
  write_file(dir / "build-constraints.yaml", cleared);
  const auto again = velmark({"clear", "--dry-run"}, {.cwd = dir.path()});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, "");
}

TEST(DryRunTest, FailsAsTheRealRunFails) {
  // A file without the generated sections: the real run's error, and no diff.
  TempDir dir;
  write_file(dir / "build-constraints.yaml", "packages:\n    \"Alice @alice\":\n        - foo\n");
  const auto dry =
      velmark({"add", "--dry-run"}, {.cwd = dir.path(), .stdin_data = read_file(kExampleReport)});
  const auto real = velmark({"add"}, {.cwd = dir.path(), .stdin_data = read_file(kExampleReport)});
  EXPECT_EQ(dry.status, 101);
  EXPECT_EQ(dry.out, real.out);
  EXPECT_EQ(dry.err, real.err);
  EXPECT_EQ(read_file(dir / "build-constraints.yaml"), "packages:\n    \"Alice @alice\":\n        - foo\n");
}

// ---------------------------------------------------------------- progress

// Runs velmark with standard output and standard error on a new, wide
// pseudo-terminal and returns its exit status and everything written to it.
std::pair<int, std::string> velmark_on_terminal(const std::vector<std::string>& args, const std::string& cwd,
                                                const EnvChanges& env) {
  std::vector<std::string> argv = {VELMARK_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  TerminalResult t = run_on_terminal(argv, cwd, environment_with(env), 200);
  return {t.status, std::move(t.output)};
}

// A checkout of the example with the stand-in tools first on PATH.
struct Example {
  TempDir dir;
  Example() { write_file(dir / "build-constraints.yaml", read_file(kExample)); }
  std::string path() const { return path_with(kSource + "/examples/fake-tools"); }
};

const std::regex& status_line() {
  static const std::regex line(
      R"(\r\[pass [0-9]+\] [^\r\n\x1b]* [0-9]+:[0-9]{2} \(total [0-9]+:[0-9]{2}\)\x1b\[K)");
  return line;
}
const std::string kClear = "\r\x1b[K";

TEST(AddLoopProgressTest, StatusLineOnATerminalOnly) {
  // What the loop prints where standard error is no terminal.
  Example piped;
  const auto expected = velmark({"add-loop"}, {.cwd = piped.dir.path(), .env = {{"PATH", piped.path()}}});
  ASSERT_EQ(expected.status, 0) << expected.err;
  EXPECT_EQ(expected.out.find('\x1b'), std::string::npos);
  EXPECT_EQ(expected.out.find("[pass"), std::string::npos);
  EXPECT_EQ(without_pass_log(expected.err), "");

  Example shown;
  const auto [status, text] =
      velmark_on_terminal({"add-loop"}, shown.dir.path(),
                          {{"PATH", shown.path()}, {"TERM", "xterm"}, {"NO_COLOR", std::nullopt}});
  EXPECT_EQ(status, 0) << text;
  // Each tool of each pass, while it runs.
  for (const char* step : {"\r[pass 1] grovik update  ", "\r[pass 1] grovik constraints  ",
                           "\r[pass 1] grovik snapshot-incomplete  ", "\r[pass 1] grovik snapshot  ",
                           "\r[pass 1] bromt --resolver ghc-9.2.5 exec grovik check-snapshot  ",
                           "\r[pass 2] grovik constraints  ",
                           "\r[pass 3] bromt --resolver ghc-9.2.5 exec grovik check-snapshot  "}) {
    EXPECT_NE(text.find(step), std::string::npos) << step << "\n" << text;
  }
  // A drawn line is cleared before anything else is printed; without the
  // status lines, the output is the same as without a terminal.
  std::string rest;
  std::size_t at = 0;
  bool drawn = false;
  while (at < text.size()) {
    std::smatch m;
    const std::string tail = text.substr(at);
    if (std::regex_search(tail, m, status_line(), std::regex_constants::match_continuous)) {
      drawn = true;
      at += static_cast<std::size_t>(m.length(0));
    } else if (tail.compare(0, kClear.size(), kClear) == 0) {
      drawn = false;
      at += kClear.size();
    } else {
      ASSERT_FALSE(drawn) << "printed over the status line at byte " << at << ":\n" << text;
      rest += text[at++];
    }
  }
  EXPECT_FALSE(drawn) << "the status line is left at the end";
  EXPECT_EQ(rest, expected.out);
  EXPECT_EQ(read_file(shown.dir / "build-constraints.yaml"), read_file(piped.dir / "build-constraints.yaml"));
}

TEST(AddLoopProgressTest, NoStatusLineWhenTheTerminalAsksForPlainText) {
  Example piped;
  const auto expected = velmark({"add-loop"}, {.cwd = piped.dir.path(), .env = {{"PATH", piped.path()}}});
  ASSERT_EQ(expected.status, 0) << expected.err;
  for (const auto& env : std::vector<EnvChanges>{
           {{"TERM", "xterm"}, {"NO_COLOR", "1"}},
           {{"TERM", "dumb"}, {"NO_COLOR", std::nullopt}},
       }) {
    Example plain;
    auto vars = env;
    vars.emplace_back("PATH", plain.path());
    const auto [status, text] = velmark_on_terminal({"add-loop"}, plain.dir.path(), vars);
    EXPECT_EQ(status, 0) << text;
    EXPECT_EQ(text, expected.out) << env[0].second.value_or("") << " " << env[1].second.value_or("");
  }
}

}  // namespace
}  // namespace velmark::test
