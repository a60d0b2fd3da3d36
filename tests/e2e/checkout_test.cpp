// End-to-end tests of the paths that need no typing: build-constraints.yaml
// found from any directory of its checkout, the snapshots beside it, and
// VELMARK_SNAPSHOTS; and only where the user may trust what is found.
#include <sys/stat.h>
#include <unistd.h>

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
  // Working directories passed to run() are relative to this directory, so tarvel/ and both
  // snapshot trees share one parent.
  TempDir dir;
  TempDir home;
  Checkout() {
    // The argument fills the list of bounds failures; an empty list leaves foo unrestricted, which
    // is why package-info reports "bounds: None".
    write_file(dir / "tarvel/build-constraints.yaml", generated_file("        []\n"));
    // An empty .git directory stands for the repository here; git init is not run.
    std::filesystem::create_directories(dir / "tarvel/.git");
    std::filesystem::create_directories(dir / "tarvel/a/b");
    write_file(dir / "tarvel-snapshots/lts/22/1.yaml", snapshot_listing({"foo-1.0"}));
    write_file(dir / "other-snapshots/lts/5/5.yaml", snapshot_listing({"foo-0.5"}));
    // The database goes under home, and run() points HOME there, so the program reads foo 1.1 from
    // it. The temporary PackageDb is gone at the end of this statement, before a test starts the
    // program.
    PackageDb(package_db_path(home.path())).add("foo", "1.1");
  }
  // The environment is taken by value because HOME is appended to the caller's changes before the
  // program starts.
  RunResult run(const std::string& cwd, const std::vector<std::string>& args, EnvChanges env = {},
                const std::string& input = "") const {
    env.emplace_back("HOME", home.path());
    return velmark(args, {.cwd = dir / cwd, .stdin_data = input, .env = env});
  }
};

// Runs the same commands from the root and from below it. Standard output has to be identical,
// while paths in messages change with the working directory.
TEST(CheckoutTest, FoundFromASubdirectoryTwoLevelsDownWithTheSnapshotsBesideIt) {
  Checkout c;
  const std::vector<std::string> info = {"package-info", "foo"};
  const auto top = c.run("tarvel", info);
  // Fatal, because top.out is the reference for the deeper run further down.
  ASSERT_EQ(top.status, 0) << top.err;
  // The LTS lines come from lts/22/1.yaml: directory 22 and file 1 give lts-22.1, and its listing
  // holds foo-1.0. Version 1.1 from the package database shows up on standard error instead.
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
  // The bare name lts stands for the newest LTS snapshot, here the same lts-22.1, so this checks
  // that both names resolve from one level down, not what the difference is.
  const auto names = c.run("tarvel/a", {"diff-snapshot", "lts", "lts-22.1"});
  EXPECT_EQ(names.status, 0) << names.err;

  // Messages name the file as it is found from here.
  const std::string report = kStart +
                             "dep-2.0 (latest) is out of bounds for:\n"
                             "- [ ] foo-1.0 (<2). n. Used by: library\n";
  // The report arrives on standard input. Its one line for foo-1.0, used by the library, becomes
  // one library entry, hence "1 libs, 0 tests, 0 benches" below.
  const auto added = c.run("tarvel/a/b", {"add"}, {}, report);
  ASSERT_EQ(added.status, 0) << added.err;
  EXPECT_NE(added.out.find("\nAdding 1 libs, 0 tests, 0 benches to ../../build-constraints.yaml\n"),
            std::string::npos)
      << added.out;
  // The entry must be in the file two levels up, which shows that add wrote to the file it found
  // and not to a new one in a/b.
  EXPECT_NE(read_file(c.dir / "tarvel/build-constraints.yaml").find("        - foo < 0 # tried foo-1.0"),
            std::string::npos);
  // An unclosed bracket makes the YAML invalid. This overwrites the fixture's file, so it has to
  // stay after the steps that need a readable one.
  write_file(c.dir / "tarvel/build-constraints.yaml", "packages: [\n");
  const auto broken = c.run("tarvel/a/b", {"maintainers"});
  EXPECT_EQ(broken.status, 101);
  EXPECT_NE(broken.err.find("\"../../build-constraints.yaml\""), std::string::npos) << broken.err;
}

