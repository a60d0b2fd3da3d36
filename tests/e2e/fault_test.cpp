// Fault tests of the built binary: a full disk and a directory that refuses
// new files during the rewrite of build-constraints.yaml, paths of the wrong
// kind, bytes that are not UTF-8 in every input, "\r\n" files, 10 MB lines,
// broken links in the snapshots tree, children killed by a signal, and an
// environment without PATH or HOME. Each ends with its message and status,
// and no file is lost or left half-written.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "harness.hpp"
#include "package_db.hpp"

namespace velmark::test {
namespace {

// A build-constraints.yaml whose one maintainer section holds `maintainers`.
std::string file_with(const std::string& maintainers, const std::string& lib, const std::string& tests = "") {
  return generated_file(lib, tests, "", "    \"Alice @alice\":\n" + maintainers);
}

const std::string kFile = file_with("        - foo\n        - bar < 0 # 1.2\n",
                                    "        - old < 0 # tried old-1.0, but its *library* requires "
                                    "the disabled package: gone\n");

const std::string kReport = kStart +
                            "baz-2.0 (latest) is out of bounds for:\n"
                            "- [ ] foo-1.2.3 (>=1.0 && <1.1). Note. Used by: library\n";
const std::string kFooLine =
    "        - foo < 0 # tried foo-1.2.3, but its *library* requires baz >=1.0 && <1.1 and the "
    "snapshot contains baz-2.0\n";

const std::string kWriteError = "Could not write \"build-constraints.yaml\", error: ";

// A mount made for one test, undone at the end of its scope (unless it only
// changes the flags of another). Only root can mount; the tests skip when the
// mount cannot be made.
class Mount {
 public:
  Mount(std::vector<std::string> args, std::string target, bool unmount = true)
      : target_(std::move(target)), unmount_(unmount) {
    args.insert(args.begin(), "mount");
    auto r = run(args);
    mounted_ = r.status == 0;
    error_ = r.err;
  }
  ~Mount() {
    if (mounted_ && unmount_ && run({"umount", target_}).status != 0) run({"umount", "-l", target_});
  }
  Mount(const Mount&) = delete;
  Mount& operator=(const Mount&) = delete;
  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }

