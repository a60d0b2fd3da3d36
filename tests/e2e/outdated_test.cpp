// End-to-end tests of `outdated` against package databases made by the tests.
#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "harness.hpp"
#include "package_db.hpp"

namespace velmark::test {
namespace {

// Runs the `outdated` command in a temporary directory and checks its exit status, stdout and
// stderr, mostly against exact text. A Checkout writes the constraints file and supplies a second
// directory as HOME; where a report is wanted, the test fills a PackageDb before it starts the
// command. The main report follows from the constraints text below together with the versions that
// fill adds, so a change to either can change the expected lines. Other tests bring a smaller
// constraints file to isolate one rule, such as which database wins or how an unreadable entry is
// worded.
const std::string kBuildConstraints =
    "ghc-version: \"9.6.3\"\n"
    "\n"
    "packages:\n"
    "    \"Alice Example @alice\":\n"
    "        - aeson < 0 # 2.0.3.0\n"
    "        - text-short # 0.1.5\n"
    "        - lens\n"
    "        - foo-bar < 0 # compilation failure\n"
    "        - base # 4.17.0.0\n"
    "        - Base # 1.0\n"
    "\n"
    "    \"Bob @bob\":\n"
    "        - containers < 0 # 0.6.0\n"
    "        - vector # 0.13.0.0\n"
    "        - unknown-pkg # 1.0\n"
    "        - ignored-pkg # 1.0\n"
    "        - ignored-old # 1.0\n"
    "        - http-client # 0.7.0\n"
    "        - broken < 0 # build failure with ghc 9.6\n"
    "\n"
    "    \"Grandfathered dependencies\":\n"
    "        - old-time\n"
    "\n"
    "    \"Library and exe bounds failures\":\n"
    "        - a1 < 0 # tried a1-1.0, but its *library* does not support: dep-1.0\n"
    "        - a2 < 0 # tried a2-1.0, but its *library* does not support: dep-1.0\n"
    "        - a3 < 0 # tried a3-2.0, but its *library* does not support: dep-1.0\n"
    "        - a4 < 0 # tried a4-0.1, but its *library* does not support: dep-1.0\n"
    "        - a5 < 0 # tried a5-3, but its *executable* does not support: dep-1.0\n"
    "        - b1 < 0 # tried b1-1.0, but its *library* does not support: three-dep-1.0\n"
    "        - b2 < 0 # tried b2-1.0, but its *library* does not support: three-dep-1.0\n"
    "        - b3 < 0 # tried b3-1.0, but its *library* does not support: three-dep-1.0\n"
    "        - foo < 0 # tried foo-1.0, but its *library* does not support: small-dep-0.1\n"
    "        - bar < 0 # tried bar-2.1, but its *library* does not support: small-dep-0.1\n"
    "        - c1 < 0 # tried c1-1.0, but its *library* does not support: same-dep-1.0\n"
    "        - c2 < 0 # tried c2-1.0, but its *library* does not support: base-4.18.0.0\n"
    "        - c3 < 0 # tried c3-1.0, but its *library* does not support: ghc-bignum-1.3\n"
    "        - http-client < 0 # tried http-client-0.7.15, but its *library* requires the "
    "disabled package: tls-session-manager\n"
    "        - d1 < 0 # tried d1-1.2.3, but its *library* requires baz >=1.0 && <1.1 and the "
    "snapshot contains baz-2.0\n"
    "    # End of Library and exe bounds failures\n"
    "\n"
    "skipped-tests:\n"
    "    # Test bounds issues\n"
    "    - a1 # tried a1-1.0, but its *test-suite* requires hspec >=2.0 && <2.10 and the snapshot "
    "contains hspec-2.11.0\n"
    "    # End of Test bounds issues\n"
    "\n"
    "skipped-benchmarks:\n"
    "    # Benchmark bounds issues\n"
    "    # End of Benchmark bounds issues\n";

// These go to stdout, in file order and ahead of the report. foo-bar and broken have a `< 0` bound
// whose comment holds no version; lens has no comment but no bound either, so it brings no
// warning.
const std::string kWarnings =
    "WARN: foo-bar is disabled without a noted version\n"
    "WARN: broken is disabled without a noted version\n";

void fill(PackageDb& db) {
  db.add("aeson", "2.0.3.0").add("aeson", "2.2.1.0").add("aeson", "2.10.0.0", 0);
  db.exec(
      "UPDATE hackage_cabal SET name = 0 WHERE version = (SELECT id FROM version WHERE "
      "version = '2.10.0.0')");  // a row of no package
  // The noted 0.1.5 is added twice with different third arguments, and the report still has a
  // single text-short line, from 0.1.5 to 0.1.6.
  db.add("text-short", "0.1.5", 0).add("text-short", "0.1.5", 1).add("text-short", "0.1.6");
  // http-client is noted by hand as 0.7.0 and in a generated entry as 0.7.15. The report has one
  // line for it, `auto: 0.7.15`, so the generated note takes the place of the manual one.
  db.add("http-client", "0.7.15").add("http-client", "0.7.17");
  db.add("Base", "2.0").add("base", "4.19.0.0").add("containers", "0.7");
  db.add("ghc-bignum", "1.4").add("vector", "0.13.0.0");
  db.add("ignored-pkg", "1.1").add("ignored-old", "1.2");
  // dep, three-dep and small-dep are newer than the versions the generated entries name. same-dep
  // is 1.0 in both places and so must stay out of the report.
  db.add("dep", "2.0").add("three-dep", "1.1").add("small-dep", "0.2").add("same-dep", "1.0");
  db.add("bar", "2.1").add("d1", "1.2.3").add("lens", "5.2.3");
}

// The command runs in dir and gets home as its HOME, so the default database path leads into a
// temporary directory and not to the account's own database.
struct Checkout {
  TempDir dir;
  TempDir home;
  explicit Checkout(const std::string& content = kBuildConstraints) {
    write_file(dir / "build-constraints.yaml", content);
  }
  // The subcommand goes in front, so callers pass only its options. No database is made here: a
  // test that wants one creates it under home first.
  RunResult outdated(std::vector<std::string> args = {}) const {
    args.insert(args.begin(), "outdated");
    return velmark(args, {.cwd = dir.path(), .env = {{"HOME", home.path()}}});
  }
};

// Covers the report as a whole, once with an ignore file and once without. ignored-pkg-1.1 names
// the latest version and hides its line; ignored-old-1.1 does not, because the latest is 1.2. The
// small-dep-0.2 entry leaves the small-dep line in place, as that line comes from dependents and
// not from a noted version.
TEST(OutdatedTest, ReportOfFixture) {
  Checkout c;
  PackageDb db(package_db_path(c.home.path()));
  fill(db);
  // Blank lines and comments, on lines of their own or after an entry, name nothing.
  write_file(c.dir / "ignore.txt",
             "# known, not to be reported\nignored-pkg-1.1 # upstream is slow\n\n  \n  ignored-old-1.1\t\n"
             "small-dep-0.2#\n");

  // Noted packages come first, in byte order (Base before aeson), then the dependencies by name.
  // Dependents are sorted, so bar-2.1 precedes foo-1.0 although the file has foo first. At most
  // three are written out: dep has five, a1 to a5, and ends in `and 2 more`, while three-dep has
  // exactly three and no such ending.
  const std::string expected =
      kWarnings +
      "Base mismatch, manual: 1.0, hackage: 2.0\n"
      "aeson mismatch, manual: 2.0.3.0, hackage: 2.2.1.0\n"
      "http-client mismatch, auto: 0.7.15, hackage: 0.7.17\n"
      "ignored-old mismatch, manual: 1.0, hackage: 1.2\n"
      "text-short mismatch, manual: 0.1.5, hackage: 0.1.6\n"
      "dep mismatch, snapshot: 1.0, hackage: 2.0, dependents: a1-1.0, a2-1.0, a3-2.0 and 2 more\n"
      "small-dep mismatch, snapshot: 0.1, hackage: 0.2, dependents: bar-2.1, foo-1.0\n"
      "three-dep mismatch, snapshot: 1.0, hackage: 1.1, dependents: b1-1.0, b2-1.0, b3-1.0\n";
  auto r = c.outdated({"--ignore-file", "ignore.txt", "-b", "build-constraints.yaml"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, expected);

  // Without the ignore file the ignored package is reported as well.
  auto all = c.outdated();
  EXPECT_EQ(all.status, 0) << all.err;
  // The second expectation is built from the first, so the two runs may differ in the ignored-pkg
  // line alone. It belongs right after ignored-old, where byte order puts it.
  std::string with_ignored = expected;
  const std::string old_line = "ignored-old mismatch, manual: 1.0, hackage: 1.2\n";
  with_ignored.insert(with_ignored.find(old_line) + old_line.size(),
                      "ignored-pkg mismatch, manual: 1.0, hackage: 1.1\n");
  EXPECT_EQ(all.out, with_ignored);

  // The file is only read.
  EXPECT_EQ(read_file(c.dir / "build-constraints.yaml"), kBuildConstraints);
}

// Comments among the generated entries (add keeps them, sorted in) note
// nothing, also one that holds an entry commented out.
TEST(OutdatedTest, CommentsInTheLibrarySectionAreSkipped) {
  std::string content = kBuildConstraints;
  // The indentation and the `< 0` make this text match only the generated entry; a1 also stands
  // under skipped-tests, but in another form.
  const std::string first = "        - a1 < 0 # tried a1-1.0";
  // If the commented-out entry were read, the report would change in two places: dep-0.5 would
  // join the dependents of small-dep, and dep would count as a disabled package noted at 0.5 with
  // 2.0 in the database.
  content.insert(content.find(first),
                 "        # a1 to a5 wait for dep-2.0\n"
                 "        #- dep < 0 # tried dep-0.5, but its *library* does not support: small-dep-0.1\n"
                 "  #\n");
  Checkout plain, commented(content);
  // Both homes get the same database contents, so that a difference between the two outputs can
  // come only from the added comments.
  for (const Checkout* c : {&plain, &commented}) {
    PackageDb db(package_db_path(c->home.path()));
    fill(db);
  }
  const auto expected = plain.outdated();
  // Must hold before the comparison: two runs that failed alike would otherwise have equal output.
  ASSERT_EQ(expected.status, 0) << expected.err;
  const auto r = commented.outdated();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, expected.out);
}

// vector is at its noted version. time has 1.12 in the database against a noted 1.0 and still gets
// no line, like base and containers in the large fixture. The generated section holds just `[]`,
// which must be read as no entries and not as a bad one.
TEST(OutdatedTest, NothingToReport) {
  Checkout c(
      "packages:\n"
      "    \"Alice @alice\":\n"
      "        - vector # 0.13.0.0\n"
      "        - time # 1.0\n"
      "    \"Library and exe bounds failures\":\n"
      "        []\n"
      "    # End of Library and exe bounds failures\n");
  PackageDb db(package_db_path(c.home.path()));
  db.add("vector", "0.13.0.0").add("time", "1.12");
  auto r = c.outdated();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

TEST(OutdatedTest, MissingDatabaseFailsAfterWarningsAndCreatesNothing) {
  Checkout c;
  // The directory exists and only the database file is missing. An open that creates files would
  // succeed here and leave one behind, which the emptiness check at the end would show.
  std::filesystem::create_directories(c.home / ".bromt/dorrith");
  auto r = c.outdated();
  EXPECT_EQ(r.status, 101);
  EXPECT_EQ(r.out, kWarnings);
  EXPECT_EQ(r.err, "Could not open the package database \"" + package_db_path(c.home.path()) +
                       "\", error: unable to open database file"
                       "; name another with --package-db or VELMARK_PACKAGE_DB\n");
  EXPECT_TRUE(std::filesystem::is_empty(c.home / ".bromt/dorrith"));
}

// foo has a reason without a version and lens has no comment, so there is nothing to look up. HOME
// holds no database at all, and the command must succeed all the same instead of failing as in the
// test before.
TEST(OutdatedTest, NoNotedVersionsNeedNoDatabase) {
  Checkout c(
      "packages:\n"
      "    \"Alice @alice\":\n"
      "        - foo < 0 # compilation failure\n"
      "        - lens\n"
      "    \"Library and exe bounds failures\":\n"
      "        []\n"
      "    # End of Library and exe bounds failures\n");
  auto r = c.outdated();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "WARN: foo is disabled without a noted version\n");
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(std::filesystem::is_empty(c.home.path()));
}

TEST(OutdatedTest, ADatabaseLockedByAWriterIsWaitedFor) {
  Checkout c;
  const std::string path = package_db_path(c.home.path());
  PackageDb db(path);
  // The report taken before any lock is the reference for the run that has to wait.
  fill(db);
  auto expected = c.outdated();
  ASSERT_EQ(expected.status, 0) << expected.err;

  // The build tool writing: an exclusive lock that no reader gets past.
  db.exec("BEGIN EXCLUSIVE");
  // The row goes into the version table alone and belongs to no package, so committing it leaves
  // the report as it was.
  db.exec("INSERT INTO version (version) VALUES ('9.9.9')");
  sqlite3* reader = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &reader, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  // Shows that the lock really keeps readers out. This connection has no busy timeout and gets
  // SQLITE_BUSY at once; without this check the test could pass in a journal mode where readers
  // are not blocked, and prove nothing about waiting.
  EXPECT_EQ(sqlite3_exec(reader, "SELECT count(*) FROM version", nullptr, nullptr, nullptr), SQLITE_BUSY);
  sqlite3_close(reader);

  // A short wait, well within the timeout.
  std::thread writer([&db] {
    // The commit comes from this thread while the main one is held up in the command. Until the
    // join, the main thread must not use db.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    db.exec("COMMIT");
  });
  auto r = c.outdated();
  writer.join();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, expected.out);
  EXPECT_EQ(r.err, "");

