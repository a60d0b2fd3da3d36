// End-to-end tests of how `add` and `clear` replace build-constraints.yaml
// where curators' setups make a plain rename wrong, and when runs overlap.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "harness.hpp"

namespace velmark::test {
namespace {

const std::string kFile = "build-constraints.yaml";

std::string report_for(const std::string& package) {
  return kStart + "dep-2.0 (latest) is out of bounds for:\n- [ ] " + package +
         "-1.0 (<2). note. Used by: library\n";
}

std::string entry_for(const std::string& package) {
  return "        - " + package + " < 0 # tried " + package +
         "-1.0, but its *library* requires dep <2 "
         "and the snapshot contains dep-2.0\n";
}

struct stat stat_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st;
}

// A user id that no account has, to run velmark as somebody else.
uid_t unused_uid() {
  uid_t uid = 54321;
  // NOLINTNEXTLINE(concurrency-mt-unsafe): the test runs no other thread
  while (::getpwuid(uid) != nullptr) ++uid;
  return uid;
}

struct Start {
  std::vector<std::string> args;
  std::string cwd;
  std::string stdin_data = {};
  std::optional<uid_t> uid = {};          // run as this user, with a group of the same number
  std::optional<rlim_t> size_limit = {};  // as `ulimit -f`, in bytes
  EnvChanges env = {};
};

// A copy of the binary that any user can run: the build tree may lie in a
// directory that only its owner can enter (a clone in a `mktemp -d`).
const std::string& binary_for_anyone() {
  static TempDir dir;
  static const std::string path = [] {
    std::string copy = dir / "velmark";
    std::filesystem::copy_file(VELMARK_BIN, copy);
    if (::chmod(dir.path().c_str(), 0755) != 0 || ::chmod(copy.c_str(), 0755) != 0) {
      throw std::runtime_error("cannot open " + copy + " to other users");
    }
    return copy;
  }();
  return path;
}

// A velmark started in the background; its output goes to files of its own.
class Child {
 public:
  explicit Child(const Start& start) {
    write_file(io_ / "in", start.stdin_data);
    // There before the child runs, so that its output can be read while it does.
    write_file(io_ / "out", "");
    write_file(io_ / "err", "");
    const std::string binary = start.uid ? binary_for_anyone() : std::string(VELMARK_BIN);
    std::vector<std::string> args = start.args;
    args.insert(args.begin(), binary);
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = environment_with(start.env);
    std::vector<char*> envp;
    envp.reserve(env.size() + 1);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string in = io_ / "in", out = io_ / "out", err = io_ / "err";
    pid_ = ::fork();
    if (pid_ != 0) return;
    // In the child: only calls that are safe after fork, then exec.
    int fd0 = ::open(in.c_str(), O_RDONLY);
    int fd1 = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int fd2 = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd0 < 0 || fd1 < 0 || fd2 < 0 || ::dup2(fd0, 0) < 0 || ::dup2(fd1, 1) < 0 || ::dup2(fd2, 2) < 0) {
      ::_exit(127);
    }
    if (start.size_limit) {
      struct rlimit limit {
        *start.size_limit, *start.size_limit
      };
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(127);
    }
    if (start.uid) {
      if (::setgroups(0, nullptr) != 0 || ::setgid(*start.uid) != 0 || ::setuid(*start.uid) != 0)
        ::_exit(127);
    }
    if (::chdir(start.cwd.c_str()) != 0) ::_exit(127);
    ::execve(binary.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ~Child() {
    if (!waited_ && ::kill(pid_, SIGKILL) == 0) ::waitpid(pid_, nullptr, 0);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  std::string out_so_far() const { return read_file(io_ / "out"); }
  std::string err_so_far() const { return read_file(io_ / "err"); }
  bool running() {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == 0) return true;
    waited_ = true;
    status_ = status;
    return false;
  }
  RunResult wait() {
    if (!waited_) {
      while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
      }
      waited_ = true;
    }
    RunResult r;
    r.status = WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
    r.out = read_file(io_ / "out");
    r.err = read_file(io_ / "err");
    return r;
  }