 private:
  std::string target_;
  bool unmount_;
  bool mounted_ = false;
  std::string error_;
};

// Fills the file system that holds `dir` up to `leave` bytes of free space.
void fill(const std::string& dir, std::size_t leave) {
  // The space to leave is taken first, so that the filler stops at the rest.
  const std::string spare = dir + "/spare";
  write_file(spare, std::string(leave, 's'));
  int fd = ::open((dir + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  const std::string block(4096, 'f');
  while (::write(fd, block.data(), block.size()) > 0) {
  }
  ::close(fd);
  ::unlink(spare.c_str());
}

// A rewrite that grows the file fails whole; one that shrinks it is written
// in place where the temporary file finds no room.
TEST(FaultTest, FullDiskDuringTheRewriteKeepsTheOriginal) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  TempDir base;
  const std::string disk = base / "disk";
  ::mkdir(disk.c_str(), 0755);
  Mount tmpfs({"-t", "tmpfs", "-o", "size=64k", "tmpfs", disk}, disk);
  if (!tmpfs.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << tmpfs.error();

  // Larger than the room left, so that the new content fails half-way.
  std::string padding;
  for (int i = 0; i < 1000; ++i) padding += "        - package-number-" + std::to_string(i) + "\n";
  const std::string old_line =
      "        - old < 0 # tried old-1.0, but its *library* requires the disabled package: gone\n";
  const std::string original = file_with(padding, old_line);
  ASSERT_GT(original.size(), 3 * 4096u);
  write_file(disk + "/build-constraints.yaml", original);
  fill(disk, 8192);

  auto added = velmark({"add"}, {.cwd = disk, .stdin_data = kReport});
  EXPECT_EQ(added.status, 101);
  EXPECT_EQ(added.out, "\nLIBS + EXES\n\n" + kFooLine +
                           "\nAdding 1 libs, 0 tests, 0 benches to build-constraints.yaml\n");
  EXPECT_EQ(added.err, kWriteError + "No space left on device\n");
  EXPECT_EQ(read_file(disk + "/build-constraints.yaml"), original);
  EXPECT_EQ(list_dir(disk), (std::set<std::string>{"build-constraints.yaml", "filler"}));

  // Written in place (a second link), the room is claimed before the first
  // byte: the file was never touched, so nothing had to be written back.
  // The disk is full to its last page, and the new lines need more than the
  // last page of the file has left.
  ASSERT_EQ(::link((disk + "/build-constraints.yaml").c_str(), (disk + "/second-link").c_str()), 0);
  ASSERT_EQ(::unlink((disk + "/filler").c_str()), 0);
  fill(disk, 0);
  auto linked = velmark({"add"}, {.cwd = disk, .stdin_data = long_report(100, "baz-2.0")});
  EXPECT_EQ(linked.status, 101);
  EXPECT_EQ(linked.err, kWriteError + "No space left on device\n");
  EXPECT_TRUE(read_file(disk + "/build-constraints.yaml") == original);
  ASSERT_EQ(::unlink((disk + "/second-link").c_str()), 0);

  struct stat before {};
  ASSERT_EQ(::stat((disk + "/build-constraints.yaml").c_str(), &before), 0);
  auto cleared = velmark({"clear"}, {.cwd = disk});
  EXPECT_EQ(cleared.status, 0) << cleared.err;
  EXPECT_EQ(cleared.err, "");
  EXPECT_EQ(read_file(disk + "/build-constraints.yaml"), file_with(padding, "        []\n"));
  struct stat after {};
  ASSERT_EQ(::stat((disk + "/build-constraints.yaml").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(list_dir(disk), (std::set<std::string>{"build-constraints.yaml", "filler"}));
}

TEST(FaultTest, DirectoryThatRefusesNewFilesKeepsTheOriginal) {
  TempDir base;
  const std::string dir = base / "checkout";
  write_file(dir + "/build-constraints.yaml", kFile);

  // Root passes permission bits: a read-only bind mount stops it instead.
  std::optional<Mount> bind, read_only;
  std::string why;
  if (::geteuid() == 0) {
    bind.emplace(std::vector<std::string>{"--bind", dir, dir}, dir);
    if (!bind->mounted()) GTEST_SKIP() << "cannot bind-mount here: " << bind->error();
    read_only.emplace(std::vector<std::string>{"-o", "remount,ro,bind", dir}, dir, false);
    if (!read_only->mounted()) GTEST_SKIP() << "cannot remount read-only here: " << read_only->error();
    why = "Read-only file system";
  } else {
    ASSERT_EQ(::chmod(dir.c_str(), 0555), 0);
    why = "Permission denied";
  }

  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"clear"}, std::vector<std::string>{"add"}}) {
    auto r = velmark(args, {.cwd = dir, .stdin_data = kReport});
    EXPECT_EQ(r.status, 101) << args[0];
    EXPECT_EQ(r.err, kWriteError + why + "\n") << args[0];
    EXPECT_EQ(read_file(dir + "/build-constraints.yaml"), kFile) << args[0];
    EXPECT_EQ(list_dir(dir), std::set<std::string>{"build-constraints.yaml"}) << args[0];
  }
  // The read-only commands still work.
  auto r = velmark({"maintainers"}, {.cwd = dir});
  EXPECT_EQ(r.status, 0) << r.err;
  if (::geteuid() != 0) ::chmod(dir.c_str(), 0755);
}

// A -b that is no regular file is refused before it is read, by every
// command that reads it: a FIFO would hang the read and /dev/zero would fill
// the memory.
TEST(FaultTest, BuildConstraintsPathOfTheWrongKind) {
  TempDir home;
  PackageDb db(package_db_path(home.path()));
  db.add("foo", "1.0");
  struct Kind {
    const char* name;
    void (*make)(const std::string& path);
    std::string why;  // the system's text, or ours
  };
  for (const Kind& kind : {
           Kind{"directory", [](const std::string& p) { ::mkdir(p.c_str(), 0755); }, "Is a directory"},
           Kind{"FIFO", [](const std::string& p) { ::mkfifo(p.c_str(), 0644); }, "not a regular file"},
           Kind{"link to /dev/zero", [](const std::string& p) { ::symlink("/dev/zero", p.c_str()); },
                "not a regular file"},
       }) {
    TempDir dir;
    kind.make(dir / "build-constraints.yaml");
    write_file(dir / "s.yaml", "packages: []\n");
    const std::string read_error = "Could not read \"build-constraints.yaml\", error: " + kind.why + "\n";
    // A write refuses a directory as a read would (that is what it finds first).
    const std::string write_error =
        kind.why == "Is a directory"
            ? read_error
            : "Could not write \"build-constraints.yaml\", error: " + kind.why + "\n";
    const std::string model_error =
        "Could not open build-constraints file at \"build-constraints.yaml\", error: " + kind.why + "\n";
    struct Case {
      std::vector<std::string> args;
      std::string out;
      std::string err;
    };
    for (const Case& k : {
             Case{{"clear"}, "", write_error},
             Case{{"clear", "--dry-run"}, "", read_error},
             Case{{"add"}, "", write_error},
             Case{{"add", "--dry-run"}, "", read_error},
             Case{{"outdated"}, "", read_error},
             Case{{"disabled"}, "", read_error},
             Case{{"grandfather"}, "", read_error},
             Case{{"maintainers"}, "", model_error},
             Case{{"multiple"}, "", model_error},
             Case{{"add-loop"}, "", model_error},
             Case{{"affected", "s.yaml", "s.yaml"}, "", model_error},
             Case{{"package-info", "-n", "foo"}, "foo:\n", "Hackage: latest version: 1.0\n" + model_error},
         }) {
      auto r = velmark(k.args, {.cwd = dir.path(), .env = {{"HOME", home.path()}}});
      const std::string what = k.args[0] + (k.args.size() > 1 ? " " + k.args[1] : "") + ", " + kind.name;
      EXPECT_EQ(r.status, 101) << what;
      EXPECT_EQ(r.out, k.out) << what;
      EXPECT_EQ(r.err, k.err) << what;
    }
    if (std::string(kind.name) == "directory") {
      EXPECT_TRUE(std::filesystem::is_empty(dir / "build-constraints.yaml"));
    }
  }

  // A dangling link stays a dangling link: nothing is created in its place.
  TempDir linked;
  ASSERT_EQ(::symlink("nowhere.yaml", (linked / "build-constraints.yaml").c_str()), 0);
  auto r = velmark({"clear"}, {.cwd = linked.path()});
  EXPECT_EQ(r.status, 101);
  EXPECT_EQ(r.err, "Could not open \"build-constraints.yaml\", error: No such file or directory\n");
  EXPECT_EQ(list_dir(linked.path()), std::set<std::string>{"build-constraints.yaml"});
  EXPECT_TRUE(std::filesystem::is_symlink(linked / "build-constraints.yaml"));
}

TEST(FaultTest, BytesThatAreNotUtf8InBuildConstraints) {
  TempDir dir;
  const std::string bad = file_with("        - f\xffoo\n", "        []\n");
  write_file(dir / "build-constraints.yaml", bad);
  write_file(dir / "s.yaml", "packages: []\n");

  const std::string line_error =
      "Could not read \"build-constraints.yaml\", line 4: stream did not contain valid UTF-8\n";
  const std::string model_error =
      "Could not open build-constraints file at \"build-constraints.yaml\", error: invalid leading "
      "UTF-8 octet at line 4 column 12\n";
  struct Case {
    std::vector<std::string> args;
    std::string out;
    std::string err;
  };
  for (const Case& k : {
           Case{{"clear"}, "", line_error},
           Case{{"add"}, "", line_error},
           Case{{"outdated"}, "", line_error},
           Case{{"disabled"}, "", line_error},
           Case{{"grandfather"}, "", line_error},
           Case{{"maintainers"}, "", model_error},
           Case{{"multiple"}, "", model_error},
           Case{{"add-loop"}, "", model_error},
           Case{{"affected", "s.yaml", "s.yaml"}, "", model_error},
       }) {
    auto r = velmark(k.args, {.cwd = dir.path()});
    EXPECT_EQ(r.status, 101) << k.args[0];
    EXPECT_EQ(r.out, k.out) << k.args[0];
    EXPECT_EQ(r.err, k.err) << k.args[0];
    EXPECT_EQ(read_file(dir / "build-constraints.yaml"), bad) << k.args[0];
  }
}

TEST(FaultTest, BytesThatAreNotUtf8InReportsIgnoreFilesAndSnapshots) {
  TempDir dir;
  TempDir home;
  PackageDb db(package_db_path(home.path()));
  db.add("foo", "1.2.3").add("bar", "1.2").add("old", "1.0");
  write_file(dir / "build-constraints.yaml", kFile);

  // add: a report line that is not UTF-8 is skipped, the others count.
  auto added = velmark(
      {"add"}, {.cwd = dir.path(),
                .stdin_data = "pre\xfe amble\n" + kReport + "- [ ] bad\xff-1.0 (>=1). x Used by: library\n"});
  EXPECT_EQ(added.status, 0) << added.err;
  EXPECT_EQ(added.out, "\nLIBS + EXES\n\n" + kFooLine +
                           "\nAdding 1 libs, 0 tests, 0 benches to build-constraints.yaml\n");
  EXPECT_NE(read_file(dir / "build-constraints.yaml").find(kFooLine), std::string::npos);

  // Ignore files and snapshot files.
  write_file(dir / "ignore.txt", "lens\n\xc3(\n");
  write_file(dir / "ok.yaml", "packages:\n- hackage: lens-5.0@sha256:00,1\n");
  write_file(dir / "bad.yaml", "packages:\n- hackage: lens-5.0@sha256:00,1 # caf\xe9\n");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  for (const Case& k : {
           Case{{"outdated", "--ignore-file", "ignore.txt"},
                "Could not read \"ignore.txt\", line 2: stream did not contain valid UTF-8\n"},
           Case{{"diff-snapshot", "--ignore-file", "ignore.txt", "ok.yaml", "ok.yaml"},
                "Could not read \"ignore.txt\", line 2: stream did not contain valid UTF-8\n"},
           Case{{"diff-snapshot", "ok.yaml", "bad.yaml"},
                "Could not read the snapshot \"bad.yaml\": incomplete UTF-8 octet sequence at line 2 column "
                "38\n"},
           Case{{"affected", "bad.yaml", "ok.yaml"},
                "Could not read the snapshot \"bad.yaml\": incomplete UTF-8 octet sequence at line 2 column "
                "38\n"},
       }) {
    auto r = velmark(k.args, {.cwd = dir.path(), .env = {{"HOME", home.path()}}});
    EXPECT_EQ(r.status, 101) << k.args[0];
    EXPECT_EQ(r.out, "") << k.args[0];
    EXPECT_EQ(r.err, k.err) << k.args[0];
  }
}

TEST(FaultTest, BytesThatAreNotUtf8InTheSnapshotsTreeAndFromGrovik) {
  TempDir dir;
  TempDir home;
  PackageDb db(package_db_path(home.path()));
  db.add("lens", "5.0");
  write_file(dir / "build-constraints.yaml", kFile);
  write_file(dir / "snaps/lts/20/1.yaml", "packages:\n- hackage: lens-5.0@sha256:00,1\n");
  write_file(dir / "snaps/lts/20/2.yaml", "packages:\n- hackage: lens-5.1@sha256:00,1 \xff\n");
  auto broken =
      velmark({"package-info", "-s", "snaps", "lens"}, {.cwd = dir.path(), .env = {{"HOME", home.path()}}});
  EXPECT_EQ(broken.status, 0) << broken.err;
  EXPECT_EQ(broken.out, "lens:\nbuild-constraints: Could not find package\n");
  EXPECT_EQ(broken.err,
            "Hackage: latest version: 5.0\n"
            "ERROR querying tarvel-snapshots: ERROR parsing snapshot snaps/lts/20/2.yaml\n");

  // A snapshot path that is not UTF-8.
  std::filesystem::remove(dir / "snaps/lts/20/2.yaml");
  write_file(dir / "snaps/lts/2\xff/1.yaml", "packages: []\n");
  auto path =
      velmark({"package-info", "-s", "snaps", "lens"}, {.cwd = dir.path(), .env = {{"HOME", home.path()}}});
  EXPECT_EQ(path.status, 101);
  EXPECT_EQ(path.err,
            "Hackage: latest version: 5.0\n"
            "The path of the snapshot file \"snaps/lts/2\\xff/1.yaml\" is not valid UTF-8\n");

  // grovik's standard error.
  write_script(dir / "bin/grovik", "#!/bin/sh\nprintf 'caf\\351\\n' >&2\n");
  write_script(dir / "bin/bromt", "#!/bin/sh\nexit 0\n");
  auto loop = velmark({"add-loop"}, {.cwd = dir.path(), .env = {{"PATH", path_with(dir / "bin")}}});
  EXPECT_EQ(loop.status, 101);
  EXPECT_EQ(loop.out, "grovik update\n");
  EXPECT_EQ(loop.err,
            "Could not read the standard error of grovik update: stream did not contain valid UTF-8\n");
  EXPECT_EQ(read_file(dir / "build-constraints.yaml"), kFile);
}

TEST(FaultTest, CrlfFilesReadAsTheirLfForms) {
  auto crlf = [](const std::string& text) {
    std::string out;
    for (char c : text) {
      if (c == '\n') out += '\r';
      out += c;
    }
    return out;
  };
  TempDir dir;
  const std::string file =
      file_with("        - foo\n", "        - a < 0 # tried a-1, x\n", "    - t # tried t-1, x\n");
  write_file(dir / "lf/build-constraints.yaml", file);
  write_file(dir / "crlf/build-constraints.yaml", crlf(file));
  const std::string older = "packages:\n- hackage: lens-5.0@sha256:00,1\n- hackage: text-2.0@sha256:00,1\n";
  const std::string newer = "packages:\n- hackage: lens-5.1@sha256:00,1\n";
  write_file(dir / "lf/old.yaml", older);
  write_file(dir / "lf/new.yaml", newer);
  write_file(dir / "lf/ignore.txt", "text\n");
  write_file(dir / "crlf/old.yaml", crlf(older));
  write_file(dir / "crlf/new.yaml", crlf(newer));
  write_file(dir / "crlf/ignore.txt", crlf("text\n"));
  for (const std::vector<std::string>& args : {
           std::vector<std::string>{"maintainers"},
           std::vector<std::string>{"disabled"},
           std::vector<std::string>{"grandfather"},
           std::vector<std::string>{"diff-snapshot", "old.yaml", "new.yaml"},
           std::vector<std::string>{"diff-snapshot", "--ignore-file", "ignore.txt", "old.yaml", "new.yaml"},
           std::vector<std::string>{"affected", "old.yaml", "new.yaml"},
       }) {
    auto lf = velmark(args, {.cwd = dir / "lf"});
    auto cr = velmark(args, {.cwd = dir / "crlf"});
    EXPECT_EQ(cr.status, lf.status) << args[0];
    EXPECT_EQ(cr.out, lf.out) << args[0];
    EXPECT_EQ(cr.err, lf.err) << args[0];
  }
  // The rewrite writes "\n" alone; the report on standard input may use "\r\n" too.
  auto r = velmark({"add"}, {.cwd = dir / "crlf", .stdin_data = crlf(kReport)});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir / "crlf/build-constraints.yaml"),
            file_with("        - foo\n", "        - a < 0 # tried a-1, x\n" + kFooLine,
                      "    - t # tried t-1, x\n"));
}

