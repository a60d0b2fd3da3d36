// End-to-end tests of `add-loop` with fake `grovik` and `bromt` executables.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "harness.hpp"

namespace velmark::test {
namespace {

const std::string kCleared = generated_file("        []\n");

std::string today_utc() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::gmtime_r(&now, &tm);
  char text[32];
  return std::string(text, std::strftime(text, sizeof text, "%Y-%m-%d", &tm));
}

// A checkout with build-constraints.yaml and a directory of fake tools. Every
// call of a tool appends "<tool> [arg] [arg]..." to calls.log. grovik writes
// noise to standard output and "<subcommand> ran" to standard error; bromt
// writes the report of its n-th call, reports/<n>, to standard error.
struct Loop {
  TempDir dir;
  std::string bin = dir / "bin";

  explicit Loop(const std::string& content, const std::string& grovik_extra = "",
                const std::string& bromt_extra = "") {
    write_file(dir / "build-constraints.yaml", content);
    const std::string log = "printf '%s' \"${0##*/}\" >> '" + (dir / "calls.log") +
                            "'\nfor a in \"$@\"; do printf ' [%s]' \"$a\" >> '" + (dir / "calls.log") +
                            "'; done\nprintf '\\n' >> '" + (dir / "calls.log") + "'\n";
    write_script(bin + "/grovik", "#!/bin/bash\n" + log +
                                      "printf 'grovik stdout is never shown\\n'\n"
                                      "printf '\\n%s ran\\n\\n' \"$1\" >&2\n" +
                                      grovik_extra);
    write_script(bin + "/bromt", "#!/bin/bash\n" + log + "n=$(( $(cat '" + (dir / "count") +
                                     "' 2>/dev/null || echo 0) + 1 ))\n"
                                     "echo $n > '" +
                                     (dir / "count") +
                                     "'\n"
                                     "printf 'bromt stdout is never shown\\n'\n" +
                                     bromt_extra + "if [ -f '" + (dir / "reports") + "/'$n ]; then cat '" +
                                     (dir / "reports") + "/'$n >&2; fi\n");
  }
  void report(int pass, const std::string& text) {
    write_file(dir / ("reports/" + std::to_string(pass)), text);
  }
  // Standard error without the pass log, which `pass_log` gets.
  RunResult run(std::vector<std::string> args = {"add-loop"}, std::string path = "", EnvChanges env = {}) {
    if (path.empty()) path = path_with(bin);
    env.emplace_back("PATH", path);
    RunResult r = velmark(std::move(args), {.cwd = dir.path(), .env = env});
    pass_log.clear();
    r.err = without_pass_log(r.err, &pass_log);
    return r;
  }
  std::string pass_log;
  std::string content() const { return read_file(dir / "build-constraints.yaml"); }
  std::string calls() const { return read_file(dir / "calls.log"); }
};

// The tools' calls of `passes` passes, for the day's target.
std::string calls_of(int passes, const std::string& date) {
  std::string calls = "grovik [update]\n";
  for (int i = 0; i < passes; ++i) {
    calls += "grovik [constraints] [--target=nightly-" + date + "]\n";
    calls += "grovik [snapshot-incomplete] [--target=nightly-" + date + "]\n";
    calls += "grovik [snapshot]\n";
    calls += "bromt [--resolver] [ghc-9.2.5] [exec] [grovik] [check-snapshot]\n";
  }
  return calls;
}

// Checks that the tools saw the calls of `passes` passes for today's target.
void expect_calls(const Loop& loop, int passes, const std::string& date_before,
                  const std::string& date_after) {
  // A run across midnight may use either date.
  const std::string calls = loop.calls();
  if (calls != calls_of(passes, date_before)) {
    EXPECT_EQ(calls, calls_of(passes, date_after));
  }
}

const std::string kUpdate = "grovik update\n[grovik update] update ran\n";
const std::string kPass =
    "grovik constraints\n"
    "[grovik constraints] constraints ran\n"
    "grovik snapshot-incomplete\n"
    "[grovik snapshot] snapshot-incomplete ran\n"
    "grovik snapshot\n"
    "[grovik snapshot] snapshot ran\n";
const std::string kNothingAdded = "\nAdding 0 libs, 0 tests, 0 benches to build-constraints.yaml\n";

const std::string kFooReport = kStart +
                               "baz-2.0 (latest) is out of bounds for:\n"
                               "- [ ] foo-1.2.3 (>=1.0 && <1.1). Maintainer note. Used by: library\n";
const std::string kFooLine =
    "        - foo < 0 # tried foo-1.2.3, but its *library* requires baz >=1.0 && <1.1 and the "
    "snapshot contains baz-2.0\n";
// The whole output of a loop whose first pass disables foo and whose second adds nothing.
const std::string kFooThenNothing = kUpdate + kPass + "\nLIBS + EXES\n\n" + kFooLine +
                                    "\nAdding 1 libs, 0 tests, 0 benches to build-constraints.yaml\n" +
                                    kPass + kNothingAdded + "Done!\n";

// A report read by add from standard input and the same report from the
// check that add-loop runs give the same result: one "\r" at the end of each
// line goes, a second one stays (and the start line is then no start line).
TEST(AddLoopTest, CarriageReturnsGoAsInAdd) {
  auto with_ending = [](std::string text, const std::string& ending) {
    for (std::size_t at = 0; (at = text.find('\n', at)) != std::string::npos; at += ending.size())
      text.replace(at, 1, ending);
    return text;
  };
  for (const std::string ending : {"\r\n", "\r\r\n"}) {
    const std::string report = with_ending(kFooReport, ending);
    TempDir dir;
    write_file(dir / "build-constraints.yaml", kCleared);
    const auto add = velmark({"add"}, {.cwd = dir.path(), .stdin_data = report});
    Loop loop(kCleared);
    loop.report(1, report);
    const auto r = loop.run();
    EXPECT_EQ(r.status, add.status) << r.err;
    EXPECT_EQ(loop.content(), read_file(dir / "build-constraints.yaml"));
    if (ending == "\r\n") {
      EXPECT_EQ(add.status, 0) << add.err;
      EXPECT_EQ(loop.content(), generated_file(kFooLine));
    } else {
      EXPECT_EQ(add.status, 0) << add.err;
      EXPECT_EQ(loop.content(), kCleared);
      EXPECT_NE(add.err.find("no bounds-failure report in the input"), std::string::npos) << add.err;
      EXPECT_NE(add.out.find("[INFO] " + kStart.substr(0, kStart.size() - 1) + "\r\n"), std::string::npos)
          << add.out;
    }
  }
}

TEST(AddLoopTest, ACleanFirstCheckRunsOnePass) {
  Loop loop(kCleared);
  const std::string before = today_utc();
  auto r = loop.run();
  const std::string after = today_utc();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, kUpdate + kPass + kNothingAdded + "Done!\n");
  expect_calls(loop, 1, before, after);
  // The adder rewrote the file; the empty library section keeps its filler.
  EXPECT_EQ(loop.content(), generated_file("        []\n"));
}

