// End-to-end tests of snapshot names in place of the snapshot files of
// diff-snapshot and affected.
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "harness.hpp"

namespace velmark::test {
namespace {

// A snapshot that lists one package of its own, so that the output shows
// which file a name chose.
std::string marked(const std::string& marker) { return snapshot_listing({marker + "-1.0"}); }

// tarvel/ is the current directory, tarvel-snapshots/ beside it (the default),
// other-snapshots/ another checkout.
struct Checkout {
  TempDir dir;
  std::string cwd = dir / "tarvel";
  Checkout() {
    write_file(dir / "tarvel/build-constraints.yaml",
               "ghc-version: \"9.2.5\"\npackages:\n    \"Alice @alice\":\n        - n20240103\n");
    write_file(dir / "tarvel/empty.yaml", "packages: []\n");
    for (const auto& [path, marker] : std::vector<std::pair<std::string, std::string>>{
             {"nightly/2023/12/31.yaml", "n20231231"},
             {"nightly/2024/1/3.yaml", "n20240103"},
             // One identity, two files: the name takes the one a search reads first.
             {"nightly/2024/02/10.yaml", "n20240210padded"},
             {"nightly/2024/2/10.yaml", "n20240210"},
             {"lts/21/0.yaml", "l21x0"},
             {"lts/21/9.yaml", "l21x9"},
             {"lts/21/10.yaml", "l21x10"},
             {"lts/22/1.yaml", "l22x1"},
         }) {
      write_file(dir / ("tarvel-snapshots/" + path), marked(marker));
    }
    write_file(dir / "other-snapshots/lts/5/5.yaml", marked("other"));
  }
  RunResult run(const std::vector<std::string>& args) const { return velmark(args, {.cwd = cwd}); }
};

TEST(SnapshotNamesTest, EachFormNamesASnapshotInBothCommands) {
  Checkout c;
  struct Case {
    std::vector<std::string> options;
    std::string name;
    std::string marker;
  };
  for (const Case& k : std::vector<Case>{
           {{}, "nightly-2024-01-03", "n20240103"},
           {{}, "nightly-2024-1-3", "n20240103"},
           {{}, "nightly-2024-02-10", "n20240210"},
           {{}, "lts-21.9", "l21x9"},
           {{}, "lts-21", "l21x10"},
           {{}, "lts-22", "l22x1"},
           {{}, "nightly", "n20240210"},
           {{}, "lts", "l22x1"},
           {{"-s", "../other-snapshots"}, "lts", "other"},
           {{"--tarvel-snapshots-path", c.dir / "other-snapshots"}, "lts-5.5", "other"},
           {{"--tarvel-snapshots-path=../other-snapshots"}, "lts-5", "other"},
           // ~N as after a git revision: N snapshots before, in the series.
           {{}, "nightly~0", "n20240210"},
           {{}, "nightly~1", "n20240103"},
           {{}, "nightly~", "n20240103"},
           {{}, "nightly~2", "n20231231"},
           {{}, "nightly-2024-02-10~1", "n20240103"},  // its two files are one snapshot
           {{}, "nightly-2024-1-3~1", "n20231231"},
           {{}, "lts~1", "l21x10"},  // across majors
           {{}, "lts~3", "l21x0"},
           {{}, "lts-21~1", "l21x9"},
           {{}, "lts-22~2", "l21x9"},
           {{}, "lts-21.10~1", "l21x9"},
           {{}, "LTS-21.9~1", "l21x0"},
       }) {
    std::vector<std::string> diff{"diff-snapshot", "empty.yaml", k.name};
    diff.insert(diff.end(), k.options.begin(), k.options.end());
    auto d = c.run(diff);
    EXPECT_EQ(d.status, 0) << k.name << ": " << d.err;
    EXPECT_EQ(d.out, "+ " + k.marker + "-1.0\n") << k.name;
    EXPECT_EQ(d.err, "");

    std::vector<std::string> affected{"affected"};
    affected.insert(affected.end(), k.options.begin(), k.options.end());
    affected.insert(affected.end(), {k.name, "empty.yaml"});
    auto a = c.run(affected);
    EXPECT_EQ(a.status, 0) << k.name << ": " << a.err;
    EXPECT_EQ(a.out, k.marker + "-1.0: " + (k.marker == "n20240103" ? "Alice @alice" : "UNMAINTAINED") + "\n")
        << k.name;
  }
  // Two names in one run.
  auto both = c.run({"diff-snapshot", "lts-21.0", "lts"});
  EXPECT_EQ(both.out, "- l21x0-1.0\n+ l22x1-1.0\n");
}

TEST(SnapshotNamesTest, AFileWinsOverAName) {
  Checkout c;
  write_file(c.cwd + "/lts", marked("file"));
  write_file(c.cwd + "/nightly-2024-01-03", marked("file2"));
  std::filesystem::create_directories(c.cwd + "/nightly");  // a directory is no snapshot file
  auto d = c.run({"diff-snapshot", "lts", "nightly-2024-01-03"});
  EXPECT_EQ(d.status, 0) << d.err;
  EXPECT_EQ(d.out, "- file-1.0\n+ file2-1.0\n");
  auto a = c.run({"affected", "nightly", "empty.yaml"});
  EXPECT_EQ(a.status, 0) << a.err;
  EXPECT_EQ(a.out, "n20240210-1.0: UNMAINTAINED\n");

  // Files need no checkout: it is not walked.
  auto files = c.run({"diff-snapshot", "-s", "../nowhere", "empty.yaml", "lts"});
  EXPECT_EQ(files.status, 0) << files.err;
  EXPECT_EQ(files.out, "+ file-1.0\n");
}

TEST(SnapshotNamesTest, ANameOfNoSnapshotStops) {
  Checkout c;
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  for (const Case& k : std::vector<Case>{
           // A minor that its major lacks: the newest of the major, and the
           // nearest minors below and above.
           {{"diff-snapshot", "lts-21.1", "lts"},
            "No snapshot lts-21.1 under ../tarvel-snapshots\nDid you mean 'lts-21.10', 'lts-21.0' or "
            "'lts-21.9'?\n"},
           {{"diff-snapshot", "LTS21.1", "lts"},
            "No snapshot LTS21.1 under ../tarvel-snapshots\nDid you mean 'lts-21.10', 'lts-21.0' or "
            "'lts-21.9'?\n"},
           {{"diff-snapshot", "lts-21.99", "lts"},
            "No snapshot lts-21.99 under ../tarvel-snapshots\nDid you mean 'lts-21.10'?\n"},
           {{"diff-snapshot", "lts-22.0", "lts"},
            "No snapshot lts-22.0 under ../tarvel-snapshots\nDid you mean 'lts-22.1'?\n"},
           // ~N past the oldest of the series, or after a name of no snapshot.
           {{"diff-snapshot", "nightly~3", "lts"},
            "No snapshot nightly~3 under ../tarvel-snapshots: there are 2 nightly snapshots before "
            "nightly-2024-02-10\n"},
           {{"diff-snapshot", "lts-21.9~2", "lts"},
            "No snapshot lts-21.9~2 under ../tarvel-snapshots: there is 1 LTS snapshot before lts-21.9\n"},
           {{"diff-snapshot", "lts-21.5~1", "lts"},
            "No snapshot lts-21.5~1 under ../tarvel-snapshots\nDid you mean 'lts-21.10', 'lts-21.0' or "
            "'lts-21.9'?\n"},
           // A bare date: the nightly of that day, or the days around it.
           {{"diff-snapshot", "2024-1-3", "nightly"},
            "Could not read the snapshot \"2024-1-3\": No such file or directory\nDid you mean "
            "'nightly-2024-01-03'?\n"},
           {{"affected", "empty.yaml", "2024-01-04"},
            "Could not read the snapshot \"2024-01-04\": No such file or directory\nDid you mean "
            "'nightly-2024-01-03' or 'nightly-2024-02-10'?\n"},
           {{"affected", "empty.yaml", "nightly-2024-01-04"},
            "No snapshot nightly-2024-01-04 under ../tarvel-snapshots\nDid you mean 'nightly-2024-01-03' or "
            "'nightly-2024-02-10'?\n"},
           // A day past the newest nightly: the newest, not a near-looking name.
           {{"diff-snapshot", "nightly-2024-12-01", "lts"},
            "No snapshot nightly-2024-12-01 under ../tarvel-snapshots\nDid you mean 'nightly-2024-02-10'?\n"},
           {{"diff-snapshot", "nightly-2020-11-30", "lts"},
            "No snapshot nightly-2020-11-30 under ../tarvel-snapshots\nDid you mean 'nightly-2023-12-31'?\n"},
           // A major past the newest: the newest LTS.
           {{"diff-snapshot", "empty.yaml", "lts-23"},
            "No snapshot lts-23 under ../tarvel-snapshots\nDid you mean 'lts-22.1'?\n"},
           {{"affected", "lts-40.7", "empty.yaml"},
            "No snapshot lts-40.7 under ../tarvel-snapshots\nDid you mean 'lts-22.1'?\n"},
           {{"affected", "LTS-99", "empty.yaml"},
            "No snapshot LTS-99 under ../tarvel-snapshots\nDid you mean 'lts-22.1'?\n"},
           {{"diff-snapshot", "-s", "../other-snapshots", "nightly", "empty.yaml"},
            "No snapshot nightly under ../other-snapshots\n"},
           // No name's form and no file, but near a name.
           {{"diff-snapshot", "nightlyy", "empty.yaml"},
            "Could not read the snapshot \"nightlyy\": No such file or directory\nDid you mean 'nightly'?\n"},
           {{"affected", "empty.yaml", "lts-22.1.1"},
            "Could not read the snapshot \"lts-22.1.1\": No such file or directory\nDid you mean "
            "'lts-22.1'?\n"},
           {{"diff-snapshot", "empty.yaml", "nowhere.yaml"},
            "Could not read the snapshot \"nowhere.yaml\": No such file or directory\n"},
       }) {
    auto r = c.run(k.args);
    EXPECT_EQ(r.status, 101) << k.args[1];
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, k.err);
  }
  // Any other argument that is no file fails as before.
  auto r = c.run({"diff-snapshot", "empty.yaml", "lts-21.x"});
  EXPECT_EQ(r.status, 101);
  EXPECT_EQ(r.err.rfind("Could not read the snapshot \"lts-21.x\": ", 0), 0u) << r.err;
  // A name needs the checkout.
  auto walk = c.run({"affected", "-s", "../nowhere", "lts", "empty.yaml"});
  EXPECT_EQ(walk.status, 101);
  EXPECT_NE(walk.err.find("../nowhere"), std::string::npos) << walk.err;
}

// The walk that looks names up skips what is no snapshot file and says so,
// in both commands: a FIFO named like one would otherwise be taken, and a
// stray dangling link would stop the lookup.
TEST(SnapshotNamesTest, OddFilesAreSkippedWithAWarning) {
  Checkout c;
  std::filesystem::create_directories(c.dir / "tarvel-snapshots/nightly/2024/3");
  ASSERT_EQ(::mkfifo((c.dir / "tarvel-snapshots/nightly/2024/3/1.yaml").c_str(), 0644), 0);
  std::filesystem::create_symlink("gone", c.dir / "tarvel-snapshots/README-link");
  const std::string warnings =
      "WARN: ../tarvel-snapshots/README-link is a dangling link; skipped\n"
      "WARN: ../tarvel-snapshots/nightly/2024/3/1.yaml is not a regular file; skipped\n";
  auto diff = c.run({"diff-snapshot", "nightly-2024-01-03", "nightly"});
  EXPECT_EQ(diff.status, 0) << diff.err;
  EXPECT_EQ(diff.out, "- n20240103-1.0\n+ n20240210-1.0\n");
  EXPECT_EQ(diff.err, warnings);
  auto affected = c.run({"affected", "nightly-2024-01-03", "nightly-2024-03-01"});
  EXPECT_EQ(affected.status, 101);
  EXPECT_EQ(affected.out, "");
  EXPECT_EQ(affected.err, warnings +
                              "No snapshot nightly-2024-03-01 under ../tarvel-snapshots\n"
                              "Did you mean 'nightly-2024-02-10'?\n");
}

}  // namespace
}  // namespace velmark::test