TEST(FaultTest, TenMegabyteLines) {
  TempDir dir;
  const std::string long_comment = "# " + std::string(10'000'000, 'c');
  const std::string long_entry = "        - " + std::string(10'000'000, 'p') + " < 0 # 1.0\n";
  const std::string file = file_with("        - foo\n" + long_comment + "\n", long_entry);
  write_file(dir / "build-constraints.yaml", file);

  // clear drops the long entry and keeps the long comment as it was.
  auto cleared = velmark({"clear"}, {.cwd = dir.path()});
  EXPECT_EQ(cleared.status, 0) << cleared.err.substr(0, 200);
  EXPECT_EQ(read_file(dir / "build-constraints.yaml"),
            file_with("        - foo\n" + long_comment + "\n", "        []\n"));

  // A long line before the report starts is echoed; after it, it stops the walk.
  const std::string long_line(10'000'000, 'x');
  auto echoed = velmark({"add"}, {.cwd = dir.path(), .stdin_data = long_line + "\n" + kReport});
  EXPECT_EQ(echoed.status, 0) << echoed.err.substr(0, 200);
  EXPECT_EQ(echoed.out, "[INFO] " + long_line + "\n\nLIBS + EXES\n\n" + kFooLine +
                            "\nAdding 1 libs, 0 tests, 0 benches to build-constraints.yaml\n");
  const std::string before = read_file(dir / "build-constraints.yaml");
  auto unhandled = velmark({"add"}, {.cwd = dir.path(), .stdin_data = kReport + long_line + "\n"});
  EXPECT_EQ(unhandled.status, 101);
  EXPECT_EQ(unhandled.err, "Unhandled: \"" + long_line + "\"\n");
  EXPECT_EQ(read_file(dir / "build-constraints.yaml"), before);

  // Snapshot files and ignore files with a long line.
  write_file(dir / "old.yaml", "packages:\n- hackage: lens-5.0@sha256:00,1\n  note: " + long_line + "\n");
  write_file(dir / "new.yaml", long_comment + "\npackages:\n- hackage: lens-5.1@sha256:00,1\n");
  write_file(dir / "ignore.txt", long_line + "\nother\n");
  auto diff =
      velmark({"diff-snapshot", "--ignore-file", "ignore.txt", "old.yaml", "new.yaml"}, {.cwd = dir.path()});
  EXPECT_EQ(diff.status, 0) << diff.err.substr(0, 200);
  EXPECT_EQ(diff.out, "^ lens-5.0 -> 5.1\n");
}

