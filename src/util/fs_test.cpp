#include "util/fs.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <functional>
#include <thread>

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

ino_t inode_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

// Runs fn in a child process and returns what it returned (or why it ended).
std::string in_child(const std::function<std::string()>& fn) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return "pipe failed";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    const std::string text = fn();
    std::size_t done = 0;
    while (done < text.size()) {
      ssize_t n = ::write(pipe_fds[1], text.data() + done, text.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0)
    text.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status)) return "child ended by signal " + std::to_string(WTERMSIG(status));
  return text;
}

// The outcome of a rewrite, as one comparable text.
std::string outcome(const Result<Rewrite>& r) { return r.ok() ? "ok" : r.error().full(); }

Result<std::string> append(const std::string& before, const std::string& line) { return before + line; }

// A file system without unnamed files (O_TMPFILE): a rewrite names its
// temporary file from the start.
class WithoutUnnamedFiles final : public Disk {
 public:
  int openat(int dir, const char* name, int flags, mode_t mode) const override {
    if ((flags & O_TMPFILE) == O_TMPFILE) {
      errno = EOPNOTSUPP;
      return -1;
    }
    return Disk::openat(dir, name, flags, mode);
  }
};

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

// The first line that is not UTF-8 is named, also when a character is cut
// short by the end of its line; valid text gives its lines.
TEST(LinesOfTest, NamesTheFirstLineThatIsNotUtf8) {
  struct Case {
    std::string text;
    std::size_t line;  // 0: valid
  } cases[] = {
      {"a\n\xC3\xA9\n", 0},      {"ok\n\xC3\nb\n", 2}, {"a\xE2\x82\r\nb", 1},
      {"a\nb\n\xF0\x9F\x98", 3}, {"a\n\xFF\n\xFF", 2}, {"\xED\xA0\x80", 1},
  };
  for (const auto& c : cases) {
    auto lines = lines_of("f", c.text);
    if (c.line == 0) {
      ASSERT_TRUE(lines.ok()) << util::quoted(c.text);
      EXPECT_EQ(*lines, split_lines(c.text));
    } else {
      ASSERT_FALSE(lines.ok()) << util::quoted(c.text);
      EXPECT_EQ(lines.error().message(), "Could not read \"f\", line " + std::to_string(c.line) +
                                             ": stream did not contain valid UTF-8");
    }
  }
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
    const WithoutUnnamedFiles disk;
    // Rewrites until it is ended: nearly all of its time is inside replace.
    while (true) (void)replace(path, content, disk);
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

TEST(RewriteTest, EditErrorLeavesTheFileAsItWas) {
  TempDir dir;
  const std::string path = dir / "file.yaml";
  test::write_file(path, "old\n");
  const ino_t inode = inode_of(path);
  auto r = rewrite(path, Mode::Write, [](const std::string&) -> Result<std::string> { return Error("no"); });
  EXPECT_EQ(outcome(r), "no");
  EXPECT_EQ(test::read_file(path), "old\n");
  EXPECT_EQ(inode_of(path), inode);
  EXPECT_EQ(list_dir(dir.path()), std::set<std::string>{"file.yaml"});
}

TEST(RewriteTest, SecondHardLinkIsWrittenInPlace) {
  TempDir dir;
  const std::string path = dir / "file.yaml";
  test::write_file(path, "old\n");
  ASSERT_EQ(::link(path.c_str(), (dir / "other").c_str()), 0);
  const ino_t inode = inode_of(path);
  auto r = rewrite(path, Mode::Write, [](const std::string& b) { return append(b, "new\n"); });
  ASSERT_EQ(outcome(r), "ok");
  EXPECT_EQ(r->before, "old\n");
  EXPECT_EQ(r->after, "old\nnew\n");
  EXPECT_EQ(inode_of(path), inode);
  EXPECT_EQ(test::read_file(dir / "other"), "old\nnew\n");
  // Shorter content leaves no tail of the longer one.
  ASSERT_EQ(outcome(rewrite(path, Mode::Write,
                            [](const std::string&) -> Result<std::string> { return std::string("x\n"); })),
            "ok");
  EXPECT_EQ(test::read_file(dir / "other"), "x\n");
  EXPECT_EQ(list_dir(dir.path()), (std::set<std::string>{"file.yaml", "other"}));
}

TEST(RewriteTest, NamedTemporaryFileFitsBesideALongName) {
  const WithoutUnnamedFiles disk;
  TempDir dir;
  // Any suffix on this name would pass the 255-byte limit.
  const std::string path = dir / std::string(250, 'n');
  test::write_file(path, "old\n");
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  auto r = rewrite(
      path, Mode::Write, [](const std::string& b) { return append(b, "new\n"); }, {}, disk);
  ASSERT_EQ(outcome(r), "ok");
  EXPECT_EQ(test::read_file(path), "old\nnew\n");
  EXPECT_EQ(mode_of(path), 0640u);
  EXPECT_EQ(list_dir(dir.path()), std::set<std::string>{std::string(250, 'n')});
}

TEST(RewriteTest, FileSizeLimitFailsCleanlyOnEveryPath) {
  struct Case {
    const char* name;
    bool named;
    bool second_link;
  } cases[] = {
      {"unnamed temporary file", false, false},
      {"named temporary file", true, false},
      {"in place", false, true},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string path = dir / "file.yaml";
    const std::string before(3000, 'o');
    test::write_file(path, before);
    if (c.second_link) {
      ASSERT_EQ(::link(path.c_str(), (dir / "other").c_str()), 0);
    }
    const std::string got = in_child([&] {
      const WithoutUnnamedFiles without_unnamed;
      const Disk& disk = c.named ? without_unnamed : Disk::system();
      struct rlimit limit {
        4096, 4096
      };
      ::setrlimit(RLIMIT_FSIZE, &limit);
      return outcome(rewrite(
          path, Mode::Write, [](const std::string& b) { return append(b, std::string(3000, 'n')); }, {},
          disk));
    });
    EXPECT_EQ(got, "Could not write \"" + path + "\", error: File too large") << c.name;
    EXPECT_EQ(test::read_file(path), before) << c.name;
    std::set<std::string> names{"file.yaml"};
    if (c.second_link) names.insert("other");
    EXPECT_EQ(list_dir(dir.path()), names) << c.name;
  }
}

TEST(RewriteTest, WritersTakeTurnsAndNoneIsLost) {
  TempDir dir;
  const std::string path = dir / "file.yaml";
  test::write_file(path, "");
  constexpr int kWriters = 6, kEach = 10;
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (int i = 0; i < kEach; ++i) {
        auto r = rewrite(path, Mode::Write, [&](const std::string& b) {
          return append(b, std::to_string(w) + "-" + std::to_string(i) + "\n");
        });
        if (!r) ::_exit(1);
      }
      ::_exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // Every writer's lines, each once, a writer's own in its order.
  auto lines = split_lines(test::read_file(path));
  std::vector<std::string> expected;
  for (int w = 0; w < kWriters; ++w) {
    for (int i = 0; i < kEach; ++i) expected.push_back(std::to_string(w) + "-" + std::to_string(i));
  }
  std::stable_sort(lines.begin(), lines.end(), [](const std::string& a, const std::string& b) {
    return a.substr(0, a.find('-')) < b.substr(0, b.find('-'));
  });
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(list_dir(dir.path()), std::set<std::string>{"file.yaml"});
}

TEST(RewriteTest, AFileReplacedWhileWaitingIsOpenedAgain) {
  TempDir dir;
  const std::string path = dir / "file.yaml";
  test::write_file(path, "old\n");
  const ino_t old_inode = inode_of(path);
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    char byte;
    if (::read(go[0], &byte, 1) != 1) ::_exit(2);
    auto r = rewrite(path, Mode::Write, [](const std::string& b) { return append(b, "child\n"); });
    ::_exit(r.ok() ? 0 : 1);
  }
  // Locked after the fork, so that the child holds no descriptor of the old file but its own.
  int held = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  ASSERT_EQ(::write(go[1], "x", 1), 1);
  // Another writer puts a new file in place while the child waits for the
  // old one: once the child has the old one open.
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  auto waits_on_old = [&] {
    for (const auto& name : list_dir(fds)) {
      struct stat st {};
      if (::stat((fds + "/" + name).c_str(), &st) == 0 && st.st_ino == old_inode) return true;
    }
    return false;
  };
  int status = 0;
  while (!waits_on_old()) {
    ASSERT_EQ(::waitpid(pid, &status, WNOHANG), 0) << "the child ended without waiting";
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  test::write_file(dir / "new", "new\n");
  ASSERT_EQ(::rename((dir / "new").c_str(), path.c_str()), 0);
  ::close(held);
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(test::read_file(path), "new\nchild\n");
}

TEST(RewriteTest, AnEditMayReadTheFileItRewrites) {
  TempDir dir;
  const std::string path = dir / "file.yaml";
  test::write_file(path, "old\n");
  auto r = rewrite(path, Mode::Write, [&](const std::string& b) -> Result<std::string> {
    auto again = read_shared(path);
    if (!again) return again.error();
    return b + *again;
  });
  ASSERT_EQ(outcome(r), "ok");
  EXPECT_EQ(test::read_file(path), "old\nold\n");
}

struct stat lstat_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

// A lock that another open of the file holds, as another run would.
struct HeldElsewhere {
  int fd;
  explicit HeldElsewhere(const std::string& path) : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::flock(fd, LOCK_EX), 0);
  }
  void release() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  ~HeldElsewhere() { release(); }
};

