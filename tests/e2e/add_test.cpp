// End-to-end tests of `add` and `clear` on the built binary.
#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "harness.hpp"

namespace velmark::test {
namespace {

// Gives a test its own temporary directory holding one build-constraints.yaml, and runs the
// binary's add command inside it. The file goes through the disk both ways, so a test compares
// what the command left there and not a copy held in memory.
struct Checkout {
  TempDir dir;
  explicit Checkout(const std::string& content) { write_file(dir / "build-constraints.yaml", content); }
  // Reads the file anew on every call, so a value taken before a run and one taken after it can
  // differ. Tests that compare the two must keep the earlier text in a string of their own.
  std::string content() const { return read_file(dir / "build-constraints.yaml"); }
  // Passes no file argument, so the command falls back to build-constraints.yaml in its working
  // directory, which is why cwd has to be the directory of this checkout. The report reaches the
  // command through standard input.
  RunResult add(const std::string& report) {
    return velmark({"add"}, {.cwd = dir.path(), .stdin_data = report});
  }
};

// Runs the example input from the source tree through add and pins the full output. Changing
// either example file therefore means changing the expected text here as well.
TEST(AddTest, BundledExampleOutputAndFile) {
  Checkout c(read_file(std::string(VELMARK_SOURCE_DIR) + "/examples/tarvel/build-constraints.yaml"));
  auto r = c.add(read_file(std::string(VELMARK_SOURCE_DIR) + "/examples/bounds-report.txt"));
  // A failed run ends the test at this point and shows the error text; the comparisons below would
  // only add noise.
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "[INFO] grovik: Checking the snapshot for nightly-2026-12-31\n"
            "[INFO] grovik: 3 packages have bounds problems\n"
            "\nLIBS + EXES\n\n"
            "        - aeson-pretty < 0 # tried aeson-pretty-0.8.9, but its *library* requires aeson "
            ">=1.5 && <2.2 and the snapshot contains aeson-2.2.1.0\n"
            "        - http-client < 0 # tried http-client-0.7.15, but its *executable* requires the "
            "disabled package: tls-session-manager\n"
            "\nTESTS\n\n"
            "    - http-client # tried http-client-0.7.15, but its *test-suite* requires aeson <2.1 "
            "and the snapshot contains aeson-2.2.1.0\n"
            "\nBENCHMARKS\n\n"
            "    - conduit-extra # tried conduit-extra-1.3.6, but its *benchmarks* requires lens "
            ">=4.0 && <5.1 and the snapshot contains lens-5.2.3\n"
            "\nAdding 2 libs, 1 tests, 1 benches to build-constraints.yaml\n");
  const std::string content = c.content();
  // Looks for the finished library section as one block, which fixes the order of its lines and
  // its closing marker without spelling out the rest of the file. The warp-tls entry does not
  // appear in the listing above: it comes from the example file, and the two new entries are
  // sorted in ahead of it.
  EXPECT_NE(
      content.find("    \"Library and exe bounds failures\":\n"
                   "        - aeson-pretty < 0 # tried aeson-pretty-0.8.9, but its *library* requires "
                   "aeson >=1.5 && <2.2 and the snapshot contains aeson-2.2.1.0\n"
                   "        - http-client < 0 # tried http-client-0.7.15, but its *executable* requires "
                   "the disabled package: tls-session-manager\n"
                   "        - warp-tls < 0 # tried warp-tls-3.3.5, but its *library* requires the "
                   "disabled package: tls-session-manager\n"
                   "    # End of Library and exe bounds failures\n"),
      std::string::npos)
      << content;
}

// Covers several effects of one rewrite: the "[]" filler goes once the section has a real entry,
// aaa is put before the zzz that was there first, and CRLF becomes LF even on the "top: 1" line
// outside the generated sections.
TEST(AddTest, MergesSortedDropsFillerAndNormalisesLineEnds) {
  Checkout c("top: 1\r\n" + generated_file("        []\r\n        - zzz < 0 # tried zzz-1, x\r\n"));
  // The header supplies the second half of each reason and the package line the first: "dep-2.0"
  // gives "the snapshot contains dep-2.0", and "aaa-1.0 (<2)" gives "tried aaa-1.0" and "requires
  // dep <2". The note between the range and "Used by" is dropped.
  auto r = c.add(kStart +
                 "dep-2.0 (latest) is out of bounds for:\n"
                 "- [ ] aaa-1.0 (<2). note. Used by: library\n"
                 "- [ ] aaa-1.0 (<2). note. Used by: library\n");
  ASSERT_EQ(r.status, 0) << r.err;
  // One package line in its written form. It is expected twice in the listing but once in the
  // file, and the counts split the two as 1 added and 1 already present, so a repeat within the
  // same report counts as present too.
  const std::string aaa =
      "        - aaa < 0 # tried aaa-1.0, but its *library* requires dep <2 and the snapshot "
      "contains dep-2.0\n";
  // The listing shows the report; the repeat is not written again.
  EXPECT_EQ(r.out, "\nLIBS + EXES\n\n" + aaa + aaa +
                       "\nAdding 1 libs, 0 tests, 0 benches to build-constraints.yaml\n"
                       "Already present: 1 libs, 0 tests, 0 benches\n");
  EXPECT_EQ(c.content(), "top: 1\n" + generated_file(aaa + "        - zzz < 0 # tried zzz-1, x\n"));
}

// The listing keeps the order of the report, b before a, while the file is sorted, a before b.
// Test entries are also written differently from library ones: four spaces of indent and no "< 0"
// after the name.
TEST(AddTest, TestsOnlyReport) {
  Checkout c(generated_file("        []\n"));
  // A header of the form "q (not present) depended on by:" leads to the wording "requires the
  // disabled package: q", and the range of the package line is then left out of the reason.
  auto r = c.add(kStart +
                 "q (not present) depended on by:\n"
                 "- [ ] b-1 (>=1). n. Used by: test-suite\n"
                 "- [ ] a-2 (>=1). n. Used by: test-suite\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "\nTESTS\n\n"
            "    - b # tried b-1, but its *test-suite* requires the disabled package: q\n"
            "    - a # tried a-2, but its *test-suite* requires the disabled package: q\n"
            "\nAdding 0 libs, 2 tests, 0 benches to build-constraints.yaml\n");
  // The library section got nothing and keeps its filler, so the file still
  // reads as a list of sections.
  EXPECT_EQ(c.content(),
            generated_file("        []\n",
                           "    - a # tried a-2, but its *test-suite* requires the disabled package: q\n"
                           "    - b # tried b-1, but its *test-suite* requires the disabled package: q\n"));
}

// Without the start line nothing is parsed: even a well-formed package line is echoed as [INFO]
// and adds no entry. The run still succeeds, with warnings on standard error.
TEST(AddTest, ReportWithoutStartLineOnlyEchoes) {
  Checkout c(generated_file("        - b\n        - a\n"));
  auto r = c.add("\n  \nsome info\n- [ ] foo-1.0 (>=1). n. Used by: library\n\xff\xfe bad utf8\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "[INFO] some info\n"
            "[INFO] - [ ] foo-1.0 (>=1). n. Used by: library\n"
            "\nAdding 0 libs, 0 tests, 0 benches to build-constraints.yaml\n");
  // The line that is not UTF-8 is skipped, with a word; the input was likely
  // not the report that was meant.
  EXPECT_EQ(r.err,
            "WARN: line 5 of the report is not valid UTF-8; skipped\n"
            "WARN: no bounds-failure report in the input (no line \"grovik: Snapshot dependency graph "
            "contains errors:\")\n");
  // The file is rewritten even when nothing is added, so its entries come out sorted: b, a becomes
  // a, b.
  EXPECT_EQ(c.content(), generated_file("        - a\n        - b\n"));

  // A report without failures is no reason to warn.
  auto empty = c.add("grovik: Snapshot dependency graph contains errors:\n");
  ASSERT_EQ(empty.status, 0) << empty.err;
  EXPECT_EQ(empty.err, "");
}

// The closing count line repeats the path as it was given to -b, directory included, and names the
// default file when no option is used. Both files exist here, so a wrong name could not be put
// down to a file that was not found.
TEST(AddTest, TheCountsNameTheFileThatWasWritten) {
  Checkout c(generated_file("        []\n"));
  write_file(c.dir / "other/bc.yaml", generated_file("        []\n"));
  const std::string report = "grovik: Snapshot dependency graph contains errors:\n";
  auto given = velmark({"add", "-b", "other/bc.yaml"}, {.cwd = c.dir.path(), .stdin_data = report});
  ASSERT_EQ(given.status, 0) << given.err;
  EXPECT_EQ(given.out, "\nAdding 0 libs, 0 tests, 0 benches to other/bc.yaml\n");
  auto plain = c.add(report);
  EXPECT_EQ(plain.out, "\nAdding 0 libs, 0 tests, 0 benches to build-constraints.yaml\n");
}

TEST(AddTest, ATerminalOnStandardInputIsToldHowToEndTheReport) {
  Checkout c(generated_file("        []\n"));
  // Uses a terminal in place of Checkout::add, as the hint depends on what standard input is
  // connected to and a pipe would never bring it out.
  const auto t = run_on_terminal({VELMARK_BIN, "add"}, c.dir.path(), environment_with({}), 200,
                                 "grovik: Snapshot dependency graph contains errors:\n");
  // Checked first and fatally: the status and output of a run that had to be cut off say nothing
  // about the hint.
  ASSERT_FALSE(t.timed_out);
  EXPECT_EQ(t.status, 0) << t.output;
  EXPECT_EQ(t.output,
            "Reading a bounds-failure report from standard input (end it with Ctrl-D)\n"
            "\nAdding 0 libs, 0 tests, 0 benches to build-constraints.yaml\n");
  // From a file or a pipe, nothing is said.
  auto piped = c.add("grovik: Snapshot dependency graph contains errors:\n");
  EXPECT_EQ(piped.err, "");
}

// Four ways a report can be malformed after its start line: a line of no known form, a package
// line without the full stop after its range, two components named where one is expected, and a
// package line with no header before it. The first case also shows that a tab is printed as \t in
// the message.
TEST(AddTest, BadReportsStopBeforeWriting) {
  struct Case {
    std::string report;
    std::string message;
  } cases[] = {
      {kStart + "h (x) depended on by:\nwhat\tis this\n", "Unhandled: \"what\\tis this\"\n"},
      {kStart + "h (x) depended on by:\n- [ ] foo-1.0 (>=1)Used by: library\n",
       "Unhandled: \"- [ ] foo-1.0 (>=1)Used by: library\"\n"},
      {kStart + "h (x) depended on by:\n- [ ] foo-1.0 (>=1). Used by: library, test-suite\n",
       "Bad component: library, test-suite\n"},
      {kStart + "- [ ] foo-1.0 (>=1). Used by: library\n",
       "Package line before any header: \"- [ ] foo-1.0 (>=1). Used by: library\"\n"},
  };
  for (const auto& tc : cases) {
    // A new checkout for each case, so that a file changed by one report cannot affect the result
    // of the next.
    Checkout c(generated_file("        []\n"));
    auto r = c.add(tc.report);
    EXPECT_EQ(r.status, 101) << tc.report;
    EXPECT_EQ(r.err, tc.message);
    EXPECT_EQ(c.content(), generated_file("        []\n"));
  }
}

// The file is opened only after the listing has been printed. Standard output therefore holds the
// entries but no "Adding" line, and the error names the path as given.
TEST(AddTest, MissingFileFailsAfterTheListing) {
  TempDir dir;
  auto r = velmark({"add", "-b", "nope.yaml"},
                   {.cwd = dir.path(),
                    .stdin_data = kStart + "h (x) depended on by:\n"
                                           "- [ ] foo-1.0 (>=1). n. Used by: library\n"});
  EXPECT_EQ(r.status, 101);
  EXPECT_EQ(r.out,
            "\nLIBS + EXES\n\n"
            "        - foo < 0 # tried foo-1.0, but its *library* requires the disabled package: h\n");
  EXPECT_EQ(r.err, "Could not open \"nope.yaml\", error: No such file or directory\n");
}

// Reads a file below the examples directory of the source tree. The path is built from
// VELMARK_SOURCE_DIR, so it does not depend on the directory the tests are started from.
std::string example(const std::string& name) {
  return read_file(std::string(VELMARK_SOURCE_DIR) + "/examples/" + name);
}

// A caller that retries after the failure must not get every line twice.
TEST(AddTest, FailedStandardOutputLeavesTheFileUntouched) {
  // The two lengths can fail at different moments: a short output may sit in a buffer until it is
  // flushed, while a long one runs into the error during the listing. In both cases the failure
  // has to be noticed before the file is written.
  for (const std::string& report : {example("bounds-report.txt"), long_report(3000)}) {
    const std::string before = example("tarvel/build-constraints.yaml");
    Checkout c(before);
    // The word after the script becomes $0, so the path of the binary needs no quoting inside the
    // script. With exec the binary takes the place of the shell, and the status seen here is its
    // own. Writes to /dev/full fail with "No space left on device".
    auto r = run({"sh", "-c", "exec \"$0\" add >/dev/full", VELMARK_BIN},
                 {.cwd = c.dir.path(), .stdin_data = report});
    EXPECT_EQ(r.status, 101) << report.size();
    EXPECT_EQ(r.err, "Could not write to standard output: No space left on device\n");
    EXPECT_EQ(c.content(), before) << report.size();
  }
}

// Adding is idempotent: entries that the first run wrote are recognised by the second, which
// leaves the file the same byte for byte.
TEST(AddTest, ASecondRunOfTheSameReportChangesNothing) {
  Checkout c(example("tarvel/build-constraints.yaml"));
  const std::string report = example("bounds-report.txt");
  auto first = c.add(report);
  ASSERT_EQ(first.status, 0) << first.err;
  // Taken before the second run, because content() reads the disk again and would otherwise
  // compare the file with itself.
  const std::string after_first = c.content();
  auto second = c.add(report);
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.err, "");
  EXPECT_EQ(c.content(), after_first);
  // The same listing; the counts say that nothing was written.
  const std::string listing = first.out.substr(0, first.out.rfind("\nAdding "));
  // The first run's output is cut at the last "\nAdding ", which leaves the info lines and the
  // listing. The 2, 1 and 1 that were added the first time now turn up as already present.
  EXPECT_EQ(second.out, listing +
                            "\nAdding 0 libs, 0 tests, 0 benches to build-constraints.yaml\n"
                            "Already present: 2 libs, 1 tests, 1 benches\n");
}