TEST(FaultTest, DanglingLinkAndLinkCycleInTheSnapshotsTree) {
  TempDir dir;
  TempDir home;
  PackageDb db(package_db_path(home.path()));
  db.add("lens", "5.1");
  write_file(dir / "build-constraints.yaml", kFile);
  write_file(dir / "snaps/lts/20/1.yaml", "packages:\n- hackage: lens-5.0@sha256:00,1\n");
  write_file(dir / "snaps/nightly/2024/1/2.yaml", "packages:\n- hackage: lens-5.1@sha256:00,1\n");
  // Links back up the tree: the walk must end and see each snapshot once.
  std::filesystem::create_directory_symlink("..", dir / "snaps/lts/20/up");
  std::filesystem::create_directory_symlink("../../..", dir / "snaps/nightly/2024/1/again");
  const RunOptions options{.cwd = dir.path(), .env = {{"HOME", home.path()}}};
  auto cycle = velmark({"package-info", "-s", "snaps", "lens"}, options);
  EXPECT_EQ(cycle.status, 0) << cycle.err;
  EXPECT_EQ(cycle.out,
            "lens:\n"
            "build-constraints: Could not find package\n"
            "nightly: Latest snapshot: nightly-2024-01-02\n"
            "nightly: latest version: 5.1\n"
            "LTS: latest snapshot lts-20.1\n"
            "LTS: latest version: 5.0\n");
  EXPECT_EQ(cycle.err, "Hackage: latest version: 5.1\n");

  // A dangling link, named like a snapshot or not, is skipped with a word.
  std::filesystem::create_symlink("missing.yaml", dir / "snaps/lts/20/2.yaml");
  std::filesystem::create_symlink("../elsewhere/README.md", dir / "snaps/README-link");
  auto dangling = velmark({"package-info", "-s", "snaps", "lens"}, options);
  EXPECT_EQ(dangling.status, 0) << dangling.err;
  EXPECT_EQ(dangling.out, cycle.out);
  EXPECT_EQ(dangling.err,
            "Hackage: latest version: 5.1\n"
            "WARN: snaps/README-link is a dangling link; skipped\n"
            "WARN: snaps/lts/20/2.yaml is a dangling link; skipped\n");
}