  // A lock held past the timeout (shortened for the test) ends the wait.
  db.exec("BEGIN EXCLUSIVE");
  db.exec("INSERT INTO version (version) VALUES ('9.9.10')");
  // The lock is released only after this call returns, so the command can end only by giving up.
  // At 100 ms that keeps the test short.
  auto given_up = velmark(
      {"outdated"},
      {.cwd = c.dir.path(), .env = {{"HOME", c.home.path()}, {"VELMARK_TEST_BUSY_TIMEOUT_MS", "100"}}});
  db.exec("COMMIT");
  EXPECT_EQ(given_up.status, 101);
  EXPECT_NE(given_up.err.find("database is locked"), std::string::npos) << given_up.err;
}

TEST(OutdatedTest, WithoutHomeUsesTheAccountEntry) {
  Checkout c(
      "packages:\n"
      "    \"Alice @alice\":\n"
      "        - foo < 0 # compilation failure\n");
  auto r = velmark({"outdated"}, {.cwd = c.dir.path(), .env = {{"HOME", std::nullopt}}});
  // The account's home may or may not hold a database; either way the
  // command ends normally and names where it looked.
  if (r.status == 101) {
    EXPECT_TRUE(r.err.find("/.bromt/dorrith/dorrith.sqlite3") != std::string::npos ||
                r.err == "Could not find $HOME\n")
        << r.err;
  } else {
    EXPECT_EQ(r.status, 0) << r.err;
  }
  // Holds on both paths, since the warning precedes the database lookup. foo has no noted version,
  // so whatever the account's database contains cannot add a line.
  EXPECT_EQ(r.out, "WARN: foo is disabled without a noted version\n");
}

// Three databases that disagree, so that the answer shows which one was read:
// the one under HOME, the variable's and the option's.
TEST(OutdatedTest, PackageDbOptionWinsOverVariableOverHome) {
  Checkout c(
      "packages:\n"
      "    \"Alice @alice\":\n"
      "        - foo # 1.0\n");
  // The three latest versions, 1.5, 2.0 and 3.0, are all above the noted 1.0. Each choice
  // therefore yields a mismatch line, and its number identifies the database.
  PackageDb(package_db_path(c.home.path())).add("foo", "1.5");
  PackageDb(c.home / "variable.sqlite3").add("foo", "2.0");
  PackageDb(c.home / "option.sqlite3").add("foo", "3.0");
  const std::string variable = c.home / "variable.sqlite3";
  const std::string option = c.home / "option.sqlite3";
  struct Case {
    std::vector<std::string> args;
    EnvChanges env;
    std::string latest;
  };
  // The rows go from the weakest source to the strongest. Rows three and four also show that a
  // database named outright needs no HOME, and the last one sets all three sources and uses the
  // `=` form of the option.
  for (const Case& k : std::vector<Case>{
           {{}, {{"HOME", c.home.path()}, {"VELMARK_PACKAGE_DB", std::nullopt}}, "1.5"},
           {{}, {{"HOME", c.home.path()}, {"VELMARK_PACKAGE_DB", variable}}, "2.0"},
           {{}, {{"HOME", std::nullopt}, {"VELMARK_PACKAGE_DB", variable}}, "2.0"},
           {{"--package-db", option}, {{"HOME", std::nullopt}, {"VELMARK_PACKAGE_DB", std::nullopt}}, "3.0"},
           {{"--package-db=" + option}, {{"HOME", c.home.path()}, {"VELMARK_PACKAGE_DB", variable}}, "3.0"},
       }) {
    std::vector<std::string> args{"outdated"};
    args.insert(args.end(), k.args.begin(), k.args.end());
    auto r = velmark(args, {.cwd = c.dir.path(), .env = k.env});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "foo mismatch, manual: 1.0, hackage: " + k.latest + "\n") << k.latest;
    EXPECT_EQ(r.err, "");
  }

