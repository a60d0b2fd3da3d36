// End-to-end tests of package-info: a package database under a temporary
// HOME, a build-constraints.yaml and a snapshots checkout, all made here.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "harness.hpp"
#include "package_db.hpp"

namespace velmark::test {
namespace {

// Runs `package-info` as a separate process and checks what it reports about a package from three
// sources: the package database, the constraints file and the snapshot files. The helper here
// writes a small snapshot listing, and Checkout uses it to lay out a fixed set of LTS and nightly
// files next to a database and a constraints file. Tests then add, replace or damage files in that
// tree before a run, and often compare with an earlier run on the untouched tree. Results,
// warnings and errors are split between stdout and stderr, so most tests check both streams as
// well as the status.
std::string snapshot_file(const std::vector<std::string>& hackage) {
  std::string out = "packages:\n";
  for (const auto& h : hackage) out += "- hackage: " + h + "@sha256:0f3c,1234\n  source-tree:\n    size: 1\n";
  return out + "resolver:\n  compiler: ghc-9.2.5\n";
}

// A constructed Checkout is ready to run against: the database lies under home, and the rest under
// dir, which is also the working directory. That is why tests can pass the relative path `snaps`.
struct Checkout {
  TempDir dir;
  TempDir home;
  Checkout() {
    PackageDb db(package_db_path(home.path()));
    db.add("aeson", "2.0.3.0").add("aeson", "2.1.0.0").add("aeson", "2.0.3.0", 1);
    // aeson stands in two sections with different bounds. Reports must join both, as `< 2.2, < 3`,
    // and name Some Name before Abandoned packages although the file has them the other way round.
    write_file(dir / "build-constraints.yaml",
               "ghc-version: \"9.2.5\"\n"
               "packages:\n"
               "    \"Abandoned packages\":\n"
               "        - aeson < 3\n"
               "    \"Some Name @some\":\n"
               "        - aeson < 2.2\n"
               "        - nightly-only\n");
    // Numbers of different lengths: lts-19.10 and nightly 2022/10/1 are the newest.
    write_file(dir / "snaps/lts/19/9.yaml", snapshot_file({"aeson-1.5.6.0", "dropped-0.9"}));
    write_file(dir / "snaps/lts/19/10.yaml", snapshot_file({"text-2.0", "aeson-2.0.3.0", "aeson-9.9"}));
    // Compared as text, 9 would sort after 10 and make this the newest nightly. It is also the
    // last nightly that holds dropped, so a search for that package has to go on past 2022/10/1.
    write_file(dir / "snaps/nightly/2022/9/30.yaml", snapshot_file({"aeson-2.0.3.0", "dropped-1.0"}));
    write_file(dir / "snaps/nightly/2022/10/1.yaml", snapshot_file({"nightly-only-0.1", "aeson-2.1.0.0"}));
    write_file(dir / "snaps/nightly/2022/10/README.md", "not a snapshot\n");
  }
  // Without a jobs value VELMARK_JOBS is handed over as std::nullopt, which stands for unset, so a
  // value in the tester's own environment does not decide the number of threads.
  RunResult run(std::vector<std::string> args, std::optional<std::string> jobs = std::nullopt) const {
    args.insert(args.begin(), "package-info");
    return velmark(args, {.cwd = dir.path(), .env = {{"HOME", home.path()}, {"VELMARK_JOBS", jobs}}});
  }
};

TEST(PackageInfoTest, PackageDbOptionWinsOverVariable) {
  Checkout c;
  PackageDb(c.home / "variable.sqlite3").add("aeson", "2.2.0.0");
  PackageDb(c.home / "option.sqlite3").add("aeson", "2.3.0.0");
  const std::string variable = c.home / "variable.sqlite3";
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> variable;
    std::string err;
  };
  for (const Case& k : std::vector<Case>{
           {{}, variable, "Hackage: latest version: 2.2.0.0\n"},
           {{"--package-db", c.home / "option.sqlite3"}, variable, "Hackage: latest version: 2.3.0.0\n"},
           {{"--package-db", c.home / "option.sqlite3"}, std::nullopt, "Hackage: latest version: 2.3.0.0\n"},
       }) {
    // With -n no snapshots are searched, so stderr holds the Hackage line and nothing else, and
    // can be compared whole.
    std::vector<std::string> args{"package-info", "-n"};
    args.insert(args.end(), k.args.begin(), k.args.end());
    args.push_back("aeson");
    // No HOME: a named database needs none.
    auto r = velmark(
        args, {.cwd = c.dir.path(), .env = {{"HOME", std::nullopt}, {"VELMARK_PACKAGE_DB", k.variable}}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, k.err);
    EXPECT_EQ(r.out.substr(0, 7), "aeson:\n");
  }
}

TEST(PackageInfoTest, EveryLineOnItsStream) {
  Checkout c;
  struct Case {
    std::vector<std::string> args;
    std::string out;
    std::string err;
  };
  // The Hackage line goes to stderr even when the package is found, and so does a miss in nightly
  // or LTS. A miss in build-constraints goes to stdout. A package that is found nowhere still ends
  // with status 0.
  for (const Case& k : {
           Case{{"-s", "snaps", "aeson"},
                "aeson:\n"
                "build-constraints: bounds: < 2.2, < 3\n"
                "build-constraints: maintainer sections: Some Name @some, Abandoned packages\n"
                "nightly: Latest snapshot: nightly-2022-10-01\n"
                "nightly: latest version: 2.1.0.0\n"
                "LTS: latest snapshot lts-19.10\n"
                "LTS: latest version: 2.0.3.0\n",
                "Hackage: latest version: 2.1.0.0\n"},
           // Dropped a while ago: the newest snapshots that still hold it.
           Case{{"--tarvel-snapshots-path", "snaps", "dropped"},
                "dropped:\n"
                "build-constraints: Could not find package\n"
                "nightly: Latest snapshot: nightly-2022-09-30\n"
                "nightly: latest version: 1.0\n"
                "LTS: latest snapshot lts-19.9\n"
                "LTS: latest version: 0.9\n",
                "Hackage: Could not find package\n"},
           Case{{"-s", "snaps", "nightly-only"},
                "nightly-only:\n"
                "build-constraints: bounds: None\n"
                "build-constraints: maintainer sections: Some Name @some\n"
                "nightly: Latest snapshot: nightly-2022-10-01\n"
                "nightly: latest version: 0.1\n",
                "Hackage: Could not find package\n"
                "Could not find package in LTS\n"},
           Case{{"-s", "snaps", "nowhere"},
                "nowhere:\n"
                "build-constraints: Could not find package\n",
                "Hackage: Could not find package\n"
                "Could not find package in nightly\n"
                "Could not find package in LTS\n"},
           // Skipped search: the snapshots directory is never looked at.
           Case{{"-n", "-s", "missing", "aeson"},
                "aeson:\n"
                "build-constraints: bounds: < 2.2, < 3\n"
                "build-constraints: maintainer sections: Some Name @some, Abandoned packages\n",
                "Hackage: latest version: 2.1.0.0\n"},
       }) {
    auto r = c.run(k.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, k.out) << k.args.back();
    EXPECT_EQ(r.err, k.err) << k.args.back();
  }
}

TEST(PackageInfoTest, BrokenSnapshotEndsTheSearchOnly) {
  Checkout c;
  // Newest LTS is broken; the nightly result, found before, is not shown either.
  write_file(c.dir / "snaps/lts/20/0.yaml", "packages:\n- hackage: aeson-2.0.3.0\n");
  // The entry has no `@` part after its version, unlike those that snapshot_file writes, and that
  // makes the whole file unreadable. lts-20.0 is newer than lts-19.10, so the LTS search meets it
  // first.
  auto r = c.run({"-s", "snaps", "aeson"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The report stops after the build-constraints lines, yet the status is 0: a broken snapshot
  // costs only the snapshot part of the answer.
  EXPECT_EQ(r.out,
            "aeson:\n"
            "build-constraints: bounds: < 2.2, < 3\n"
            "build-constraints: maintainer sections: Some Name @some, Abandoned packages\n");
  EXPECT_EQ(r.err,
            "Hackage: latest version: 2.1.0.0\n"
            "ERROR querying tarvel-snapshots: ERROR parsing snapshot snaps/lts/20/0.yaml\n");

  // A version group that is no version is a broken file like any other.
  write_file(c.dir / "snaps/lts/20/0.yaml", "packages:\n- hackage: aeson-2..0@sha256:00,1\n");
  auto bad_version = c.run({"-s", "snaps", "aeson"});
  EXPECT_EQ(bad_version.status, 0) << bad_version.err;
  EXPECT_EQ(bad_version.err,
            "Hackage: latest version: 2.1.0.0\n"
            "ERROR querying tarvel-snapshots: ERROR parsing snapshot snaps/lts/20/0.yaml\n");
}

TEST(PackageInfoTest, NightliesBehindALinkAreFoundWhateverItsTargetIsCalled) {
  // One name sorts before `nightly` and one after it, so the test covers both orders in which a
  // sorted walk can meet the link and its target.
  for (std::string archive : {"archive", "zarchive"}) {
    Checkout c;
    // The nightlies live in a directory of another name, linked as nightly.
    std::filesystem::rename(c.dir / "snaps/nightly", c.dir / ("snaps/" + archive));
    // The target is relative and is resolved from the link's own directory, so it means
    // snaps/archive or snaps/zarchive.
    std::filesystem::create_directory_symlink(archive, c.dir / "snaps/nightly");
    auto r = c.run({"-s", "snaps", "aeson"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("nightly: Latest snapshot: nightly-2022-10-01\n"), std::string::npos)
        << archive << ":\n"
        << r.out;
  }
}

// Several packages in one run print, in argument order, what separate runs
// print, whatever the number of threads, as text and as one JSON document per
// line; also when a file that some of the searches reach cannot be read.
// Whole on purpose: the table of cases, compared in turn.
// NOLINTNEXTLINE(readability-function-cognitive-complexity)
TEST(PackageInfoTest, SeveralPackagesAsSeparateRuns) {
  Checkout c;
  // Thirty more files give the threads something to share. Each has a different version of old,
  // and the newest, 2021/1/30, holds 2.29 (i is 29, and 29 % 3 is 2). Any thread that finishes
  // early with an older file must not decide the answer.
  for (int i = 0; i < 30; ++i) {
    write_file(c.dir / ("snaps/nightly/2021/1/" + std::to_string(i + 1) + ".yaml"),
               snapshot_file({"old-" + std::to_string(i % 3) + "." + std::to_string(i), "aeson-1.0"}));
  }
  // The mix makes the searches end at different depths: aeson in the newest files, old only in
  // 2021, nowhere after the last file. aeson is given twice and has to be reported twice.
  const std::vector<std::string> packages{"aeson", "nowhere", "dropped", "old", "nightly-only", "aeson"};
  // The pass without the broken file must come first, since the file is not removed once written.
  for (bool broken : {false, true}) {
    // Older than where aeson and dropped are found, newer than every "old".
    if (broken)
      write_file(c.dir / "snaps/nightly/2022/1/1.yaml", "packages:\n- hackage: x-1@sha256:0ABC,1\n");
    for (bool json : {false, true}) {
      std::vector<std::string> options{"-s", "snaps"};
      if (json) options.push_back("--json");
      std::string out, err;
      for (const auto& p : packages) {
        auto args = options;
        args.push_back(p);
        // Runs with one package and one thread give the reference, joined in argument order for
        // each stream.
        auto alone = c.run(args, "1");
        ASSERT_EQ(alone.status, 0) << alone.err;
        out += alone.out;
        err += alone.err;
      }
      // Guards the setup: at least one search has to run into the broken file while another still
      // finds its package above it. Otherwise the comparison below would not cover a mixed
      // outcome.
      if (broken) {
        EXPECT_NE(
            err.find("ERROR querying tarvel-snapshots: ERROR parsing snapshot snaps/nightly/2022/1/1.yaml\n"),
            std::string::npos);
        EXPECT_NE(out.find(json ? "\"snapshot\":\"nightly-2022-10-01\""
                                : "nightly: Latest snapshot: nightly-2022-10-01\n"),
                  std::string::npos);
      }
      if (json) {
        // One document per line, each of its package, in argument order.
        std::string expected_starts;
        std::string starts;
        std::size_t from = 0;
        for (const auto& p : packages) {
          expected_starts += "{\"package\":\"" + p + "\"\n";
          // Cuts out one line per package and keeps the text up to its first comma, such as
          // {"package":"aeson". The reference is checked by itself here, because the comparison
          // below would accept a wrong order that both kinds of run share.
          std::size_t end = out.find('\n', from);
          ASSERT_NE(end, std::string::npos) << out;
          std::string line = out.substr(from, end - from);
          starts += line.substr(0, line.find(',')) + "\n";
          from = end + 1;
        }
        EXPECT_EQ(starts, expected_starts);
        // Nothing may follow the document of the last package.
        EXPECT_EQ(from, out.size()) << out;
      }
      // One thread, fewer threads than the six packages, more than six, and the default.
      for (const std::optional<std::string>& jobs :
           {std::optional<std::string>("1"), std::optional<std::string>("2"), std::optional<std::string>("7"),
            std::optional<std::string>()}) {
        auto args = options;
        args.insert(args.end(), packages.begin(), packages.end());
        auto together = c.run(args, jobs);
        std::string what =
            jobs.value_or("unset") + " jobs" + (json ? ", JSON" : "") + (broken ? ", broken file" : "");
        EXPECT_EQ(together.status, 0) << together.err;
        EXPECT_EQ(together.out, out) << what;
        EXPECT_EQ(together.err, err) << what;
      }
    }
  }
}

// A bad VELMARK_JOBS stops the command before it prints anything, so that
// no report is left half printed.
TEST(PackageInfoTest, JobsThatAreNoNumberOrTooManyStopBeforeAnyOutput) {
  Checkout c;
  // hardware_concurrency may return 0 when the count is unknown, and is then taken as 1, for a
  // limit of 4. With 8 cores the limit is 32. The message contains the computed number, so it must
  // be worked out here in the same way.
  const std::string limit = std::to_string(4 * std::max(std::thread::hardware_concurrency(), 1u));
  for (const auto& [jobs, err] : std::vector<std::pair<std::string, std::string>>{
           {"many", "VELMARK_JOBS must be a positive whole number of threads, not \"many\"\n"},
           {"1000000", "VELMARK_JOBS must be at most " + limit + " (4 threads per core), not \"1000000\"\n"},
       }) {
    // Both output forms are tried because each has to hold back its first line until the variable
    // has been checked.
    for (const auto& args : std::vector<std::vector<std::string>>{{"-s", "snaps", "aeson"},
                                                                  {"--json", "-s", "snaps", "aeson"}}) {
      auto r = c.run(args, jobs);
      EXPECT_EQ(r.status, 101) << jobs;
      EXPECT_EQ(r.out, "") << jobs;
      EXPECT_EQ(r.err, err) << jobs;
    }
    // Without a search the variable is not read.
    EXPECT_EQ(c.run({"-n", "aeson"}, jobs).status, 0);
  }
}

// With a limit on processes (`ulimit -u`) that leaves fewer threads than
// asked for, or none beside the main one, the answer is the same.
TEST(PackageInfoTest, FewThreadsGiveTheSameAnswer) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to set a limit that binds";
  Checkout c;
  // run takes a complete command line, so the program comes first, unlike the arguments given to
  // velmark.
  const std::vector<std::string> args{VELMARK_BIN, "package-info", "-s",     "snaps",
                                      "aeson",     "dropped",      "nowhere"};
  // Eight threads are asked for, more than the limits below leave, so that the limit and not the
  // setting decides how many there are.
  const RunOptions options{.cwd = c.dir.path(), .env = {{"HOME", c.home.path()}, {"VELMARK_JOBS", "8"}}};
  auto free = run(args, options);
  ASSERT_EQ(free.status, 0) << free.err;
  // Makes sure that the reference holds a real find, dropped in the second newest nightly, before
  // other runs are measured against it.
  ASSERT_NE(free.out.find("nightly: Latest snapshot: nightly-2022-09-30\n"), std::string::npos);
  for (unsigned more : {0u, 1u, 2u}) {
    auto few = run_with_few_threads(args, more, options);
    EXPECT_EQ(few.status, 0) << more << " more threads: " << few.err;
    EXPECT_EQ(few.out, free.out) << more << " more threads";
    EXPECT_EQ(few.err, free.err) << more << " more threads";
  }
}

// What is named like a snapshot but is no regular file is skipped with a
// word, as is a dangling link: neither hangs nor stops the search.
TEST(PackageInfoTest, OddFilesInTheSnapshotsAreSkipped) {
  Checkout c;
  auto before = c.run({"-s", "snaps", "aeson"});
  ASSERT_EQ(before.status, 0) << before.err;
  // Opening a FIFO for reading waits for a writer, and none ever comes. As lts-19.11 it would be
  // the first LTS file to be read, so a search that opened it would hang right away.
  ASSERT_EQ(::mkfifo((c.dir / "snaps/lts/19/11.yaml").c_str(), 0644), 0);
  // This one is named as the newest nightly and leads to a device that never ends, so reading it
  // to the end would not stop either.
  std::filesystem::create_symlink("/dev/zero", c.dir / "snaps/nightly/2022/10/2.yaml");
  std::filesystem::create_symlink("gone/README.md", c.dir / "snaps/README-link");
  auto r = c.run({"-s", "snaps", "aeson"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, before.out);
  // The warnings follow the lines of the usual report and are sorted by path in byte order, with
  // the capital R ahead of lts. The dangling link gets one although its name is not that of a
  // snapshot.
  EXPECT_EQ(r.err, before.err +
                       "WARN: snaps/README-link is a dangling link; skipped\n"
                       "WARN: snaps/lts/19/11.yaml is not a regular file; skipped\n"
                       "WARN: snaps/nightly/2022/10/2.yaml is not a regular file; skipped\n");
}

// A root-owned lost+found, another user's 0700 directory: skipped with a
// word where a missing snapshot only narrows the answer; history, where a gap
// would read as a removal, stops.
TEST(PackageInfoTest, UnlistableDirectoriesAreSkippedButHistoryStops) {
  if (::geteuid() != 0) GTEST_SKIP() << "making another user's directory needs root";
  Checkout c;
  const auto before = c.run({"-s", "snaps", "aeson"});
  ASSERT_EQ(before.status, 0) << before.err;
  // Written after the reference run. If the directory could be listed, the LTS answer would change
  // to lts-20.1 with 9.0, so an unchanged report proves that it was skipped.
  write_file(c.dir / "snaps/lts/20/1.yaml", snapshot_file({"aeson-9.0"}));
  ::mkdir((c.dir / "snaps/lost+found").c_str(), 0700);
  ASSERT_EQ(::chmod((c.dir / "snaps/lts/20").c_str(), 0700), 0);
  ASSERT_EQ(::chown((c.dir / "snaps/lts/20").c_str(), 65534, 65534), 0);
  // This directory still belongs to root, so mode 0 is what has to keep it shut. Root normally
  // passes over file modes, which is why the runs below start with the words from modes_bind_root.
  ASSERT_EQ(::chmod((c.dir / "snaps/lost+found").c_str(), 0), 0);
  const auto as_user = [&](const std::vector<std::string>& args) {
    std::vector<std::string> words = modes_bind_root();
    words.push_back(VELMARK_BIN);
    words.insert(words.end(), args.begin(), args.end());
    return run(words, {.cwd = c.dir.path(), .env = {{"HOME", c.home.path()}}});
  };
  const std::string warnings =
      "WARN: snaps/lost+found cannot be listed (Permission denied); skipped\n"
      "WARN: snaps/lts/20 cannot be listed (Permission denied); skipped\n";
  const auto info = as_user({"package-info", "-s", "snaps", "aeson"});
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_EQ(info.out, before.out);
  EXPECT_EQ(info.err, before.err + warnings);
  // Resolving the bare names lts and nightly to the newest snapshots goes through the same walk
  // and gives the same two warnings.
  const auto names = as_user({"diff-snapshot", "-s", "snaps", "lts", "nightly"});
  EXPECT_EQ(names.status, 0) << names.err;
  EXPECT_EQ(names.err, warnings);
  const auto complete = as_user({"__complete", "-s", "snaps", "snapshot", "lts-"});
  EXPECT_EQ(complete.status, 0);
  // lts-20 and lts-20.1 are absent, and here without a warning, as stderr has to stay empty during
  // completion. The names are in byte order, so 19.10 comes before 19.9.
  EXPECT_EQ(complete.out, "lts-19\nlts-19.10\nlts-19.9\n");
  EXPECT_EQ(complete.err, "");
  const auto history = as_user({"history", "-s", "snaps", "aeson"});
  EXPECT_EQ(history.status, 101);
  EXPECT_EQ(history.out, "");
  // The first directory that cannot be listed ends the command, before any output: lost+found
  // sorts before lts.
  EXPECT_EQ(history.err, "Could not list the directory \"snaps/lost+found\", error: Permission denied\n");
  ::chmod((c.dir / "snaps/lost+found").c_str(), 0700);
}

// A snapshots directory that does not exist is an error with status 101, unlike a broken file
// inside it, which leaves the status at 0. The lines from the database and the constraints file
// are already out by then.
TEST(PackageInfoTest, WalkFailureStopsTheProgram) {
  Checkout c;
  auto r = c.run({"-s", "missing", "aeson"});
  EXPECT_EQ(r.status, 101);
  EXPECT_EQ(r.out,
            "aeson:\n"
            "build-constraints: bounds: < 2.2, < 3\n"
            "build-constraints: maintainer sections: Some Name @some, Abandoned packages\n");
  EXPECT_EQ(
      r.err,
      "Hackage: latest version: 2.1.0.0\n"
      "Could not list the directory \"missing\", error: No such file or directory; give its path with -s "
      "or VELMARK_SNAPSHOTS\n");
}

// With both streams on one pipe, the lines stand as they do on a terminal.
TEST(PackageInfoTest, MergedStreamsKeepTheTerminalOrder) {
  Checkout c;
  // In `sh -c` the first word after the script becomes $0, here the program. exec puts it in place
  // of the shell, so the status is its own.
  auto r = run({"sh", "-c", "exec \"$0\" package-info -s snaps nightly-only 2>&1", VELMARK_BIN},
               {.cwd = c.dir.path(), .env = {{"HOME", c.home.path()}}});
  EXPECT_EQ(r.status, 0) << r.err;
  // The Hackage line and the last line come from stderr, the others from stdout. On a pipe stdout
  // is usually buffered, so this order holds only if pending output is written before each switch
  // of stream.
  EXPECT_EQ(r.out,
            "nightly-only:\n"
            "Hackage: Could not find package\n"
            "build-constraints: bounds: None\n"
            "build-constraints: maintainer sections: Some Name @some\n"
            "nightly: Latest snapshot: nightly-2022-10-01\n"
            "nightly: latest version: 0.1\n"
            "Could not find package in LTS\n");
}

TEST(PackageInfoTest, ASearchOverNoSnapshotFilesSaysSo) {
  Checkout c;
  ::mkdir((c.dir / "empty").c_str(), 0755);
  write_file(c.dir / "lts-only/lts/19/10.yaml", snapshot_file({"aeson-2.0.3.0"}));
  write_file(c.dir / "nightly-only/nightly/2022/10/1.yaml", snapshot_file({"aeson-2.1.0.0"}));
  // The part before the snapshot search is the same for every case, as it does not depend on the
  // -s path.
  const std::string head =
      "aeson:\nHackage: latest version: 2.1.0.0\n"
      "build-constraints: bounds: < 2.2, < 3\n"
      "build-constraints: maintainer sections: Some Name @some, Abandoned packages\n";
  struct Case {
    std::string path;
    std::string merged;  // after the head
  } cases[] = {
      {"empty",
       "WARN: no nightly snapshot files under empty\nCould not find package in nightly\n"
       "WARN: no LTS snapshot files under empty\nCould not find package in LTS\n"},
      {"lts-only",
       "WARN: no nightly snapshot files under lts-only\nCould not find package in nightly\n"
       "LTS: latest snapshot lts-19.10\nLTS: latest version: 2.0.3.0\n"},
      {"nightly-only/",
       "nightly: Latest snapshot: nightly-2022-10-01\nnightly: latest version: 2.1.0.0\n"
       "WARN: no LTS snapshot files under nightly-only/\nCould not find package in LTS\n"},
  };
  for (const auto& k : cases) {
    // The path is passed as $1 and not pasted into the script, so the shell does not interpret it.
    auto r = run({"sh", "-c", "exec \"$0\" package-info -s \"$1\" aeson 2>&1", VELMARK_BIN, k.path},
                 {.cwd = c.dir.path(), .env = {{"HOME", c.home.path()}}});
    EXPECT_EQ(r.status, 0) << k.path;
    EXPECT_EQ(r.out, head + k.merged) << k.path;
  }
}

}  // namespace
}  // namespace velmark::test

namespace velmark::test {
namespace {

// The last line of a text, without its "\n".
std::string last_line(const std::string& text) {
  // A final newline is left out of the search, or the last line would always be empty. For
  // "a\nb\n" end is 3, the newline found is at 1, and the result is the one character from 2, "b".
  // Text without a newline comes back whole.
  const auto end = text.size() - (text.ends_with('\n') ? 1 : 0);
  const auto start = text.rfind('\n', end == 0 ? 0 : end - 1);
  return text.substr(start == std::string::npos ? 0 : start + 1,
                     end - (start == std::string::npos ? 0 : start + 1));
}

TEST(PackageInfoTest, ANameFoundNowhereGetsTheNearestKnownOne) {
  Checkout c;
  // This database takes the place of the one under home. It adds Cabal, written with a capital, so
  // that a hint for `cabal` has to give the stored spelling.
  PackageDb(c.home / "more.sqlite3").add("Cabal", "3.10.1.0").add("aeson", "2.1.0.0");
  const std::string db = c.home / "more.sqlite3";
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> hint;
  };
  // Between them the rows take the suggestion from each of the three sources. The -n row shows
  // that a hint does not need the snapshot search, and the --json row that it goes to stderr in
  // that form too.
  for (const Case& k : std::vector<Case>{
           {{"cabal"}, "Did you mean 'Cabal'?"},  // the database's, case aside
           {{"-n", "cabal"}, "Did you mean 'Cabal'?"},
           {{"aeson-2.1.0.0"}, "'aeson-2.1.0.0' is a package with its version; did you mean 'aeson'?"},
           {{"nightly-onyl"}, "Did you mean 'nightly-only'?"},  // build-constraints.yaml's
           {{"txet"}, "Did you mean 'text'?"},                  // the newest LTS snapshot's
           {{"--json", "txet"}, "Did you mean 'text'?"},
           {{"zzzzzzzz"}, std::nullopt},  // near nothing
           {{"aeson"}, std::nullopt},     // found
           {{"text"}, std::nullopt},      // found in a snapshot only
       }) {
    std::vector<std::string> args = {"-s", "snaps", "--package-db", db};
    args.insert(args.end(), k.args.begin(), k.args.end());
    auto r = c.run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    if (k.hint) {
      EXPECT_EQ(last_line(r.err), *k.hint) << k.args.back();
    } else {
      // Searching for `mean` alone catches both wordings of the hint, the one that opens with a
      // capital and the one after a semicolon.
      EXPECT_EQ(r.err.find("mean"), std::string::npos) << r.err;
    }
  }
  // Several packages: each report ends with its own hint.
  auto both = c.run({"-s", "snaps", "--package-db", db, "cabal", "txet"});
  EXPECT_EQ(both.status, 0) << both.err;
  // This hint is looked for anywhere in the text, since the second package's lines come after it.
  EXPECT_NE(both.err.find("Did you mean 'Cabal'?\n"), std::string::npos) << both.err;
  EXPECT_EQ(last_line(both.err), "Did you mean 'text'?");
}

}  // namespace
}  // namespace velmark::test
