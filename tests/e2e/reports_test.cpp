// End-to-end tests of the reports over build-constraints.yaml: maintainers,
// multiple, disabled and grandfather.
#include <algorithm>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "harness.hpp"
#include "package_db.hpp"

namespace velmark::test {
namespace {

// The path is absolute, built from the source directory, so it still resolves when a command is
// run from a temporary directory.
const std::string kFixture =
    std::string(VELMARK_SOURCE_DIR) + "/tests/fixtures/reports/build-constraints.yaml";

// What disabled and grandfather report on the fixture.
const std::string kFixtureDisabled =
    "old-json is disabled with 1 dependents\n"
    "tls-extra is disabled with 1 dependents\n"
    "aeson-extra is disabled with 2 dependents\n"
    "missing-dep is disabled with 2 dependents\n"
    "qux is disabled with 4 dependents\n";
// Each line is a complete YAML list item at the indentation of a maintainer's package list, so the
// output can be pasted in as it is. The order is by name, whereas the disabled report goes by
// rising count and then by name.
const std::string kFixtureGrandfather =
    "        - missing-dep\n"
    "        - tls-extra\n";

// A checkout holding one build-constraints.yaml, the commands' default path.
struct Checkout {
  TempDir dir;
  explicit Checkout(const std::string& content) { write_file(dir / "build-constraints.yaml", content); }
  // The whole string is passed as one argument, so this suits a bare subcommand only; a test that
  // needs options calls velmark itself with dir as the working directory. No path is given, so the
  // command has to find the file by its default name.
  RunResult run(const std::string& command) const { return velmark({command}, {.cwd = dir.path()}); }
  std::string content() const { return read_file(dir / "build-constraints.yaml"); }
};

// Builds one entry of the library section, in which the dependent is held back by the disabled
// package. For example, ("foo", "zed") gives "- foo < 0 # tried foo-1.0, but its *library*
// requires the disabled package: zed". The trailing underscore is needed because `requires` is a
// C++20 keyword.
std::string library_line(const std::string& dependent, const std::string& requires_) {
  return fmt::format("        - {} < 0 # tried {}-1.0, but its *library* requires the disabled package: {}\n",
                     dependent, dependent, requires_);
}

// A file whose library section holds the given lines.
std::string file_with_library(const std::string& lines, const std::string& sections = "") {
  // With no entries, an explicit empty YAML list takes their place. The version ends up in the
  // file's first line, `ghc-version: "9.6.4"`, which one test below cuts off by its length.
  return generated_file(lines.empty() ? "        []\n" : lines, "", "", sections, "9.6.4");
}

TEST(ReportsTest, RealisticFixture) {
  Checkout c(read_file(kFixture));
  const std::string before = c.content();
  struct Case {
    std::string command;
    std::string out;
  };
  // The maintainers rows show that an @ with nothing after it is not a handle. The multiple rows
  // show that a package listed twice under the same maintainer is reported too, and that a section
  // naming two people counts as one maintainer. The maintainers case must stay first, because its
  // output is used again below as cases[0].
  const Case cases[] = {
      {"maintainers",
       "Bob Builder: Missing github handle\n"
       "Erin erin@: Missing github handle\n"
       "Frank @: Missing github handle\n"},
      {"multiple",
       "grace-parse: Grace @grace-h, Grace @grace-h\n"
       "shared-lib: Alice Example <alice@example.org> @alice, Bob Builder\n"
       "tiny-http: Bob Builder, Carol and Dave @carol @dave\n"},
      {"disabled", kFixtureDisabled},
      {"grandfather", kFixtureGrandfather},
  };
  for (const auto& k : cases) {
    auto r = c.run(k.command);
    EXPECT_EQ(r.status, 0) << k.command << ": " << r.err;
    EXPECT_EQ(r.err, "") << k.command;
    EXPECT_EQ(r.out, k.out) << k.command;
  }
  // Compared once after all four commands: none of the reports may change the file that it reads.
  EXPECT_EQ(c.content(), before);

  // The path option reaches every report.
  TempDir elsewhere;
  // The working directory holds no constraints file of its own, so the expected output shows that
  // the option's path was used.
  auto r = velmark({"maintainers", "--build-constraints", kFixture}, {.cwd = elsewhere.path()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, cases[0].out);
}

// Alice has a handle, each package is listed once and the library section is empty, so no report
// has a finding. The grandfathered section has no handle either, yet maintainers must not name it.
// Having nothing to report is a success with status 0, not an error.
TEST(ReportsTest, NothingToReportPrintsNothing) {
  Checkout c(file_with_library(
      "", "    \"Alice @alice\":\n        - foo\n    \"Grandfathered dependencies\":\n        - bar\n"));
  for (std::string command : {"maintainers", "multiple", "disabled", "grandfather"}) {
    auto r = c.run(command);
    EXPECT_EQ(r.status, 0) << command << ": " << r.err;
    EXPECT_EQ(r.out, "") << command;
    EXPECT_EQ(r.err, "") << command;
  }
}

TEST(ReportsTest, ModelReportsStopOnAnUnreadableFile) {
  TempDir dir;
  for (std::string command : {"maintainers", "multiple", "grandfather"}) {
    // Named: without -b, a missing file is looked for in the parents first.
    auto r = velmark({command, "-b", "build-constraints.yaml"}, {.cwd = dir.path()});
    EXPECT_EQ(r.status, 101) << command;
    EXPECT_EQ(r.out, "") << command;
    if (command == "grandfather") {
      // The line pass comes first and names the file in its own words.
      EXPECT_EQ(r.err, "Could not open \"build-constraints.yaml\", error: No such file or directory\n");
    } else {
      EXPECT_EQ(r.err,
                "Could not open build-constraints file at \"build-constraints.yaml\", error: No such file or "
                "directory\n")
          << command;
    }
  }
}

TEST(ReportsTest, ModelReportsStopOnBadYamlBeforePrinting) {
  struct Case {
    std::string content;
    std::string error;
  };
  const Case cases[] = {
      {"ghc-version: 9.6\npackages:\n  Alice:\n    - foo\n  Bob: [bar\n",
       "did not find expected ',' or ']' at line 6 column 1, while parsing a flow sequence at line 5 column "
       "8"},
      {"packages:\n  \"Bob\":\n    - foo\n", "missing field `ghc-version` at line 1 column 1"},
      {"ghc-version: 9.6\npackages:\n  \"Bob\":\n    foo: 1\n",
       "invalid type: map, expected a sequence at line 4 column 5"},
      {"ghc-version: 9.6\npackages:\n  \"Bob\":\n    - \" foo\"\n",
       R"(^(?P<package>[\da-zA-z][\da-zA-Z-]*) *(?:(?P<bound>.+?))? *$ did not match  foo at line 4 column 7)"},
  };
  for (const auto& k : cases) {
    Checkout c(k.content);
    for (std::string command : {"maintainers", "multiple", "grandfather"}) {
      auto r = c.run(command);
      EXPECT_EQ(r.status, 101) << command;
      EXPECT_EQ(r.out, "") << command;
      EXPECT_EQ(r.err, "Could not open build-constraints file at \"build-constraints.yaml\", error: " +
                           k.error + "\n")
          << command << "\n"
          << k.content;
    }
  }

  // grandfather reads the model after the line pass; a broken model still
  // stops it before anything is printed.
  Checkout broken(file_with_library(library_line("foo", "unlisted"))
                      .substr(std::string("ghc-version: \"9.6.4\"\n").size()));
  // The library entry is intact and its cause is listed nowhere, so the line pass has something to
  // report; the empty output shows that it is held until the model has been read.
  auto r = broken.run("grandfather");
  EXPECT_EQ(r.status, 101);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Could not open build-constraints file at \"build-constraints.yaml\", error: missing field "
            "`ghc-version` at line 1 column 1\n");
}

TEST(ReportsTest, MaintainerSectionChecks) {
  Checkout c(file_with_library("",
                               "    \"Some Name @abc\":\n        - a\n"
                               "    \"Some Name\":\n        - a\n"
                               "    \"Some Name abc@\":\n        []\n"
                               "    \"Removed Packages\":\n        - b\n"
                               "    \"Removed packages\":\n        - b\n"
                               "    \"Grandfathered dependencies\":\n        - a\n"));
  auto r = c.run("maintainers");
  EXPECT_EQ(r.status, 0) << r.err;
  // "Removed Packages" is treated as an ordinary maintainer, while "Removed packages" and the
  // grandfathered section are exempt, so the match depends on case. A section with an empty list
  // is still checked.
  EXPECT_EQ(r.out,
            "Removed Packages: Missing github handle\n"
            "Some Name: Missing github handle\n"
            "Some Name abc@: Missing github handle\n");
  r = c.run("multiple");
  EXPECT_EQ(r.status, 0) << r.err;
  // The exempt sections don't count as maintainers here either: b has just one left and is not
  // reported, and a shows two names, not three. The names are sorted, not in file order.
  EXPECT_EQ(r.out, "a: Some Name, Some Name @abc\n");
}

// Packages in a cycle have no finite number of dependents, so a and b get a warning in place of a
// count, even though c also depends on a. The separate group around y is still counted, and the
// status stays 0.
TEST(ReportsTest, DisabledCycleWarnsAndReportsTheRest) {
  Checkout c(file_with_library(library_line("a", "b") + library_line("b", "a") + library_line("c", "a") +
                               library_line("x", "y") + library_line("z", "y")));
  auto r = c.run("disabled");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "WARN: dependency cycle among: a, b\n");
  EXPECT_EQ(r.out, "y is disabled with 2 dependents\n");
}

// Each link is written twice and each copy counts as a path of its own, so a package's count is
// twice its predecessor's plus two: p001 has 2, p002 has 6, and pN has 2^(N+1) - 2. For p063 that
// is 2^64 - 2, which still fits in 64 bits; p064 is the first that doesn't, and so is the one
// named in the error.
TEST(ReportsTest, DisabledOverflowStops) {
  std::string lines;
  for (int i = 0; i < 66; ++i) {
    lines += library_line(fmt::format("p{:03}", i), fmt::format("p{:03}", i + 1));
    lines += library_line(fmt::format("p{:03}", i), fmt::format("p{:03}", i + 1));
  }
  Checkout c(file_with_library(lines));
  auto r = c.run("disabled");
  EXPECT_EQ(r.status, 101);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Could not count the packages that p064 holds back: more than 18446744073709551615 dependency "
            "paths\n");
}

