/*
 * Runs find(), root() and path_in_checkout() against real directory trees built under temporary
 * directories. Each tree is laid out first, then searched from some directory in it, and the
 * answer is compared as exact text, so the relative paths and the wording of messages are pinned
 * too. The mount and ownership tests need an effective uid of 0 and skip themselves otherwise. The
 * ownership tests also hold an OnlyOwnersCount throughout, because git's settings or a sudo could
 * change who counts as the owner.
 */
#include "util/checkout.hpp"

#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "harness.hpp"

namespace velmark::util::checkout {
namespace {

using test::ScopedEnv;
using test::TempDir;
using test::write_file;

TEST(CheckoutTest, FoundInTheDirectoryOrAParent) {
  TempDir dir;
  write_file(dir / "tarvel/build-constraints.yaml", "");
  // No test reads a "keep" file or what is inside ".git": the first is there for its directory,
  // the second only has to exist.
  write_file(dir / "tarvel/.git/HEAD", "");
  write_file(dir / "tarvel/a/b/c/keep", "");
  struct Case {
    std::string from;
    Found found;
  };
  for (const Case& k : {
           // Fields left out stay empty, and Found compares every member, so each case also
           // demands that nothing was refused. From "tarvel/a/b/c" the search climbs three times:
           // `up` is "../../../", `directory` is that without its last slash, and the snapshots
           // path has one ".." more.
           Case{"tarvel", {"build-constraints.yaml", "../tarvel-snapshots"}},
           Case{"tarvel/a", {"../build-constraints.yaml", "../../tarvel-snapshots", ".."}},
           Case{"tarvel/a/b/c",
                {"../../../build-constraints.yaml", "../../../../tarvel-snapshots", "../../.."}},
       }) {
    auto found = find(dir / k.from);
    ASSERT_TRUE(found) << k.from << ": " << found.error().message();
    EXPECT_EQ(*found, k.found) << k.from;
  }
}

// The ".git" in "other" makes it the top, so the search looks in "other/sub" and "other" and ends
// there, one level short of the file.
TEST(CheckoutTest, StopsAtARepositoryWithoutTheFile) {
  TempDir dir;
  // The file above the repository belongs to another checkout.
  write_file(dir / "build-constraints.yaml", "");
  write_file(dir / "other/.git", "gitdir: elsewhere\n");  // a worktree's .git is a file
  write_file(dir / "other/sub/keep", "");
  auto found = find(dir / "other/sub");
  ASSERT_FALSE(found);
  // The message names the directory the search began in, not the one where it stopped.
  EXPECT_EQ(found.error().message(), "Could not find build-constraints.yaml in " + (dir / "other/sub") +
                                         " or any parent directory; give its path with -b");
  // Without the repository, the search goes on up to the file.
  TempDir plain;
  write_file(plain / "build-constraints.yaml", "");
  write_file(plain / "x/y/keep", "");
  auto up = find(plain / "x/y");
  ASSERT_TRUE(up);
  EXPECT_EQ(up->build_constraints, "../../build-constraints.yaml");
}

// With no ".git" on the way, only is_mount_root() ends the climb, at "/" at the latest. The parent
// of "/" is "/" again, so a search that missed it would not end.
TEST(CheckoutTest, StopsAtTheRoot) {
  // Nothing from here to the root holds the file (the test's directory is
  // below the temporary directory, which has no repository either).
  TempDir dir;
  write_file(dir / "a/keep", "");
  auto found = find(dir / "a");
  ASSERT_FALSE(found);
  EXPECT_NE(found.error().message().find(" or any parent directory; give its path with -b"),
            std::string::npos);
}

TEST(CheckoutTest, TheRootIsTheNearestDirectoryHoldingGit) {
  TempDir dir;
  write_file(dir / "outer/.git/HEAD", "");
  // This ".git" hides the one in "outer" for everything below "work", while "outer/plain" still
  // climbs to "outer".
  write_file(dir / "outer/work/.git", "gitdir: ../.git/worktrees/work\n");  // a worktree
  write_file(dir / "outer/work/a/b/keep", "");
  write_file(dir / "outer/plain/keep", "");
  struct Case {
    std::string from;
    std::optional<std::string> root;
  };
  for (const Case& k : {
           Case{"outer", dir / "outer"},
           Case{"outer/plain", dir / "outer"},
           Case{"outer/work/a/b", dir / "outer/work"},
           Case{"outer/work", dir / "outer/work"},
       }) {
    // An absolute start is climbed as text, with no links resolved, so the answer is spelled
    // exactly as the path given here.
    EXPECT_EQ(root(dir / k.from), k.root) << k.from;
  }
  TempDir none;
  write_file(none / "a/keep", "");
  EXPECT_EQ(root(none / "a"), std::nullopt);
}

TEST(CheckoutTest, NeitherSearchGoesAboveAMountPoint) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  TempDir dir;
  write_file(dir / "tarvel/build-constraints.yaml", "");
  std::filesystem::create_directories(dir / "tarvel/.git");
  write_file(dir / "tarvel/volume/sub/keep", "");
  // A bind mount keeps the device: only the mount's own flag tells it.
  const std::string volume = dir / "tarvel/volume";
  if (::mount(volume.c_str(), volume.c_str(), nullptr, MS_BIND, nullptr) != 0)
    GTEST_SKIP() << "cannot bind-mount here";
  // Destroyed before `dir`, since locals go in reverse order, so the mount is detached before the
  // temporary directory's own destructor runs, also when an ASSERT returns early. MNT_DETACH lets
  // the unmount succeed even if something still uses the mount.
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{volume};
  // The search looks in "sub" and "volume" and stops, though both the file and ".git" are one
  // directory further up.
  EXPECT_FALSE(find(dir / "tarvel/volume/sub"));
  EXPECT_EQ(root(dir / "tarvel/volume/sub"), std::nullopt);
  // The mount point's own directory is still looked in.
  write_file(dir / "tarvel/volume/build-constraints.yaml", "");
  auto found = find(dir / "tarvel/volume/sub");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->build_constraints, "../build-constraints.yaml");
  EXPECT_EQ(root(dir / "tarvel"), dir / "tarvel");
}