TEST(CheckoutTest, NotFoundSaysWhereItLooked) {
  Checkout c;
  // A repository of its own without the file: the search stops there.
  std::filesystem::create_directories(c.dir / "tarvel/a/b/.git");
  // The message prints the resolved path, so the expected text is built from the canonical one; a
  // temporary directory reached through a link would otherwise not match.
  const auto canonical = std::filesystem::canonical(c.dir / "tarvel/a/b").string();
  // The file in tarvel/ still exists, two levels up. A search that went past the inner .git would
  // find it, and these commands would not end with 101.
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
  // The path given with -b is relative to the working directory a/b and may lie beyond the .git
  // that ends the search.
  EXPECT_EQ(named.status, 0) << named.err;
}

// Checks the order of precedence: an option for the snapshots beats VELMARK_SNAPSHOTS, which in
// turn beats the directory beside the checkout.
TEST(CheckoutTest, SnapshotsVariableAgainstTheOption) {
  Checkout c;
  // Built from the temporary directory's path, so the same string serves as option and as variable
  // without regard to the run's working directory.
  const std::string other = c.dir / "other-snapshots";
  struct Case {
    std::vector<std::string> args;
    // No value means that the variable is absent from the environment, which differs from a
    // variable set to the empty string.
    std::optional<std::string> variable;
    std::string latest;
  };
  // The two trees tell the source apart: lts-22.1 can come only from tarvel-snapshots and lts-5.5
  // only from other-snapshots. In the fourth row, for example, variable and option disagree, and
  // lts-22.1 shows that the option won.
  for (const Case& k : std::vector<Case>{
           {{}, std::nullopt, "lts-22.1"},
           {{}, other, "lts-5.5"},
           {{}, "", "lts-22.1"},  // empty: as if unset
           {{"-s", "../tarvel-snapshots"}, other, "lts-22.1"},
           {{"--tarvel-snapshots-path", other}, std::nullopt, "lts-5.5"},
           {{"-b", "build-constraints.yaml"}, other, "lts-5.5"},
       }) {
    std::vector<std::string> args = {"package-info"};
    // The options go between the command and the package name, giving for example "package-info -s
    // ../tarvel-snapshots foo".
    args.insert(args.end(), k.args.begin(), k.args.end());
    args.push_back("foo");
    const auto r = c.run("tarvel", args, {{"VELMARK_SNAPSHOTS", k.variable}});
    EXPECT_EQ(r.status, 0) << r.err;
    // The newline closes the name, so that lts-5.5 would not also match a longer one such as
    // lts-5.50.
    EXPECT_NE(r.out.find("LTS: latest snapshot " + k.latest + "\n"), std::string::npos)
        << k.variable.value_or("(unset)") << ": " << r.out;
    // history and the snapshot names of diff-snapshot and affected alike.
    std::vector<std::string> names = {"diff-snapshot", "lts", "lts"};
    // Position 1 is just after the command name, so the options come before the two snapshot
    // names.
    names.insert(names.begin() + 1, k.args.begin(), k.args.end());
    // The row with -b is left out for diff-snapshot. Both names are lts and resolve to the same
    // snapshot, so the exit status is what counts.
    if (k.args.empty() || k.args[0] != "-b") {
      const auto d = c.run("tarvel", names, {{"VELMARK_SNAPSHOTS", k.variable}});
      EXPECT_EQ(d.status, 0) << d.err;
    }
  }
  // A variable naming a directory that does not exist is an error. There is no falling back to
  // tarvel-snapshots, although it is there beside the checkout.
  const auto missing = c.run("tarvel", {"history", "foo"}, {{"VELMARK_SNAPSHOTS", c.dir / "nowhere"}});
  EXPECT_EQ(missing.status, 101);
  EXPECT_EQ(missing.err,
            "Could not list the directory \"" + (c.dir / "nowhere") +
                "\", error: No such file or directory; give its path with -s or VELMARK_SNAPSHOTS\n");
}

// One out-of-bounds library, from which add makes the entry "foo < 0 # tried foo-1.0".
const std::string kReport = kStart +
                            "dep-2.0 (latest) is out of bounds for:\n"
                            "- [ ] foo-1.0 (<2). n. Used by: library\n";

