// End-to-end tests of package-info: a package database under a temporary
// HOME, a build-constraints.yaml and a snapshots checkout, all made here.
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.hpp"
#include "package_db.hpp"

namespace velmark::test {
namespace {

std::string snapshot_file(const std::vector<std::string>& hackage) {
  std::string out = "packages:\n";
  for (const auto& h : hackage) out += "- hackage: " + h + "@sha256:0f3c,1234\n  source-tree:\n    size: 1\n";
  return out + "resolver:\n  compiler: ghc-9.2.5\n";
}

struct Checkout {
  TempDir dir;
  TempDir home;
  Checkout() {
    PackageDb db(package_db_path(home.path()));
    db.add("aeson", "2.0.3.0").add("aeson", "2.1.0.0").add("aeson", "2.0.3.0", 1);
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
    write_file(dir / "snaps/nightly/2022/9/30.yaml", snapshot_file({"aeson-2.0.3.0", "dropped-1.0"}));
    write_file(dir / "snaps/nightly/2022/10/1.yaml", snapshot_file({"nightly-only-0.1", "aeson-2.1.0.0"}));
    write_file(dir / "snaps/nightly/2022/10/README.md", "not a snapshot\n");
  }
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
  auto r = c.run({"-s", "snaps", "aeson"});
  EXPECT_EQ(r.status, 0) << r.err;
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
  for (std::string archive : {"archive", "zarchive"}) {
    Checkout c;
    // The nightlies live in a directory of another name, linked as nightly.
    std::filesystem::rename(c.dir / "snaps/nightly", c.dir / ("snaps/" + archive));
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
TEST(PackageInfoTest, SeveralPackagesAsSeparateRuns) {
  Checkout c;
  for (int i = 0; i < 30; ++i) {
    write_file(c.dir / ("snaps/nightly/2021/1/" + std::to_string(i + 1) + ".yaml"),
               snapshot_file({"old-" + std::to_string(i % 3) + "." + std::to_string(i), "aeson-1.0"}));
  }
  const std::vector<std::string> packages{"aeson", "nowhere", "dropped", "old", "nightly-only", "aeson"};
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
        auto alone = c.run(args, "1");
        ASSERT_EQ(alone.status, 0) << alone.err;
        out += alone.out;
        err += alone.err;
      }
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
          std::size_t end = out.find('\n', from);
          ASSERT_NE(end, std::string::npos) << out;
          std::string line = out.substr(from, end - from);
          starts += line.substr(0, line.find(',')) + "\n";
          from = end + 1;
        }
        EXPECT_EQ(starts, expected_starts);
        EXPECT_EQ(from, out.size()) << out;
      }
      for (std::optional<std::string> jobs :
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

TEST(PackageInfoTest, JobsThatAreNoNumberStopTheSearch) {
  Checkout c;
  auto r = c.run({"-s", "snaps", "aeson"}, "many");
  EXPECT_EQ(r.status, 101);
  EXPECT_EQ(r.err,
            "Hackage: latest version: 2.1.0.0\n"
            "VELMARK_JOBS must be a positive whole number of threads, not \"many\"\n");
  // Without a search the variable is not read.
  EXPECT_EQ(c.run({"-n", "aeson"}, "many").status, 0);
}

TEST(PackageInfoTest, WalkFailureStopsTheProgram) {
  Checkout c;
  auto r = c.run({"-s", "missing", "aeson"});
  EXPECT_EQ(r.status, 101);
  EXPECT_EQ(r.out,
            "aeson:\n"
            "build-constraints: bounds: < 2.2, < 3\n"
            "build-constraints: maintainer sections: Some Name @some, Abandoned packages\n");
  EXPECT_EQ(r.err,
            "Hackage: latest version: 2.1.0.0\n"
            "Could not list the directory \"missing\", error: No such file or directory\n");
}

// With both streams on one pipe, the lines stand as they do on a terminal.
TEST(PackageInfoTest, MergedStreamsKeepTheTerminalOrder) {
  Checkout c;
  auto r = run({"sh", "-c", "exec \"$0\" package-info -s snaps nightly-only 2>&1", VELMARK_BIN},
               {.cwd = c.dir.path(), .env = {{"HOME", c.home.path()}}});
  EXPECT_EQ(r.status, 0) << r.err;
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
    auto r = run({"sh", "-c", "exec \"$0\" package-info -s \"$1\" aeson 2>&1", VELMARK_BIN, k.path},
                 {.cwd = c.dir.path(), .env = {{"HOME", c.home.path()}}});
    EXPECT_EQ(r.status, 0) << k.path;
    EXPECT_EQ(r.out, head + k.merged) << k.path;
  }
}

}  // namespace
}  // namespace velmark::test
