#include "util/io.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include <fmt/format.h>

namespace velmark::util {

std::string system_text(int error) {
  // strerror_r, not strerror: readers on other threads report errors too. The
  // GNU form returns the text, in `buffer` or in a static table.
  char buffer[256];
  return ::strerror_r(error, buffer, sizeof buffer);
}

void Fd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

Status Fd::close() {
  if (fd_ < 0) return Status::Ok();
  // Linux frees the descriptor even when close fails: it is not retried.
  int rc = ::close(release());
  if (rc != 0) return Error(system_text(errno));
  return Status::Ok();
}

void Buffer::reserve(std::size_t n) {
  if (n <= capacity_) return;
  auto bigger = std::make_unique_for_overwrite<char[]>(n);
  if (size_ > 0) std::memcpy(bigger.get(), data_.get(), size_);
  data_ = std::move(bigger);
  capacity_ = n;
}

char* Buffer::room(std::size_t n) {
  if (capacity_ - size_ < n) reserve(std::max(size_ + n, 2 * capacity_));
  return data_.get() + size_;
}

void Buffer::append(std::string_view bytes) {
  if (bytes.empty()) return;
  std::memcpy(room(bytes.size()), bytes.data(), bytes.size());
  commit(bytes.size());
}

namespace {

// A string read into as a Buffer is: its size is the room, `used` the content.
class StringRoom {
 public:
  explicit StringRoom(std::string& s) : s_(s), used_(s.size()) {}
  ~StringRoom() { s_.resize(used_); }  // the room that was not filled goes
  StringRoom(const StringRoom&) = delete;
  StringRoom& operator=(const StringRoom&) = delete;

  std::size_t size() const { return used_; }
  std::size_t capacity() const { return s_.size(); }
  void reserve(std::size_t n) {
    if (n > s_.size()) s_.resize(n);
  }
  char* room(std::size_t n) {
    if (s_.size() - used_ < n) s_.resize(std::max(used_ + n, 2 * s_.size()));
    return s_.data() + used_;
  }
  void commit(std::size_t n) { used_ += n; }

 private:
  std::string& s_;
  std::size_t used_;
};

// The reading loop of both read_to_end, for a Buffer or a StringRoom.
template <class Room>
Status read_into(int fd, Room& into) {
  constexpr std::size_t kChunk = 65536;
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    // One byte more, so that the end shows in the first read.
    try {
      into.reserve(into.size() + static_cast<std::size_t>(st.st_size) + 1);
    } catch (const std::bad_alloc&) {
      return Error(fmt::format("ran out of memory for a file of {} MiB", st.st_size >> 20));
    }
  }
  while (true) {
    std::size_t free = into.capacity() - into.size();
    char* at;
    try {
      at = into.room(free > 0 ? free : kChunk);
    } catch (const std::bad_alloc&) {
      return Error(fmt::format("ran out of memory after reading {} MiB", into.size() >> 20));
    }
    ssize_t n = ::read(fd, at, into.capacity() - into.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error(system_text(errno));
    }
    if (n == 0) return Status::Ok();
    into.commit(static_cast<std::size_t>(n));
  }
}

}  // namespace

Status read_to_end(int fd, Buffer& into) { return read_into(fd, into); }

Status read_to_end(int fd, std::string& into) {
  StringRoom room(into);
  return read_into(fd, room);
}

}  // namespace velmark::util
