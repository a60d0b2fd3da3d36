/*
 * Passes each call straight to the system function of its name, so the result and errno reach the
 * caller as they are, with no retry after EINTR.
 */
#include "util/disk.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace velmark::util::fs {

const Disk& Disk::system() {
  // Built once, even if threads race to it, and kept until exit: LockedFile stores a pointer to
  // its disk.
  static const Disk disk;
  return disk;
}

int Disk::openat(int dir, const char* name, int flags, mode_t mode) const {
  // Without the leading ::, the member would call itself without end.
  return ::openat(dir, name, flags, mode);
}
ssize_t Disk::pwrite(int fd, const void* data, std::size_t size, off_t offset) const {
  // May write less than size: after 4096 of 10000 bytes, the caller still has 5904 to write at
  // offset + 4096.
  return ::pwrite(fd, data, size, offset);
}
int Disk::ftruncate(int fd, off_t size) const { return ::ftruncate(fd, size); }
int Disk::fallocate(int fd, int mode, off_t offset, off_t size) const {
  return ::fallocate(fd, mode, offset, size);
}
int Disk::fsync(int fd) const { return ::fsync(fd); }
int Disk::fchown(int fd, uid_t owner, gid_t group) const { return ::fchown(fd, owner, group); }
int Disk::fchmod(int fd, mode_t mode) const { return ::fchmod(fd, mode); }
int Disk::fsetxattr(int fd, const char* name, const void* value, std::size_t size, int flags) const {
  return ::fsetxattr(fd, name, value, size, flags);
}
int Disk::fremovexattr(int fd, const char* name) const { return ::fremovexattr(fd, name); }
int Disk::linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) const {
  return ::linkat(from_dir, from, to_dir, to, flags);
}
// Replaces an existing `to` in one step, where linkat fails with EEXIST.
int Disk::renameat(int from_dir, const char* from, int to_dir, const char* to) const {
  return ::renameat(from_dir, from, to_dir, to);
}
int Disk::unlinkat(int dir, const char* name, int flags) const { return ::unlinkat(dir, name, flags); }

}  // namespace velmark::util::fs