// A single chain in which package number i has i dependents, direct and indirect. Its depth is the
// point: a count that recursed once per link would go almost 20000 calls deep. Only the end of the
// output is compared, where the largest counts stand.
TEST(ReportsTest, DisabledLongChain) {
  std::string lines;
  const int n = 20000;
  for (int i = 0; i + 1 < n; ++i)
    lines += library_line(fmt::format("p{:05}", i), fmt::format("p{:05}", i + 1));
  Checkout c(file_with_library(lines));
  auto r = c.run("disabled");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.out.ends_with(
      "p19998 is disabled with 19998 dependents\np19999 is disabled with 19999 dependents\n"));
}

// Three entries blame zed, but it is printed once. Causes already listed under a maintainer or as
// grandfathered are left out. The result is sorted, so abc comes first although its entry is the
// last.
TEST(ReportsTest, GrandfatherListsUnlistedCausesOnce) {
  Checkout c(file_with_library(library_line("foo", "zed") + library_line("bar", "zed") +
                                   library_line("baz", "zed") + library_line("qux", "listed-by-alice") +
                                   library_line("quux", "grandfathered") + library_line("held-back", "abc"),
                               "    \"Alice @alice\":\n        - listed-by-alice\n"
                               "    \"Grandfathered dependencies\":\n        - grandfathered\n"));
  auto r = c.run("grandfather");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // held-back and the other dependents are listed nowhere but cause nothing.
  EXPECT_EQ(r.out, "        - abc\n        - zed\n");
}