// A patch made from a subdirectory of a git checkout applies in its root.
TEST(CheckoutTest, DryRunPatchesApplyInTheCheckoutsRootFromAnyDirectory) {
  // An existing entry gives clear something to remove; with an empty list there would be no change
  // to put in a patch.
  const std::string entries =
      "        - old < 0 # tried old-1.0, but its *library* requires the disabled package: gone\n";
  struct Case {
    std::vector<std::string> args;
    std::string input;
  };
  // clear needs no input, while add reads the report, so both ways of changing the file go through
  // the same comparison.
  for (const Case& k : {Case{{"clear"}, ""}, Case{{"add"}, kReport}}) {
    // Two identical trees: repo receives the patch through git apply, real is rewritten by the
    // program itself. Equal files at the end show that the dry run foretold the real run.
    TempDir repo, real;
    for (const TempDir* d : {&repo, &real}) {
      write_file(*d / "tarvel/build-constraints.yaml", generated_file(entries));
      std::filesystem::create_directories(*d / "tarvel/notes");
    }
    ASSERT_EQ(run({"git", "init", "-q", repo / "tarvel"}).status, 0);
    std::vector<std::string> dry = k.args;
    dry.push_back("--dry-run");
    const auto patch = velmark(dry, {.cwd = repo / "tarvel/notes", .stdin_data = k.input});
    ASSERT_EQ(patch.status, 0) << patch.err;
    // The run starts in tarvel/notes, yet the header has no "../": the path is counted from the
    // checkout's root, where git apply looks for it.
    EXPECT_NE(patch.out.find("--- a/build-constraints.yaml\n+++ b/build-constraints.yaml\n"),
              std::string::npos)
        << patch.out;
    // The output may have other text ahead of the patch, so it is cut at the first file header.
    write_file(repo / "patch", patch.out.substr(patch.out.find("--- a/")));
    // The patch file lies outside tarvel/ and is named by its full path, because git runs with the
    // checkout's root as its working directory.
    const auto applied = run({"git", "apply", repo / "patch"}, {.cwd = repo / "tarvel"});
    EXPECT_EQ(applied.status, 0) << applied.err;
    // What the real run writes.
    ASSERT_EQ(velmark(k.args, {.cwd = real / "tarvel/notes", .stdin_data = k.input}).status, 0);
    EXPECT_EQ(read_file(repo / "tarvel/build-constraints.yaml"),
              read_file(real / "tarvel/build-constraints.yaml"))
        << k.args[0];
  }
  // A file in a directory of the checkout, named from its root.
  TempDir repo;
  write_file(repo / "sets/build-constraints.yaml", generated_file(entries));
  ASSERT_EQ(run({"git", "init", "-q", repo.path()}).status, 0);
  const auto named =
      velmark({"clear", "--dry-run", "-b", "sets/build-constraints.yaml"}, {.cwd = repo.path()});
  // rfind with position 0 can match only at the start, so this means "begins with".
  EXPECT_EQ(named.out.rfind("--- a/sets/build-constraints.yaml\n+++ b/sets/build-constraints.yaml\n", 0), 0u)
      << named.out;
  TempDir outside;
  // There is no git init here. Without a checkout's root to count from, the path in the header
  // stays relative to the working directory, giving "a/../build-constraints.yaml".
  write_file(outside / "x/build-constraints.yaml", generated_file(entries));
  std::filesystem::create_directories(outside / "x/notes");
  const auto plain = velmark({"clear", "--dry-run"}, {.cwd = outside / "x/notes"});
  EXPECT_EQ(plain.out.rfind("--- a/../build-constraints.yaml\n+++ b/../build-constraints.yaml\n", 0), 0u)
      << plain.out;
}

// A directory whose name git quotes, or ends with a tab, in the patch.
TEST(CheckoutTest, DryRunPatchesOfOddlyNamedDirectoriesApply) {
  const std::string entries =
      "        - old < 0 # tried old-1.0, but its *library* requires the disabled package: gone\n";
  // Git writes names with a tab, newline or backslash in double quotes with escapes. A name with a
  // space stays unquoted and is closed by a tab in the header, so that the space is not taken for
  // its end.
  for (const std::string dir : {"my set", "t\tab", "nl\nx", "back\\slash"}) {
    TempDir repo;
    const std::string set = repo / dir;
    write_file(set + "/build-constraints.yaml", generated_file(entries));
    std::filesystem::create_directories(set + "/notes");
    ASSERT_EQ(run({"git", "init", "-q", repo.path()}).status, 0);
    const auto patch = velmark({"clear", "--dry-run"}, {.cwd = set + "/notes"});
    ASSERT_EQ(patch.status, 0) << patch.err;
    // The output is stored unchanged, so quoting and trailing tabs reach git exactly as printed.
    write_file(repo / "patch", patch.out);
    const auto applied = run({"git", "apply", "patch"}, {.cwd = repo.path()});
    EXPECT_EQ(applied.status, 0) << dir << ": " << applied.err;
    EXPECT_EQ(read_file(set + "/build-constraints.yaml"), generated_file("        []\n")) << dir;
  }
}

