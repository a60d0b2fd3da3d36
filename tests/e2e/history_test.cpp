// End-to-end tests of history over generated snapshot checkouts.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fixtures.hpp"
#include "harness.hpp"
#include "package_db.hpp"

namespace velmark::test {
namespace {

// The text report rebuilt from the JSON document, to compare with the text
// of the same checkout.
std::string text_of(const nlohmann::json& document) {
  std::string text;
  for (const auto& [key, heading] : {std::pair{"nightly", "nightly"}, std::pair{"lts", "LTS"}}) {
    text += std::string(heading) + ":\n";
    if (document.at(key).empty()) text += "  never listed\n";
    for (const auto& c : document.at(key)) {
      const std::string change = c.at("change");
      text += "  " + c.at("snapshot").get<std::string>() + " " + change + " ";
      if (change == "added") {
        EXPECT_TRUE(c.at("old").is_null());
        text += c.at("new").get<std::string>();
      } else if (change == "removed") {
        EXPECT_TRUE(c.at("new").is_null());
        text += c.at("old").get<std::string>();
      } else {
        text += c.at("old").get<std::string>() + " -> " + c.at("new").get<std::string>();
      }
      text += "\n";
    }
  }
  return text;
}

// A checkout made of a table: for each snapshot path, the package's version
// in it ("" for absent). Every snapshot lists other packages around it.
struct Checkout {
  TempDir dir;
  Checkout(const std::vector<std::pair<std::string, std::string>>& files) {
    for (const auto& [path, version] : files) {
      std::vector<std::string> items{"aaa-1.0", "pkg-extra-3.0"};
      if (!version.empty()) items.push_back("pkg-" + version);
      items.push_back("zzz-2.0");
      write_file(dir / ("tarvel-snapshots/" + path), snapshot_listing(items));
    }
    std::filesystem::create_directories(dir / "tarvel");
  }
  RunResult run(const std::vector<std::string>& args, RunOptions options = {}) const {
    options.cwd = dir / "tarvel";
    return velmark(args, options);
  }
};

// Written in no particular order: additions, changes, a removal and a
// re-addition, padded and unpadded paths (ordered by number, not text).
const std::vector<std::pair<std::string, std::string>> kFiles{
    {"nightly/2024/5/1.yaml", ""},        {"nightly/2024/1/3.yaml", "1.2.0"},
    {"nightly/2024/02/10.yaml", "1.3.0"}, {"nightly/2024/1/20.yaml", "1.2.0"},
    {"nightly/2023/12/31.yaml", ""},      {"nightly/2024/10/1.yaml", "1.3.0"},
    {"nightly/2024/9/30.yaml", ""},       {"nightly/2024/11/02.yaml", "1.3.0.1"},
    {"lts/21/0.yaml", "1.1.0"},           {"lts/21/10.yaml", "1.1.1"},
    {"lts/21/9.yaml", "1.1.0"},           {"lts/22/0.yaml", "1.1.1"},
};

const std::string kHistory =
    "nightly:\n"
    "  nightly-2024-01-03 added 1.2.0\n"
    "  nightly-2024-02-10 changed 1.2.0 -> 1.3.0\n"
    "  nightly-2024-05-01 removed 1.3.0\n"
    "  nightly-2024-10-01 added 1.3.0\n"
    "  nightly-2024-11-02 changed 1.3.0 -> 1.3.0.1\n"
    "LTS:\n"
    "  lts-21.0 added 1.1.0\n"
    "  lts-21.10 changed 1.1.0 -> 1.1.1\n";

TEST(HistoryTest, EveryChangeOfEachSeriesOldestFirst) {
  Checkout c(kFiles);
  for (const std::optional<std::string>& jobs :
       std::vector<std::optional<std::string>>{"1", "3", std::nullopt}) {
    auto r = c.run({"history", "pkg"}, {.env = {{"VELMARK_JOBS", jobs}}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kHistory) << jobs.value_or("(all cores)");
    EXPECT_EQ(r.err, "");
  }
  // Another checkout, named either way; a package that no series lists.
  auto other = velmark({"history", "-s", c.dir / "tarvel-snapshots", "pkg"});
  EXPECT_EQ(other.out, kHistory);
  auto never = c.run({"history", "--tarvel-snapshots-path=../tarvel-snapshots", "pkg-extra-3"});
  EXPECT_EQ(never.status, 1) << never.err;  // as git for a name it does not know
  EXPECT_EQ(never.out, "nightly:\n  never listed\nLTS:\n  never listed\n");
}

TEST(HistoryTest, ASeriesThatNeverListsThePackage) {
  Checkout c({{"nightly/2024/1/1.yaml", ""}, {"nightly/2024/1/2.yaml", "0.1"}, {"lts/1/0.yaml", ""}});
  auto r = c.run({"history", "pkg"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "nightly:\n  nightly-2024-01-02 added 0.1\nLTS:\n  never listed\n");
  EXPECT_EQ(r.err, "");

  // A series without any file says so, so that a wrong checkout does not
  // read as a package never listed.
  Checkout nightly_only(std::vector<std::pair<std::string, std::string>>{{"nightly/2024/1/2.yaml", "0.1"}});
  auto w = nightly_only.run({"history", "pkg"});
  EXPECT_EQ(w.status, 0) << w.err;
  EXPECT_EQ(w.out, "nightly:\n  nightly-2024-01-02 added 0.1\nLTS:\n  never listed\n");
  EXPECT_EQ(w.err, "WARN: no LTS snapshot files under ../tarvel-snapshots\n");
}

TEST(HistoryTest, JsonHoldsWhatTheTextHolds) {
  using Files = std::vector<std::pair<std::string, std::string>>;
  for (const Files& files : std::vector<Files>{kFiles, {{"lts/1/0.yaml", "2.0"}, {"lts/1/1.yaml", ""}}, {}}) {
    Checkout c(files);
    std::filesystem::create_directories(c.dir / "tarvel-snapshots");
    auto text = c.run({"history", "pkg"});
    auto json = c.run({"history", "--json", "pkg"});
    ASSERT_EQ(json.status, files.empty() ? 1 : 0) << json.err;  // 1: no snapshot lists it
    EXPECT_EQ(json.status, text.status);
    EXPECT_EQ(json.err, text.err);
    ASSERT_FALSE(json.out.empty());
    EXPECT_EQ(json.out.find('\n'), json.out.size() - 1) << "one line";
    const auto document = nlohmann::json::parse(json.out);
    EXPECT_EQ(document.at("package"), "pkg");
    EXPECT_EQ(text_of(document), text.out);
  }
  Checkout c(kFiles);
  EXPECT_EQ(
      c.run({"history", "--json", "pkg"}).out,
      "{\"package\":\"pkg\",\"nightly\":["
      "{\"snapshot\":\"nightly-2024-01-03\",\"change\":\"added\",\"old\":null,\"new\":\"1.2.0\"},"
      "{\"snapshot\":\"nightly-2024-02-10\",\"change\":\"changed\",\"old\":\"1.2.0\",\"new\":\"1.3.0\"},"
      "{\"snapshot\":\"nightly-2024-05-01\",\"change\":\"removed\",\"old\":\"1.3.0\",\"new\":null},"
      "{\"snapshot\":\"nightly-2024-10-01\",\"change\":\"added\",\"old\":null,\"new\":\"1.3.0\"},"
      "{\"snapshot\":\"nightly-2024-11-02\",\"change\":\"changed\",\"old\":\"1.3.0\",\"new\":\"1.3.0.1\"}],"
      "\"lts\":["
      "{\"snapshot\":\"lts-21.0\",\"change\":\"added\",\"old\":null,\"new\":\"1.1.0\"},"
      "{\"snapshot\":\"lts-21.10\",\"change\":\"changed\",\"old\":\"1.1.0\",\"new\":\"1.1.1\"}]}\n");
}

TEST(HistoryTest, AnUnreadableFileStopsBeforeAnythingIsPrinted) {
  Checkout c(kFiles);
  write_file(c.dir / "tarvel-snapshots/lts/22/1.yaml", "packages:\n- hackage: not-a-value\n");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"history", "pkg"}, std::vector<std::string>{"history", "--json", "pkg"}}) {
    auto r = c.run(args);
    EXPECT_EQ(r.status, 101);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("Could not read the snapshot \"../tarvel-snapshots/lts/22/1.yaml\": invalid value: "
                          "not-a-value, expected Invalid PackageVersionWithSha",
                          0),
              0u)
        << r.err;
  }
  if (::geteuid() != 0) {  // root reads files whatever their mode
    Checkout d(kFiles);
    const std::string locked = d.dir / "tarvel-snapshots/nightly/2024/1/3.yaml";
    ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
    auto r = d.run({"history", "pkg"});
    EXPECT_EQ(r.status, 101);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("Could not read the snapshot \"../tarvel-snapshots/nightly/2024/1/3.yaml\": ", 0),
              0u)
        << r.err;
  }
  auto missing = velmark({"history", "-s", c.dir / "nowhere", "pkg"});
  EXPECT_EQ(missing.status, 101);
  EXPECT_EQ(missing.out, "");
}