TEST(ReportsTest, GrandfatherQuotesNamesThatYamlReadsAsSomethingElse) {
  // Pasted into a section, `- true` would be a boolean and `- 017` a number.
  Checkout c(file_with_library(library_line("a", "true") + library_line("b", "017") +
                               library_line("c", "null") + library_line("d", "on-off")));
  // on-off stays bare because YAML reads it as a plain string; quotes are added only where the
  // name would change its type. In the JSON form below every name is a string anyway.
  auto r = c.run("grandfather");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "        - \"017\"\n        - \"null\"\n        - on-off\n        - \"true\"\n");
  auto json = velmark({"grandfather", "--json"}, {.cwd = c.dir.path()});
  EXPECT_EQ(json.out, R"([{"package":"017"},{"package":"null"},{"package":"on-off"},{"package":"true"}])"
                      "\n");
}

TEST(ReportsTest, AStrayOpeningMarkerWarnsInReportsAndStopsClear) {
  // The fixture without its test and benchmark sections, and with a stray
  // test opening line after the library section: that section never closes.
  std::string content = read_file(kFixture);
  auto from = content.find("# Test suites that are not built.");
  auto to = content.find("expected-test-failures:");
  ASSERT_NE(from, std::string::npos);
  ASSERT_NE(to, std::string::npos);
  content.replace(from, to - from, "");
  const std::string library_end = "    # End of Library and exe bounds failures\n";
  auto stray_at = content.find(library_end) + library_end.size();
  content.insert(stray_at, "    # Test bounds issues\n");
  const auto stray_line =
      std::count(content.begin(), content.begin() + static_cast<std::ptrdiff_t>(stray_at), '\n') + 1;
  Checkout c(content);
  TempDir home;
  // The database is made under the temporary home, which the commands below get as HOME, so the
  // result doesn't depend on the home of whoever runs the tests.
  PackageDb db(package_db_path(home.path()));

  const std::string warning = fmt::format(
      "WARN: build-constraints.yaml: the Test bounds issues section opened at line {} is not closed "
      "(expected \"    # End of Test bounds issues\"); its lines are ignored\n",
      stray_line);
  struct Case {
    std::string command;
    std::string out;
  };
  // The first two outputs are the same as for the whole fixture: the library section closes before
  // the stray line, so its entries are still read in full.
  const Case cases[] = {
      {"disabled", kFixtureDisabled},
      {"grandfather", kFixtureGrandfather},
      {"outdated",
       "WARN: ancient-xml is disabled without a noted version\n"
       "WARN: broken-gl is disabled without a noted version\n"
       "WARN: gone-pkg is disabled without a noted version\n"
       "WARN: qux is disabled without a noted version\n"},
  };
  for (const auto& k : cases) {
    auto r = velmark({k.command}, {.cwd = c.dir.path(), .env = {{"HOME", home.path()}}});
    EXPECT_EQ(r.status, 0) << k.command << ": " << r.err;
    EXPECT_EQ(r.err, warning) << k.command;
    EXPECT_EQ(r.out, k.out) << k.command;
  }

  // Writing would put the section's lines nowhere: the writers stop.
  auto r = c.run("clear");
  EXPECT_EQ(r.status, 101);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, fmt::format("Could not edit \"build-constraints.yaml\": the generated section opened at "
                               "line {} is not closed; expected the line \"    # End of Test bounds "
                               "issues\"\n",
                               stray_line));
  // The command stops before it writes, so the file keeps its content byte for byte.
  EXPECT_EQ(c.content(), content);
}

// The message has the wording that grandfather's line pass gives, not that of maintainers and
// multiple, which is why disabled is tested apart from them.
TEST(ReportsTest, DisabledStopsOnAnUnreadableFile) {
  TempDir dir;
  auto r = velmark({"disabled", "-b", "build-constraints.yaml"}, {.cwd = dir.path()});
  EXPECT_EQ(r.status, 101);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Could not open \"build-constraints.yaml\", error: No such file or directory\n");
}

}  // namespace
}  // namespace velmark::test