// Sections are recognised only in the order library, test, benchmark. If the report has lines for
// a section that is absent or out of order, the whole run stops, and the message counts those
// lines by section and hints at an opening line that nearly matched.
TEST(AddTest, LinesForAMissingSectionStopBeforeWriting) {
  // Library and executable lines share one section, so these two lines are reported together as "2
  // library and executable lines".
  const std::string lib_report = kStart +
                                 "dep-2.0 (latest) is out of bounds for:\n"
                                 "- [ ] a-1.0 (<2). n. Used by: library\n"
                                 "- [ ] b-1.0 (<2). n. Used by: executable\n";
  const std::string test_report = kStart +
                                  "dep-2.0 (latest) is out of bounds for:\n"
                                  "- [ ] t-1.0 (<2). n. Used by: test-suite\n";
  const std::string head = "ghc-version: \"9.2.5\"\npackages:\n" + kAliceSection;
  const std::string library =
      "    \"Library and exe bounds failures\":\n        []\n    # End of Library and exe bounds failures\n";
  const std::string tests = "skipped-tests:\n    # Test bounds issues\n    # End of Test bounds issues\n";
  const std::string prefix = "Could not add to \"build-constraints.yaml\": ";
  const std::string no_library =
      "could not be placed, as the file has no library section: expected the line \"    \\\"Library "
      "and exe bounds failures\\\":\" and, further down, the line \"    # End of Library and exe "
      "bounds failures\"";
  const std::string no_tests =
      "could not be placed, as the file has no test section: expected the line \"    # Test bounds "
      "issues\" and, further down, the line \"    # End of Test bounds issues\", after the library "
      "section";
  const std::string suffix = "; the file is left unchanged\n";
  // One file and report pair with the full error text expected. In order the cases are: no library
  // section, which also keeps the test section after it from counting; no test section; an opening
  // line with a trailing blank; tests before the library; benchmarks before the tests.
  struct Case {
    std::string file;
    std::string report;
    std::string err;
  } cases[] = {
      {head + tests, lib_report + "- [ ] t-1.0 (<2). n. Used by: test-suite\n",
       prefix + "2 library and executable lines " + no_library + "; 1 test line " + no_tests +
           " (line 6 is the opening line, but a section before it is missing)" + suffix},
      {head + library, test_report, prefix + "1 test line " + no_tests + suffix},
      {head +
           "    \"Library and exe bounds failures\": \n        []\n"
           "    # End of Library and exe bounds failures\n" +
           tests,
       lib_report,
       prefix + "2 library and executable lines " + no_library +
           " (line 5 is the opening line followed by blanks)" + suffix},
      // The test section before the library section: it comes too early.
      {head + tests + "\n" + library, test_report,
       prefix + "1 test line " + no_tests +
           " (line 6 is the opening line, but the test section comes too early: it must follow the "
           "library section, which ends at line 11)" +
           suffix},
      {head + library +
           "skipped-benchmarks:\n    # Benchmark bounds issues\n    # End of Benchmark bounds issues\n" +
           tests,
       kStart + "dep-2.0 (latest) is out of bounds for:\n- [ ] m-1.0 (<2). n. Used by: benchmark\n",
       prefix +
           "1 benchmark line could not be placed, as the file has no benchmark section: expected the line "
           "\"    # Benchmark bounds issues\" and, further down, the line \"    # End of Benchmark bounds "
           "issues\", after the test section (line 9 is the opening line, but the benchmark section comes "
           "too early: it must follow the test section, which ends at line 13)" +
           suffix},
  };
  for (const auto& k : cases) {
    Checkout c(k.file);
    auto r = c.add(k.report);
    EXPECT_EQ(r.status, 101) << k.file;
    EXPECT_EQ(r.err, k.err);
    // The count line would claim a write that did not take place, so it must not have been printed
    // by the time the command stops.
    EXPECT_EQ(r.out.find("Adding"), std::string::npos) << r.out;
    EXPECT_EQ(c.content(), k.file);
  }
  // Nothing for the missing section: the rest is written as ever.
  Checkout c(head + library);
  auto r = c.add(lib_report);
  EXPECT_EQ(r.status, 0) << r.err;
  // A file with only a library section is enough for a report with only library lines. Sections
  // are demanded according to what the report has to place, not as a fixed set.
  EXPECT_NE(c.content().find("        - a < 0 # tried a-1.0"), std::string::npos) << c.content();
}