  // A database that is not there is named in the error, whoever named it.
  auto r = velmark({"outdated", "--package-db", "nowhere.sqlite3"},
                   {.cwd = c.dir.path(), .env = {{"VELMARK_PACKAGE_DB", variable}}});
  EXPECT_EQ(r.status, 101);
  EXPECT_EQ(r.err,
            "Could not open the package database \"nowhere.sqlite3\", error: unable to open database file"
            "; name another with --package-db or VELMARK_PACKAGE_DB\n");

  // A directory, named by the option or the variable, is said to be one.
  std::filesystem::create_directories(c.home / "db-dir");
  // An empty env stands for the case where the option names the directory; otherwise the variable
  // does. The message has to be the same for both.
  for (const EnvChanges& env : {EnvChanges{}, EnvChanges{{"VELMARK_PACKAGE_DB", c.home / "db-dir"}}}) {
    std::vector<std::string> args{"outdated"};
    if (env.empty()) args.insert(args.end(), {"--package-db", c.home / "db-dir"});
    auto d = velmark(args, {.cwd = c.dir.path(), .env = env});
    EXPECT_EQ(d.status, 101);
    EXPECT_EQ(d.out, "");
    EXPECT_EQ(d.err, "Could not open the package database \"" + (c.home / "db-dir") +
                         "\", error: it is a directory\n");
  }
}