// A checkout with fake grovik and bromt scripts first on PATH.
struct Tools {
  TempDir dir;
  explicit Tools(const std::string& grovik, const std::string& bromt) {
    write_file(dir / "build-constraints.yaml", kFile);
    write_script(dir / "bin/grovik", "#!/bin/sh\n" + grovik);
    write_script(dir / "bin/bromt", "#!/bin/sh\n" + bromt);
  }
  RunResult run() const {
    RunResult r = velmark({"add-loop"}, {.cwd = dir.path(), .env = {{"PATH", path_with(dir / "bin")}}});
    r.err = without_pass_log(r.err);
    return r;
  }
};

const std::string kPassLines =
    "grovik constraints\n"
    "grovik snapshot-incomplete\n"
    "grovik snapshot\n";

TEST(FaultTest, ChildrenKilledBySignalsDoNotStopTheLoop) {
  // grovik dies by SIGKILL after a line; bromt reports a failure, then dies
  // by SIGSEGV; its second check is clean.
  Tools tools("printf 'partial\\n' >&2\nkill -KILL $$\n",
              "if [ -f \"$0.ran\" ]; then exit 0; fi\n"
              ": > \"$0.ran\"\n"
              "printf '%s' '" +
                  kReport +
                  "' >&2\n"
                  "kill -SEGV $$\n");
  auto r = tools.run();
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string pass =
      "grovik constraints\n[grovik constraints] partial\n"
      "grovik snapshot-incomplete\n[grovik snapshot] partial\n"
      "grovik snapshot\n[grovik snapshot] partial\n";
  EXPECT_EQ(r.out, "grovik update\n[grovik update] partial\n" + pass + "\nLIBS + EXES\n\n" + kFooLine +
                       "\nAdding 1 libs, 0 tests, 0 benches to build-constraints.yaml\n" + pass +
                       "\nAdding 0 libs, 0 tests, 0 benches to build-constraints.yaml\nDone!\n");
  std::string warnings;
  for (const char* step : {"update", "constraints", "snapshot-incomplete", "snapshot", "constraints",
                           "snapshot-incomplete", "snapshot"}) {
    warnings += std::string("WARN: grovik ") + step + " was killed by signal 9 (KILL)\n";
  }
  EXPECT_EQ(r.err, warnings);
  EXPECT_NE(read_file(tools.dir / "build-constraints.yaml").find(kFooLine), std::string::npos);
}