TEST(AddLoopTest, TwoPassesInOrderWithUpdateOnce) {
  Loop loop(kCleared);
  loop.report(1, "Checking the snapshot\n\n" + kFooReport +
                     "\nqux (not present) depended on by:\n"
                     "- [ ] bar-0.1 (>=1). note. Used by: executable\n");
  loop.report(2, "All is well\n");
  const std::string before = today_utc();
  auto r = loop.run();
  const std::string after = today_utc();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string bar_line =
      "        - bar < 0 # tried bar-0.1, but its *executable* requires the disabled package: qux\n";
  EXPECT_EQ(r.out, kUpdate + kPass +
                       "[INFO] Checking the snapshot\n"
                       "\nLIBS + EXES\n\n" +
                       kFooLine + bar_line +
                       "\nAdding 2 libs, 0 tests, 0 benches to build-constraints.yaml\n" + kPass +
                       "[INFO] All is well\n" + kNothingAdded + "Done!\n");
  expect_calls(loop, 2, before, after);
  EXPECT_EQ(loop.content(), generated_file(bar_line + kFooLine));
}

// Where standard error is no terminal: "Pass N" as each pass begins, the
// totals of all passes after "Done!", standard output as without them.
TEST(AddLoopTest, TheLogSaysEachPassAndTheTotals) {
  Loop loop(kCleared);
  loop.report(1, kFooReport +
                     "\nqux (not present) depended on by:\n"
                     "- [ ] bar-0.1 (>=1). note. Used by: test-suite\n");
  loop.report(2,
              kStart +
                  "baz-2.0 (latest) is out of bounds for:\n"
                  "- [ ] lib2-1.0 (<2). n. Used by: library\n- [ ] bench2-1.0 (<2). n. Used by: benchmark\n");
  loop.report(3, "All is well\n");
  auto r = run({"sh", "-c", "exec \"$0\" add-loop 2>&1", VELMARK_BIN},
               {.cwd = loop.dir.path(), .env = {{"PATH", path_with(loop.bin)}}});
  ASSERT_EQ(r.status, 0) << r.out;
  // In order among the other lines: the log is written after what came before it.
  const std::regex done(R"(\nDone!\nDone after 3 passes in 0:[0-9]{2}: 2 libs, 1 tests, 1 benches added\n$)");
  EXPECT_TRUE(std::regex_search(r.out, done)) << r.out;
  const auto at = [&r](const std::string& text) { return r.out.find(text); };
  EXPECT_EQ(at("Pass 1\n"), kUpdate.size()) << r.out;
  EXPECT_LT(at("Adding 1 libs, 1 tests, 0 benches"), at("Pass 2\ngrovik constraints\n"));
  EXPECT_LT(at("Pass 2\n"), at("Pass 3\n"));
  EXPECT_EQ(r.out.find("Pass 4"), std::string::npos);

  // Standard output alone is as it was; on a terminal there is no log.
  Loop again(kCleared);
  again.report(1, "All is well\n");
  auto plain = again.run();
  EXPECT_EQ(plain.out, kUpdate + kPass + "[INFO] All is well\n" + kNothingAdded + "Done!\n");
  EXPECT_EQ(plain.err, "");
  EXPECT_TRUE(std::regex_match(again.pass_log,
                               std::regex("Pass 1\nDone after 1 passes in 0:[0-9]{2}: 0 libs, 0 tests, "
                                          "0 benches added\n")))
      << again.pass_log;
  Loop shown(kCleared);
  const TerminalResult t =
      run_on_terminal({VELMARK_BIN, "add-loop"}, shown.dir.path(),
                      environment_with({{"PATH", path_with(shown.bin)}, {"TERM", "dumb"}}), 200);
  EXPECT_EQ(t.status, 0) << t.output;
  EXPECT_EQ(t.output.find("Pass 1"), std::string::npos) << t.output;
  EXPECT_EQ(t.output.find("Done after"), std::string::npos) << t.output;
}

