/*
 * Exercises the descriptor owner, the growing buffer and read_to_end on real kernel objects:
 * pipes, a temporary file and a directory. Ownership is judged by asking the kernel whether a
 * descriptor number is still open. The pipe's content exceeds one 64 KiB chunk, so the loop must
 * grow and read repeatedly.
 */
#include "util/io.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "harness.hpp"

namespace velmark::util {
namespace {

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(FdTest, ClosesOnceAndReleaseGivesTheDescriptorUp) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  {
    Fd owner(fds[0]);
    Fd moved(std::move(owner));
    // NOLINTNEXTLINE(bugprone-use-after-move): the moved-from state is what is tested
    EXPECT_FALSE(owner);
    EXPECT_EQ(moved.get(), fds[0]);
  }
  EXPECT_FALSE(is_open(fds[0]));

  int kept;
  {
    Fd owner(fds[1]);
    kept = owner.release();
    EXPECT_FALSE(owner);
  }
  EXPECT_TRUE(is_open(kept));
  Fd closer(kept);
  EXPECT_TRUE(closer.close().ok());
  EXPECT_FALSE(is_open(kept));
  EXPECT_TRUE(closer.close().ok());  // nothing left to close
}

TEST(BufferTest, GrowsKeepingContentAndClearKeepsTheRoom) {
  Buffer b;
  b.append("abc");
  std::string big(100000, 'x');
  // The capacity is 3 here, so room() reserves max(3 + 100000, 2 * 3) = 100003 bytes and copies
  // "abc" across.
  b.append(big);
  EXPECT_EQ(b.view(), "abc" + big);
  std::size_t room = b.capacity();
  b.clear();
  EXPECT_TRUE(b.empty());
  EXPECT_EQ(b.capacity(), room);
  b.append("d");
  EXPECT_EQ(b.view(), "d");
}

TEST(ReadToEndTest, ReadsAFileAndAPipeWhole) {
  test::TempDir dir;
  std::string content(200001, 'f');
  test::write_file(dir / "f", content);
  Fd file(::open((dir / "f").c_str(), O_RDONLY | O_CLOEXEC));
  Buffer b;
  b.append("kept:");
  // Reserves 5 + 200001 + 1 = 200007 bytes; the spare byte leaves room for the read that returns
  // 0.
  ASSERT_TRUE(read_to_end(file.get(), b).ok());
  EXPECT_EQ(b.view(), "kept:" + content);

  // A pipe has no size to reserve: it is read in chunks until its end.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  Fd read_end(fds[0]), write_end(fds[1]);
  std::string sent(300000, 'p');
  std::thread writer([&] {
    std::string_view rest = sent;
    while (!rest.empty()) {
      ssize_t n = ::write(write_end.get(), rest.data(), rest.size());
      if (n <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    // The reader sees the end only once the write end is closed; otherwise it would block and
    // never reach join().
    write_end.reset();
  });
  Buffer p;
  Status s = read_to_end(read_end.get(), p);
  // Joined before the assertion, which returns on failure: destroying a joinable thread terminates
  // the program.
  writer.join();
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(p.view(), sent);
}

TEST(ReadToEndTest, AFailureGivesTheSystemText) {
  test::TempDir dir;
  Fd d(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  Buffer b;
  Status s = read_to_end(d.get(), b);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().full(), system_text(EISDIR));
  EXPECT_EQ(system_text(EISDIR), "Is a directory");
}

}  // namespace
}  // namespace velmark::util
