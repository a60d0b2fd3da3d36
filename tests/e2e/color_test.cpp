// End-to-end tests of colour: on a terminal the changes, warnings and error
// messages are coloured; in a pipe, with NO_COLOR or with TERM=dumb nothing
// changes; --color overrides the guess.
#include <filesystem>

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "harness.hpp"

namespace velmark::test {
namespace {

// Terminal escape sequences: 32, 31 and 33 select green, red and yellow text, and 0 returns to the
// default.
const std::string kGreen = "\x1b[32m";
const std::string kRed = "\x1b[31m";
const std::string kYellow = "\x1b[33m";
const std::string kReset = "\x1b[0m";

// Two snapshots whose difference has one line of each kind.
struct Snapshots {
  TempDir dir;
  Snapshots() {
    // gone is in the old listing alone, new in the new one alone, and moved in both with versions
    // 1.0 and 2.0, which yields one removal, one addition and one change.
    write_file(dir / "old.yaml", snapshot_listing({"gone-1.0", "moved-1.0"}));
    write_file(dir / "new.yaml", snapshot_listing({"moved-2.0", "new-0.1"}));
  }
};

const std::string kPlain = "- gone-1.0\n^ moved-1.0 -> 2.0\n+ new-0.1\n";
// The reset stands before the newline, so a colour covers the text of its own line and does not
// run on into the next.
const std::string kColoured = kRed + "- gone-1.0" + kReset + "\n" + kYellow + "^ moved-1.0 -> 2.0" + kReset +
                              "\n" + kGreen + "+ new-0.1" + kReset + "\n";

// Runs the program on a terminal and returns what appeared there, warnings and errors included.
// The exit status is not passed on, so tests that need it run the program through velmark() as
// well.
std::string on_terminal(std::vector<std::string> args, const std::string& cwd, const EnvChanges& env) {
  args.insert(args.begin(), VELMARK_BIN);
  // Fixed starting values keep the settings of whoever runs the tests out of the result. The
  // caller's changes are appended after them, so {"TERM", "dumb"} replaces xterm.
  EnvChanges all = {{"TERM", "xterm"}, {"NO_COLOR", std::nullopt}};
  all.insert(all.end(), env.begin(), env.end());
  const TerminalResult t = run_on_terminal(args, cwd, environment_with(all), 200);
  // Not fatal, so the output gathered up to a timeout is still returned and shown by the caller's
  // own checks.
  EXPECT_FALSE(t.timed_out);
  return t.output;
}

TEST(ColorTest, DiffSnapshotLinesOnATerminalOnly) {
  Snapshots s;
  const std::vector<std::string> args = {"diff-snapshot", "old.yaml", "new.yaml"};
  EXPECT_EQ(on_terminal(args, s.dir.path(), {}), kColoured);

  // The environment equals the one that on_terminal starts from, which leaves the pipe as the
  // reason for the missing colour.
  auto piped = velmark(args, {.cwd = s.dir.path(), .env = {{"TERM", "xterm"}, {"NO_COLOR", std::nullopt}}});
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.out, kPlain);

  EXPECT_EQ(on_terminal(args, s.dir.path(), {{"NO_COLOR", "1"}}), kPlain);
  EXPECT_EQ(on_terminal(args, s.dir.path(), {{"TERM", "dumb"}}), kPlain);
  // An empty NO_COLOR is no request.
  EXPECT_EQ(on_terminal(args, s.dir.path(), {{"NO_COLOR", ""}}), kColoured);
  // JSON is never coloured.
  EXPECT_EQ(on_terminal({"diff-snapshot", "--json", "old.yaml", "new.yaml"}, s.dir.path(), {}).find('\x1b'),
            std::string::npos);
}

TEST(ColorTest, TheColorOptionOverridesTheGuess) {
  Snapshots s;
  // Three things speak against colour here, the pipe, NO_COLOR and TERM=dumb, and the option has
  // to outweigh them together.
  auto always = velmark({"--color=always", "diff-snapshot", "old.yaml", "new.yaml"},
                        {.cwd = s.dir.path(), .env = {{"NO_COLOR", "1"}, {"TERM", "dumb"}}});
  EXPECT_EQ(always.status, 0) << always.err;
  EXPECT_EQ(always.out, kColoured);
  EXPECT_EQ(on_terminal({"--color", "never", "diff-snapshot", "old.yaml", "new.yaml"}, s.dir.path(), {}),
            kPlain);
  // Naming auto gives the same result as leaving the option out.
  EXPECT_EQ(on_terminal({"--color=auto", "diff-snapshot", "old.yaml", "new.yaml"}, s.dir.path(), {}),
            kColoured);
  // A failure's first word, as asked.
  auto failed =
      velmark({"--color=always", "diff-snapshot", "missing.yaml", "new.yaml"}, {.cwd = s.dir.path()});
  EXPECT_EQ(failed.status, 101);
  // The reset follows directly after "Could": the rest of the message is plain.
  EXPECT_TRUE(failed.err.starts_with(kRed + "Could" + kReset + " not ")) << failed.err;

  auto bad = velmark({"--color=sometimes", "diff-snapshot", "old.yaml", "new.yaml"}, {.cwd = s.dir.path()});
  // A wrong option value is a usage error with status 2, unlike the 101 of a command that fails
  // while running.
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.out, "");
  EXPECT_TRUE(
      bad.err.starts_with("error: Invalid value 'sometimes' for '--color <WHEN>': Matching variant not "
                          "found\n  [possible values: auto, always, never]\n"))
      << bad.err;
}

