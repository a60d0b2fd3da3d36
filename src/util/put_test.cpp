#include "util/put.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.hpp"
#include "util/fs.hpp"

namespace velmark::util::fs {
namespace {

using test::list_dir;
using test::TempDir;

ino_t inode_of(int fd) {
  struct stat st {};
  EXPECT_EQ(::fstat(fd, &st), 0);
  return st.st_ino;
}

ino_t inode_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

std::string base_name(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// Whether a disk refuses this open as a file system without unnamed files
// (O_TMPFILE) does: a rewrite then names its temporary file from the start.
bool refused_as_unnamed(bool unnamed_files, int flags) {
  if (unnamed_files || (flags & O_TMPFILE) != O_TMPFILE) return false;
  errno = EOPNOTSUPP;
  return true;
}

// Locks, reads and rewrites the file through the disk.
Status rewrite_through(const Disk& disk, const std::string& path, const std::string& after) {
  auto file = LockedFile::open(path, {}, disk);
  if (!file) return file.error();
  return file->write(after);
}

// Remembers the names that the rewrite gives its files.
class NamingDisk final : public Disk {
 public:
  explicit NamingDisk(bool unnamed_files) : unnamed_files_(unnamed_files) {}
  int openat(int dir, const char* name, int flags, mode_t mode) const override {
    if (refused_as_unnamed(unnamed_files_, flags)) return -1;
    if ((flags & O_CREAT) != 0) names.emplace_back(name);
    return Disk::openat(dir, name, flags, mode);
  }
  int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) const override {
    names.emplace_back(to);
    return Disk::linkat(from_dir, from, to_dir, to, flags);
  }
  mutable std::vector<std::string> names;

 private:
  bool unnamed_files_;
};

// The temporary file carries its target's name, so that a later run knows
// whose leftover it is; with or without a name from the start.
TEST(PutTest, TheTemporaryFileIsNamedAfterItsTarget) {
  for (const bool named : {false, true}) {
    TempDir dir;
    const std::string path = dir / "build-constraints.yaml";
    test::write_file(path, "old\n");
    const NamingDisk disk(!named);
    ASSERT_TRUE(rewrite_through(disk, path, "new\n").ok()) << named;
    ASSERT_EQ(disk.names.size(), 1U) << named;
    EXPECT_TRUE(
        std::regex_match(disk.names[0], std::regex(R"(\.build-constraints\.yaml\.velmark-[A-Za-z0-9]{6})")))
        << disk.names[0];
    EXPECT_EQ(test::read_file(path), "new\n");
    EXPECT_EQ(list_dir(dir.path()), std::set<std::string>{"build-constraints.yaml"});
  }
}

// A name too long for the prefix is cut to fit the name limit, with a hash
// that tells apart names cut alike.
TEST(PutTest, TheNameOfALongTargetIsCutToFit) {
  EXPECT_EQ(temporary_prefix("build-constraints.yaml"), ".build-constraints.yaml.velmark-");
  const std::string a = std::string(249, 'n') + "a";
  const std::string b = std::string(249, 'n') + "b";
  for (const auto& name : {a, b}) {
    const std::string prefix = temporary_prefix(name);
    EXPECT_LE(prefix.size() + 6, 255U) << prefix;
    EXPECT_TRUE(prefix.starts_with("." + std::string(200, 'n'))) << prefix;
    EXPECT_TRUE(prefix.ends_with(".velmark-")) << prefix;
    EXPECT_EQ(temporary_prefix(name), prefix);
  }
  EXPECT_NE(temporary_prefix(a), temporary_prefix(b));
}

// Refuses every change of an extended attribute, as a policy may refuse a
// label, or a file system an attribute.
class RefusingDisk final : public Disk {
 public:
  int fsetxattr(int, const char*, const void*, std::size_t, int) const override { return refuse(); }
  int fremovexattr(int, const char*) const override { return refuse(); }