// A rewrite of a link writes its target: the patch names the target.
TEST(CheckoutTest, DryRunPatchOfALinkedFileAppliesToItsTarget) {
  TempDir repo;
  write_file(
      repo / "sets/main.yaml",
      generated_file(
          "        - old < 0 # tried old-1.0, but its *library* requires the disabled package: gone\n"));
  std::filesystem::create_directories(repo / "tarvel");
  // A relative link is resolved from the directory that holds it, so "../sets/main.yaml" starts
  // from tarvel/ and leads to repo/sets/main.yaml.
  std::filesystem::create_symlink("../sets/main.yaml", repo / "tarvel/build-constraints.yaml");
  ASSERT_EQ(run({"git", "init", "-q", repo.path()}).status, 0);
  const auto patch = velmark({"clear", "--dry-run"}, {.cwd = repo / "tarvel"});
  ASSERT_EQ(patch.status, 0) << patch.err;
  // The header must not name tarvel/build-constraints.yaml: to git that path is a symbolic link,
  // whose content is the target's name and not the YAML text.
  EXPECT_EQ(patch.out.rfind("--- a/sets/main.yaml\n+++ b/sets/main.yaml\n", 0), 0u) << patch.out;
  write_file(repo / "patch", patch.out);
  const auto applied = run({"git", "apply", "patch"}, {.cwd = repo.path()});
  EXPECT_EQ(applied.status, 0) << applied.err;
  EXPECT_EQ(read_file(repo / "sets/main.yaml"), generated_file("        []\n"));
}

// Tests run as root here: another user's files are made with chown.
constexpr uid_t kNobody = 65534;

// lchown changes a link itself and not its target, which the test with a linked file depends on. A
// failed ASSERT here leaves this helper but not the calling test.
void own(const std::string& path, uid_t uid) { ASSERT_EQ(::lchown(path.c_str(), uid, uid), 0) << path; }

// A shared directory (sticky, as /tmp is) above the user's own a/b, where
// someone else may put a file.
struct Shared {
  TempDir dir;
  TempDir home;  // without a .gitconfig: no safe.directory
  // Members are initialised in the order of declaration, so dir must stay above sticky, and sticky
  // above file.
  std::string sticky = dir / "x/sticky";
  std::string file = sticky + "/build-constraints.yaml";
  std::string original = generated_file("        []\n");
  Shared() {
    std::filesystem::create_directories(sticky + "/a/b");
    ::chmod(sticky.c_str(), 01777);
  }
  // Unlike in Checkout, cwd is a full path here.
  RunResult run(const std::string& cwd, const std::vector<std::string>& args, const EnvChanges& more = {},
                const std::string& input = "") const {
    // Removes what could make another user's file acceptable: home has no git settings,
    // GIT_CONFIG_NOSYSTEM makes git skip the system-wide ones, and SUDO_UID is unset.
    EnvChanges env = {{"HOME", home.path()}, {"GIT_CONFIG_NOSYSTEM", "1"}, {"SUDO_UID", std::nullopt}};
    // The caller's changes come last, so that a SUDO_UID passed by a test takes effect over the
    // removal above.
    env.insert(env.end(), more.begin(), more.end());
    return velmark(args, {.cwd = cwd, .stdin_data = input, .env = env});
  }
  std::string refusal() const {
    return "build-constraints.yaml found in " + sticky + " belongs to nobody, not to you; name it with -b, " +
           "or add " + sticky + " to git's safe.directory\n";
  }
};