 private:
  TempDir io_;
  pid_t pid_ = -1;
  bool waited_ = false;
  int status_ = 0;
};

RunResult run(const Start& start) { return Child(start).wait(); }

// A checkout that another user can enter.
struct Checkout {
  TempDir dir;
  std::string file = dir / kFile;
  explicit Checkout(const std::string& content) {
    write_file(file, content);
    ::chmod(dir.path().c_str(), 0755);
  }
};

void own(const std::string& path, uid_t uid, gid_t gid) {
  ASSERT_EQ(::chown(path.c_str(), uid, gid), 0) << path;
}

// Where a rename would lose something, `add` writes over the file: the same
// inode, the exact content, nothing else in the directory.
TEST(SharedFileTest, InPlaceWhereARenameWouldLoseSomething) {
  const bool root = ::geteuid() == 0;
  const uid_t other = unused_uid();
  struct Case {
    const char* name;
    bool needs_root;
    // Prepares the checkout; returns the user to run as, if not this one.
    std::function<std::optional<uid_t>(Checkout&)> setup;
    std::set<std::string> names = {kFile};
  } cases[] = {
      {"read-only directory", false,
       [&](Checkout& c) -> std::optional<uid_t> {
         if (!root) {
           ::chmod(c.dir.path().c_str(), 0555);
           return std::nullopt;
         }
         // The directory stays root's; the file is the user's.
         own(c.file, other, other);
         return other;
       }},
      {"second hard link",
       false,
       [&](Checkout& c) -> std::optional<uid_t> {
         EXPECT_EQ(::link(c.file.c_str(), (c.dir / "other-name").c_str()), 0);
         return std::nullopt;
       },
       {kFile, "other-name"}},
      {"file of another user", true,
       [&](Checkout& c) -> std::optional<uid_t> {
         own(c.dir.path(), other, other);
         ::chmod(c.file.c_str(), 0666);
         return other;
       }},
      {"group the user is not in", true,
       [&](Checkout& c) -> std::optional<uid_t> {
         own(c.dir.path(), other, other);
         own(c.file, other, 0);
         return other;
       }},
  };
  for (const auto& c : cases) {
    if (c.needs_root && !root) continue;
    Checkout checkout(generated_file("        []\n"));
    const std::optional<uid_t> as = c.setup(checkout);
    const struct stat before = stat_of(checkout.file);
    auto r = run({.args = {"add"}, .cwd = checkout.dir.path(), .stdin_data = report_for("aaa"), .uid = as});
    ::chmod(checkout.dir.path().c_str(), 0755);
    EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
    EXPECT_EQ(r.err, "") << c.name;
    EXPECT_EQ(read_file(checkout.file), generated_file(entry_for("aaa"))) << c.name;
    const struct stat after = stat_of(checkout.file);
    EXPECT_EQ(after.st_ino, before.st_ino) << c.name;
    EXPECT_EQ(after.st_uid, before.st_uid) << c.name;
    EXPECT_EQ(after.st_gid, before.st_gid) << c.name;
    EXPECT_EQ(after.st_mode, before.st_mode) << c.name;
    EXPECT_EQ(list_dir(checkout.dir.path()), c.names) << c.name;
  }
}

// A bind-mounted file (a container's volume) cannot be renamed over.
TEST(SharedFileTest, BindMountedFileIsWrittenInPlace) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  Checkout checkout(generated_file("        []\n"));
  TempDir outside;
  const std::string source = outside / "volume.yaml";
  write_file(source, generated_file("        []\n"));
  if (::mount(source.c_str(), checkout.file.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    // NOLINTNEXTLINE(concurrency-mt-unsafe): the test runs no other thread
    GTEST_SKIP() << "cannot bind-mount here: " << std::strerror(errno);
  }
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{checkout.file};
  const struct stat before = stat_of(checkout.file);
  auto r = run({.args = {"add"}, .cwd = checkout.dir.path(), .stdin_data = report_for("aaa")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(checkout.file), generated_file(entry_for("aaa")));
  EXPECT_EQ(stat_of(checkout.file).st_ino, before.st_ino);
  EXPECT_EQ(list_dir(checkout.dir.path()), std::set<std::string>{kFile});
  EXPECT_EQ(list_dir(outside.path()), std::set<std::string>{"volume.yaml"});
  // Unmounted, the volume's own file has the new content.
  ::umount2(checkout.file.c_str(), MNT_DETACH);
  unmount.path.clear();
  EXPECT_EQ(read_file(source), generated_file(entry_for("aaa")));
  EXPECT_EQ(read_file(checkout.file), generated_file("        []\n"));
}

// A file that its mode protects is refused, even where the directory would
// let a rename replace it.
TEST(SharedFileTest, ReadOnlyFileIsRefusedAndUntouched) {
  const bool root = ::geteuid() == 0;
  const uid_t other = unused_uid();
  for (const char* command : {"add", "clear"}) {
    const std::string content = generated_file(entry_for("zzz"));
    Checkout checkout(content);
    ::chmod(checkout.file.c_str(), 0444);
    std::optional<uid_t> as;
    if (root) {
      // Root may write any file; the user owns both the file and the directory.
      own(checkout.dir.path(), other, other);
      own(checkout.file, other, other);
      as = other;
    }
    const struct stat before = stat_of(checkout.file);
    auto r = run({.args = {command}, .cwd = checkout.dir.path(), .stdin_data = report_for("aaa"), .uid = as});
    EXPECT_EQ(r.status, 101) << command;
    EXPECT_EQ(r.err, "\"build-constraints.yaml\" is not writable\n") << command;
    EXPECT_EQ(read_file(checkout.file), content) << command;
    const struct stat after = stat_of(checkout.file);
    EXPECT_EQ(after.st_ino, before.st_ino) << command;
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec) << command;
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec) << command;
    EXPECT_EQ(list_dir(checkout.dir.path()), std::set<std::string>{kFile}) << command;
  }
}

