// The small pieces of system input and output that every module shares: a
// descriptor owner, a byte buffer that grows without clearing, reading a
// descriptor to its end, and the system's text for an error number.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "error.hpp"

namespace velmark::util {

// The system's text for an error number ("No such file or directory").
std::string system_text(int error);

// Owns one file descriptor and closes it once, however the scope ends.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the descriptor held (if any) and takes `fd`.
  void reset(int fd = -1);
  // Closes the descriptor and reports what close said: a write-back whose
  // close fails has not been saved. The error is the system's text alone.
  Status close();

 private:
  int fd_ = -1;
};

// Bytes that grow on demand. Growing does not clear the new room, and clear()
// keeps the room, so one buffer read into again and again costs no more than
// its largest content.
class Buffer {
 public:
  const char* data() const { return data_.get(); }
  char* data() { return data_.get(); }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  std::string_view view() const { return {data_.get(), size_}; }
  void clear() { size_ = 0; }
  // Makes room for at least `n` bytes in all, keeping the content.
  void reserve(std::size_t n);
  // Room for at least `n` more bytes behind the content; returns where it starts.
  char* room(std::size_t n);
  // Counts `n` bytes written into the room as content.
  void commit(std::size_t n) { size_ += n; }
  void append(std::string_view bytes);

 private:
  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// Appends everything the descriptor gives until its end. A regular file's
// size is reserved first, so that one read usually takes it whole. The error
// is the system's text alone, or "ran out of memory for a file of N MiB"
// (before reading) or "ran out of memory after reading N MiB"; what was read
// so far stays in the buffer.
Status read_to_end(int fd, Buffer& into);
// The same into a string, read straight into it: a large file is not copied
// once more on its way to a string.
Status read_to_end(int fd, std::string& into);

}  // namespace velmark::util
