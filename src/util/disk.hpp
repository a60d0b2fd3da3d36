// The file-system calls by which a rewrite changes files, behind one
// interface: the system's by default, and in tests one that refuses a call,
// or plays a crash that keeps only what was flushed to the disk.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace velmark::util::fs {

// Each call is the system call of its name, and answers as it does: -1 (or
// a negative size) with errno set on failure. What a rewrite only reads
// (status, listings, attribute values) is asked of the system directly.
class Disk {
 public:
  Disk() = default;
  Disk(const Disk&) = delete;
  Disk& operator=(const Disk&) = delete;
  virtual ~Disk() = default;

  // The system itself.
  static const Disk& system();

  virtual int openat(int dir, const char* name, int flags, mode_t mode) const;
  virtual ssize_t pwrite(int fd, const void* data, std::size_t size, off_t offset) const;
  virtual int ftruncate(int fd, off_t size) const;
  virtual int fallocate(int fd, int mode, off_t offset, off_t size) const;
  virtual int fsync(int fd) const;
  virtual int fchown(int fd, uid_t owner, gid_t group) const;
  virtual int fchmod(int fd, mode_t mode) const;
  virtual int fsetxattr(int fd, const char* name, const void* value, std::size_t size, int flags) const;
  virtual int fremovexattr(int fd, const char* name) const;
  virtual int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) const;
  virtual int renameat(int from_dir, const char* from, int to_dir, const char* to) const;
  virtual int unlinkat(int dir, const char* name, int flags) const;
};

}  // namespace velmark::util::fs