// A package name that YAML would not read as plain text would make the
// file unreadable for every later command: add refuses the report.
TEST(AddTest, ANameThatYamlWouldNotReadBackIsRefused) {
  const std::string before = generated_file("        []\n");
  // An opening bracket starts a flow sequence in YAML, so "[evil" is not plain text. The valid
  // entry before it shows that a single bad name refuses the whole report and that nothing is
  // written in part.
  const std::string report = kStart +
                             "dep-2.0 (latest) is out of bounds for:\n"
                             "- [ ] fine-1.0 (>=1). n. Used by: library\n"
                             "- [ ] [evil-1.0 (>=1). n. Used by: library\n";
  // A dry run must refuse the same report with the same message; otherwise it would promise a
  // result that the real run does not give.
  for (const char* flag : {"", "--dry-run"}) {
    Checkout c(before);
    std::vector<std::string> args = {"add"};
    // The empty flag stands for no option and is left out; passed along, it would reach the
    // command as an extra, empty argument.
    if (*flag != '\0') args.emplace_back(flag);
    auto r = velmark(args, {.cwd = c.dir.path(), .stdin_data = report});
    EXPECT_EQ(r.status, 101) << flag;
    EXPECT_EQ(r.err,
              "Could not add to \"build-constraints.yaml\": the line \"        - [evil < 0 # tried "
              "[evil-1.0, but its *library* requires dep >=1 and the snapshot contains dep-2.0\" would not "
              "read back, as YAML does not read the package name \"[evil\" as plain text; the file is left "
              "unchanged\n")
        << flag;
    // Empty because the names are checked before the listing, unlike a file that cannot be opened,
    // which is noticed after it.
    EXPECT_EQ(r.out, "") << flag;
    EXPECT_EQ(c.content(), before) << flag;
  }
}