 private:
  static int refuse() {
    errno = EPERM;
    return -1;
  }
};

// Says it set an attribute that it did not keep.
class ForgetfulDisk final : public Disk {
 public:
  int fsetxattr(int, const char*, const void*, std::size_t, int) const override { return 0; }
};

// Drops the set-group-ID bit without a word, as Linux does for a user
// outside the file's group.
class GroupBitDroppingDisk final : public Disk {
 public:
  int fchmod(int fd, mode_t mode) const override {
    return Disk::fchmod(fd, mode & ~static_cast<mode_t>(S_ISGID));
  }
};

std::string attributes_shown(const std::string& path) {
  return test::run({"getfattr", "-d", "-m", "-", "-e", "hex", "--absolute-names", path}).out;
}

mode_t mode_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode;
}

// Where the new file cannot be given what the file has, or cannot be rid of
// what it inherits, the file is written in place and keeps its own. What the
// new file has in the end is checked, not what the calls said.
TEST(PutTest, WhatANewFileCannotBeGivenWritesInPlace) {
  if (test::run({"sh", "-c", "command -v setfacl && command -v getfattr"}).status != 0) {
    GTEST_SKIP() << "needs setfacl and getfattr (acl, attr)";
  }
  const RefusingDisk refusing;
  const ForgetfulDisk forgetful;
  const GroupBitDroppingDisk dropping;
  struct Case {
    const char* name;
    const Disk& disk;
    std::vector<std::string> setup;  // run with the file's path (or the directory's) appended
    bool on_file;
    mode_t mode = 0644;
  } cases[] = {
      {"a refused attribute", refusing, {"setfattr", "-n", "user.note", "-v", "kept"}, true},
      {"a refused removal of a default ACL", refusing, {"setfacl", "-d", "-m", "u:nobody:rwx"}, false},
      {"an attribute not kept", forgetful, {"setfattr", "-n", "user.note", "-v", "kept"}, true},
      {"a set-group-ID bit dropped", dropping, {"true"}, true, 02644},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string path = dir / "file.yaml";
    test::write_file(path, "old\n");
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    std::vector<std::string> setup = c.setup;
    setup.push_back(c.on_file ? path : dir.path());
    auto given = test::run(setup);
    ASSERT_EQ(given.status, 0) << c.name << ": " << given.err;
    const std::string before = attributes_shown(path);
    const ino_t inode = inode_of(path);
    ASSERT_TRUE(rewrite_through(c.disk, path, "new\n").ok()) << c.name;
    EXPECT_EQ(test::read_file(path), "new\n") << c.name;
    EXPECT_EQ(inode_of(path), inode) << c.name;
    EXPECT_EQ(attributes_shown(path), before) << c.name;
    EXPECT_EQ(mode_of(path) & 07777, c.mode) << c.name;
    EXPECT_EQ(list_dir(dir.path()), std::set<std::string>{"file.yaml"}) << c.name;
  }
}

// A disk that keeps, beside the real files, what a crash would leave of one
// directory: its names as of its last flush, and the content of each file as
// of that file's last flush; what was not flushed is lost. The calls after
// the crash point do nothing and fail, as if the process had died there.
class CrashDisk final : public Disk {
 public:
  CrashDisk(std::string dir, std::size_t calls_before_crash, bool unnamed_files = true)
      : dir_(std::move(dir)), calls_before_crash_(calls_before_crash), unnamed_files_(unnamed_files) {}

  // A file that the disk holds as it is, flushed.
  void flushed(const std::string& name) {
    const std::string path = dir_ + "/" + name;
    names_[name] = inode_of(path);
    flushed_names_ = names_;
    flushed_content_[names_[name]] = test::read_file(path);
  }
  // What a crash at the crash point leaves at the name; none: no such name.
  std::optional<std::string> after_crash(const std::string& name) const {
    const auto file = flushed_names_.find(name);
    if (file == flushed_names_.end()) return std::nullopt;
    const auto content = flushed_content_.find(file->second);
    return content == flushed_content_.end() ? std::string() : content->second;
  }
  const std::vector<std::string>& calls() const { return calls_; }

  int openat(int dir, const char* name, int flags, mode_t mode) const override {
    if (dead("openat") || refused_as_unnamed(unnamed_files_, flags)) return -1;
    const int fd = Disk::openat(dir, name, flags, mode);
    if (fd >= 0 && (flags & O_TMPFILE) != O_TMPFILE) names_[name] = inode_of(fd);
    return fd;
  }
  ssize_t pwrite(int fd, const void* data, std::size_t size, off_t offset) const override {
    return dead("pwrite") ? -1 : Disk::pwrite(fd, data, size, offset);
  }
  int ftruncate(int fd, off_t size) const override {
    return dead("ftruncate") ? -1 : Disk::ftruncate(fd, size);
  }
  int fallocate(int fd, int mode, off_t offset, off_t size) const override {
    return dead("fallocate") ? -1 : Disk::fallocate(fd, mode, offset, size);
  }
  int fchown(int fd, uid_t owner, gid_t group) const override {
    return dead("fchown") ? -1 : Disk::fchown(fd, owner, group);
  }
  int fchmod(int fd, mode_t mode) const override { return dead("fchmod") ? -1 : Disk::fchmod(fd, mode); }
  int fsetxattr(int fd, const char* name, const void* value, std::size_t size, int flags) const override {
    return dead("fsetxattr") ? -1 : Disk::fsetxattr(fd, name, value, size, flags);
  }
  int fremovexattr(int fd, const char* name) const override {
    return dead("fremovexattr") ? -1 : Disk::fremovexattr(fd, name);
  }
  int fsync(int fd) const override {
    if (dead("fsync") || Disk::fsync(fd) != 0) return -1;
    struct stat st {};
    ::fstat(fd, &st);
    if (S_ISDIR(st.st_mode)) {
      flushed_names_ = names_;
    } else {
      flushed_content_[st.st_ino] = content_of(fd, st.st_size);
    }
    return 0;
  }
  int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) const override {
    if (dead("linkat") || Disk::linkat(from_dir, from, to_dir, to, flags) != 0) return -1;
    names_[to] = inode_of(dir_ + "/" + to);
    return 0;
  }
  int renameat(int from_dir, const char* from, int to_dir, const char* to) const override {
    if (dead("renameat") || Disk::renameat(from_dir, from, to_dir, to) != 0) return -1;
    names_[base_name(to)] = names_[from];
    names_.erase(from);
    return 0;
  }
  int unlinkat(int dir, const char* name, int flags) const override {
    if (dead("unlinkat") || Disk::unlinkat(dir, name, flags) != 0) return -1;
    names_.erase(name);
    return 0;
  }