// Two runs at the same moment take turns: the second reads the first one's
// result, so both reports' lines end up in the file, and a line that both
// reports give is written once and counted as present by one of them.
TEST(SharedFileTest, ConcurrentAddsBothLand) {
  const std::string shared = "- [ ] ccc-1.0 (<2). note. Used by: library\n";
  for (int round = 0; round < 40; ++round) {
    Checkout checkout(generated_file("        []\n"));
    Child first({.args = {"add"}, .cwd = checkout.dir.path(), .stdin_data = report_for("aaa") + shared});
    Child second({.args = {"add"}, .cwd = checkout.dir.path(), .stdin_data = report_for("bbb") + shared});
    auto a = first.wait();
    auto b = second.wait();
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    ASSERT_EQ(read_file(checkout.file),
              generated_file(entry_for("aaa") + entry_for("bbb") + entry_for("ccc")))
        << "round " << round;
    const std::string one = "\nAdding 2 libs, 0 tests, 0 benches to build-constraints.yaml\n";
    const std::string other =
        "\nAdding 1 libs, 0 tests, 0 benches to build-constraints.yaml\n"
        "Already present: 1 libs, 0 tests, 0 benches\n";
    ASSERT_TRUE((a.out.ends_with(one) && b.out.ends_with(other)) ||
                (a.out.ends_with(other) && b.out.ends_with(one)))
        << "round " << round << "\n"
        << a.out << "\n"
        << b.out;
    ASSERT_EQ(list_dir(checkout.dir.path()), std::set<std::string>{kFile});
  }
}

