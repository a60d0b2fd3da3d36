// End-to-end tests of what reaches a terminal: the controls that come with
// the data (a file, a report, a command-line argument) are shown escaped on
// a terminal and with --color=always, on both streams; in a pipe the bytes
// stay as they are.
#include <filesystem>

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "harness.hpp"

namespace velmark::test {
namespace {

// Each test plants control bytes in one source of text and runs velmark through pipes, where they
// must come out raw, and with --color=always, where they must come out as visible \x text. Tests
// that also need a real terminal go through on_terminal. The two sequences here are the program's
// own colours, which have to stay raw in the same line in which the data is escaped.
const std::string kYellow = "\x1b[33m";
const std::string kReset = "\x1b[0m";

// The program's path goes in front because execve takes it from the first argument. TERM is set
// and NO_COLOR removed so that the caller's environment does not decide about colour. Both output
// streams arrive merged, and the raw terminal mode leaves newlines as they are, so the text
// compares directly with piped output.
std::string on_terminal(std::vector<std::string> args, const std::string& cwd) {
  args.insert(args.begin(), VELMARK_BIN);
  const TerminalResult t =
      run_on_terminal(args, cwd, environment_with({{"TERM", "xterm"}, {"NO_COLOR", std::nullopt}}), 200);
  EXPECT_FALSE(t.timed_out);
  return t.output;
}

// A maintainer section whose name, valid YAML, sets the terminal's title.
const std::string kTitled =
    "ghc-version: \"9.2.5\"\npackages:\n    \"Ev\\e]0;TITLE\\ail \\x9b2J\":\n        - foo\n";

TEST(TerminalTest, DataFromAFileIsEscapedOnATerminalOnly) {
  TempDir dir;
  write_file(dir / "build-constraints.yaml", kTitled);
  // YAML turns \x9b into the character U+009B, two bytes in UTF-8. The literal is split because
  // the 2 after it would otherwise be read as another hex digit.
  const std::string raw =
      "Ev\x1b]0;TITLE\x07il \xc2\x9b"
      "2J: Missing github handle\n";
  // The two bytes c2 9b appear as one \x9b: the character is escaped, not its bytes.
  const std::string escaped = "Ev\\x1b]0;TITLE\\x07il \\x9b2J: Missing github handle\n";

  auto piped = velmark({"maintainers"}, {.cwd = dir.path()});
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.out, raw);
  auto always = velmark({"--color=always", "maintainers"}, {.cwd = dir.path()});
  EXPECT_EQ(always.out, escaped);
  EXPECT_EQ(on_terminal({"maintainers"}, dir.path()), escaped);
  // Not coloured, but still a terminal.
  EXPECT_EQ(on_terminal({"--color=never", "maintainers"}, dir.path()), escaped);
}

TEST(TerminalTest, StandardErrorIsEscapedAndKeepsItsOwnColour) {
  TempDir dir;
  const std::string snaps = "sn\x1b[2Japs";
  // The directory stays empty, which brings up the warning that repeats its name.
  std::filesystem::create_directories(dir / snaps);
  const std::vector<std::string> args = {"history", "-s", snaps, "foo"};

  auto piped = velmark(args, {.cwd = dir.path()});
  EXPECT_NE(piped.err.find("WARN: no nightly snapshot files under " + snaps + "\n"), std::string::npos)
      << piped.err;
  const std::string shown = kYellow + "WARN:" + kReset + " no nightly snapshot files under sn\\x1b[2Japs\n";
  auto always = velmark({"--color=always", "history", "-s", snaps, "foo"}, {.cwd = dir.path()});
  EXPECT_NE(always.err.find(shown), std::string::npos) << always.err;
  const std::string terminal = on_terminal(args, dir.path());
  EXPECT_NE(terminal.find(shown), std::string::npos) << terminal;
  // The raw name must not slip through anywhere else in the merged output either.
  EXPECT_EQ(terminal.find(snaps), std::string::npos) << terminal;
}

TEST(TerminalTest, ReportLinesEchoedAsInfoAreEscaped) {
  TempDir dir;
  write_file(dir / "build-constraints.yaml", generated_file("        []\n"));
  // Text before the kStart line is echoed with an [INFO] prefix. On a terminal the carriage return
  // would let "over" overwrite the start of that line.
  const std::string report = "before \x1b[8mhidden\rover\n" + kStart;
  auto piped = velmark({"add"}, {.cwd = dir.path(), .stdin_data = report});
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_TRUE(piped.out.starts_with("[INFO] before \x1b[8mhidden\rover\n")) << piped.out;
  auto always = velmark({"--color=always", "add"}, {.cwd = dir.path(), .stdin_data = report});
  EXPECT_EQ(always.status, 0) << always.err;
  EXPECT_TRUE(always.out.starts_with("[INFO] before \\x1b[8mhidden\\x0dover\n")) << always.out;
}

TEST(TerminalTest, ANameTypedOnTheCommandLineIsDataToo) {
  TempDir dir;
  write_file(dir / "build-constraints.yaml", generated_file("        []\n"));
  // The name is not in the file, so the answer repeats it as typed.
  auto piped = velmark({"why", "a\x1b[2Jb"}, {.cwd = dir.path()});
  EXPECT_EQ(piped.out, "a\x1b[2Jb is not in build-constraints.yaml\n");
  auto always = velmark({"--color=always", "why", "a\x1b[2Jb"}, {.cwd = dir.path()});
  EXPECT_EQ(always.out, "a\\x1b[2Jb is not in build-constraints.yaml\n");
}

}  // namespace
}  // namespace velmark::test
