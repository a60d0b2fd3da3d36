/*
 * Checks how snapshot files are found, read and compared. The walk tests build a directory tree in
 * a TempDir, run find_snapshots on it and compare the identities, paths, warnings or error text it
 * gives. The reader tests pass YAML text to parse_snapshot or a file to read_snapshot, and the
 * last tests compare two package lists with to_diff. Error texts are compared in full, so a change
 * of wording in the library shows up here.
 */
#include "snapshot/snapshot.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "harness.hpp"

namespace velmark::snapshot {
namespace {

using test::ModesBindRoot;
using test::TempDir;
using test::write_file;

// "lts-19.3 <path relative to root>" per snapshot, sorted, for comparisons.
std::vector<std::string> listing(const Snapshots& s, const std::string& root) {
  std::vector<std::string> out;
  // Cuts the root and the slash after it, so each path must start with root, and root must not end
  // in a slash.
  auto rel = [&root](const std::string& path) { return path.substr(root.size() + 1); };
  for (const auto& [n, path] : s.nightly) out.push_back(n.to_string() + " " + rel(path));
  for (const auto& [l, path] : s.lts) out.push_back(l.to_string() + " " + rel(path));
  // The sort is by text, not by identity: lts-19.10 comes before lts-19.3, and expected lists must
  // be written in that order.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(SnapshotTest, Identities) {
  EXPECT_EQ((Nightly{2022, 7, 5}).to_string(), "nightly-2022-07-05");
  EXPECT_EQ((Nightly{22, 11, 30}).to_string(), "nightly-22-11-30");
  EXPECT_EQ((Lts{19, 3}).to_string(), "lts-19.3");
  // As text, 10 would sort before 9, so these pairs hold only when numbers are compared as
  // numbers, the leading one first.
  EXPECT_LT((Lts{19, 9}), (Lts{19, 10}));
  EXPECT_LT((Lts{9, 10}), (Lts{10, 0}));
  EXPECT_LT((Nightly{2022, 9, 30}), (Nightly{2022, 10, 1}));
  EXPECT_LT((Nightly{2021, 12, 31}), (Nightly{2022, 1, 1}));
}

TEST(SnapshotTest, PathsOrderByComponents) {
  // Byte by byte a-c would come first, since the hyphen has a lower code than the slash; by
  // components, a is compared with a-c and is the shorter.
  EXPECT_TRUE(path_less("a/b", "a-c"));
  EXPECT_FALSE(path_less("a-c", "a/b"));
  EXPECT_TRUE(path_less("x/lts/19/10.yaml", "x/lts/19/3.yaml"));
  EXPECT_TRUE(path_less("a", "a/b"));
  EXPECT_FALSE(path_less("a/b", "a/b"));
}

TEST(SnapshotTest, WalkFindsSnapshotsByPathOnly) {
  TempDir dir;
  // Every file is written empty, and empty text is an error to parse_snapshot, so a successful
  // walk shows that contents are not read.
  for (const char* f : {"lts/19/3.yaml", "lts/19/10.yaml", "nightly/2022/7/5.yaml", "nightly/2022/07/05.yaml",
                        "deep/down/lts/1/0.yaml", "README.md",
                        // ignored: wrong extension or shape
                        "lts/19/3.yml", "lts/19/3.YAML", "lts/19.yaml", "nightly/2022/7.yaml",
                        "nightly/2022/7/5.yaml.bak", "lts/19/x.yaml", "other/19/3.yaml",
                        // never entered
                        ".git/lts/1/1.yaml", "deep/.git/nightly/2020/1/1.yaml"}) {
    write_file(dir / f, "");
  }
  auto s = find_snapshots(dir.path());
  ASSERT_TRUE(s.ok()) << s.error().full();
  // The file below deep/down counts because only the last components of a path have to match, and
  // both spellings of the same day are kept as separate files.
  EXPECT_EQ(listing(*s, dir.path()),
            (std::vector<std::string>{"lts-1.0 deep/down/lts/1/0.yaml", "lts-19.10 lts/19/10.yaml",
                                      "lts-19.3 lts/19/3.yaml", "nightly-2022-07-05 nightly/2022/07/05.yaml",
                                      "nightly-2022-07-05 nightly/2022/7/5.yaml"}));
  // The same day however it is written.
  ASSERT_EQ(s->nightly.size(), 2u);
  EXPECT_EQ(s->nightly[0].first, s->nightly[1].first);
}

TEST(SnapshotTest, RootNamedGitIsNotEntered) {
  TempDir dir;
  write_file(dir / ".git/lts/1/1.yaml", "");
  auto s = find_snapshots(dir / ".git");
  ASSERT_TRUE(s.ok()) << s.error().full();
  EXPECT_TRUE(s->lts.empty());
}

TEST(SnapshotTest, RelativeRootGivesRelativePaths) {
  TempDir dir;
  write_file(dir / "snaps/lts/2/1.yaml", "");
  auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir / "snaps");
  auto s = find_snapshots("../snaps");
  // The working directory belongs to the whole process, so it is put back before the first ASSERT,
  // which leaves the test at once on failure.
  std::filesystem::current_path(cwd);
  ASSERT_TRUE(s.ok()) << s.error().full();
  ASSERT_EQ(s->lts.size(), 1u);
  // Paths are the root as it was given with the rest added; they are not made absolute or
  // shortened.
  EXPECT_EQ(s->lts[0].second, "../snaps/lts/2/1.yaml");
}

TEST(SnapshotTest, SymlinkCycleEndsAndListsOnce) {
  TempDir dir;
  write_file(dir / "root/lts/19/3.yaml", "");
  write_file(dir / "root/nightly/2022/7/5.yaml", "");
  // The target is taken from the link's own directory, so ../.. from lts/19 is the root again.
  // Followed without end, it would also give lts/19/up/lts/19/3.yaml, which has a matching shape.
  std::filesystem::create_directory_symlink("../..", dir / "root/lts/19/up");
  std::filesystem::create_directory_symlink(dir / "root", dir / "root/nightly/again");
  auto s = find_snapshots(dir / "root");
  ASSERT_TRUE(s.ok()) << s.error().full();
  std::string root = dir / "root";
  EXPECT_EQ(listing(*s, root),
            (std::vector<std::string>{"lts-19.3 lts/19/3.yaml", "nightly-2022-07-05 nightly/2022/7/5.yaml"}));
}

TEST(SnapshotTest, LinkedDirectoriesAreWalkedWhateverTheirNames) {
  // The walk may not simply skip a directory it has seen before: the archive walked first matches
  // nothing under its own name, and its file counts only when met again as nightly. A file under
  // lts-latest is not listed a second time, because lts-latest/3.yaml has no matching shape. With
  // mirror both paths match, so both are listed.
  struct Case {
    const char* name;
    std::vector<std::string> files;
    std::vector<std::pair<std::string, std::string>> links;  // link, target relative to it
    std::vector<std::string> expected;
  } cases[] = {
      {"nightly is a link to an archive walked before it",
       {"archive/2026/1/2.yaml"},
       {{"nightly", "archive"}},
       {"nightly-2026-01-02 nightly/2026/1/2.yaml"}},
      {"nightly is a link to an archive walked after it",
       {"zarchive/2026/1/2.yaml"},
       {{"nightly", "zarchive"}},
       {"nightly-2026-01-02 nightly/2026/1/2.yaml"}},
      {"a link to one year of nightlies",
       {"nightly/2026/1/2.yaml", "nightly/2025/12/31.yaml"},
       {{"current-year", "nightly/2026"}},
       {"nightly-2025-12-31 nightly/2025/12/31.yaml", "nightly-2026-01-02 nightly/2026/1/2.yaml"}},
      {"a link to one year of nightlies, named after it",
       {"nightly/2026/1/2.yaml"},
       {{"year-current", "nightly/2026"}},
       {"nightly-2026-01-02 nightly/2026/1/2.yaml"}},
      {"a link to the latest LTS series",
       {"lts/22/3.yaml", "lts/21/25.yaml"},
       {{"lts-latest", "lts/22"}},
       {"lts-21.25 lts/21/25.yaml", "lts-22.3 lts/22/3.yaml"}},
      {"a link to the latest LTS series, named before it",
       {"lts/22/3.yaml"},
       {{"a-lts-latest", "lts/22"}},
       {"lts-22.3 lts/22/3.yaml"}},
      {"a file reached under two matching paths is listed under both",
       {"store/nightly/2026/1/2.yaml", "store/lts/22/3.yaml"},
       {{"mirror", "store"}},
       {"lts-22.3 mirror/lts/22/3.yaml", "lts-22.3 store/lts/22/3.yaml",
        "nightly-2026-01-02 mirror/nightly/2026/1/2.yaml", "nightly-2026-01-02 store/nightly/2026/1/2.yaml"}},
      {"a linked file counts as a file",
       {"store/one.yaml"},
       {{"lts/1/0.yaml", "../../store/one.yaml"}},
       {"lts-1.0 lts/1/0.yaml"}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    std::string root = dir / "root";
    for (const auto& f : c.files) write_file(root + "/" + f, "");
    for (const auto& [link, target] : c.links) {
      // create_symlink does not make parent directories, and the link lts/1/0.yaml needs lts/1
      // first. Its target ../../store/one.yaml is counted from there and leads to store in the
      // root.
      std::filesystem::create_directories(std::filesystem::path(root + "/" + link).parent_path());
      std::filesystem::create_symlink(target, root + "/" + link);
    }
    auto s = find_snapshots(root);
    ASSERT_TRUE(s.ok()) << c.name << ": " << s.error().full();
    EXPECT_EQ(listing(*s, root), c.expected) << c.name;
  }
}

TEST(SnapshotTest, WalkFailuresNameThePath) {
  TempDir dir;
  // Of the three bad roots in this test, only the missing one gets the hint about -s and
  // VELMARK_SNAPSHOTS.
  auto missing = find_snapshots(dir / "missing");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().full(),
            "Could not list the directory \"" + dir / "missing" +
                "\", error: No such file or directory; give its path with -s or VELMARK_SNAPSHOTS");

  write_file(dir / "file", "");
  auto not_dir = find_snapshots(dir / "file");
  ASSERT_FALSE(not_dir.ok());
  EXPECT_EQ(not_dir.error().full(),
            "Could not list the directory \"" + dir / "file" + "\", error: Not a directory");

  // A dangling root is no checkout; a dangling link below it is skipped.
  std::filesystem::create_symlink(dir / "nowhere", dir / "dangling-root");
  // The link exists but its target does not, so the message speaks of metadata rather than of
  // listing.
  auto dangling_root = find_snapshots(dir / "dangling-root");
  ASSERT_FALSE(dangling_root.ok());
  EXPECT_EQ(dangling_root.error().full(), "Could not read the metadata of \"" + dir / "dangling-root" +
                                              "\", error: No such file or directory");
}

// Only regular files are snapshot files, after following links: a FIFO would
// hang the reader and a link to /dev/zero would read until the memory is
// gone. Dangling links anywhere are skipped, named like a snapshot or not.
TEST(SnapshotTest, OddFilesAndDanglingLinksAreSkippedWithAWarning) {
  TempDir dir;
  write_file(dir / "root/lts/19/3.yaml", "");
  write_file(dir / "root/nightly/2022/7/5.yaml", "");
  ASSERT_EQ(::mkfifo((dir / "root/lts/19/4.yaml").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", dir / "root/nightly/2022/7/6.yaml");
  std::filesystem::create_symlink(dir / "nowhere", dir / "root/README-link");
  std::filesystem::create_symlink("missing.yaml", dir / "root/lts/19/5.yaml");
  std::filesystem::create_symlink("3.yaml", dir / "root/lts/19/6.yaml");  // a link to a file counts
  ::mkfifo((dir / "root/lts/19/notes.fifo").c_str(), 0600);               // not named like one: silent
  auto s = find_snapshots(dir / "root");
  ASSERT_TRUE(s.ok()) << s.error().full();
  // Whole lists are compared, so order matters too: 3.yaml before 6.yaml. The link keeps its own
  // path and identity, 19.6, instead of those of its target.
  EXPECT_EQ(s->lts, (std::vector<std::pair<Lts, std::string>>{{Lts{19, 3}, dir / "root/lts/19/3.yaml"},
                                                              {Lts{19, 6}, dir / "root/lts/19/6.yaml"}}));
  EXPECT_EQ(s->nightly, (std::vector<std::pair<Nightly, std::string>>{
                            {Nightly{2022, 7, 5}, dir / "root/nightly/2022/7/5.yaml"}}));
  // The warnings are expected in path order, README-link first because capitals sort before small
  // letters. It is reported although its name is not that of a snapshot, while notes.fifo is not.
  EXPECT_EQ(s->warnings,
            (std::vector<std::string>{
                "WARN: " + dir / "root/README-link" + " is a dangling link; skipped",
                "WARN: " + dir / "root/lts/19/4.yaml" + " is not a regular file; skipped",
                "WARN: " + dir / "root/lts/19/5.yaml" + " is a dangling link; skipped",
                "WARN: " + dir / "root/nightly/2022/7/6.yaml" + " is not a regular file; skipped",
            }));
}

TEST(SnapshotTest, UnlistableDirectoriesAreSkippedButTheRootIsNot) {
  TempDir dir;
  write_file(dir / "lts/19/3.yaml", "");
  write_file(dir / "lts/20/1.yaml", "");
  write_file(dir / "lost+found/keep", "");
  write_file(dir / "nightly/2022/7/5.yaml", "");
  const ModesBindRoot modes;
  // Permission bits do not hold root back, so without an active modes the directories below would
  // still be listed and the test is skipped.
  if (::geteuid() == 0 && !modes.active()) GTEST_SKIP() << "root can list any directory";
  std::filesystem::permissions(dir / "lts/19", std::filesystem::perms::none);
  std::filesystem::permissions(dir / "lost+found", std::filesystem::perms::none);
  auto s = find_snapshots(dir.path());
  ASSERT_TRUE(s.ok()) << s.error().full();
  EXPECT_EQ(s->lts, (std::vector<std::pair<Lts, std::string>>{{Lts{20, 1}, dir / "lts/20/1.yaml"}}));
  EXPECT_EQ(s->nightly.size(), 1u);
  EXPECT_EQ(s->warnings, (std::vector<std::string>{
                             "WARN: " + dir / "lost+found" + " cannot be listed (Permission denied); skipped",
                             "WARN: " + dir / "lts/19" + " cannot be listed (Permission denied); skipped",
                         }));
  // The same two directories as in the warnings, in the same order, but worded like the error for
  // a root that cannot be listed.
  EXPECT_EQ(s->unlisted,
            (std::vector<std::string>{
                "Could not list the directory \"" + dir / "lost+found" + "\", error: Permission denied",
                "Could not list the directory \"" + dir / "lts/19" + "\", error: Permission denied",
            }));
  // The root itself is the checkout: nothing to search without it.
  std::filesystem::permissions(dir.path(), std::filesystem::perms::none);
  auto root = find_snapshots(dir.path());
  // Must come before the ASSERT below, which may leave the test, and before the two calls at the
  // end: lts/19 and lost+found can be reached only through a root that can be entered.
  std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all);
  ASSERT_FALSE(root.ok());
  EXPECT_EQ(root.error().full(),
            "Could not list the directory \"" + dir.path() + "\", error: Permission denied");
  std::filesystem::permissions(dir / "lts/19", std::filesystem::perms::owner_all);
  std::filesystem::permissions(dir / "lost+found", std::filesystem::perms::owner_all);
}

TEST(SnapshotTest, NumbersMustBeAsciiAndFit) {
  struct Case {
    const char* file;
    const char* cause;
  };
  // Both paths have the shape of a snapshot, unlike lts/19/x.yaml, which the walk passes over, so
  // a number that cannot be read fails the whole walk. U+0667 is a decimal digit in Unicode but
  // not in ASCII; 18446744073709551616 is 2^64, one more than an unsigned 64-bit number holds.
  for (const Case& c : {
           Case{"nightly/2022/\u0667/5.yaml",
                "Could not parse \u0667 in capture group 2, error: invalid digit found in string"},
           Case{"lts/18446744073709551616/1.yaml",
                "Could not parse 18446744073709551616 in capture group 1, error: number too large to fit "
                "in target type"},
       }) {
    TempDir dir;
    write_file(dir / c.file, "");
    auto s = find_snapshots(dir.path());
    ASSERT_FALSE(s.ok()) << c.file;
    EXPECT_EQ(s.error().full(),
              "Could not read the snapshot in the path \"" + dir / c.file + "\": " + c.cause);
  }
}

TEST(SnapshotTest, NonUtf8SnapshotPathFails) {
  TempDir dir;
  write_file(dir / "lts/\xff/1.yaml", "");
  auto s = find_snapshots(dir.path());
  ASSERT_FALSE(s.ok());
  // The byte 0xff never occurs in valid UTF-8; the message shows it as the four characters \xff,
  // hence the doubled backslash here.
  EXPECT_EQ(s.error().full(),
            "The path of the snapshot file \"" + dir / "lts/\\xff/1.yaml" + "\" is not valid UTF-8");
}

TEST(SnapshotTest, ReadsPackagesAndIgnoresOtherKeys) {
  // The hyphen inside text-short belongs to the name, as the version starts after the last one,
  // and aeson keeps the final zero of 2.0.3.0.
  auto s = parse_snapshot(
      "packages:\n"
      "- hackage: "
      "aeson-2.0.3.0@sha256:0abc0123456789abcdef0123456789abcdef0123456789abcdef0123456789ab,5993\n"
      "  source-tree:\n"
      "    sha256: 1234abcd\n"
      "    size: 123\n"
      "- hackage: text-short-0.1.5@sha256:0f3c,1234\n"
      "flags: {}\n"
      "resolver:\n"
      "  compiler: ghc-9.2.5\n");
  ASSERT_TRUE(s.ok()) << s.error().full();
  ASSERT_EQ(s->packages.size(), 2u);
  EXPECT_EQ(s->packages[0].hackage.package, Package("aeson"));
  EXPECT_EQ(s->packages[0].hackage.version, Version({2, 0, 3, 0}));
  EXPECT_EQ(s->packages[1].hackage.package, Package("text-short"));
  EXPECT_EQ(s->packages[1].hackage.version, Version({0, 1, 5}));
}

TEST(SnapshotTest, ReaderErrors) {
  struct Case {
    const char* yaml;
    const char* error;
  };
  // Positions count from 1 and point at the value at fault: "- hackage: " is 11 characters, so the
  // value starts in column 12. A missing field points at the start of the mapping that lacks it, a
  // duplicate at the second key.
  for (const Case& c : {
           // A value without a hash, with capitals in the hash or with a letter in the size does
           // not fit the pattern and gets the general message. The versions 1..2 and .1 do fit it
           // and fail only when an empty part is turned into a number, hence their other message.
           Case{"packages:\n- hackage: aeson-2.0.3.0\n",
                "invalid value: aeson-2.0.3.0, expected Invalid PackageVersionWithSha at line 2 column 12"},
           Case{"packages:\n- hackage: aeson-2.0.3.0@sha256:0ABC,1234\n",
                "invalid value: aeson-2.0.3.0@sha256:0ABC,1234, expected Invalid PackageVersionWithSha at "
                "line 2 column 12"},
           Case{"packages:\n- hackage: aeson-2.0.3.0@sha256:0abc,12x\n",
                "invalid value: aeson-2.0.3.0@sha256:0abc,12x, expected Invalid PackageVersionWithSha at "
                "line 2 column 12"},
           Case{"packages:\n- hackage:\n    x: 1\n",
                "invalid type: map, expected Invalid PackageVersionWithSha at line 3 column 5"},
           Case{"packages:\n- hackage: a-1..2@sha256:0,1\n",
                "Could not parse 1..2 in capture group 2, error: cannot parse integer from empty string at "
                "line 2 column 12"},
           Case{"packages:\n- hackage: a-.1@sha256:0,1\n",
                "Could not parse .1 in capture group 2, error: cannot parse integer from empty string at "
                "line 2 column 12"},
           Case{"flags: {}\n", "missing field `packages` at line 1 column 1"},
           Case{"packages: []\npackages: []\n", "duplicate field `packages` at line 2 column 1"},
           Case{"packages:\n- source-tree: {}\n", "missing field `hackage` at line 2 column 3"},
           Case{"packages:\n- hackage: a-1@sha256:0,1\n  hackage: b-1@sha256:0,1\n",
                "duplicate field `hackage` at line 3 column 3"},
           Case{"- a\n", "invalid type: sequence, expected struct SnapshotYaml at line 1 column 1"},
           Case{"", "invalid type: null, expected struct SnapshotYaml at line 1 column 1"},
           Case{"packages:\n- foo\n",
                "invalid type: string \"foo\", expected struct SnapshotPackage at line 2 column 3"},
           Case{"packages: {}\n", "invalid type: map, expected a sequence at line 1 column 11"},
       }) {
    auto s = parse_snapshot(c.yaml);
    ASSERT_FALSE(s.ok()) << c.yaml;
    EXPECT_EQ(s.error().full(), c.error) << c.yaml;
  }
}

TEST(SnapshotTest, ReadSnapshotFile) {
  TempDir dir;
  write_file(dir / "1.yaml", "packages:\n- hackage: foo-1@sha256:0,1\n");
  auto s = read_snapshot(dir / "1.yaml");
  ASSERT_TRUE(s.ok()) << s.error().full();
  ASSERT_EQ(s->packages.size(), 1u);
  EXPECT_EQ(s->packages[0].hackage.package, Package("foo"));

  auto missing = read_snapshot(dir / "2.yaml");
  ASSERT_FALSE(missing.ok());
  // The reader's error names no path; a caller such as find_newest adds it as context.
  EXPECT_EQ(missing.error().full(), "No such file or directory");
}

std::vector<SnapshotPackage> list(const std::vector<std::pair<const char*, Version>>& items) {
  std::vector<SnapshotPackage> out;
  out.reserve(items.size());
  for (const auto& [name, version] : items) out.push_back({{Package(name), version}});
  return out;
}

TEST(SnapshotTest, ToDiff) {
  // The older list comes first. The two lists are in different orders, so entries must be matched
  // by name and not by position.
  auto d = to_diff(list({{"removed", Version({1})},
                         {"same", Version({1, 0})},
                         {"changed", Version({1, 0})},
                         {"longer", Version({1, 0})},
                         {"down", Version({2})}}),
                   list({{"down", Version({1})},
                         {"same", Version({1, 0})},
                         {"longer", Version({1, 0, 0})},
                         {"changed", Version({1, 1})},
                         {"added", Version({3})}}));
  ASSERT_TRUE(d.ok()) << d.error().full();
  // The package same is left out because its version did not change. But 1.0 and 1.0.0 count as
  // different versions, so longer is a change, and down shows that a lower version is reported
  // like a higher one, older value first.
  std::map<Package, Diff<Version>> expected{
      {Package("added"), Right<Version>{Version({3})}},
      {Package("changed"), Both<Version>{Version({1, 0}), Version({1, 1})}},
      {Package("down"), Both<Version>{Version({2}), Version({1})}},
      {Package("longer"), Both<Version>{Version({1, 0}), Version({1, 0, 0})}},
      {Package("removed"), Left<Version>{Version({1})}},
  };
  EXPECT_EQ(*d, expected);
}

TEST(SnapshotTest, ToDiffWithDuplicates) {
  // Twice in the older list: the later version counts.
  auto older_twice = to_diff(list({{"a", Version({1})}, {"a", Version({2})}}), list({{"a", Version({2})}}));
  ASSERT_TRUE(older_twice.ok());
  EXPECT_TRUE(older_twice->empty());
  auto older_removed = to_diff(list({{"a", Version({1})}, {"a", Version({2})}}), {});
  ASSERT_TRUE(older_removed.ok());
  EXPECT_EQ(*older_removed, (std::map<Package, Diff<Version>>{{Package("a"), Left<Version>{Version({2})}}}));

  // Twice in the newer list once added or changed: an error naming the package.
  for (const auto& older : {list({}), list({{"a", Version({1})}})}) {
    // With no older entry the first a is an addition, with version 1 it is a change; either way
    // the second a must be refused rather than replace the first.
    auto d = to_diff(older, list({{"a", Version({2})}, {"a", Version({3})}}));
    ASSERT_FALSE(d.ok());
    EXPECT_EQ(d.error().full(), "The newer snapshot lists the package a more than once");
  }
  // Also when the first entry matched the older version and left nothing recorded.
  auto unchanged_first =
      to_diff(list({{"a", Version({1})}}), list({{"a", Version({1})}, {"a", Version({1})}}));
  // Looking for an earlier difference under the same name would not find this duplicate, so
  // to_diff must notice repeated names in another way.
  ASSERT_FALSE(unchanged_first.ok());
  EXPECT_EQ(unchanged_first.error().full(), "The newer snapshot lists the package a more than once");
}

}  // namespace
}  // namespace velmark::snapshot