// A run that finds the file locked waits for it, and says so once, after two
// seconds (shortened for the test): a rewrite, and the readers of the editor
// and of the YAML model. The lock is held until the line has come, however
// slow the machine.
TEST(SharedFileTest, WaitsForTheLockAndSaysSo) {
  using Clock = std::chrono::steady_clock;
  const std::string waiting = "Waiting for another velmark to finish with \"build-constraints.yaml\"\n";
  const std::string content = generated_file(entry_for("zzz"));
  const std::chrono::milliseconds notice(150);
  struct Case {
    const char* command;
    std::string after;
    int status = 0;
    std::vector<std::string> more = {};
  } cases[] = {
      {"clear", generated_file("        []\n")},
      {"disabled", content},
      {"maintainers", content},
      // The editor's pass and the YAML model's check of one read.
      {"changes", content, 0, {"--since-file", "old.yaml"}},
      // What it found is what it gives back if stopped; then it needs grovik.
      {"add-loop", content, 101},
  };
  for (const auto& c : cases) {
    Checkout checkout(content);
    write_file(checkout.dir / "old.yaml", content);
    std::vector<std::string> args = {c.command};
    args.insert(args.end(), c.more.begin(), c.more.end());
    int held = ::open(checkout.file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    const auto started = Clock::now();
    Child child({.args = args,
                 .cwd = checkout.dir.path(),
                 .env = {{"VELMARK_TEST_LOCK_NOTICE_MS", std::to_string(notice.count())}}});
    // Bounded, so that a run that never says it waits fails rather than hangs.
    while (child.err_so_far().empty() && child.running() &&
           Clock::now() - started < std::chrono::seconds(30)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_GE(Clock::now() - started, notice) << c.command;
    EXPECT_EQ(child.err_so_far(), waiting) << c.command;
    EXPECT_EQ(child.out_so_far(), "") << c.command;
    EXPECT_EQ(read_file(checkout.file), content) << c.command;
    // Said once, however long the wait.
    std::this_thread::sleep_for(5 * notice);
    ::close(held);
    auto r = child.wait();
    EXPECT_EQ(r.status, c.status) << c.command << ": " << r.err;
    if (c.status == 0) {
      EXPECT_EQ(r.err, waiting) << c.command;
    } else {
      EXPECT_TRUE(r.err.starts_with(waiting)) << c.command << ": " << r.err;
      EXPECT_EQ(r.err.find(waiting, 1), std::string::npos) << c.command << ": " << r.err;
    }
    EXPECT_EQ(read_file(checkout.file), c.after) << c.command;
  }
}

// What a command-line tool says about the file's attributes, for comparing
// before and after; the file's name is left out.
std::string shown(const std::vector<std::string>& tool, const std::string& file) {
  std::vector<std::string> args = tool;
  args.push_back(file);
  auto r = test::run(args);
  EXPECT_EQ(r.status, 0) << args[0] << ": " << r.err;
  std::string out = r.out;
  for (auto at = out.find(file); at != std::string::npos; at = out.find(file)) out.erase(at, file.size());
  return out;
}

bool have(const std::string& tool) { return test::run({"sh", "-c", "command -v \"$0\"", tool}).status == 0; }

struct Attribute {
  const char* name;
  std::vector<std::string> set;   // the command that gives the file the attribute
  std::vector<std::string> show;  // the command that shows it
  bool renamed = true;            // a new file can be given it: the rewrite goes by rename
};

// `add` and `clear` keep the attribute and the mode bits, and they do change
// the file: by rename, or in place where a new file cannot be given it.
void expect_kept(const Attribute& a) {
  for (const char* command : {"add", "clear"}) {
    Checkout checkout(generated_file(entry_for("zzz")));
    ::chmod(checkout.file.c_str(), 0640);
    std::vector<std::string> set = a.set;
    set.push_back(checkout.file);
    auto given = test::run(set);
    ASSERT_EQ(given.status, 0) << a.name << ": " << given.err;
    const std::string before = shown(a.show, checkout.file);
    const struct stat was = stat_of(checkout.file);
    auto r = run({.args = {command}, .cwd = checkout.dir.path(), .stdin_data = report_for("aaa")});
    EXPECT_EQ(r.status, 0) << a.name << " " << command << ": " << r.err;
    EXPECT_EQ(read_file(checkout.file), std::string(command) == "add"
                                            ? generated_file(entry_for("aaa") + entry_for("zzz"))
                                            : generated_file("        []\n"))
        << a.name << " " << command;
    EXPECT_EQ(shown(a.show, checkout.file), before) << a.name << " " << command;
    const struct stat now = stat_of(checkout.file);
    EXPECT_EQ(now.st_mode, was.st_mode) << a.name << " " << command;
    EXPECT_EQ(now.st_ino != was.st_ino, a.renamed) << a.name << " " << command;
    EXPECT_EQ(list_dir(checkout.dir.path()), std::set<std::string>{kFile}) << a.name << " " << command;
    if (a.show[0] == "lsattr") test::run({"chattr", "=", checkout.file});
  }
}

// The new file gets them before the rename, so the rewrite keeps the crash
// safety of the rename. (A plain rename would drop them, and copy the ACL's
// mask into the group bits: a user's write access given to the whole group.)
// An attribute of a kind that is not copied keeps the file's inode.
TEST(SharedFileTest, AclsAndExtendedAttributesAreCopiedOntoTheNewFile) {
  if (!have("setfacl") || !have("setfattr")) GTEST_SKIP() << "needs setfacl and setfattr (acl, attr)";
  std::vector<Attribute> attributes = {
      Attribute{"ACL", {"setfacl", "-m", "u:nobody:rw-"}, {"getfacl", "-c"}},
      Attribute{"user attribute", {"setfattr", "-n", "user.note", "-v", "kept"}, {"getfattr", "-d"}},
      Attribute{"two", {"setfattr", "-n", "user.other", "-v", "0x00ff00"}, {"getfattr", "-d", "-e", "hex"}},
  };
  if (::geteuid() == 0) {
    // Only root may set these; a label is copied, a trusted attribute is not.
    attributes.push_back(Attribute{"security label",
                                   {"setfattr", "-n", "security.selinux", "-v", "system_u:object_r:etc_t:s0"},
                                   {"getfattr", "-d", "-m", "security"}});
    attributes.push_back(Attribute{"trusted attribute",
                                   {"setfattr", "-n", "trusted.note", "-v", "kept"},
                                   {"getfattr", "-d", "-m", "trusted"},
                                   false});
  }
  for (const Attribute& a : attributes) expect_kept(a);
}

// A new file in a directory with a default ACL inherits it; the file that
// it replaces had none, so neither does the rewritten one.
TEST(SharedFileTest, WhatTheNewFileInheritsFromItsDirectoryIsRemoved) {
  if (!have("setfacl") || !have("getfacl")) GTEST_SKIP() << "needs setfacl and getfacl (acl)";
  Checkout checkout(generated_file(entry_for("zzz")));
  auto given = test::run({"setfacl", "-d", "-m", "u:nobody:rwx", checkout.dir.path()});
  ASSERT_EQ(given.status, 0) << given.err;
  const std::string before = shown({"getfacl", "-c"}, checkout.file);
  const struct stat was = stat_of(checkout.file);
  auto r = run({.args = {"add"}, .cwd = checkout.dir.path(), .stdin_data = report_for("aaa")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(checkout.file), generated_file(entry_for("aaa") + entry_for("zzz")));
  EXPECT_EQ(shown({"getfacl", "-c"}, checkout.file), before);
  EXPECT_EQ(shown({"getfattr", "-d", "-m", "-"}, checkout.file), "");
  const struct stat now = stat_of(checkout.file);
  EXPECT_NE(now.st_ino, was.st_ino);
  EXPECT_EQ(now.st_mode, was.st_mode);
}

TEST(SharedFileTest, InodeFlagsAreKept) {
  if (!have("chattr")) GTEST_SKIP() << "needs chattr (e2fsprogs)";
  TempDir probe;
  write_file(probe / "f", "");
  auto r = test::run({"chattr", "+d", probe / "f"});
  if (r.status != 0) GTEST_SKIP() << "the file system of the test directory takes no inode flags: " << r.err;
  expect_kept({"no-dump flag", {"chattr", "+d"}, {"lsattr"}, false});
}

// What a rewrite killed between naming its temporary file and the rename
// leaves: ".<file>.velmark-" and six letters or digits. A run that holds the
// file's exclusive lock removes those of its own file, and nothing else; the
// runs that only read, or hold a shared lock, remove nothing.
TEST(SharedFileTest, ARunThatHoldsTheLockRemovesItsFilesLeftovers) {
  const std::set<std::string> leftovers = {".build-constraints.yaml.velmark-Ab12Cd",
                                           ".build-constraints.yaml.velmark-zz9900"};
  const std::set<std::string> others = {
      ".other.yaml.velmark-Ab12Cd",
      ".velmark-Ab12Cd",
      ".build-constraints.yaml.velmark-Ab12",
      ".build-constraints.yaml.velmark-Ab12Cd7",
      ".build-constraints.yaml.velmark-Ab-2Cd",
      "build-constraints.yaml.velmark-Ab12Cd",
  };
  const std::string dir_named_so = ".build-constraints.yaml.velmark-Dir123";
  auto make = [&](const Checkout& checkout) {
    for (const auto& name : leftovers) write_file(checkout.dir / name, "half\n");
    for (const auto& name : others) write_file(checkout.dir / name, "theirs\n");
    ::mkdir((checkout.dir / dir_named_so).c_str(), 0755);
  };
  std::set<std::string> all = leftovers;
  all.insert(others.begin(), others.end());
  all.insert({kFile, dir_named_so});
  std::set<std::string> kept = others;
  kept.insert({kFile, dir_named_so});

  Checkout checkout(generated_file(entry_for("zzz")));
  make(checkout);
  for (const std::vector<std::string>& reader :
       {std::vector<std::string>{"maintainers"}, std::vector<std::string>{"add", "--dry-run"},
        std::vector<std::string>{"clear", "--dry-run"}}) {
    auto r = run({.args = reader, .cwd = checkout.dir.path(), .stdin_data = report_for("aaa")});
    EXPECT_EQ(r.status, 0) << reader[0] << ": " << r.err;
    EXPECT_EQ(list_dir(checkout.dir.path()), all) << reader[0];
  }
  for (const char* writer : {"add", "clear"}) {
    Checkout again(generated_file(entry_for("zzz")));
    make(again);
    auto r = run({.args = {writer}, .cwd = again.dir.path(), .stdin_data = report_for("zzz")});
    EXPECT_EQ(r.status, 0) << writer << ": " << r.err;
    EXPECT_EQ(list_dir(again.dir.path()), kept) << writer;
    for (const auto& name : others) EXPECT_EQ(read_file(again.dir / name), "theirs\n") << name;
  }
  // A file that the user may not write is read under a shared lock: nothing
  // of the directory is removed, even by a run that has nothing to write.
  if (::geteuid() == 0) {
    Checkout read_only(generated_file(entry_for("zzz")));
    make(read_only);
    const uid_t other = unused_uid();
    own(read_only.dir.path(), other, other);
    own(read_only.file, other, other);
    ::chmod(read_only.file.c_str(), 0444);
    auto r =
        run({.args = {"add"}, .cwd = read_only.dir.path(), .stdin_data = report_for("zzz"), .uid = other});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(list_dir(read_only.dir.path()), all);
  }
}

// A run that changes nothing writes nothing: not the time, not a new inode,
// and it needs no write permission.
TEST(SharedFileTest, ARunThatChangesNothingWritesNothing) {
  const bool root = ::geteuid() == 0;
  const uid_t other = unused_uid();
  struct Case {
    const char* command;
    std::string content;
    std::string out;
  } cases[] = {
      {"add", generated_file(entry_for("aaa")),
       "\nLIBS + EXES\n\n" + entry_for("aaa") +
           "\nAdding 0 libs, 0 tests, 0 benches to build-constraints.yaml\n"
           "Already present: 1 libs, 0 tests, 0 benches\n"},
      {"clear", generated_file("        []\n"), ""},
  };
  for (const auto& c : cases) {
    Checkout checkout(c.content);
    ::chmod(checkout.file.c_str(), 0444);
    std::optional<uid_t> as;
    if (root) {
      // Root may write any file: the user owns the file, and the directory too.
      own(checkout.dir.path(), other, other);
      own(checkout.file, other, other);
      as = other;
    }
    const struct stat before = stat_of(checkout.file);
    auto r =
        run({.args = {c.command}, .cwd = checkout.dir.path(), .stdin_data = report_for("aaa"), .uid = as});
    EXPECT_EQ(r.status, 0) << c.command << ": " << r.err;
    EXPECT_EQ(r.err, "") << c.command;
    EXPECT_EQ(r.out, c.out) << c.command;
    EXPECT_EQ(read_file(checkout.file), c.content) << c.command;
    const struct stat after = stat_of(checkout.file);
    EXPECT_EQ(after.st_ino, before.st_ino) << c.command;
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec) << c.command;
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec) << c.command;
    EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec) << c.command;
  }
}

