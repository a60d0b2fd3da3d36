// End-to-end tests of the paths that need no typing: build-constraints.yaml
// found from any directory of its checkout, the snapshots beside it, and
// VELMARK_SNAPSHOTS.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "harness.hpp"
#include "package_db.hpp"

namespace velmark::test {
namespace {

// tarvel/ is a repository with build-constraints.yaml and a deep directory
// a/b; tarvel-snapshots/ lies beside it, other-snapshots/ elsewhere.
struct Checkout {
  TempDir dir;
  TempDir home;
  Checkout() {
    write_file(dir / "tarvel/build-constraints.yaml", generated_file("        []\n"));
    std::filesystem::create_directories(dir / "tarvel/.git");
    std::filesystem::create_directories(dir / "tarvel/a/b");
    write_file(dir / "tarvel-snapshots/lts/22/1.yaml", snapshot_listing({"foo-1.0"}));
    write_file(dir / "other-snapshots/lts/5/5.yaml", snapshot_listing({"foo-0.5"}));
    PackageDb(package_db_path(home.path())).add("foo", "1.1");
  }
  RunResult run(const std::string& cwd, const std::vector<std::string>& args, EnvChanges env = {},
                const std::string& input = "") const {
    env.emplace_back("HOME", home.path());
    return velmark(args, {.cwd = dir / cwd, .stdin_data = input, .env = env});
  }
};

TEST(CheckoutTest, FoundFromASubdirectoryTwoLevelsDownWithTheSnapshotsBesideIt) {
  Checkout c;
  const std::vector<std::string> info = {"package-info", "foo"};
  const auto top = c.run("tarvel", info);
  ASSERT_EQ(top.status, 0) << top.err;
  EXPECT_EQ(top.out,
            "foo:\n"
            "build-constraints: bounds: None\n"
            "build-constraints: maintainer sections: Alice @alice\n"
            "LTS: latest snapshot lts-22.1\n"
            "LTS: latest version: 1.0\n");
  const auto deep = c.run("tarvel/a/b", info);
  EXPECT_EQ(deep.status, 0) << deep.err;
  EXPECT_EQ(deep.out, top.out);
  // The snapshots are named as they are found from here.
  EXPECT_EQ(deep.err,
            "Hackage: latest version: 1.1\n"
            "WARN: no nightly snapshot files under ../../../tarvel-snapshots\n"
            "Could not find package in nightly\n");

  // The snapshots for history and for snapshot names too.
  EXPECT_EQ(c.run("tarvel/a/b", {"history", "foo"}).out, c.run("tarvel", {"history", "foo"}).out);
  const auto names = c.run("tarvel/a", {"diff-snapshot", "lts", "lts-22.1"});
  EXPECT_EQ(names.status, 0) << names.err;

  // Messages name the file as it is found from here.
  const std::string report = kStart +
                             "dep-2.0 (latest) is out of bounds for:\n"
                             "- [ ] foo-1.0 (<2). n. Used by: library\n";
  const auto added = c.run("tarvel/a/b", {"add"}, {}, report);
  ASSERT_EQ(added.status, 0) << added.err;
  EXPECT_NE(added.out.find("\nAdding 1 libs, 0 tests, 0 benches to ../../build-constraints.yaml\n"),
            std::string::npos)
      << added.out;
  EXPECT_NE(read_file(c.dir / "tarvel/build-constraints.yaml").find("        - foo < 0 # tried foo-1.0"),
            std::string::npos);
  write_file(c.dir / "tarvel/build-constraints.yaml", "packages: [\n");
  const auto broken = c.run("tarvel/a/b", {"maintainers"});
  EXPECT_EQ(broken.status, 101);
  EXPECT_NE(broken.err.find("\"../../build-constraints.yaml\""), std::string::npos) << broken.err;
}

TEST(CheckoutTest, NotFoundSaysWhereItLooked) {
  Checkout c;
  // A repository of its own without the file: the search stops there.
  std::filesystem::create_directories(c.dir / "tarvel/a/b/.git");
  const auto canonical = std::filesystem::canonical(c.dir / "tarvel/a/b").string();
  for (const std::string command : {"add", "outdated", "disabled"}) {
    const auto r = c.run("tarvel/a/b", {command});
    EXPECT_EQ(r.status, 101) << command;
    EXPECT_EQ(r.out, "") << command;
    EXPECT_EQ(r.err, "Could not find build-constraints.yaml in " + canonical +
                         " or any parent directory; give its path with -b\n")
        << command;
  }
  // -b still names the file.
  const auto named = c.run("tarvel/a/b", {"maintainers", "-b", "../../build-constraints.yaml"});
  EXPECT_EQ(named.status, 0) << named.err;
}

TEST(CheckoutTest, SnapshotsVariableAgainstTheOption) {
  Checkout c;
  const std::string other = c.dir / "other-snapshots";
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> variable;
    std::string latest;
  };
  for (const Case& k : std::vector<Case>{
           {{}, std::nullopt, "lts-22.1"},
           {{}, other, "lts-5.5"},
           {{}, "", "lts-22.1"},  // empty: as if unset
           {{"-s", "../tarvel-snapshots"}, other, "lts-22.1"},
           {{"--tarvel-snapshots-path", other}, std::nullopt, "lts-5.5"},
           {{"-b", "build-constraints.yaml"}, other, "lts-5.5"},
       }) {
    std::vector<std::string> args = {"package-info"};
    args.insert(args.end(), k.args.begin(), k.args.end());
    args.push_back("foo");
    const auto r = c.run("tarvel", args, {{"VELMARK_SNAPSHOTS", k.variable}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("LTS: latest snapshot " + k.latest + "\n"), std::string::npos)
        << k.variable.value_or("(unset)") << ": " << r.out;
    // history and the snapshot names of diff-snapshot and affected alike.
    std::vector<std::string> names = {"diff-snapshot", "lts", "lts"};
    names.insert(names.begin() + 1, k.args.begin(), k.args.end());
    if (k.args.empty() || k.args[0] != "-b") {
      const auto d = c.run("tarvel", names, {{"VELMARK_SNAPSHOTS", k.variable}});
      EXPECT_EQ(d.status, 0) << d.err;
    }
  }
  const auto missing = c.run("tarvel", {"history", "foo"}, {{"VELMARK_SNAPSHOTS", c.dir / "nowhere"}});
  EXPECT_EQ(missing.status, 101);
  EXPECT_EQ(missing.err,
            "Could not list the directory \"" + (c.dir / "nowhere") +
                "\", error: No such file or directory; give its path with -s or VELMARK_SNAPSHOTS\n");
}

}  // namespace
}  // namespace velmark::test