TEST(OutdatedTest, BadIgnoreFile) {
  Checkout c;
  PackageDb db(package_db_path(c.home.path()));
  fill(db);
  struct Case {
    std::string content;
    std::string line;
  };
  for (const Case& k : std::vector<Case>{{"ignored-pkg-1.1\nfoo\n", "line 2: \"foo\""},
                                         {"\n  \n# why\nfoo-1.2-rc\n", "line 4: \"foo-1.2-rc\""},
                                         {"foo # no version\n", "line 1: \"foo\""}}) {
    write_file(c.dir / "ignore.txt", k.content);
    auto r = c.outdated({"--ignore-file", "ignore.txt"});
    EXPECT_EQ(r.status, 101);
    // The warnings are already out when the ignore file is rejected, and no part of the report
    // follows them.
    EXPECT_EQ(r.out, kWarnings);
    EXPECT_EQ(r.err, "Could not read the ignore file \"ignore.txt\", " + k.line +
                         " is not a package-version (a name, \"-\" and a dotted numeric version "
                         "such as foo-1.2.3)\n");
  }

  auto missing = c.outdated({"--ignore-file", "missing.txt"});
  EXPECT_EQ(missing.status, 101);
  EXPECT_EQ(missing.out, kWarnings);
  EXPECT_EQ(missing.err,
            "Could not open the ignore file \"missing.txt\", error: No such file or directory\n");
}