// A character that no YAML document may hold, anywhere in the report from
// its start line on, would end up in an entry's comment (or cut it short,
// or change the release a header names): the report is refused before the
// listing, the character shown escaped.
TEST(AddTest, ACharacterThatYamlForbidsStopsTheReport) {
  const std::string before = generated_file("        []\n");
  const std::string header = "dep-2.0 (latest) is out of bounds for:\n";
  // The literals below need care when edited. A \x escape takes in all hex digits that follow, so
  // the text after \x85 starts a new literal to keep its "b" out of the escape. The case with a
  // NUL passes its length, 43 bytes with the newline, as the string would otherwise end at the
  // NUL.
  struct Case {
    std::string report;  // after the start line
    std::string line;    // as the message shows it
    std::string character;
  } cases[] = {
      {header + "- [ ] foo-1.0 (>=1\x1b[2J). n. Used by: library\n",
       R"(- [ ] foo-1.0 (>=1\x1b[2J). n. Used by: library)", R"(\x1b)"},
      {"aeson-2.2\x1b[2J.1.0 (latest) is out of bounds for:\n- [ ] foo-1.0 (>=1). n. Used by: library\n",
       R"(aeson-2.2\x1b[2J.1.0 (latest) is out of bounds for:)", R"(\x1b)"},
      {header + "- [ ] foo-1.0 (>=1 \xc2\x85"
                "b: 1). n. Used by: test-suite\n",
       R"(- [ ] foo-1.0 (>=1 \x85b: 1). n. Used by: test-suite)", R"(\x85)"},
      {header + "- [ ] foo-1.0 (>=1 \xe2\x80\xa8x). n. Used by: library\n",
       R"(- [ ] foo-1.0 (>=1 \u2028x). n. Used by: library)", R"(\u2028)"},
      {header + "- [ ] foo-1.0 (>=1). a \xe2\x80\xa9 note. Used by: library\n",
       R"(- [ ] foo-1.0 (>=1). a \u2029 note. Used by: library)", R"(\u2029)"},
      {header + "- [ ] foo-1.0 (>=1\xef\xbf\xbe). n. Used by: benchmark\n",
       R"(- [ ] foo-1.0 (>=1\ufffe). n. Used by: benchmark)", R"(\ufffe)"},
      {header + "- [ ] foo-1.0 (>=1\xef\xbf\xbf). n. Used by: library\n",
       R"(- [ ] foo-1.0 (>=1\uffff). n. Used by: library)", R"(\uffff)"},
      {header + "- [ ] foo-1.0 (>=1\x7f \"q\" \\). n. Used by: library\n",
       R"(- [ ] foo-1.0 (>=1\x7f \"q\" \\). n. Used by: library)", R"(\x7f)"},
      {header + "- [ ] foo-1.0 (>=1\rx). n. Used by: library\n",
       R"(- [ ] foo-1.0 (>=1\x0dx). n. Used by: library)", R"(\x0d)"},
      {header + std::string("- [ ] foo-1.0 (>=1\0x). n. Used by: library\n", 43),
       R"(- [ ] foo-1.0 (>=1\x00x). n. Used by: library)", R"(\x00)"},
      // A line that is no part of a report is refused for its character all the same.
      {header + "\x1b]0;title\x07\n", R"(\x1b]0;title\x07)", R"(\x1b)"},
  };
  for (const auto& k : cases) {
    for (const char* flag : {"", "--dry-run"}) {
      Checkout c(before);
      std::vector<std::string> args = {"add"};
      if (*flag != '\0') args.emplace_back(flag);
      // The info line ahead of the start line shows how far a refused run gets: it is echoed, and
      // no listing follows.
      auto r = velmark(args, {.cwd = c.dir.path(), .stdin_data = "info\n" + kStart + k.report});
      EXPECT_EQ(r.status, 101) << k.line;
      EXPECT_EQ(r.err, "Could not add to \"build-constraints.yaml\": the report line \"" + k.line +
                           "\" holds the character " + k.character +
                           ", which YAML does not allow; the file is left unchanged\n");
      // The lines before the report proper are echoed as they are met.
      EXPECT_EQ(r.out, "[INFO] info\n") << k.line;
      EXPECT_EQ(c.content(), before) << k.line;
    }
  }
}