TEST(ColorTest, DryRunDiffOnATerminal) {
  TempDir dir;
  // With this single entry, clear has one line to remove and puts the empty list "[]" in its
  // place, so the diff has a line of each colour.
  write_file(dir / "build-constraints.yaml", generated_file("        - foo < 0 # tried foo-1.0\n"));
  const std::string shown = on_terminal({"clear", "--dry-run"}, dir.path(), {});
  EXPECT_NE(shown.find(kRed + "--- a/build-constraints.yaml" + kReset + "\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find(kGreen + "+++ b/build-constraints.yaml" + kReset + "\n"), std::string::npos) << shown;
  // Just the start of the hunk header is compared, which leaves its line numbers open.
  EXPECT_NE(shown.find("\n" + kYellow + "@@ "), std::string::npos) << shown;
  // The first minus sign is the diff's own mark; the eight spaces after it and the second minus
  // belong to the YAML line.
  EXPECT_NE(shown.find(kRed + "-        - foo < 0 # tried foo-1.0" + kReset + "\n"), std::string::npos)
      << shown;
  EXPECT_NE(shown.find(kGreen + "+        []" + kReset + "\n"), std::string::npos) << shown;
  // Context lines stay plain.
  EXPECT_NE(shown.find("\n     \"Library and exe bounds failures\":\n"), std::string::npos) << shown;

  auto piped = velmark({"clear", "--dry-run"}, {.cwd = dir.path(), .env = {{"TERM", "xterm"}}});
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.out.find('\x1b'), std::string::npos) << piped.out;
  // With NO_COLOR the terminal must show exactly the text of the pipe, so nothing but the colour
  // depends on where the output goes.
  EXPECT_EQ(on_terminal({"clear", "--dry-run"}, dir.path(), {{"NO_COLOR", "1"}}), piped.out);
}

TEST(ColorTest, WarningsAndErrorsOnATerminal) {
  TempDir dir;
  // No snapshot files: history warns twice.
  std::filesystem::create_directories(dir / "snaps");
  // The directory exists but is empty, which leads to warnings; a directory that could not be
  // listed would be an error instead.
  const std::string warned = on_terminal({"history", "-s", "snaps", "foo"}, dir.path(), {});
  // The colour ends after "WARN:", before the space, and the message itself stays plain.
  EXPECT_NE(warned.find(kYellow + "WARN:" + kReset + " no nightly snapshot files under snaps\n"),
            std::string::npos)
      << warned;
  auto piped = velmark({"history", "-s", "snaps", "foo"}, {.cwd = dir.path(), .env = {{"TERM", "xterm"}}});
  EXPECT_EQ(piped.err.find('\x1b'), std::string::npos) << piped.err;
  EXPECT_NE(piped.err.find("WARN: no nightly snapshot files under snaps\n"), std::string::npos) << piped.err;

  // A command's failure: its first word.
  const std::string failed = on_terminal({"diff-snapshot", "missing.yaml", "other.yaml"}, dir.path(), {});
  // Neither file exists, so the command fails at reading and prints no difference ahead of the
  // message.
  EXPECT_TRUE(failed.starts_with(kRed + "Could" + kReset + " not ")) << failed;
  EXPECT_EQ(on_terminal({"diff-snapshot", "missing.yaml", "other.yaml"}, dir.path(), {{"NO_COLOR", "1"}})
                .find('\x1b'),
            std::string::npos);
  // The same failure through a pipe, which also gives the exit status that the terminal run does
  // not return.
  auto failed_piped = velmark({"diff-snapshot", "missing.yaml", "other.yaml"}, {.cwd = dir.path()});
  EXPECT_EQ(failed_piped.status, 101);
  EXPECT_TRUE(failed_piped.err.starts_with("Could not ")) << failed_piped.err;

  // No checkout found before the command runs: a failure all the same.
  const std::string unfound = on_terminal({"maintainers"}, dir.path(), {});
  // The directory's path differs from run to run, so the comparison stops just before it.
  EXPECT_TRUE(unfound.starts_with(kRed + "Could" + kReset + " not find build-constraints.yaml in "))
      << unfound;

  // A usage error: its "error:".
  const std::string usage = on_terminal({"add", "--nope"}, dir.path(), {});
  // For usage errors the coloured part is the prefix with its colon, not the first word of the
  // message after it.
  EXPECT_TRUE(usage.starts_with(kRed + "error:" + kReset + " Unknown option '--nope'\n")) << usage;
}

}  // namespace
}  // namespace velmark::test