TEST(CheckoutTest, PathsAsTheCheckoutNamesThem) {
  TempDir dir;
  write_file(dir / "tarvel/build-constraints.yaml", "");
  std::filesystem::create_directories(dir / "tarvel/.git");
  write_file(dir / "tarvel/notes/deep/keep", "");
  write_file(dir / "elsewhere/build-constraints.yaml", "");
  std::filesystem::create_symlink(dir / "tarvel", dir / "link");
  // A rewrite of a link writes its target.
  std::filesystem::create_symlink("../build-constraints.yaml", dir / "tarvel/notes/to-file.yaml");
  // This link lies inside the checkout but its target does not, so its path comes back as given.
  std::filesystem::create_symlink(dir / "elsewhere/build-constraints.yaml", dir / "tarvel/notes/out.yaml");
  struct Case {
    std::string path;
    std::string label;
  };
  for (const Case& k : {
           // "link/notes/file.yaml" does not exist, so its directory is resolved instead, to
           // "tarvel/notes", and the name is put back before the root is cut off. For
           // "nowhere/x.yaml" the directory is missing as well, and the path is returned
           // untouched.
           Case{dir / "tarvel/build-constraints.yaml", "build-constraints.yaml"},
           Case{dir / "tarvel/notes/../build-constraints.yaml", "build-constraints.yaml"},
           Case{dir / "link/notes/file.yaml", "notes/file.yaml"},
           Case{dir / "tarvel/notes/deep/x.yaml", "notes/deep/x.yaml"},
           Case{dir / "link/notes/to-file.yaml", "build-constraints.yaml"},
           Case{dir / "tarvel/notes/out.yaml", dir / "tarvel/notes/out.yaml"},
           // In no checkout: as given.
           Case{dir / "elsewhere/build-constraints.yaml", dir / "elsewhere/build-constraints.yaml"},
           Case{dir / "nowhere/x.yaml", dir / "nowhere/x.yaml"},
       }) {
    EXPECT_EQ(path_in_checkout(k.path), k.label) << k.path;
  }
}

// Tests run as root here: another user's files are made with chown.
constexpr uid_t kNobody = 65534;

// lchown changes a link itself and leaves its target alone, which the link cases below depend on.
// A failed ASSERT here only leaves this function; the test that called it goes on.
void own(const std::string& path, uid_t uid) { ASSERT_EQ(::lchown(path.c_str(), uid, uid), 0) << path; }

// No safe.directory of the machine's may lift the rule; nor a sudo.
struct OnlyOwnersCount {
  // Declared before `home_variable`, which is initialised from its path.
  TempDir home;
  ScopedEnv home_variable{"HOME", home.path()};
  ScopedEnv no_system{"GIT_CONFIG_NOSYSTEM", "1"};
  ScopedEnv no_global{"GIT_CONFIG_GLOBAL", "/dev/null"};
  ScopedEnv sudo{"SUDO_UID", nullptr};
};