// Before the start line the tool's own output is only echoed, whatever it
// holds (on a terminal the output layer shows controls escaped); blank lines
// are skipped without a trace wherever they stand, so a tab or a form feed
// in one stops nothing.
TEST(AddTest, EchoedAndBlankLinesMayHoldAnyCharacter) {
  Checkout c(generated_file("        []\n"));
  // Three places with unusual characters: escape sequences and U+2028 before the start line, a
  // form feed and a tab in a blank line after it, and a tab inside a range. YAML allows a tab, so
  // the last one is carried into the entry unchanged.
  auto r = c.add("build \x1b[1mdone\x1b[0m \xe2\x80\xa8\n" + kStart + " \f\t\n" +
                 "dep-2.0 (latest) is out of bounds for:\n- [ ] foo-1.0 (>=1\t2). n. Used by: library\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(
      r.out,
      "[INFO] build \x1b[1mdone\x1b[0m \xe2\x80\xa8\n"
      "\nLIBS + EXES\n\n"
      "        - foo < 0 # tried foo-1.0, but its *library* requires dep >=1\t2 and the snapshot contains "
      "dep-2.0\n"
      "\nAdding 1 libs, 0 tests, 0 benches to build-constraints.yaml\n");
}

// Names that a YAML reader would take for null, a boolean, a number or a
// date are written in double quotes where they stand alone; in the library
// section "null < 0" is a string already.
TEST(AddTest, NamesThatYamlReadsAsSomethingElseAreQuoted) {
  Checkout c(generated_file("        []\n"));
  // A name ends at the last hyphen, before the version, so "2001-12-14-1.0" is the package
  // 2001-12-14 in version 1.0. The name nullable only begins like a null and stays plain.
  auto r = c.add(kStart +
                 "dep-2.0 (latest) is out of bounds for:\n"
                 "- [ ] null-1.0 (>=1). n. Used by: library\n"
                 "- [ ] null-1.0 (>=1). n. Used by: test-suite\n"
                 "- [ ] yes-1.0 (>=1). n. Used by: test-suite\n"
                 "- [ ] 0x1F-1.0 (>=1). n. Used by: test-suite\n"
                 "- [ ] 2001-12-14-1.0 (>=1). n. Used by: benchmark\n"
                 "- [ ] 1e3-1.0 (>=1). n. Used by: benchmark\n"
                 "- [ ] nullable-1.0 (>=1). n. Used by: benchmark\n");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string reason = ", but its *test-suite* requires dep >=1 and the snapshot contains dep-2.0\n";
  const std::string bench = ", but its *benchmarks* requires dep >=1 and the snapshot contains dep-2.0\n";
  // Sorted, not in report order: the report names null, yes, 0x1F, and the file gets 0x1F, null,
  // yes. Quotes go around the name alone; the "tried" comment keeps it bare, as a comment is not
  // read as a value.
  const std::string tests = "    - \"0x1F\" # tried 0x1F-1.0" + reason + "    - \"null\" # tried null-1.0" +
                            reason + "    - \"yes\" # tried yes-1.0" + reason;
  const std::string benches = "    - \"1e3\" # tried 1e3-1.0" + bench +
                              "    - \"2001-12-14\" # tried 2001-12-14-1.0" + bench +
                              "    - nullable # tried nullable-1.0" + bench;
  EXPECT_EQ(c.content(),
            generated_file("        - null < 0 # tried null-1.0, but its *library* requires dep >=1 "
                           "and the snapshot contains dep-2.0\n",
                           tests, benches));
  EXPECT_NE(r.out.find("    - \"yes\" # tried yes-1.0" + reason), std::string::npos) << r.out;
}

