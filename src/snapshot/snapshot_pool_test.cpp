#include "snapshot/snapshot_pool.hpp"

#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "harness.hpp"

namespace velmark::snapshot::pool {
namespace {

// `take` sees every position it wants exactly once, in order, whatever the
// threads; positions it skips are never handed to it.
TEST(SnapshotPoolTest, TakeSeesWantedPositionsInOrder) {
  const std::size_t files = 200;
  for (unsigned threads : {1u, 2u, 5u, 16u}) {
    std::atomic<int> reads{0};
    std::vector<std::size_t> taken;
    run(
        files, threads,
        [&](Reader&, std::size_t i) {
          ++reads;
          return i * 10;
        },
        [&](std::size_t i, std::size_t value) {
          EXPECT_EQ(value, i * 10);
          taken.push_back(i);
          if (i == 20) return std::size_t{150};  // skips 21 .. 149
          if (i == 170) return files;            // ends the search
          return i + 1;
        });
    std::vector<std::size_t> expected;
    for (std::size_t i = 0; i <= 20; ++i) expected.push_back(i);
    for (std::size_t i = 150; i <= 170; ++i) expected.push_back(i);
    EXPECT_EQ(taken, expected) << threads << " threads";
    if (threads == 1) {
      EXPECT_EQ(reads.load(), static_cast<int>(expected.size()));
    }
    EXPECT_LE(reads.load(), static_cast<int>(files));
  }
}

// A search that ends at the first file, or at the first file after a jump,
// reads only those files, however many threads wait: threads claim files
// ahead of the search only as it keeps going from file to file.
TEST(SnapshotPoolTest, AnEarlyAnswerReadsOnlyTheFilesItNeeds) {
  struct Case {
    std::vector<std::size_t> wanted;  // where take goes from each position it sees
    std::set<std::size_t> read;
  };
  const std::size_t files = 100;
  for (const Case& c : {Case{{files}, {0}}, Case{{60, files}, {0, 60}}}) {
    for (unsigned threads : {2u, 8u, 16u}) {
      std::mutex mutex;
      std::set<std::size_t> read;
      std::size_t step = 0;
      run(
          files, threads,
          [&](Reader&, std::size_t i) {
            std::lock_guard lock(mutex);
            read.insert(i);
            return 0;
          },
          [&](std::size_t, int) { return c.wanted.at(step++); });
      EXPECT_EQ(read, c.read) << threads << " threads, first jump to " << c.wanted[0];
    }
  }
}

TEST(SnapshotPoolTest, AnExceptionEndsTheSearchAndLeavesRun) {
  for (unsigned threads : {1u, 4u}) {
    EXPECT_THROW(run(
                     50, threads,
                     [](Reader&, std::size_t i) {
                       if (i == 7) throw std::runtime_error("read failed");
                       return i;
                     },
                     [](std::size_t i, std::size_t) { return i + 1; }),
                 std::runtime_error);
    EXPECT_THROW(run(
                     50, threads, [](Reader&, std::size_t i) { return i; },
                     [](std::size_t i, std::size_t) -> std::size_t {
                       if (i == 3) throw std::runtime_error("take failed");
                       return i + 1;
                     }),
                 std::runtime_error);
  }
}

// Each thread reads with a reader of its own: no reader is ever used by two
// threads at once. Each reader has a flag, set while a read uses it; finding
// it already set means that another thread holds the reader.
TEST(SnapshotPoolTest, OneReaderPerThread) {
  test::TempDir dir;
  const std::string path = dir / "1.yaml";
  test::write_file(path, "packages:\n- hackage: a-1.0@sha256:0f3c,1234\n- hackage: b-2.0@sha256:0f3c,1234\n");
  std::mutex mutex;
  std::map<const Reader*, std::atomic<bool>> in_use;  // the map under `mutex`
  std::atomic<int> shared{0};
  std::atomic<int> failed{0};
  run(
      64, 4,
      [&](Reader& reader, std::size_t) {
        std::atomic<bool>* flag = nullptr;
        {
          std::lock_guard lock(mutex);
          flag = &in_use[&reader];
        }
        if (flag->exchange(true)) ++shared;
        if (!reader.read(path).ok()) ++failed;
        flag->store(false);
        return 0;
      },
      [](std::size_t i, int) { return i + 1; });
  EXPECT_EQ(shared.load(), 0) << "reads that found their reader in use by another thread";
  EXPECT_EQ(failed.load(), 0);
  EXPECT_GE(in_use.size(), 1u);
  EXPECT_LE(in_use.size(), 4u);
}

// A signal for the process must reach the main thread, where a rewrite holds
// it back, and never a search thread, which would end the process in the
// middle of a write.
TEST(SnapshotPoolTest, SearchThreadsBlockTheHeldSignals) {
  const std::thread::id caller = std::this_thread::get_id();
  std::mutex mutex;
  std::set<std::thread::id> threads;
  bool all_blocked = true;
  run(
      64, 4,
      [&](Reader&, std::size_t) {
        sigset_t mask;
        pthread_sigmask(SIG_SETMASK, nullptr, &mask);
        std::lock_guard lock(mutex);
        if (std::this_thread::get_id() == caller) return 0;
        threads.insert(std::this_thread::get_id());
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
          all_blocked = all_blocked && sigismember(&mask, sig) == 1;
        return 0;
      },
      [](std::size_t i, int) { return i + 1; });
  EXPECT_FALSE(threads.empty());
  EXPECT_TRUE(all_blocked);
  sigset_t mine;
  pthread_sigmask(SIG_SETMASK, nullptr, &mine);
  EXPECT_EQ(sigismember(&mine, SIGTERM), 0);  // the caller's mask is as it was
}

// A failure belongs to its file: one past the answer changes nothing, one
// before it is the answer, at any thread count. The threads read ahead of
// the search, so with several the failing file past the answer is read
// before the search ends: `take` waits for that.
TEST(SnapshotPoolTest, AFailureCountsOnlyWhereTheSearchReachesIt) {
  const std::size_t files = 100;
  struct Case {
    std::size_t first_failure;  // every file from here on throws
    std::size_t answer;         // where `take` ends the search
    bool thrown;
  };
  for (const Case& c : {Case{40, 10, false}, Case{5, 10, true}}) {
    for (unsigned threads : {1u, 2u, 16u}) {
      std::mutex mutex;
      std::condition_variable failed;
      bool any_failed = false;
      std::vector<std::size_t> taken;
      auto search = [&] {
        run(
            files, threads,
            [&](Reader&, std::size_t i) {
              if (i >= c.first_failure) {
                {
                  std::lock_guard lock(mutex);
                  any_failed = true;
                }
                failed.notify_all();
                throw std::runtime_error("read failed");
              }
              return i;
            },
            [&](std::size_t i, std::size_t) {
              taken.push_back(i);
              if (i < c.answer) return i + 1;
              if (threads > 1) {
                std::unique_lock lock(mutex);
                EXPECT_TRUE(failed.wait_for(lock, std::chrono::seconds(60), [&] { return any_failed; }));
              }
              return files;
            });
      };
      if (c.thrown) {
        EXPECT_THROW(search(), std::runtime_error) << threads << " threads";
      } else {
        EXPECT_NO_THROW(search()) << threads << " threads";
      }
      std::vector<std::size_t> expected;
      for (std::size_t i = 0; i <= std::min(c.answer, c.first_failure - 1); ++i) expected.push_back(i);
      EXPECT_EQ(taken, expected) << threads << " threads, failures from " << c.first_failure;
    }
  }
}

// With a limit on processes (`ulimit -u`) the search makes do with the
// threads it gets, down to none beside the calling one. The limit is set in
// a child, which reports through its status.
// Whole on purpose: the child's checks in turn, each ending it with its own status.
// NOLINTNEXTLINE(readability-function-cognitive-complexity)
TEST(SnapshotPoolTest, UnderALimitOnThreadsTheSearchGoesOn) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to set a limit that binds";
  for (unsigned more : {0u, 3u}) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (!test::limit_threads_after_fork(more)) ::_exit(2);
      const std::size_t files = 300;
      std::vector<std::size_t> taken;
      run(
          files, 16, [](Reader&, std::size_t i) { return 2 * i; },
          [&](std::size_t i, std::size_t value) {
            if (value == 2 * i) taken.push_back(i);
            return i + 1;
          });
      if (taken.size() != files) ::_exit(3);
      for (std::size_t i = 0; i < files; ++i) {
        if (taken[i] != i) ::_exit(3);
      }
      // Some of the allowed may go to a sanitizer's own thread.
      const unsigned started = detail::threads_started();
      ::_exit(more == 0 ? (started == 0 ? 0 : 4) : (started >= 1 && started <= more ? 0 : 4));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    // 2: no limit could be set; 3: a wrong answer; 4: other than the threads that were allowed.
    EXPECT_EQ(WEXITSTATUS(status), 0) << more << " threads allowed";
  }
}

}  // namespace
}  // namespace velmark::snapshot::pool