// --target names the nightly that the tools build; one that is no nightly
// name is a usage error before anything runs.
TEST(AddLoopTest, TheTargetIsTheNightlyNamed) {
  Loop loop(kCleared);
  loop.report(1, kFooReport);
  auto r = loop.run({"add-loop", "--target", "nightly-2024-02-29"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kFooThenNothing);
  EXPECT_EQ(loop.calls(), calls_of(2, "2024-02-29"));

  // The month and the day may come without their zeros; grovik gets them.
  Loop unpadded(kCleared);
  unpadded.report(1, kFooReport);
  auto u = unpadded.run({"add-loop", "--target", "nightly-2027-1-3"});
  ASSERT_EQ(u.status, 0) << u.err;
  EXPECT_EQ(unpadded.calls(), calls_of(2, "2027-01-03"));

  struct Bad {
    std::string target;
    std::string why;
  };
  const std::string no_name = "a nightly name, nightly-YYYY-MM-DD";
  for (const Bad& bad : std::vector<Bad>{{"nightly-2024-13-01", "2024 has no month 13"},
                                         {"nightly-2027-02-30", "February 2027 has no day 30"},
                                         {"nightly-2027-2-29", "February 2027 has no day 29"},
                                         {"nightly-2027-04-31", "April 2027 has no day 31"},
                                         {"nightly-2027-00-10", "2027 has no month 0"},
                                         {"nightly-2027-01-00", "January 2027 has no day 0"},
                                         {"lts-22.1", no_name},
                                         {"nightly", no_name},
                                         {"2024-01-01", no_name},
                                         {"nightly-24-01-01", no_name},
                                         {"nightly-2024-001-01", no_name},
                                         {"nightly-2024-01-01x", no_name},
                                         {"", no_name}}) {
    Loop refused(kCleared);
    auto refusal = refused.run({"add-loop", "--target=" + bad.target});
    EXPECT_EQ(refusal.status, 2) << bad.target;
    EXPECT_EQ(refusal.err, "error: Invalid value '" + bad.target + "' for '--target <TARGET>': " + bad.why +
                               "\n\n"
                               "Usage: velmark add-loop [OPTIONS]\n\n"
                               "For more information, try 'velmark add-loop --help'.\n")
        << bad.target;
    EXPECT_EQ(refusal.out, "");
    EXPECT_FALSE(std::ifstream(refused.dir / "calls.log").good()) << bad.target;
  }
}

// The file is locked for each rewrite only: while the tools run, another
// program may take the lock (and so another velmark may write the file).
TEST(AddLoopTest, TheFileIsNotLockedWhileTheToolsRun) {
  TempDir logs;
  const std::string probe =
      "flock -n -x \"${0%/*}/../build-constraints.yaml\" true || echo \"locked during ${0##*/} $1\" >> '" +
      (logs / "locks.log") + "'\n";
  Loop loop(kCleared, probe, probe);
  loop.report(1, kFooReport);
  loop.report(2, "");
  auto r = loop.run({"add-loop", "--clear"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(loop.content(), generated_file(kFooLine));
  EXPECT_EQ(list_dir(logs.path()), std::set<std::string>{});
}

TEST(AddLoopTest, ClearComesFirstAndTheModelIsReadFromTheClearedFile) {
  // The stale entry is not valid YAML: only a file cleared before it is read
  // as a model gets through.
  const std::string stale =
      generated_file("        - \"unterminated\n", "    - old # tried old-1, but its *test-suite* x\n");
  {
    Loop loop(stale);
    auto r = loop.run();
    EXPECT_EQ(r.status, 101);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("Could not open build-constraints file at \"build-constraints.yaml\", error: ", 0),
              0u)
        << r.err;
    EXPECT_EQ(loop.content(), stale);
    EXPECT_FALSE(std::ifstream(loop.dir / "calls.log").good());
  }
  Loop loop(stale);
  loop.report(1, kFooReport);
  auto r = loop.run({"add-loop", "--clear"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("Clearing build-constraints.yaml\n" + kUpdate + kPass, 0), 0u) << r.out;
  EXPECT_EQ(loop.content(), generated_file(kFooLine));
  EXPECT_NE(loop.calls().find("bromt [--resolver] [ghc-9.2.5]"), std::string::npos);
}

TEST(AddLoopTest, ClearTakesTheGivenPath) {
  Loop loop("");
  write_file(loop.dir / "sub/bc.yaml", generated_file("        - zzz < 0 # tried zzz-1, x\n"));
  auto r = loop.run({"add-loop", "--clear", "--build-constraints", "sub/bc.yaml"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The line that counts what was added names the file that was written.
  EXPECT_EQ(r.out, "Clearing sub/bc.yaml\n" + kUpdate + kPass +
                       "\nAdding 0 libs, 0 tests, 0 benches to sub/bc.yaml\n" + "Done!\n");
  EXPECT_EQ(read_file(loop.dir / "sub/bc.yaml"), generated_file("        []\n"));
}

TEST(AddLoopTest, FailingToolsDoNotStopTheLoop) {
  // grovik always fails; the check fails on the pass that has a report and
  // succeeds on the clean one.
  Loop loop(kCleared, "exit 3\n", "trap '[ -f \"reports/$n\" ] && exit 1' EXIT\n");
  loop.report(1, kFooReport);
  auto r = loop.run();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kFooThenNothing);
  std::string warnings;
  for (const char* step : {"update", "constraints", "snapshot-incomplete", "snapshot", "constraints",
                           "snapshot-incomplete", "snapshot"}) {
    warnings += std::string("WARN: grovik ") + step + " exited with status 3\n";
  }
  EXPECT_EQ(r.err, warnings);
  EXPECT_EQ(loop.content(), generated_file(kFooLine));
}

TEST(AddLoopTest, AToolMissingFromPathStops) {
  {
    Loop loop(kCleared);
    std::remove((loop.bin + "/grovik").c_str());
    auto r = loop.run({"add-loop"}, loop.bin);
    EXPECT_EQ(r.status, 101);
    EXPECT_EQ(r.out, "grovik update\n");
    EXPECT_EQ(r.err, "Could not find grovik in PATH\n");
  }
  {
    // grovik runs on shell built-ins alone here, so a PATH of only its
    // directory is enough for it.
    Loop loop(kCleared);
    std::remove((loop.bin + "/bromt").c_str());
    auto r = loop.run({"add-loop"}, loop.bin);
    EXPECT_EQ(r.status, 101);
    EXPECT_EQ(r.out, kUpdate + kPass);
    EXPECT_EQ(r.err, "Could not find bromt in PATH\n");
    EXPECT_EQ(loop.content(), kCleared);
  }
}

TEST(AddLoopTest, OnlyTestAndBenchmarkFailuresEndTheLoop) {
  Loop loop(kCleared);
  loop.report(1, kStart +
                     "baz-2.0 (latest) is out of bounds for:\n"
                     "- [ ] foo-1.2.3 (>=1.0 && <1.1). note. Used by: test-suite\n"
                     "- [ ] foo-1.2.3 (>=1.0 && <1.1). note. Used by: benchmark\n");
  loop.report(2, kFooReport);  // never reached
  auto r = loop.run();
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string test_line =
      "    - foo # tried foo-1.2.3, but its *test-suite* requires baz >=1.0 && <1.1 and the "
      "snapshot contains baz-2.0\n";
  const std::string bench_line =
      "    - foo # tried foo-1.2.3, but its *benchmarks* requires baz >=1.0 && <1.1 and the "
      "snapshot contains baz-2.0\n";
  EXPECT_EQ(r.out, kUpdate + kPass + "\nTESTS\n\n" + test_line + "\nBENCHMARKS\n\n" + bench_line +
                       "\nAdding 0 libs, 1 tests, 1 benches to build-constraints.yaml\nDone!\n");
  EXPECT_EQ(loop.content(), generated_file("        []\n", test_line, bench_line));
}

TEST(AddLoopTest, APassThatOnlyRepeatsRecordedFailuresStops) {
  Loop loop(kCleared);
  loop.report(1, kFooReport);
  loop.report(2, kFooReport + "- [ ] bar-0.1 (<3). note. Used by: test-suite\n");
  loop.report(3, "");
  auto r = loop.run();
  EXPECT_EQ(r.status, 101);
  const std::string added =
      "\nLIBS + EXES\n\n" + kFooLine + "\nAdding 1 libs, 0 tests, 0 benches to build-constraints.yaml\n";
  const std::string bar_test =
      "    - bar # tried bar-0.1, but its *test-suite* requires baz <3 and the snapshot contains "
      "baz-2.0\n";
  EXPECT_EQ(r.out, kUpdate + kPass + added + kPass + "\nLIBS + EXES\n\n" + kFooLine + "\nTESTS\n\n" +
                       bar_test +
                       "\nAdding 0 libs, 1 tests, 0 benches to build-constraints.yaml\n"
                       "Already present: 1 libs, 0 tests, 0 benches\n");
  EXPECT_EQ(r.err,
            "Stopping: every new library and executable line of this pass was already in the "
            "library section of \"build-constraints.yaml\" (1 repeated line), so every further "
            "pass would add the same lines again; \"build-constraints.yaml\" is left as it was "
            "before this pass\n");
  // The first pass's entry stays; the repeating pass left nothing behind.
  EXPECT_EQ(loop.content(), generated_file(kFooLine));
}

TEST(AddLoopTest, APassThatAddsOneNewLineBesideRepeatsGoesOn) {
  Loop loop(kCleared);
  loop.report(1, kFooReport);
  loop.report(2, kFooReport + "- [ ] bar-0.1 (<3). note. Used by: library\n");
  loop.report(3, kFooReport);
  auto r = loop.run();
  EXPECT_EQ(r.status, 101);
  EXPECT_NE(r.err.find("(1 repeated line)"), std::string::npos) << r.err;
  const std::string bar_line =
      "        - bar < 0 # tried bar-0.1, but its *library* requires baz <3 and the snapshot "
      "contains baz-2.0\n";
  // The second pass recorded bar, so it counted; its repeat of foo was not
  // written.
  EXPECT_EQ(loop.content(), generated_file(bar_line + kFooLine));
  EXPECT_EQ(read_file(loop.dir / "count"), "3\n");
}

// Lines that the file held before the run are no repeat on the first pass:
// it goes on to the next check. When that check gives them again, they are,
// and the pass that repeats them keeps the file byte for byte (here as
// another program put it back, with its "\r\n" lines).
TEST(AddLoopTest, LinesFromBeforeTheRunRepeatOnTheSecondPassAndThatKeepsTheFileByteForByte) {
  const std::string recorded = "top: 1\r\n" + generated_file(kFooLine + kFooLine);
  Loop loop(recorded, "",
            "if [ $n = 2 ]; then cat \"${0%/*}/../recorded\" > \"${0%/*}/../build-constraints.yaml\"; fi\n");
  write_file(loop.dir / "recorded", recorded);
  loop.report(1, kFooReport + kFooReport);
  loop.report(2, kFooReport + kFooReport);
  auto r = loop.run();
  EXPECT_EQ(r.status, 101);
  EXPECT_NE(r.err.find("was already in the library section of \"build-constraints.yaml\" (2 "
                       "repeated lines)"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(read_file(loop.dir / "count"), "2\n");
  EXPECT_EQ(loop.content(), recorded);
}

// Two add-loop runs on one file: the other run adds this pass's lines while
// its check runs. They are not this run's repeats, so it goes on to the next
// check, which is clean.
TEST(AddLoopTest, LinesThatAnotherRunAddedMeanwhileAreNoRepeat) {
  Loop loop(kCleared, "",
            "if [ $n = 1 ]; then \"$OTHER_VELMARK\" add -b \"${0%/*}/../build-constraints.yaml\" "
            "< \"${0%/*}/../reports/1\" > /dev/null || echo \"the other run failed\" >&2; fi\n");
  loop.report(1, kFooReport);
  auto r = loop.run({"add-loop"}, "", {{"OTHER_VELMARK", VELMARK_BIN}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, kUpdate + kPass + "\nLIBS + EXES\n\n" + kFooLine +
                       "\nAdding 0 libs, 0 tests, 0 benches to build-constraints.yaml\n"
                       "Already present: 1 libs, 0 tests, 0 benches\n" +
                       kPass + kNothingAdded + "Done!\n");
  EXPECT_EQ(loop.content(), generated_file(kFooLine));
  EXPECT_EQ(read_file(loop.dir / "count"), "2\n");
}

TEST(AddLoopTest, AFileWithoutTheLibrarySectionCannotRecordAnythingAndStops) {
  const std::string content =
      "ghc-version: \"9.2.5\"\npackages:\n  \"Library and exe bounds failures\": []\n";
  Loop loop(content);
  loop.report(1, kFooReport);
  auto r = loop.run();
  EXPECT_EQ(r.status, 101);
  EXPECT_EQ(r.err,
            "Could not add to \"build-constraints.yaml\": 1 library and executable line could not be "
            "placed, as the file has no library section: expected the line \"    \\\"Library and exe "
            "bounds failures\\\":\" and, further down, the line \"    # End of Library and exe bounds "
            "failures\"; the file is left unchanged\n");
  EXPECT_EQ(loop.content(), content);
  EXPECT_EQ(read_file(loop.dir / "count"), "1\n");
}

// The check's report goes through the same check as add's: a character
// that YAML forbids stops the pass before its listing.
TEST(AddLoopTest, ACharacterThatYamlForbidsStopsThePass) {
  Loop loop(kCleared);
  loop.report(
      1,
      kStart +
          "baz-2.0 (latest) is out of bounds for:\n- [ ] foo-1.0 (>=1\xe2\x80\xa8). n. Used by: library\n");
  auto r = loop.run();
  EXPECT_EQ(r.status, 101);
  EXPECT_EQ(r.out, kUpdate + kPass);
  EXPECT_EQ(r.err,
            "Could not add to \"build-constraints.yaml\": the report line \"- [ ] foo-1.0 (>=1\\u2028). n. "
            "Used by: library\" holds the character \\u2028, which YAML does not allow; the file is left "
            "unchanged\n");
  EXPECT_EQ(loop.content(), kCleared);
}

// A check that failed without a report checked nothing: no "Done!".
TEST(AddLoopTest, AFailedCheckWithoutAReportStops) {
  const std::string prefix =
      "The check bromt --resolver ghc-9.2.5 exec grovik check-snapshot exited with status 2 "
      "without a bounds-failure report";
  std::string twelve, last_ten;
  for (int i = 1; i <= 12; ++i) {
    twelve += "line " + std::to_string(i) + "\n";
    if (i > 2) last_ten += "\n    line " + std::to_string(i);
  }
  struct Case {
    std::string stderr_text;
    std::string err;
  } cases[] = {
      {"", prefix + "; its standard error was empty\n"},
      {"error: could not build\n",
       prefix + "; the last line of its standard error:\n    error: could not build\n"},
      {twelve, prefix + "; the last 10 lines of its standard error:" + last_ten + "\n"},
  };
  for (const auto& k : cases) {
    Loop loop(kCleared, "", "printf '%s' '" + k.stderr_text + "' >&2\nexit 2\n");
    auto r = loop.run();
    EXPECT_EQ(r.status, 101);
    EXPECT_EQ(r.out, kUpdate + kPass);
    EXPECT_EQ(r.err, k.err);
    EXPECT_EQ(loop.content(), kCleared);
  }
}

TEST(AddLoopTest, FailedStandardOutputStopsBeforeTheNextTool) {
  Loop loop(kCleared);
  loop.report(1, kFooReport);
  auto r = run({"sh", "-c", "exec \"$0\" add-loop >/dev/full", VELMARK_BIN},
               {.cwd = loop.dir.path(), .env = {{"PATH", path_with(loop.bin)}}});
  EXPECT_EQ(r.status, 101);
  EXPECT_EQ(r.err, "Could not write to standard output: No space left on device\n");
  EXPECT_FALSE(std::ifstream(loop.dir / "calls.log").good());
  EXPECT_EQ(loop.content(), kCleared);
}

// A reader that goes away stops the loop at its next line: the message says
// whether the file had been written by then (without pipefail, nothing else
// would tell). The fake grovik ends the reader on its n-th call of a
// subcommand and waits until it is gone.
TEST(AddLoopTest, AReaderThatGoesAwayIsSaid) {
  struct Case {
    const char* subcommand;
    int call;
    std::string err;
    bool foo_written;
  } cases[] = {
      {"update", 1, "build-constraints.yaml was not changed: standard output was closed\n", false},
      {"constraints", 2, "build-constraints.yaml was not changed further: standard output was closed\n",
       true},
  };
  for (const auto& c : cases) {
    TempDir io;
    const std::string reader = io / "reader";
    const std::string calls = io / "calls";
    Loop loop(kCleared, "if [ \"$1\" = " + std::string(c.subcommand) + " ]; then n=$(( $(cat '" + calls +
                            "' 2>/dev/null || echo 0) + 1 )); echo $n > '" + calls +
                            "'; if [ $n = " + std::to_string(c.call) + " ]; then p=$(cat '" + reader +
                            "'); kill -9 $p; while kill -0 $p 2>/dev/null; do sleep 0.01; done; fi; fi\n");
    loop.report(1, kFooReport);
    auto r = run({"bash", "-c",
                  "\"$0\" add-loop 2> '" + (io / "err") + "' | { echo $BASHPID > '" + reader +
                      "'; exec cat > '" + (io / "out") + "'; }; echo \"${PIPESTATUS[0]}\"",
                  VELMARK_BIN},
                 {.cwd = loop.dir.path(), .env = {{"PATH", path_with(loop.bin)}}});
    EXPECT_EQ(r.out, "141\n") << c.subcommand;
    // The shell's own words on the killed reader are not velmark's.
    EXPECT_EQ(without_pass_log(read_file(io / "err")), c.err) << c.subcommand;
    EXPECT_EQ(loop.content(), c.foo_written ? generated_file(kFooLine) : kCleared) << c.subcommand;
  }
}

// With both streams on one pipe, each step's warning stands after that step's
// lines and the message that ends the run after everything, as on a terminal.
TEST(AddLoopTest, MergedStreamsKeepTheTerminalOrder) {
  Loop loop(kCleared, "exit 3\n");
  std::remove((loop.bin + "/bromt").c_str());
  auto r = run({"/bin/sh", "-c", "exec \"$0\" add-loop 2>&1", VELMARK_BIN},
               {.cwd = loop.dir.path(), .env = {{"PATH", loop.bin}}});
  EXPECT_EQ(r.status, 101);
  EXPECT_EQ(r.out,
            "grovik update\n[grovik update] update ran\n"
            "WARN: grovik update exited with status 3\n"
            "Pass 1\n"
            "grovik constraints\n[grovik constraints] constraints ran\n"
            "WARN: grovik constraints exited with status 3\n"
            "grovik snapshot-incomplete\n[grovik snapshot] snapshot-incomplete ran\n"
            "WARN: grovik snapshot-incomplete exited with status 3\n"
            "grovik snapshot\n[grovik snapshot] snapshot ran\n"
            "WARN: grovik snapshot exited with status 3\n"
            "Could not find bromt in PATH\n");
}

TEST(AddLoopTest, ToolsWritingFiftyMegabytesToBothStreamsDoNotBlock) {
  // Both streams at once, from two writers: a runner that drained one stream
  // before the other would leave the child stuck on a full pipe.
  const std::string flood =
      "head -c 50000000 /dev/zero | tr '\\0' x &\n"
      "head -c 50000000 /dev/zero | tr '\\0' '\\n' >&2\n"
      "wait\n";
  Loop loop(kCleared, flood, flood);
  loop.report(1, kFooReport);
  auto r = loop.run();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kFooThenNothing);
  EXPECT_EQ(loop.content(), generated_file(kFooLine));
}

TEST(AddLoopTest, AGigabyteOnStandardOutputIsNotKept) {
  // Standard output is never used: it must pass through, not pile up.
  Loop loop(kCleared, "", "if [ $n = 1 ]; then head -c 1073741824 /dev/zero; fi\n");
  loop.report(1, kFooReport);
  auto r = loop.run();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kFooThenNothing);
  EXPECT_EQ(loop.content(), generated_file(kFooLine));
  // The largest of velmark and the tools it ran.
  EXPECT_LT(r.peak_rss_kib, 64 * 1024);
}

TEST(AddLoopTest, RunningOutOfMemorySaysWhatWasKept) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer needs more address space than the limit leaves";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "AddressSanitizer needs more address space than the limit leaves";
#endif
#endif
  // Only the report is kept (what comes before it is echoed as it arrives).
  Loop loop(
      kCleared, "",
      "printf '%s\\n' '" + kStart.substr(0, kStart.size() - 1) + "' >&2\nhead -c 600000000 /dev/zero >&2\n");
  // 300 MB of address space: far less than the report the check writes.
  auto r = run({"sh", "-c", "ulimit -v 300000 && exec \"$0\" add-loop", VELMARK_BIN},
               {.cwd = loop.dir.path(), .env = {{"PATH", path_with(loop.bin)}}});
  EXPECT_EQ(r.status, 101);
  EXPECT_EQ(r.out, kUpdate + kPass);
  r.err = without_pass_log(r.err);
  const std::string start =
      "Ran out of memory keeping the standard error of bromt --resolver ghc-9.2.5 exec grovik "
      "check-snapshot (";
  EXPECT_EQ(r.err.substr(0, start.size()), start) << r.err;
  EXPECT_TRUE(r.err.ends_with(" MiB kept)\n")) << r.err;
  EXPECT_EQ(loop.content(), kCleared);
}

TEST(AddLoopTest, InvalidUtf8FromTheCheckStops) {
  Loop loop(kCleared, "", "printf 'bad \\377\\n' >&2\n");
  auto r = loop.run();
  EXPECT_EQ(r.status, 101);
  EXPECT_EQ(r.out, kUpdate + kPass);
  EXPECT_EQ(r.err,
            "Could not read the standard error of bromt --resolver ghc-9.2.5 exec grovik "
            "check-snapshot: stream did not contain valid UTF-8\n");
  EXPECT_EQ(loop.content(), kCleared);
}

// A tool that sends `signal` to velmark (its parent) and then waits to be
// stopped; the signal velmark passes on to it ends it, and it says so.
std::string interrupting(const std::string& signal) {
  return "sleep 1000 >/dev/null 2>&1 & p=$!\n"
         "trap 'kill $p; echo \"${0##*/} $1 was stopped\" >&2; exit 5' INT TERM HUP QUIT\n"
         "kill -" +
         signal + " $PPID\nwait $p\n";
}

TEST(AddLoopInterruptTest, ASignalStopsTheToolAndGivesTheFileBack) {
  const std::string recorded = "# kept byte for byte\r\n" + generated_file(kFooLine, "    - t # x\n");
  struct Case {
    std::string signal;
    int number;
    bool clear;
    std::string grovik_extra, bromt_extra;
    std::string out;  // what is printed before the message
  } cases[] = {
      // Right after the file was cleared.
      {"INT", SIGINT, true, "if [ \"$1\" = constraints ]; then\n" + interrupting("INT") + "fi\n", "",
       "Clearing build-constraints.yaml\n" + kUpdate +
           "grovik constraints\n[grovik constraints] constraints ran\n[grovik constraints] \n"
           "[grovik constraints] grovik constraints was stopped\n"},
      // After a pass wrote the file again.
      {"TERM", SIGTERM, true, "", "if [ $n = 2 ]; then\n" + interrupting("TERM") + "fi\n",
       "Clearing build-constraints.yaml\n" + kUpdate + kPass + "\nLIBS + EXES\n\n" + kFooLine +
           "\nAdding 1 libs, 0 tests, 0 benches to build-constraints.yaml\n" + kPass},
      // Before anything was written.
      {"HUP", SIGHUP, false, "if [ \"$1\" = update ]; then\n" + interrupting("HUP") + "fi\n", "",
       "grovik update\n[grovik update] update ran\n[grovik update] \n"
       "[grovik update] grovik update was stopped\n"},
      // Ctrl-\\ after the file was cleared.
      {"QUIT", SIGQUIT, true, "if [ \"$1\" = constraints ]; then\n" + interrupting("QUIT") + "fi\n", "",
       "Clearing build-constraints.yaml\n" + kUpdate +
           "grovik constraints\n[grovik constraints] constraints ran\n[grovik constraints] \n"
           "[grovik constraints] grovik constraints was stopped\n"},
  };
  for (const auto& c : cases) {
    Loop loop(recorded, c.grovik_extra, c.bromt_extra);
    loop.report(1, kFooReport);
    auto r = loop.run(c.clear ? std::vector<std::string>{"add-loop", "--clear"}
                              : std::vector<std::string>{"add-loop"});
    EXPECT_EQ(r.status, 128 + c.number) << c.signal;
    EXPECT_EQ(r.out, c.out) << c.signal;
    // The stopped tool is not warned about.
    EXPECT_EQ(r.err, "Interrupted: build-constraints.yaml is as it was before add-loop\n") << c.signal;
    EXPECT_EQ(loop.content(), recorded) << c.signal;
  }
}

TEST(AddLoopInterruptTest, AFileChangedByAnotherProgramIsLeftAsItIs) {
  Loop loop(generated_file(kFooLine),
            "if [ \"$1\" = snapshot ]; then\n"
            "  printf 'theirs\\n' > \"${0%/*}/../build-constraints.yaml\"\n" +
                interrupting("TERM") + "fi\n");
  auto r = loop.run({"add-loop", "--clear"});
  EXPECT_EQ(r.status, 128 + SIGTERM);
  EXPECT_EQ(r.err,
            "Interrupted: build-constraints.yaml was changed by another program while add-loop ran; it "
            "is left as that program left it\n");
  EXPECT_EQ(loop.content(), "theirs\n");
}

TEST(AddLoopInterruptTest, ASecondCtrlCWhileTheFileIsGivenBackDoesNotStopThat) {
  // The tool holds the file's lock, sends Ctrl-C, and sends it again once
  // velmark waits for the lock to give the file back; then it lets go.
  const std::string recorded = generated_file(kFooLine);
  Loop loop(recorded,
            "if [ \"$1\" = constraints ]; then\n"
            "  v=$PPID\n"
            "  ( flock -x 9\n"
            "    kill -INT $v\n"
            "    while [ \"$(cat /proc/$v/wchan 2>/dev/null)\" != hrtimer_nanosleep ]; do\n"
            "      kill -0 $v 2>/dev/null || exit 0\n"
            "      sleep 0.001\n"
            "    done\n"
            "    kill -INT $v\n"
            "    : > \"${0%/*}/../second-sent\"\n"
            "  ) 9<\"${0%/*}/../build-constraints.yaml\" >/dev/null 2>&1 &\n"
            "  exec sleep 1000\n"
            "fi\n");
  // However slow the machine, the wait ends before its notice would come.
  auto r = loop.run({"add-loop", "--clear"}, "", {{"VELMARK_TEST_LOCK_NOTICE_MS", "600000"}});
  EXPECT_EQ(r.status, 128 + SIGINT);
  EXPECT_EQ(r.err, "Interrupted: build-constraints.yaml is as it was before add-loop\n");
  EXPECT_EQ(loop.content(), recorded);
  EXPECT_TRUE(std::ifstream(loop.dir / "second-sent").good()) << "the second Ctrl-C came while it waited";
}

// A second Ctrl-\\ while add-loop waits to give the file back ends it at
// once: the keyboard keeps a way out of a wait that does not end. The file is
// left as the run had made it (cleared), and no message follows.
TEST(AddLoopInterruptTest, ASecondQuitWhileTheFileIsGivenBackEndsTheRunAtOnce) {
  const std::string recorded = generated_file(kFooLine);
  Loop loop(recorded,
            "if [ \"$1\" = constraints ]; then\n"
            "  v=$PPID\n"
            "  ( flock -x 9\n"
            "    kill -QUIT $v\n"
            "    while [ \"$(cat /proc/$v/wchan 2>/dev/null)\" != hrtimer_nanosleep ]; do\n"
            "      kill -0 $v 2>/dev/null || exit 0\n"
            "      sleep 0.001\n"
            "    done\n"
            // Noted before the kill: the run may end before a later line runs.
            "    : > \"${0%/*}/../second-sent\"\n"
            "    kill -QUIT $v\n"
            "    while kill -0 $v 2>/dev/null; do sleep 0.001; done\n"
            "  ) 9<\"${0%/*}/../build-constraints.yaml\" >/dev/null 2>&1 &\n"
            "  exec sleep 1000\n"
            "fi\n");
  // No core file: the default action of SIGQUIT writes one.
  auto r = run({"sh", "-c", "ulimit -c 0; exec \"$0\" add-loop --clear", VELMARK_BIN},
               {.cwd = loop.dir.path(),
                .env = {{"PATH", path_with(loop.bin)}, {"VELMARK_TEST_LOCK_NOTICE_MS", "600000"}}});
  EXPECT_EQ(r.status, 128 + SIGQUIT) << r.err;
  EXPECT_EQ(without_pass_log(r.err), "");
  EXPECT_EQ(loop.content(), kCleared);
  EXPECT_TRUE(std::ifstream(loop.dir / "second-sent").good()) << "the first Ctrl-\\ was caught";
}

// Signals that keep coming from the moment the file is first written: in
// place (it has a second link), with the status line drawn. The file is never
// left cut or mixed, and add-loop gives it back.
TEST(AddLoopInterruptTest, SignalsDuringAnInPlaceRewriteOnATerminalLeaveTheFileWhole) {
  // "\r\n" lines, which the rewrite writes as "\n": every byte moves, so a
  // write cut short leaves neither the old content nor the new.
  std::string big = "# a large file takes a while to write\r\n";
  const std::string filler = "# " + std::string(1000, 'x') + "\r\n";
  while (big.size() < (64U << 20)) big += filler;
  const std::string before = big + kCleared;
  // The check starts a watcher that sends SIGTERM again and again once the
  // file's time has changed, until velmark is gone.
  Loop loop(before, "",
            "f=\"${0%/*}/../build-constraints.yaml\"; m=$(stat -c %y \"$f\")\n"
            "( while [ \"$(stat -c %y \"$f\")\" = \"$m\" ]; do kill -0 $PPID 2>/dev/null || exit 0; done\n"
            "  while kill -TERM $PPID 2>/dev/null; do sleep 0.001; done ) >/dev/null 2>&1 &\n");
  loop.report(1, kFooReport);
  ASSERT_EQ(::link((loop.dir / "build-constraints.yaml").c_str(), (loop.dir / "second-link").c_str()), 0);
  const TerminalResult t =
      run_on_terminal({VELMARK_BIN, "add-loop"}, loop.dir.path(),
                      environment_with({{"PATH", path_with(loop.bin)}, {"TERM", "xterm"}}), 200);
  EXPECT_EQ(t.status, 128 + SIGTERM) << t.output;
  EXPECT_NE(t.output.find("\r[pass 1] bromt --resolver ghc-9.2.5 exec grovik check-snapshot  "),
            std::string::npos);
  // On a terminal the message's first word is red.
  EXPECT_TRUE(
      t.output.ends_with("\x1b[31mInterrupted:\x1b[0m build-constraints.yaml is as it was before add-loop\n"))
      << t.output.substr(t.output.size() > 300 ? t.output.size() - 300 : 0);
  const std::string after = loop.content();
  EXPECT_EQ(after.size(), before.size());
  EXPECT_TRUE(after == before) << "the file was not given back whole";
}

TEST(AddLoopTest, AGigabyteOnAToolsStandardErrorIsPrintedNotKept) {
  // grovik: short lines, then one line of carriage-return progress; the
  // check: lines before its report, which become the "[INFO] " lines.
  Loop loop(kCleared,
            "if [ \"$1\" = update ]; then\n"
            "  yes 'progress 42%' | head -c 300000000 >&2\n"
            "  yes 'progress 43%' | tr '\\n' '\\r' | head -c 300000000 >&2\n"
            "fi\n",
            "if [ $n = 1 ]; then yes 'checking' | head -c 399999996 >&2; fi\n");
  loop.report(1, kFooReport);
  auto r = run({"bash", "-c", "set -o pipefail; \"$0\" add-loop | wc -c", VELMARK_BIN},
               {.cwd = loop.dir.path(), .env = {{"PATH", path_with(loop.bin)}}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_GT(std::stoll(r.out), 1000000000LL) << "every byte is printed, with the prefixes";
  // The largest of velmark, the tools it ran and the counter. AddressSanitizer
  // keeps up to 256 MiB of freed blocks in quarantine, so only the plain build
  // can show the bound.
  bool quarantine = false;
#if defined(__SANITIZE_ADDRESS__)
  quarantine = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  quarantine = true;
#endif
#endif
  if (!quarantine) {
    EXPECT_LT(r.peak_rss_kib, 64 * 1024);
  }
  EXPECT_EQ(loop.content(), generated_file(kFooLine));
}

// What the tools print is data too: on a terminal, or with --color=always,
// its controls are shown escaped; in a pipe it passes as it is.
TEST(AddLoopTest, TheToolsLinesAreEscapedWithColorAlways) {
  Loop loop(kCleared, "printf 'title \\033]0;x\\007 set\\n' >&2\n");
  const auto piped = loop.run();
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_NE(piped.out.find("[grovik update] title \x1b]0;x\x07 set\n"), std::string::npos) << piped.out;
  const auto always = loop.run({"--color=always", "add-loop"});
  EXPECT_EQ(always.status, 0) << always.err;
  EXPECT_NE(always.out.find("[grovik update] title \\x1b]0;x\\x07 set\n"), std::string::npos) << always.out;
  EXPECT_EQ(always.out.find('\x1b'), std::string::npos) << always.out;
}

}  // namespace
}  // namespace velmark::test