// An `add` whose standard output is a pipe that nobody reads (a pager left
// open), held where it waits to print its counts: between letting the lock
// go and taking it again. The pipe holds one page, and the listing fills it
// so that the counts cannot follow.
class PausedAdd {
 public:
  PausedAdd(const Checkout& checkout, const std::string& package) {
    const std::string listing_tail = "\nLIBS + EXES\n\n" + entry_for(package);
    const std::size_t page = 4096;
    const std::string info(page - 10 - listing_tail.size() - std::string("[INFO] \n").size(), 'i');
    listing_ = "[INFO] " + info + "\n" + listing_tail;
    const std::string report = checkout.dir / "report";
    write_file(report, info + "\n" + report_for(package));
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0 ||
        ::fcntl(out[1], F_SETPIPE_SZ, static_cast<int>(page)) != static_cast<int>(page)) {
      throw std::runtime_error("cannot make a pipe of one page");
    }
    const std::string bin = VELMARK_BIN;
    const std::string dir = checkout.dir.path();
    pid_ = ::fork();
    if (pid_ == 0) {
      int in = ::open(report.c_str(), O_RDONLY);
      if (in < 0 || ::dup2(in, 0) < 0 || ::dup2(out[1], 1) < 0 || ::chdir(dir.c_str()) != 0) ::_exit(127);
      ::execl(bin.c_str(), bin.c_str(), "add", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    out_ = out[0];
  }
  ~PausedAdd() {
    if (out_ >= 0) ::close(out_);
    if (pid_ > 0 && ::kill(pid_, SIGKILL) == 0) ::waitpid(pid_, nullptr, 0);
  }
  PausedAdd(const PausedAdd&) = delete;
  PausedAdd& operator=(const PausedAdd&) = delete;

  // Until the listing is in the pipe and add sleeps on writing its counts.
  // False if it ended before.
  bool paused() {
    int held = 0;
    while (held < static_cast<int>(listing_.size()) || !sleeping(pid_)) {
      if (::ioctl(out_, FIONREAD, &held) != 0) return false;
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) != 0) return false;
      std::this_thread::yield();
    }
    return held == static_cast<int>(listing_.size());
  }
  const std::string& listing() const { return listing_; }
  // Reads the pipe to its end and waits for add.
  RunResult finish() {
    RunResult r;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(out_, buffer, sizeof buffer)) > 0) r.out.append(buffer, static_cast<std::size_t>(n));
    ::close(out_);
    out_ = -1;
    int status = 0;
    if (::waitpid(pid_, &status, 0) == pid_)
      r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    pid_ = -1;
    return r;
  }

 private:
  // Whether the process sleeps (in a write to a full pipe, here).
  static bool sleeping(pid_t pid) {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'S';
  }

  std::string listing_;
  pid_t pid_ = -1;
  int out_ = -1;
};

