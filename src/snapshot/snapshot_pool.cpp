#include "snapshot/snapshot_pool.hpp"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "util/thread.hpp"

namespace velmark::snapshot::pool {

namespace {

thread_local unsigned last_threads_started = 0;

// The pool's shared state; every field is guarded by `mutex`.
//
// Threads claim files in search order, but only inside a window ahead of the
// position that `take` waits for. The window starts at one file and doubles
// with every file taken, and starts again at one after a jump: an answer in
// the newest files costs a file or two, not one file per thread, while a
// search through everything has all threads busy after a few files. The
// window is wide enough that a thread the system holds back for a while does
// not stop the others.
//
// Every wake-up is one that someone waits for: the calling thread is woken
// for the file it waits for alone, and threads waiting for room one per file
// that becomes free to claim, so that a wide pool does not spend its time
// waking threads that go straight back to sleep.
struct Pool {
  std::mutex mutex;
  std::condition_variable arrived;  // the file at `cursor` is done
  std::condition_variable room;     // a file is free to claim, or the search ends
  std::size_t files = 0;
  std::size_t next_claim = 0;  // the next file a thread may take
  std::size_t cursor = 0;      // the file `take` waits for
  std::size_t window = 1;
  std::size_t max_window = 1;
  std::size_t waiting = 0;  // threads waiting for room
  std::vector<bool> done;   // by position
  // By position: what reading the file threw, raised only when the search
  // reaches the file, so that a failure past the answer changes nothing.
  std::vector<std::exception_ptr> failures;
  bool stop = false;

  std::size_t limit() const { return std::min(cursor + window, files); }
  bool may_claim() const { return next_claim < limit(); }
};

void work(Pool& pool, const std::function<void(Reader&, std::size_t)>& read) {
  Reader reader;  // this thread's buffer, reused for every file it reads
  while (true) {
    std::size_t i;
    {
      std::unique_lock lock(pool.mutex);
      ++pool.waiting;
      pool.room.wait(lock, [&] { return pool.stop || pool.next_claim >= pool.files || pool.may_claim(); });
      --pool.waiting;
      if (pool.stop || pool.next_claim >= pool.files) return;
      i = pool.next_claim++;
    }
    std::exception_ptr failure;
    try {
      read(reader, i);
    } catch (...) {
      failure = std::current_exception();
    }
    bool wanted;
    {
      std::lock_guard lock(pool.mutex);
      pool.failures[i] = std::move(failure);
      pool.done[i] = true;
      wanted = i == pool.cursor;
    }
    if (wanted) pool.arrived.notify_one();
  }
}

// The search on the calling thread alone, from position `from` on.
void sequential(std::size_t from, std::size_t files, const std::function<void(Reader&, std::size_t)>& read,
                const std::function<std::size_t(std::size_t)>& take) {
  Reader reader;
  for (std::size_t i = from; i < files;) {
    read(reader, i);
    i = std::max(take(i), i + 1);
  }
}

// Waits until the file at i is read; its failure, if reading it threw.
std::exception_ptr wait_for(Pool& pool, std::size_t i) {
  std::unique_lock lock(pool.mutex);
  pool.arrived.wait(lock, [&] { return pool.done[i]; });
  return std::move(pool.failures[i]);
}

// After the file at i was taken and the caller wants `next` on: whether no
// file is left to claim, how many waiting threads may claim one, and how
// many files the window holds.
struct Moved {
  bool ended;
  std::size_t wake;
  std::size_t span;
};

Moved move_window(Pool& pool, std::size_t i, std::size_t next) {
  std::lock_guard lock(pool.mutex);
  // Files before `next` that no thread has taken yet are not read.
  pool.next_claim = std::max(pool.next_claim, std::min(next, pool.files));
  pool.window = next == i + 1 ? std::min(2 * pool.window, pool.max_window) : 1;
  pool.cursor = next;
  Moved moved{pool.next_claim >= pool.files, 0, 0};
  if (pool.may_claim()) moved.wake = std::min(pool.limit() - pool.next_claim, pool.waiting);
  if (pool.cursor < pool.limit()) moved.span = pool.limit() - pool.cursor;
  return moved;
}

}  // namespace

void run_erased(std::size_t files, unsigned jobs, const std::function<void(Reader&, std::size_t)>& read,
                const std::function<std::size_t(std::size_t)>& take) {
  last_threads_started = 0;
  if (jobs <= 1 || files <= 1) return sequential(0, files, read, take);

  Pool pool;
  pool.files = files;
  pool.max_window = 64 * std::size_t{jobs};
  pool.done.assign(files, false);
  pool.failures.resize(files);
  std::vector<std::thread> threads;
  threads.reserve(jobs);
  // Whatever ends the search, the threads are told to stop and joined before
  // the slots they write go away.
  auto finish = [&] {
    {
      std::lock_guard lock(pool.mutex);
      pool.stop = true;
    }
    pool.room.notify_all();
    for (auto& t : threads) t.join();
    last_threads_started = static_cast<unsigned>(threads.size());
  };
  // Threads start as the window gives them files, so that a search that
  // ends in the newest files starts one or two. Once the system refuses one
  // (a limit on processes), the search makes do with those it has.
  bool refused = false;
  auto grow = [&](std::size_t wanted) {
    const std::size_t target = std::min<std::size_t>(jobs, wanted);
    if (refused || threads.size() >= target) return;
    util::BlockHeldSignals blocked;  // inherited by the threads
    while (threads.size() < target) {
      try {
        threads.emplace_back(work, std::ref(pool), std::cref(read));
      } catch (const std::system_error&) {
        refused = true;
        return;
      }
    }
  };
  grow(1);
  if (threads.empty()) return sequential(0, files, read, take);
  try {
    std::size_t i = 0;
    while (i < files) {
      if (auto failure = wait_for(pool, i)) std::rethrow_exception(failure);
      const std::size_t next = std::max(take(i), i + 1);
      const auto [ended, wake, span] = move_window(pool, i, next);
      if (ended) {
        pool.room.notify_all();
      } else {
        for (std::size_t k = 0; k < wake; ++k) pool.room.notify_one();
        grow(span);
      }
      i = next;
    }
  } catch (...) {
    finish();
    throw;
  }
  finish();
}

namespace detail {
unsigned threads_started() { return last_threads_started; }
}  // namespace detail

}  // namespace velmark::snapshot::pool