// Files written before names were quoted hold the plain form: it is the same
// entry, and no second line is written for it.
TEST(AddTest, APlainLineOfAQuotedNameIsAlreadyPresent) {
  const std::string reason = ", but its *test-suite* requires dep >=1 and the snapshot contains dep-2.0\n";
  // The quoted "on" stands before the plain null, and the order must survive the rewrite. That
  // fits sorting by the written line, where a double quote comes before letters; by bare name,
  // null would come first.
  const std::string before = generated_file(
      "        []\n", "    - \"on\" # tried on-1.0" + reason + "    - null # tried null-1.0" + reason);
  Checkout c(before);
  auto r = c.add(kStart +
                 "dep-2.0 (latest) is out of bounds for:\n"
                 "- [ ] null-1.0 (>=1). n. Used by: test-suite\n"
                 "- [ ] on-1.0 (>=1). n. Used by: test-suite\n");
  ASSERT_EQ(r.status, 0) << r.err;
  // The listing shows the form that add would write today, with null in quotes, although the
  // matching line in the file is plain.
  EXPECT_EQ(r.out, "\nTESTS\n\n    - \"null\" # tried null-1.0" + reason + "    - \"on\" # tried on-1.0" +
                       reason +
                       "\nAdding 0 libs, 0 tests, 0 benches to build-constraints.yaml\n"
                       "Already present: 0 libs, 2 tests, 0 benches\n");
  // The older plain line is left as it is and not rewritten in quotes.
  EXPECT_EQ(c.content(), before);
}