// Standard output on a full disk stops add-loop at the first check after the
// failure: before the next tool runs, and before the file is written.
TEST(FaultTest, FullDiskUnderStandardOutputStopsAddLoopAtOnce) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  TempDir base;
  const std::string disk = base / "disk";
  ::mkdir(disk.c_str(), 0755);
  Mount tmpfs({"-t", "tmpfs", "-o", "size=4k", "tmpfs", disk}, disk);
  if (!tmpfs.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << tmpfs.error();

  const std::string log = "echo \"${0##*/} $1\" >> calls\n";
  const std::string large = long_report(100, "baz-2.0");
  struct Case {
    std::string grovik, bromt;
    std::string calls;  // the tools that ran
  } cases[] = {
      // grovik update writes more than the disk holds.
      {log + "[ \"$1\" = update ] && printf '%06000d\\n' 0 >&2\nexit 0\n", log, "grovik update\n"},
      // The first listing does.
      {log, log + "printf '%s' '" + large + "' >&2\n",
       "grovik update\ngrovik constraints\ngrovik snapshot-incomplete\ngrovik snapshot\nbromt --resolver\n"},
  };
  for (const auto& k : cases) {
    Tools tools(k.grovik, k.bromt);
    auto r = run({"sh", "-c", "exec \"$0\" add-loop > \"$1\"", VELMARK_BIN, disk + "/out"},
                 {.cwd = tools.dir.path(), .env = {{"PATH", path_with(tools.dir / "bin")}}});
    EXPECT_EQ(r.status, 101) << k.calls;
    EXPECT_EQ(without_pass_log(r.err), "Could not write to standard output: No space left on device\n");
    EXPECT_EQ(read_file(tools.dir / "calls"), k.calls);
    EXPECT_EQ(read_file(tools.dir / "build-constraints.yaml"), kFile);
  }
}