TEST(CheckoutTest, AFileThatSomeoneElsePlantedInAParentIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "making another user's files needs root";
  Shared s;
  write_file(s.file, s.original);
  own(s.file, kNobody);
  const std::string deep = s.sticky + "/a/b";
  // Commands that read and commands that write are refused alike. The valid report on standard
  // input rules out bad input as the reason for add's failure.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"add"}, {"clear"}, {"maintainers"}, {"package-info", "foo"}, {"add-loop"}}) {
    const auto r = s.run(deep, args, {}, kReport);
    EXPECT_EQ(r.status, 101) << args[0];
    EXPECT_EQ(r.out, "") << args[0];
    EXPECT_EQ(r.err, s.refusal()) << args[0];
  }
  EXPECT_EQ(read_file(s.file), s.original);
  // The shells' completion stays silent.
  for (const std::string kind : {"package", "snapshot"}) {
    // Completion meets the same file but has to end with status 0 and no text, since a message
    // would land in the user's command line.
    const auto r = s.run(deep, {"__complete", kind, ""});
    EXPECT_EQ(r.status, 0) << kind;
    EXPECT_EQ(r.out, "") << kind;
    EXPECT_EQ(r.err, "") << kind;
  }
  // Named with -b, or in the working directory, the file is used as always.
  EXPECT_EQ(s.run(deep, {"add", "-b", "../../build-constraints.yaml"}, {}, kReport).status, 0);
  // The working directory is the one holding the file, so nothing is found in a parent and the
  // owner is not held against it.
  EXPECT_EQ(s.run(s.sticky, {"maintainers"}).status, 0);
  // Run through sudo by its owner, or listed as safe by git: taken.
  write_file(s.file, s.original);
  // SUDO_UID carries the uid that the file was given to, so its owner counts as the user who
  // started the command.
  const auto by_sudo = s.run(deep, {"add"}, {{"SUDO_UID", std::to_string(kNobody)}}, kReport);
  EXPECT_EQ(by_sudo.status, 0) << by_sudo.err;
  EXPECT_NE(read_file(s.file).find("        - foo < 0 # tried foo-1.0"), std::string::npos);
  // Takes out the entry just added; otherwise the search for it below would succeed even if the
  // next run wrote nothing.
  write_file(s.file, s.original);
  // The entry names the directory that holds the file, the same one that the refusal suggests
  // adding.
  write_file(s.home / ".gitconfig", "[safe]\n\tdirectory = " + s.sticky + "\n");
  const auto safe = s.run(deep, {"add"}, {}, kReport);
  EXPECT_EQ(safe.status, 0) << safe.err;
  EXPECT_NE(read_file(s.file).find("        - foo < 0 # tried foo-1.0"), std::string::npos);
}

TEST(CheckoutTest, YourFileLinkedThereBySomeoneElseIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "making another user's files needs root";
  Shared s;
  const std::string secret = s.dir / "private/build-constraints.yaml";
  write_file(secret, s.original);
  ::chmod(secret.c_str(), 0600);
  // The target belongs to the user running the test and the link to someone else, so a check of
  // the target's owner alone would let add rewrite the private file.
  std::filesystem::create_symlink(secret, s.file);
  own(s.file, kNobody);
  const auto r = s.run(s.sticky + "/a/b", {"add"}, {}, kReport);
  EXPECT_EQ(r.status, 101);
  EXPECT_EQ(r.err, s.refusal());
  // The refusal has to come before any write through the link.
  EXPECT_EQ(read_file(secret), s.original);
}

TEST(CheckoutTest, SnapshotsThatSomeoneElseOwnsBesideAFoundFileAreRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "making another user's files needs root";
  Checkout c;
  // The owner changes for the directory itself, not for the files in it, and that is enough for
  // the refusal.
  own(c.dir / "tarvel-snapshots", kNobody);
  const std::string refusal = "tarvel-snapshots found in " + c.dir.path() +
                              " belongs to nobody, not to you; name it with -s, or add " +
                              (c.dir / "tarvel-snapshots") + " to git's safe.directory\n";
  const EnvChanges env = {{"GIT_CONFIG_NOSYSTEM", "1"}, {"SUDO_UID", std::nullopt}};
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"package-info", "foo"}, {"history", "foo"}, {"diff-snapshot", "lts", "lts"}}) {
    // The run starts below the root, so build-constraints.yaml is found in a parent and the
    // snapshots are looked up beside it. From tarvel itself the same directory is accepted, as
    // checked further down.
    const auto r = c.run("tarvel/a", args, env);
    EXPECT_EQ(r.status, 101) << args[0];
    EXPECT_EQ(r.out, "") << args[0];
    EXPECT_EQ(r.err, refusal) << args[0];
  }
  const auto silent = c.run("tarvel/a", {"__complete", "snapshot", ""}, env);
  EXPECT_EQ(silent.status, 0);
  EXPECT_EQ(silent.out + silent.err, "");
  // Two files to compare look nothing up there.
  const auto files = c.run(
      "tarvel/a",
      {"diff-snapshot", "../../tarvel-snapshots/lts/22/1.yaml", "../../tarvel-snapshots/lts/22/1.yaml"}, env);
  EXPECT_EQ(files.status, 0) << files.err;
  // Named, or beside the working directory's own file, they are read.
  EXPECT_EQ(c.run("tarvel/a", {"history", "-s", "../../tarvel-snapshots", "foo"}, env).status, 0);
  // Same snapshots and same owner as in the refused runs; the difference is that the file is in
  // the working directory.
  EXPECT_EQ(c.run("tarvel", {"history", "foo"}, env).status, 0);
  // The file itself is yours: the commands that need no snapshots run.
  EXPECT_EQ(c.run("tarvel/a", {"maintainers"}, env).status, 0);
}

}  // namespace
}  // namespace velmark::test