namespace velmark::test {
namespace {

TEST(SnapshotNamesTest, OlderNewerThanNewerWarnsAndShowsTheChangesAsGiven) {
  Checkout c;
  struct Case {
    std::vector<std::string> args;
    std::string out;
    std::string err;
  };
  const std::string lts_warning =
      "WARN: OLDER (lts-22.1) is newer than NEWER (lts-21.10); the changes are shown from OLDER to NEWER\n";
  for (const Case& k : std::vector<Case>{
           {{"diff-snapshot", "lts-22", "LTS-21"}, "+ l21x10-1.0\n- l22x1-1.0\n", lts_warning},
           {{"affected", "lts22", "lts-21.10"}, "l22x1-1.0: UNMAINTAINED\n", lts_warning},
           // Dated paths as well as names.
           {{"affected", "../tarvel-snapshots/nightly/2024/1/3.yaml",
             "../tarvel-snapshots/nightly/2023/12/31.yaml"},
            "n20240103-1.0: Alice @alice\n",
            "WARN: OLDER (nightly-2024-01-03) is newer than NEWER (nightly-2023-12-31); the changes are "
            "shown "
            "from OLDER to NEWER\n"},
           // In order, of two series, or not snapshot paths: nothing to say.
           {{"diff-snapshot", "lts-21.10", "lts-22"}, "- l21x10-1.0\n+ l22x1-1.0\n", ""},
           {{"diff-snapshot", "nightly", "lts-21.0"}, "+ l21x0-1.0\n- n20240210-1.0\n", ""},
           {{"diff-snapshot", "lts", "empty.yaml"}, "- l22x1-1.0\n", ""},
       }) {
    auto r = c.run(k.args);
    EXPECT_EQ(r.status, 0) << k.args[1] << ": " << r.err;
    EXPECT_EQ(r.out, k.out) << k.args[1];
    EXPECT_EQ(r.err, k.err) << k.args[1];
  }
}

}  // namespace
}  // namespace velmark::test
