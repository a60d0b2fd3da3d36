#include "util/fs.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.hpp"
#include "util/text.hpp"

namespace velmark::util::fs {
namespace {

using test::list_dir;
using test::TempDir;

mode_t mode_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(SplitLinesTest, Terminators) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\n\nb", {"a", "", "b"}},
      {"a\rb\n", {"a\rb"}},
      // No line ends in "\r", so that a rewrite reads back as it was written.
      {"a\r\nb\r", {"a", "b"}},
      {"a\r\r\nb\r\r", {"a", "b"}},
      {"\r", {""}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_lines(c.text), c.lines) << util::quoted(c.text);
}

TEST(ReplaceTest, ReplacesContentKeepsModeAndLeavesNoTemporaryFile) {
  TempDir dir;
  const std::string path = dir / "file.yaml";
  test::write_file(path, "old\n");
  ASSERT_EQ(::chmod(path.c_str(), 0604), 0);
  mode_t mask = ::umask(077);
  Status s = replace(path, "new\n");
  ::umask(mask);
  ASSERT_TRUE(s.ok()) << s.error().full();
  EXPECT_EQ(test::read_file(path), "new\n");
  // The original's bits exactly, whatever the umask.
  EXPECT_EQ(mode_of(path), 0604u);
  EXPECT_EQ(list_dir(dir.path()), std::set<std::string>{"file.yaml"});
}

TEST(ReplaceTest, NewFileGetsTheUmaskMode) {
  TempDir dir;
  const std::string path = dir / "fresh.yaml";
  mode_t mask = ::umask(022);
  Status s = replace(path, "x\n");
  ::umask(mask);
  ASSERT_TRUE(s.ok()) << s.error().full();
  EXPECT_EQ(mode_of(path), 0644u);
  EXPECT_EQ(list_dir(dir.path()), std::set<std::string>{"fresh.yaml"});
}

TEST(ReplaceTest, TemporaryFileLiesBesideTheLinkTarget) {
  TempDir dir;
  test::write_file(dir / "real/file.yaml", "old\n");
  ASSERT_EQ(::mkdir((dir / "links").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("../real/file.yaml", (dir / "links/file.yaml").c_str()), 0);
  // The link's own directory refuses new files; only the target's is used.
  ASSERT_EQ(::chmod((dir / "links").c_str(), 0555), 0);
  Status s = replace(dir / "links/file.yaml", "new\n");
  ::chmod((dir / "links").c_str(), 0755);
  ASSERT_TRUE(s.ok()) << s.error().full();
  struct stat st {};
  ASSERT_EQ(::lstat((dir / "links/file.yaml").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(test::read_file(dir / "real/file.yaml"), "new\n");
  EXPECT_EQ(list_dir(dir / "real"), std::set<std::string>{"file.yaml"});
  EXPECT_EQ(list_dir(dir / "links"), std::set<std::string>{"file.yaml"});
}

TEST(ReplaceTest, ALongLinkTargetIsFollowedWhole) {
  TempDir dir;
  test::write_file(dir / "real/file.yaml", "old\n");
  // A relative target of more than a thousand bytes, which a short read of
  // the link would cut into a path to somewhere else.
  std::string target;
  while (target.size() < 1200) target += "./";
  target += "real/file.yaml";
  ASSERT_EQ(::symlink(target.c_str(), (dir / "link.yaml").c_str()), 0);
  Status s = replace(dir / "link.yaml", "new\n");
  ASSERT_TRUE(s.ok()) << s.error().full();
  struct stat st {};
  ASSERT_EQ(::lstat((dir / "link.yaml").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(test::read_file(dir / "real/file.yaml"), "new\n");
  EXPECT_EQ(list_dir(dir / "real"), std::set<std::string>{"file.yaml"});
}

TEST(ReplaceTest, RefusesADirectoryAndLeavesNothing) {
  TempDir dir;
  ASSERT_EQ(::mkdir((dir / "d").c_str(), 0755), 0);
  Status s = replace(dir / "d", "x\n");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().full(), "Could not write \"" + (dir / "d") + "\", error: not a regular file");
  EXPECT_EQ(list_dir(dir.path()), std::set<std::string>{"d"});
}

TEST(ReplaceTest, TerminationDuringARewriteLeavesNoTemporaryFile) {
  TempDir dir;
  const std::string path = dir / "file.yaml";
  const std::string content(4 << 20, 'n');
  test::write_file(path, "old\n");
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // A named temporary file is what a termination could leave behind.
    detail::use_named_temporary_files(true);
    // Rewrites until it is ended: nearly all of its time is inside replace.
    while (true) (void)replace(path, content);
  }
  // Never leaves the child running, whatever fails below.
  struct Reaper {
    pid_t pid;
    bool reaped = false;
    ~Reaper() {
      if (!reaped && ::kill(pid, SIGKILL) == 0) ::waitpid(pid, nullptr, 0);
    }
  } reaper{pid};
  int status = 0;
  // Ended while its temporary file exists, between mkstemp and rename.
  while (list_dir(dir.path()).size() < 2) {
    ASSERT_EQ(::waitpid(pid, &status, WNOHANG), 0) << "the rewriting child ended by itself";
  }
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  reaper.reaped = true;
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  EXPECT_EQ(list_dir(dir.path()), std::set<std::string>{"file.yaml"});
  const std::string now = test::read_file(path);
  EXPECT_TRUE(now == "old\n" || now == content);
}

}  // namespace
}  // namespace velmark::util::fs