// A bad VELMARK_JOBS stops the command before it prints anything.
TEST(HistoryTest, TooManyJobsStopBeforeAnyOutput) {
  Checkout c(kFiles);
  const std::string limit = std::to_string(4 * std::max(std::thread::hardware_concurrency(), 1u));
  auto r = c.run({"history", "pkg"}, {.env = {{"VELMARK_JOBS", "1000000"}}});
  EXPECT_EQ(r.status, 101);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "VELMARK_JOBS must be at most " + limit + " (4 threads per core), not \"1000000\"\n");
}

// With a limit on processes (`ulimit -u`) that leaves fewer threads than
// asked for, or none beside the main one, the history is the same.
TEST(HistoryTest, FewThreadsGiveTheSameHistory) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to set a limit that binds";
  Checkout c(kFiles);
  for (unsigned more : {0u, 2u}) {
    auto r = run_with_few_threads({VELMARK_BIN, "history", "pkg"}, more,
                                  {.cwd = c.dir / "tarvel", .env = {{"VELMARK_JOBS", "8"}}});
    EXPECT_EQ(r.status, 0) << more << " more threads: " << r.err;
    EXPECT_EQ(r.out, kHistory) << more << " more threads";
    EXPECT_EQ(r.err, "");
  }
}

// What is named like a snapshot but is no regular file is skipped with a
// word, as is a dangling link anywhere: none of them hangs or stops it.
TEST(HistoryTest, OddFilesAreSkippedWithAWarning) {
  Checkout c(kFiles);
  const std::string root = c.dir / "tarvel-snapshots";
  ASSERT_EQ(::mkfifo((root + "/lts/22/5.yaml").c_str(), 0644), 0);
  std::filesystem::create_symlink("/dev/zero", root + "/nightly/2024/11/3.yaml");
  std::filesystem::create_symlink("nowhere/README.md", root + "/README-link");
  auto r = c.run({"history", "pkg"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kHistory);
  EXPECT_EQ(r.err,
            "WARN: ../tarvel-snapshots/README-link is a dangling link; skipped\n"
            "WARN: ../tarvel-snapshots/lts/22/5.yaml is not a regular file; skipped\n"
            "WARN: ../tarvel-snapshots/nightly/2024/11/3.yaml is not a regular file; skipped\n");
}

// One rule for a package listed twice: a file after the oldest that lists it
// twice is refused, as diff-snapshot refuses such a newer snapshot; a
// snapshot with two files shows once, as the file that package-info reads
// has it, and the other is named.
TEST(HistoryTest, APackageListedTwice) {
  Checkout c(kFiles);
  const std::string root = c.dir / "tarvel-snapshots";
  write_file(root + "/nightly/2024/10/01.yaml", snapshot_listing({"pkg-0.1"}));  // not the one read
  auto r = c.run({"history", "pkg"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kHistory);
  EXPECT_EQ(r.err,
            "WARN: ../tarvel-snapshots/nightly/2024/10/01.yaml is a second file of nightly-2024-10-01 "
            "(../tarvel-snapshots/nightly/2024/10/1.yaml is read); skipped\n");

  write_file(root + "/lts/21/10.yaml", snapshot_listing({"pkg-1.1.1", "aaa-1.0", "pkg-1.1.2"}));
  for (const char* jobs : {"1", "4"}) {
    auto twice = c.run({"history", "pkg"}, {.env = {{"VELMARK_JOBS", jobs}}});
    EXPECT_EQ(twice.status, 101);
    EXPECT_EQ(twice.out, "");
    EXPECT_EQ(twice.err,
              "The snapshot \"../tarvel-snapshots/lts/21/10.yaml\" lists the package pkg more than once\n");
    // diff-snapshot's rule for the same file as the newer one.
    auto diff =
        c.run({"diff-snapshot", "../tarvel-snapshots/lts/21/9.yaml", "../tarvel-snapshots/lts/21/10.yaml"});
    EXPECT_EQ(diff.status, 101);
    EXPECT_NE(diff.err.find("lists the package pkg more than once"), std::string::npos) << diff.err;
  }
}

// For a snapshot with two files (lts/22/1.yaml and lts/22/01.yaml, read in
// that order), history counts the one whose version package-info shows: the
// first that lists the package, or the first when neither does.
TEST(HistoryTest, OfTwoFilesOfASnapshotTheOnePackageInfoReadsCounts) {
  struct Case {
    std::string first, second;           // pkg's version in each ("" for absent)
    std::optional<std::string> version;  // what both commands show for lts-22.1
    bool second_counts;
  };
  for (const Case& k : std::vector<Case>{
           {"", "2.0", "2.0", true},
           {"1.0", "2.0", "1.0", false},
           {"1.0", "", "1.0", false},
           {"", "", std::nullopt, false},
       }) {
    Checkout c({{"nightly/2024/1/1.yaml", "0.1"}, {"lts/22/1.yaml", k.first}, {"lts/22/01.yaml", k.second}});
    write_file(c.dir / "tarvel/build-constraints.yaml",
               "ghc-version: \"9.2.5\"\npackages:\n    \"Some Name @some\":\n        - pkg\n");
    PackageDb(c.dir / "db.sqlite3").add("pkg", "2.0");
    const std::string trace = "1.yaml: " + k.first + ", 01.yaml: " + k.second;
    auto info = c.run({"package-info", "--package-db", c.dir / "db.sqlite3", "pkg"});
    EXPECT_EQ(info.status, 0) << trace << ": " << info.err;
    const std::string lts_line = "LTS: latest version: " + k.version.value_or("") + "\n";
    EXPECT_EQ(info.out.find(lts_line) != std::string::npos, k.version.has_value()) << trace << "\n"
                                                                                   << info.out;

    auto r = c.run({"history", "pkg"});
    EXPECT_EQ(r.status, 0) << trace << ": " << r.err;
    EXPECT_EQ(r.out,
              "nightly:\n  nightly-2024-01-01 added 0.1\nLTS:\n" +
                  (k.version ? "  lts-22.1 added " + *k.version + "\n" : std::string("  never listed\n")))
        << trace;
    const std::string one = "../tarvel-snapshots/lts/22/1.yaml", other = "../tarvel-snapshots/lts/22/01.yaml";
    EXPECT_EQ(r.err, "WARN: " + (k.second_counts ? one : other) + " is a second file of lts-22.1 (" +
                         (k.second_counts ? other : one) + " is read); skipped\n")
        << trace;
  }
}

// History is the chain of diff-snapshot's comparisons of each snapshot with
// the one before it. A package listed twice in the oldest file, only ever the
// older one of a pair, has its later entry's version; in any other file, the
// newer one of a pair, it stops history as it stops that diff-snapshot.
TEST(HistoryTest, APackageListedTwiceFollowsTheChainOfDiffs) {
  struct Case {
    std::vector<std::vector<std::string>> days;  // nightly-2024-01-01 on: the versions of pkg listed
    std::string history;                         // the nightly part of the output
  };
  for (const Case& k : std::vector<Case>{
           {{{"1.0", "1.1"}, {"1.1"}}, "  nightly-2024-01-01 added 1.1\n"},
           {{{"1.0", "1.1"}, {"1.0"}, {}},
            "  nightly-2024-01-01 added 1.1\n  nightly-2024-01-02 changed 1.1 -> 1.0\n"
            "  nightly-2024-01-03 removed 1.0\n"},
           {{{"2.0", "2.0"}}, "  nightly-2024-01-01 added 2.0\n"},
           {{{"1.0"}, {"1.0", "1.1"}}, ""},
           {{{"1.0", "1.1"}, {"1.1"}, {"1.2", "1.2"}}, ""},
       }) {
    Checkout c(std::vector<std::pair<std::string, std::string>>{{"lts/1/0.yaml", ""}});
    for (std::size_t day = 0; day < k.days.size(); ++day) {
      std::vector<std::string> items{"aaa-1.0"};
      for (const auto& version : k.days[day]) items.push_back("pkg-" + version);
      write_file(c.dir / ("tarvel-snapshots/nightly/2024/1/" + std::to_string(day + 1) + ".yaml"),
                 snapshot_listing(items));
    }
    // What history must say, from diff-snapshot on each pair of consecutive days.
    std::string refused;
    for (std::size_t day = 2; day <= k.days.size() && refused.empty(); ++day) {
      auto diff = c.run({"diff-snapshot", "nightly-2024-01-0" + std::to_string(day - 1),
                         "nightly-2024-01-0" + std::to_string(day)});
      if (diff.status != 0) {
        EXPECT_NE(diff.err.find("lists the package pkg more than once"), std::string::npos) << diff.err;
        refused = "../tarvel-snapshots/nightly/2024/1/" + std::to_string(day) + ".yaml";
      }
    }
    auto r = c.run({"history", "pkg"});
    if (!refused.empty()) {
      EXPECT_EQ(r.status, 101);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "The snapshot \"" + refused + "\" lists the package pkg more than once\n");
      EXPECT_EQ(k.history, "") << "a case that diff-snapshot refuses expects no history";
      continue;
    }
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "nightly:\n" + k.history + "LTS:\n  never listed\n");
    EXPECT_EQ(r.err, "");
  }
}

}  // namespace
}  // namespace velmark::test