TEST(OutdatedTest, BadLibraryLines) {
  struct Case {
    std::string line;
    std::string error;
  };
  // One case per way to fail: no `tried` at all, where the message quotes the pattern and the line
  // with its indentation; 1..2, whose middle part between the dots is empty; and 1.x in the
  // version of the dependency rather than of the package itself.
  const std::vector<Case> cases = {
      {"        - foo < 0 # compilation failure",
       "tried ([^ ]+)-([^,-]+), did not match         - foo < 0 # compilation failure"},
      {"        - foo < 0 # tried foo-1..2, but its *library* requires the disabled package: x",
       "Could not parse 1..2 in capture group 2, error: cannot parse integer from empty string"},
      {"        - foo < 0 # tried foo-1.0, but its *library* does not support: bar-1.x",
       "Could not parse 1.x in capture group 2, error: invalid digit found in string"},
  };
  for (const auto& k : cases) {
    Checkout c(
        "packages:\n"
        "    \"Library and exe bounds failures\":\n" +
        k.line +
        "\n"
        "    # End of Library and exe bounds failures\n");
    // An empty database is enough, and its presence rules out a missing one as the reason for the
    // failure.
    PackageDb db(package_db_path(c.home.path()));
    auto r = c.outdated();
    EXPECT_EQ(r.status, 101);
    EXPECT_EQ(r.err,
              "Could not read a generated library entry of \"build-constraints.yaml\": " + k.error + "\n");
  }
}

// No HOME or database is set up, because the command must stop at the constraints file, before it
// prints a warning or looks for a database.
TEST(OutdatedTest, MissingBuildConstraints) {
  TempDir dir;
  auto r = velmark({"outdated", "-b", "nope.yaml"}, {.cwd = dir.path()});
  EXPECT_EQ(r.status, 101);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Could not open \"nope.yaml\", error: No such file or directory\n");
}

}  // namespace
}  // namespace velmark::test