// A reader that does not read holds up no other run: add holds no lock while
// its counts wait to be written.
TEST(SharedFileTest, APausedReaderOfAddHoldsUpNoOtherRun) {
  Checkout checkout(generated_file(entry_for("zzz")));
  PausedAdd add(checkout, "aaa");
  ASSERT_TRUE(add.paused()) << "add ended before it filled the pipe";

  Child maintainers({.args = {"maintainers"}, .cwd = checkout.dir.path()});
  // The lock was held while add waited: give up at last, and let add go.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (maintainers.running() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const bool finished = !maintainers.running();
  const RunResult a = add.finish();

  EXPECT_TRUE(finished) << "maintainers waited for the paused add";
  auto m = maintainers.wait();
  EXPECT_EQ(m.status, 0) << m.err;
  EXPECT_EQ(m.err, "");
  EXPECT_EQ(a.status, 0);
  EXPECT_EQ(a.out, add.listing() + "\nAdding 1 libs, 0 tests, 0 benches to build-constraints.yaml\n");
  EXPECT_EQ(read_file(checkout.file), generated_file(entry_for("aaa") + entry_for("zzz")));
}

// Another add that writes the file while the first one waits between its
// unlock and its relock: the first decides again on what the other wrote, so
// both additions land. Its counts, the same, are not printed twice.
TEST(SharedFileTest, AnAddThatWritesWhileAnotherWaitsToRelockIsKept) {
  Checkout checkout(generated_file(entry_for("zzz")));
  PausedAdd add(checkout, "aaa");
  ASSERT_TRUE(add.paused()) << "add ended before it filled the pipe";
  auto other = run({.args = {"add"}, .cwd = checkout.dir.path(), .stdin_data = report_for("bbb")});
  EXPECT_EQ(other.status, 0) << other.err;
  EXPECT_EQ(read_file(checkout.file), generated_file(entry_for("bbb") + entry_for("zzz")));
  const RunResult a = add.finish();
  EXPECT_EQ(a.status, 0);
  EXPECT_EQ(a.out, add.listing() + "\nAdding 1 libs, 0 tests, 0 benches to build-constraints.yaml\n");
  EXPECT_EQ(read_file(checkout.file), generated_file(entry_for("aaa") + entry_for("bbb") + entry_for("zzz")));
  EXPECT_EQ(list_dir(checkout.dir.path()), (std::set<std::string>{kFile, "report"}));
}