 private:
  bool dead(const char* call) const {
    calls_.emplace_back(call);
    if (calls_.size() <= calls_before_crash_) return false;
    errno = EIO;
    return true;
  }
  static std::string content_of(int fd, off_t size) {
    std::string content(static_cast<std::size_t>(size), '\0');
    EXPECT_EQ(::pread(fd, content.data(), content.size(), 0), size);
    return content;
  }

  std::string dir_;
  std::size_t calls_before_crash_;
  bool unnamed_files_;
  mutable std::vector<std::string> calls_;
  mutable std::map<std::string, ino_t> names_;          // the directory now
  mutable std::map<std::string, ino_t> flushed_names_;  // as of its last flush
  mutable std::map<ino_t, std::string> flushed_content_;
};

// A crash at any point of a rewrite by rename leaves the old content or the
// new one, whole. One after the rename, before the directory is flushed,
// loses the new content, never the old; a rewrite that returned has flushed
// both the new file and its name.
TEST(PutTest, ACrashAtAnyPointOfARenameLeavesTheOldContentOrTheNew) {
  const std::string old_content = "old content\n", new_content = "new content, longer than the old\n";
  for (const bool named : {false, true}) {
    std::vector<std::string> calls;
    {
      TempDir dir;
      test::write_file(dir / "file.yaml", old_content);
      CrashDisk disk(dir.path(), std::numeric_limits<std::size_t>::max(), !named);
      disk.flushed("file.yaml");
      ASSERT_TRUE(rewrite_through(disk, dir / "file.yaml", new_content).ok()) << named;
      EXPECT_EQ(disk.after_crash("file.yaml"), new_content) << named;
      calls = disk.calls();
    }
    const auto rename = std::find(calls.begin(), calls.end(), "renameat");
    ASSERT_NE(rename, calls.end()) << named;
    const auto directory_flush = std::find(rename, calls.end(), "fsync");
    ASSERT_NE(directory_flush, calls.end()) << named;
    for (std::size_t crash = 0; crash <= calls.size(); ++crash) {
      TempDir dir;
      test::write_file(dir / "file.yaml", old_content);
      CrashDisk disk(dir.path(), crash, !named);
      disk.flushed("file.yaml");
      (void)rewrite_through(disk, dir / "file.yaml", new_content);
      const std::string at = crash < calls.size() ? calls[crash] : "the end";
      const auto left = disk.after_crash("file.yaml");
      ASSERT_TRUE(left.has_value()) << named << ", crash at " << crash << " (" << at << ")";
      EXPECT_TRUE(*left == old_content || *left == new_content)
          << named << ", crash at " << crash << " (" << at << "): " << *left;
      const auto index = static_cast<std::ptrdiff_t>(crash);
      if (index > rename - calls.begin() && index <= directory_flush - calls.begin()) {
        EXPECT_EQ(*left, old_content) << named << ", crash at " << crash << " (" << at << ")";
      }
    }
  }
}

// A write in place (the file has a second link) that returned is on the disk.
TEST(PutTest, AWriteInPlaceThatReturnedIsFlushed) {
  TempDir dir;
  test::write_file(dir / "file.yaml", "old\n");
  ASSERT_EQ(::link((dir / "file.yaml").c_str(), (dir / "other").c_str()), 0);
  CrashDisk disk(dir.path(), std::numeric_limits<std::size_t>::max());
  disk.flushed("file.yaml");
  ASSERT_TRUE(rewrite_through(disk, dir / "file.yaml", "new and longer\n").ok());
  EXPECT_EQ(disk.after_crash("file.yaml"), "new and longer\n");
  EXPECT_EQ(std::count(disk.calls().begin(), disk.calls().end(), "renameat"), 0);
}

}  // namespace
}  // namespace velmark::util::fs