TEST(CheckoutTest, AFileInAParentIsTakenOnlyFromYou) {
  if (::geteuid() != 0) GTEST_SKIP() << "making another user's files needs root";
  const OnlyOwnersCount only_owners;
  TempDir dir;
  const std::string shared = dir / "sticky";
  write_file(shared + "/a/b/keep", "");
  write_file(shared + "/build-constraints.yaml", "");
  // The text expects the machine's user database to call uid 65534 "nobody".
  const std::string refused = "build-constraints.yaml found in " + shared +
                              " belongs to nobody, not to you; name it with -b, or add " + shared +
                              " to git's safe.directory";
  // Starts two levels down so that the file is always met in a parent. An empty answer means it
  // was taken, so a failed search needs a text of its own. ASSERT cannot be used in a lambda that
  // returns a value.
  auto planted = [&] {
    auto found = find(shared + "/a/b");
    EXPECT_TRUE(found);
    return found ? found->refused : std::string("not found");
  };
  EXPECT_EQ(planted(), "");
  own(shared + "/build-constraints.yaml", kNobody);
  EXPECT_EQ(planted(), refused);
  {
    // With SUDO_UID naming the file's owner, the file counts as the user's own, until this scope
    // ends.
    ScopedEnv by_sudo("SUDO_UID", std::to_string(kNobody));
    EXPECT_EQ(planted(), "");
  }
  // In the working directory: the file is used, whoever owns it.
  auto here = find(shared);
  ASSERT_TRUE(here);
  EXPECT_EQ(here->refused, "");

  // Your own file, linked there by someone else; and by a link of yours to
  // a link of theirs.
  std::filesystem::remove(shared + "/build-constraints.yaml");
  write_file(dir / "mine.yaml", "");
  std::filesystem::create_symlink(dir / "mine.yaml", shared + "/build-constraints.yaml");
  EXPECT_EQ(planted(), "");
  // Only the link changes hands; "mine.yaml" still belongs to the user running the test.
  own(shared + "/build-constraints.yaml", kNobody);
  EXPECT_EQ(planted(), refused);
  std::filesystem::remove(shared + "/build-constraints.yaml");
  std::filesystem::create_directories(dir / "theirs");
  std::filesystem::create_symlink(dir / "mine.yaml", dir / "theirs/hop");
  own(dir / "theirs/hop", kNobody);
  // The first link and the final file are the user's, and only the hop between them is not, so
  // checking just the two ends would miss it.
  std::filesystem::create_symlink("../theirs/hop", shared + "/build-constraints.yaml");
  EXPECT_EQ(planted(), refused);
  // A directory link of theirs on the way counts as well.
  std::filesystem::remove(shared + "/build-constraints.yaml");
  std::filesystem::create_symlink(dir.path(), dir / "theirs/up");
  own(dir / "theirs/up", kNobody);
  std::filesystem::create_symlink(dir / "theirs/up/mine.yaml", shared + "/build-constraints.yaml");
  EXPECT_EQ(planted(), refused);
}

TEST(CheckoutTest, TheSnapshotsBesideAFoundFileFollowTheSameRule) {
  if (::geteuid() != 0) GTEST_SKIP() << "making another user's files needs root";
  const OnlyOwnersCount only_owners;
  TempDir dir;
  write_file(dir / "tarvel/build-constraints.yaml", "");
  write_file(dir / "tarvel/a/keep", "");
  std::filesystem::create_directories(dir / "tarvel-snapshots");
  auto found = find(dir / "tarvel/a");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->snapshots_refused, "");
  // Only the snapshots directory changes owner, so the file beside it must still be accepted: the
  // two refusals are decided separately.
  own(dir / "tarvel-snapshots", kNobody);
  found = find(dir / "tarvel/a");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->refused, "");
  // The entry to add is the snapshots directory itself, whereas for the file it is the directory
  // that holds it.
  EXPECT_EQ(found->snapshots_refused, "tarvel-snapshots found in " + dir.path() +
                                          " belongs to nobody, not to you; name it with -s, or add " +
                                          (dir / "tarvel-snapshots") + " to git's safe.directory");
  // Beside a file in the working directory: as always.
  auto here = find(dir / "tarvel");
  ASSERT_TRUE(here);
  EXPECT_EQ(here->snapshots_refused, "");
}

}  // namespace
}  // namespace velmark::util::checkout