// Without pipefail a cut output reads as success: a writer that stopped
// before it wrote says so. The listing is longer than a pipe holds, so that
// add is still writing it when head has gone.
TEST(AddTest, OutputCutBeforeTheWriteIsSaid) {
  const std::string before = generated_file("        []\n");
  const std::string message = "build-constraints.yaml was not changed: standard output was closed\n";
  struct Case {
    std::string command;
    std::string err;
  } cases[] = {
      {"add", message},
      // Only reads: ends quietly, as the reports do.
      {"add --dry-run", ""},
  };
  for (const auto& k : cases) {
    Checkout c(before);
    // Run by bash, as pipefail is not available in every sh. With it the pipeline reports the
    // failure of add instead of the success of head.
    auto r = run({"bash", "-o", "pipefail", "-c", "\"$0\" " + k.command + " | head -1", VELMARK_BIN},
                 {.cwd = c.dir.path(), .stdin_data = "one info line\n" + long_report(3000)});
    // 128 plus 13, the number of SIGPIPE: the status a shell gives for a process ended by writing
    // to a closed pipe.
    EXPECT_EQ(r.status, 141) << k.command;
    EXPECT_EQ(r.out, "[INFO] one info line\n") << k.command;
    // Only the real run has something to say here. A dry run would have left the file alone in any
    // case, so a cut output misleads nobody about it.
    EXPECT_EQ(r.err, k.err) << k.command;
    EXPECT_EQ(c.content(), before) << k.command;
  }
}