TEST(FaultTest, EmptyPathFindsNoTool) {
  Tools tools("exit 0\n", "exit 0\n");
  // An empty PATH: no directory to look in (the checkout holds no tool either).
  auto r = velmark({"add-loop"}, {.cwd = tools.dir.path(), .env = {{"PATH", ""}}});
  EXPECT_EQ(r.status, 101);
  EXPECT_EQ(r.out, "grovik update\n");
  EXPECT_EQ(r.err, "Could not find grovik in PATH\n");
  EXPECT_EQ(read_file(tools.dir / "build-constraints.yaml"), kFile);

  // Commands that run no tool do not need PATH at all.
  auto cleared = velmark({"clear"}, {.cwd = tools.dir.path(), .env = {{"PATH", std::nullopt}}});
  EXPECT_EQ(cleared.status, 0) << cleared.err;
}

TEST(FaultTest, UnsetHomeForPackageInfo) {
  TempDir dir;
  write_file(dir / "build-constraints.yaml", kFile);
  auto r = velmark({"package-info", "-n", "foo"}, {.cwd = dir.path(), .env = {{"HOME", std::nullopt}}});
  // The account's home may or may not hold a database; either way the
  // command ends with a status of its own and names where it looked.
  EXPECT_EQ(r.out.substr(0, 5), "foo:\n");
  if (r.status == 101) {
    EXPECT_TRUE(r.err.find("/.bromt/dorrith/dorrith.sqlite3") != std::string::npos ||
                r.err == "Could not find $HOME\n")
        << r.err;
  } else {
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "foo:\nbuild-constraints: bounds: None\n"
              "build-constraints: maintainer sections: Alice @alice\n");
  }

  // Commands that do not read the package database do not need HOME.
  auto cleared = velmark({"clear"}, {.cwd = dir.path(), .env = {{"HOME", std::nullopt}}});
  EXPECT_EQ(cleared.status, 0) << cleared.err;
}

}  // namespace
}  // namespace velmark::test