// A target swapped for a symbolic link while the run waited is followed
// like any link: the link stays, its target is rewritten, the file that was
// moved away is left alone.
TEST(LockedFileTest, ASwappedSymbolicLinkIsNotReplaced) {
  TempDir dir;
  const std::string path = dir / "file.yaml";
  test::write_file(path, "old\n");
  test::write_file(dir / "elsewhere.yaml", "other\n");
  HeldElsewhere other(path);
  std::size_t notices = 0;
  const LockWait wait{.notice =
                          [&](const std::string& shown) {
                            EXPECT_EQ(shown, path);
                            ++notices;
                            EXPECT_EQ(::rename(path.c_str(), (dir / "moved.yaml").c_str()), 0);
                            EXPECT_EQ(::symlink("elsewhere.yaml", path.c_str()), 0);
                            other.release();
                            return Status::Ok();
                          },
                      .notice_after = std::chrono::milliseconds(0)};
  auto r = rewrite(
      path, Mode::Write, [](const std::string& b) { return append(b, "new\n"); }, wait);
  ASSERT_EQ(outcome(r), "ok");
  EXPECT_EQ(notices, 1u);
  EXPECT_TRUE(S_ISLNK(lstat_of(path).st_mode));
  EXPECT_EQ(test::read_file(dir / "elsewhere.yaml"), "other\nnew\n");
  EXPECT_EQ(test::read_file(dir / "moved.yaml"), "old\n");
  EXPECT_EQ(list_dir(dir.path()), (std::set<std::string>{"elsewhere.yaml", "file.yaml", "moved.yaml"}));
}