// "Already present" is said whenever any section held a line of the report,
// also when only test and benchmark lines repeat; the new library line is
// written beside them.
TEST(AddTest, AlreadyPresentCountsRepeatedTestAndBenchmarkLines) {
  const std::string test_line =
      "    - t # tried t-1.0, but its *test-suite* requires dep <2 and the snapshot contains dep-2.0\n";
  const std::string bench_line =
      "    - b # tried b-1.0, but its *benchmarks* requires dep <2 and the snapshot contains dep-2.0\n";
  const std::string lib_line =
      "        - l < 0 # tried l-1.0, but its *library* requires dep <2 and the snapshot contains dep-2.0\n";
  const std::string report = kStart +
                             "dep-2.0 (latest) is out of bounds for:\n"
                             "- [ ] t-1.0 (<2). n. Used by: test-suite\n"
                             "- [ ] b-1.0 (<2). n. Used by: benchmark\n";
  // lib_before and lib_after are the library section around the run. In the first case the filler
  // stays, as nothing is added; in the second the new entry replaces it. The test and benchmark
  // sections must come out the same in both.
  struct Case {
    std::string report;
    std::string lib_before, lib_after;
    std::string counts;
  } cases[] = {
      {report, "        []\n", "        []\n",
       "\nAdding 0 libs, 0 tests, 0 benches to build-constraints.yaml\n"
       "Already present: 0 libs, 1 tests, 1 benches\n"},
      {report + "- [ ] l-1.0 (<2). n. Used by: library\n", "        []\n", lib_line,
       "\nAdding 1 libs, 0 tests, 0 benches to build-constraints.yaml\n"
       "Already present: 0 libs, 1 tests, 1 benches\n"},
  };
  for (const auto& k : cases) {
    Checkout c(generated_file(k.lib_before, test_line, bench_line));
    auto r = c.add(k.report);
    ASSERT_EQ(r.status, 0) << r.err;
    // Only the end of the output is compared, as the listing before the counts does not matter to
    // this test.
    EXPECT_TRUE(r.out.ends_with(k.counts)) << r.out;
    EXPECT_EQ(c.content(), generated_file(k.lib_after, test_line, bench_line));
  }
}

TEST(ClearTest, ClearsAllSectionsAndPrintsNothing) {
  Checkout c(generated_file("        - a < 0 # tried a-1, y\n", "    - t # tried t-1, y\n",
                            "    - b # tried b-1, y\n"));
  auto r = velmark({"clear"}, {.cwd = c.dir.path()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  // The library section gets its "[]" filler back, while the test and benchmark sections end up
  // with no entries at all. That is the same text add starts from in the tests above, so a cleared
  // file can be filled again.
  EXPECT_EQ(c.content(), generated_file("        []\n"));
}

TEST(ClearTest, UnclosedSectionStopsAndKeepsTheFile) {
  const std::string broken = "packages:\n    \"Library and exe bounds failures\":\n        - a\n";
  Checkout c(broken);
  auto r = velmark({"clear"}, {.cwd = c.dir.path()});
  EXPECT_EQ(r.status, 101);
  EXPECT_EQ(r.err,
            "Could not edit \"build-constraints.yaml\": the generated section opened at line 2 is "
            "not closed; expected the line \"    # End of Library and exe bounds failures\"\n");
  EXPECT_EQ(c.content(), broken);
}

}  // namespace
}  // namespace velmark::test