bool supports_unnamed_files(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// Whether the process holds a file in dir that has no name: its temporary
// file (the old build-constraints.yaml, once renamed over, does not count).
bool holds_unnamed_file(pid_t pid, const std::string& dir) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  for (const auto& name : list_dir(fds)) {
    char target[4096];
    ssize_t n = ::readlink((fds + "/" + name).c_str(), target, sizeof target);
    if (n <= 0) continue;
    const std::string link(target, static_cast<std::size_t>(n));
    const std::string deleted = " (deleted)";
    if (link.rfind(dir + "/", 0) == 0 && link.ends_with(deleted) && link != dir + "/" + kFile + deleted) {
      return true;
    }
  }
  return false;
}

// A kill during a long write leaves no temporary file in the checkout.
TEST(SharedFileTest, KillDuringALargeRewriteLeavesNothing) {
  Checkout checkout("");
  if (!supports_unnamed_files(checkout.dir.path())) GTEST_SKIP() << "no O_TMPFILE on this file system";
  // Lines without "#" or "-" pass the editor quickly; the write is what takes time.
  std::string bulk;
  const std::string line = std::string(1023, 'x') + "\n";
  for (int i = 0; i < 64 * 1024; ++i) bulk += line;
  const std::string content = generated_file(entry_for("zzz")) + "bulk: |\n" + bulk;
  write_file(checkout.file, content);

  bool caught = false;
  for (int attempt = 0; attempt < 3 && !caught; ++attempt) {
    Child clear({.args = {"clear"}, .cwd = checkout.dir.path()});
    while (clear.running()) {
      if (holds_unnamed_file(clear.pid(), checkout.dir.path())) {
        ASSERT_EQ(::kill(clear.pid(), SIGKILL), 0);
        EXPECT_EQ(clear.wait().status, 128 + SIGKILL);
        caught = true;
        break;
      }
    }
    if (!caught) write_file(checkout.file, content);  // it finished first: try again
  }
  ASSERT_TRUE(caught) << "never saw the rewrite under way";
  EXPECT_EQ(list_dir(checkout.dir.path()), std::set<std::string>{kFile});
  const std::string now = read_file(checkout.file);
  EXPECT_TRUE(now == content || now == generated_file("        []\n") + "bulk: |\n" + bulk);
}