// The wait is said through the caller's notice, once; a notice that fails
// ends the wait with its error, and nothing is written.
TEST(LockedFileTest, TheNoticeOfAWaitIsTheCallers) {
  TempDir dir;
  const std::string path = dir / "file.yaml";
  test::write_file(path, "old\n");
  HeldElsewhere other(path);
  std::size_t notices = 0;
  const LockWait wait{.notice = [&](const std::string&) -> Status {
                        ++notices;
                        return Error("standard output is gone");
                      },
                      .notice_after = std::chrono::milliseconds(0)};
  auto r = rewrite(
      path, Mode::Write, [](const std::string& b) { return append(b, "new\n"); }, wait);
  EXPECT_EQ(outcome(r), "standard output is gone");
  EXPECT_EQ(notices, 1u);
  EXPECT_EQ(test::read_file(path), "old\n");
}

// Unlocked for output, a file that another writer changed meanwhile is read
// again and the decision made again; one left alone keeps the decision.
TEST(LockedFileTest, RelockTellsWhetherTheFileIsStillTheOneRead) {
  TempDir dir;
  const std::string path = dir / "file.yaml";
  test::write_file(path, "old\n");
  auto file = LockedFile::open(path);
  ASSERT_TRUE(file.ok()) << file.error().full();
  EXPECT_EQ(file->content(), "old\n");
  file->unlock();
  auto same = file->relock();
  ASSERT_TRUE(same.ok());
  EXPECT_TRUE(*same);

  for (bool in_place : {false, true}) {
    file->unlock();
    // Another writer, by rename or (with a second link) in place.
    if (in_place) {
      ASSERT_EQ(::link(path.c_str(), (dir / "second").c_str()), 0);
    }
    ASSERT_EQ(outcome(rewrite(path, Mode::Write, [](const std::string& b) { return append(b, "other\n"); })),
              "ok");
    auto again = file->relock();
    ASSERT_TRUE(again.ok()) << in_place;
    EXPECT_FALSE(*again) << in_place;
    EXPECT_EQ(file->content(), test::read_file(path)) << in_place;
  }
  ASSERT_TRUE(file->write(file->content() + "mine\n").ok());
  EXPECT_EQ(test::read_file(path), "old\nother\nother\nmine\n");
}

TEST(LockedFileTest, RewriteIfUnchanged) {
  TempDir dir;
  const std::string path = dir / "file.yaml";
  test::write_file(path, "now\n");
  auto changed = rewrite_if_unchanged(path, "then\n", "back\n");
  ASSERT_TRUE(changed.ok());
  EXPECT_FALSE(*changed);
  EXPECT_EQ(test::read_file(path), "now\n");
  auto done = rewrite_if_unchanged(path, "now\n", "back\n");
  ASSERT_TRUE(done.ok());
  EXPECT_TRUE(*done);
  EXPECT_EQ(test::read_file(path), "back\n");
}

// The same content again: nothing is written, not even the time.
TEST(LockedFileTest, TheSameContentIsNotWritten) {
  TempDir dir;
  const std::string path = dir / "file.yaml";
  test::write_file(path, "same\n");
  const struct stat before = lstat_of(path);
  ASSERT_EQ(
      outcome(rewrite(path, Mode::Write, [](const std::string& b) -> Result<std::string> { return b; })),
      "ok");
  const struct stat after = lstat_of(path);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
}

}  // namespace
}  // namespace velmark::util::fs