namespace velmark::test {
namespace {

TEST(HistoryTest, ANameNeverListedGetsTheNearestListedOne) {
  Checkout c({{"nightly/2024/1/3.yaml", "1.0"}, {"lts/22/1.yaml", "1.1"}});
  struct Case {
    std::string package;
    std::optional<std::string> hint;
  };
  for (const Case& k : std::vector<Case>{
           {"PKG", "Did you mean 'pkg'?\n"},
           {"pkg-extr", "Did you mean 'pkg-extra'?\n"},
           {"zzz-2.0", "'zzz-2.0' is a package with its version; did you mean 'zzz'?\n"},
           {"pkg", std::nullopt},
           {"qqqqqqq", std::nullopt},
       }) {
    auto r = c.run({"history", k.package});
    EXPECT_EQ(r.status, k.package == "pkg" ? 0 : 1) << r.err;
    EXPECT_EQ(r.err, k.hint.value_or("")) << k.package;
    if (k.hint) {
      EXPECT_EQ(r.out, "nightly:\n  never listed\nLTS:\n  never listed\n");  // as before
    }
  }
}

// Several packages: each under its name, in the order given; JSON, one
// document per line as for one package.
TEST(HistoryTest, SeveralPackagesEachUnderItsName) {
  Checkout c(kFiles);
  auto r = c.run({"history", "zzz", "pkg", "nope"});
  EXPECT_EQ(r.status, 1);  // nope is in no snapshot, but answered
  std::string indented;
  for (std::size_t at = 0; at < kHistory.size();) {
    const auto end = kHistory.find('\n', at) + 1;
    indented += "  " + kHistory.substr(at, end - at);
    at = end;
  }
  EXPECT_EQ(r.out,
            "zzz:\n  nightly:\n    nightly-2023-12-31 added 2.0\n  LTS:\n    lts-21.0 added 2.0\n"
            "pkg:\n" +
                indented + "nope:\n  nightly:\n    never listed\n  LTS:\n    never listed\n");
  auto j = c.run({"history", "--json", "pkg", "zzz"});
  EXPECT_EQ(j.status, 0) << j.err;
  EXPECT_EQ(j.out, c.run({"history", "--json", "pkg"}).out + c.run({"history", "--json", "zzz"}).out);
}

// --since: the changes after a snapshot, in its series only.
TEST(HistoryTest, SinceKeepsTheLaterChangesOfItsSeries) {
  Checkout c(kFiles);
  struct Case {
    std::string since;
    std::string out;
  };
  for (const Case& k : std::vector<Case>{
           {"nightly-2024-02-10",
            "nightly:\n  nightly-2024-05-01 removed 1.3.0\n  nightly-2024-10-01 added 1.3.0\n"
            "  nightly-2024-11-02 changed 1.3.0 -> 1.3.0.1\n"},
           {"nightly~1", "nightly:\n  nightly-2024-11-02 changed 1.3.0 -> 1.3.0.1\n"},
           {"nightly-2024-1-20",
            "nightly:\n  nightly-2024-02-10 changed 1.2.0 -> 1.3.0\n"
            "  nightly-2024-05-01 removed 1.3.0\n  nightly-2024-10-01 added 1.3.0\n"
            "  nightly-2024-11-02 changed 1.3.0 -> 1.3.0.1\n"},
           {"../tarvel-snapshots/nightly/2024/10/1.yaml",
            "nightly:\n  nightly-2024-11-02 changed 1.3.0 -> 1.3.0.1\n"},
           {"lts-21.9", "LTS:\n  lts-21.10 changed 1.1.0 -> 1.1.1\n"},
           {"lts-21", "LTS:\n  no change since lts-21.10\n"},
           {"nightly", "nightly:\n  no change since nightly-2024-11-02\n"},
       }) {
    auto r = c.run({"history", "--since", k.since, "pkg"});
    EXPECT_EQ(r.status, 0) << k.since << ": " << r.err;
    EXPECT_EQ(r.out, k.out) << k.since;
  }
  auto j = c.run({"history", "--json", "--since", "lts~2", "pkg"});
  EXPECT_EQ(nlohmann::json::parse(j.out), nlohmann::json::parse(R"({"package":"pkg","since":"lts-21.9",
      "lts":[{"snapshot":"lts-21.10","change":"changed","old":"1.1.0","new":"1.1.1"}]})"));
  // A package that the series never listed says so, with status 1.
  auto never = c.run({"history", "--since", "lts", "nope"});
  EXPECT_EQ(never.status, 1);
  EXPECT_EQ(never.out, "LTS:\n  never listed\n");
  // A name of no snapshot stops before anything is printed.
  auto missing = c.run({"history", "--since", "nightly-2024-03-01", "pkg"});
  EXPECT_EQ(missing.status, 101);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err,
            "No snapshot nightly-2024-03-01 under ../tarvel-snapshots\n"
            "Did you mean 'nightly-2024-02-10' or 'nightly-2024-05-01'?\n");
}

}  // namespace
}  // namespace velmark::test