TEST(SharedFileTest, LongFileNameIsRewritten) {
  const std::string name(250, 'b');
  Checkout checkout("");
  ::unlink(checkout.file.c_str());
  write_file(checkout.dir / name, generated_file(entry_for("zzz")));
  auto r = run({.args = {"clear", "--build-constraints", name}, .cwd = checkout.dir.path()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(checkout.dir / name), generated_file("        []\n"));
  EXPECT_EQ(list_dir(checkout.dir.path()), std::set<std::string>{name});
}

// A file-size limit ends the run with a message, not a signal, and leaves
// the file and the directory as they were.
TEST(SharedFileTest, FileSizeLimitGivesAnErrorAndLeavesNothing) {
  for (bool second_link : {false, true}) {
    const std::string content =
        generated_file("        []\n") + "bulk: |\n" + std::string(100000, 'x') + "\n";
    Checkout checkout(content);
    std::set<std::string> names{kFile};
    if (second_link) {
      ASSERT_EQ(::link(checkout.file.c_str(), (checkout.dir / "other-name").c_str()), 0);
      names.insert("other-name");
    }
    auto r = run(
        {.args = {"add"}, .cwd = checkout.dir.path(), .stdin_data = report_for("aaa"), .size_limit = 65536});
    EXPECT_EQ(r.status, 101) << second_link;
    EXPECT_EQ(r.err, "Could not write \"build-constraints.yaml\", error: File too large\n") << second_link;
    EXPECT_EQ(read_file(checkout.file), content) << second_link;
    EXPECT_EQ(list_dir(checkout.dir.path()), names) << second_link;
  }
}

}  // namespace
}  // namespace velmark::test
