#include "snapshot/snapshot_search.hpp"

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <string_view>
#include <thread>

#include "util/text.hpp"

namespace velmark::snapshot::search {

namespace {

// Sorted ascending, then reversed: the order in which a newest-first search
// reads, ties between equal identities included.
template <class Id>
void sort_newest_first(std::vector<std::pair<Id, std::string>>& series) {
  std::sort(series.begin(), series.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return path_less(a.second, b.second);
  });
  std::reverse(series.begin(), series.end());
}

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
  std::condition_variable arrived;  // the file at `cursor` is done, or a read failed
  std::condition_variable room;     // a file is free to claim, or the search ends
  std::size_t files = 0;
  std::size_t next_claim = 0;  // the next file a thread may take
  std::size_t cursor = 0;      // the file `take` waits for
  std::size_t window = 1;
  std::size_t max_window = 1;
  std::size_t waiting = 0;  // threads waiting for room
  std::vector<bool> done;   // by position
  bool stop = false;
  std::exception_ptr failure;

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
      if (failure) {
        if (!pool.failure) pool.failure = failure;
        pool.stop = true;
      }
      pool.done[i] = true;
      wanted = failure || i == pool.cursor;
    }
    if (wanted) pool.arrived.notify_one();
    if (failure) pool.room.notify_all();
  }
}

}  // namespace

Order newest_first(Snapshots snapshots) {
  Order order{std::move(snapshots.nightly), std::move(snapshots.lts)};
  sort_newest_first(order.nightly);
  sort_newest_first(order.lts);
  return order;
}

Result<unsigned> jobs(std::size_t files) {
  unsigned n = std::thread::hardware_concurrency();
  if (const char* env = std::getenv("VELMARK_JOBS"); env != nullptr && *env != '\0') {
    std::string_view text = env;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc() || end != text.data() + text.size() || n == 0) {
      return Error("VELMARK_JOBS must be a positive whole number of threads, not " + util::quoted(text));
    }
  }
  if (files < n) n = static_cast<unsigned>(files);
  return std::max(n, 1u);
}

void run_erased(std::size_t files, unsigned jobs, const std::function<void(Reader&, std::size_t)>& read,
                const std::function<std::size_t(std::size_t)>& take) {
  if (jobs <= 1 || files <= 1) {
    Reader reader;
    for (std::size_t i = 0; i < files;) {
      read(reader, i);
      i = std::max(take(i), i + 1);
    }
    return;
  }

  Pool pool;
  pool.files = files;
  pool.max_window = 64 * std::size_t{jobs};
  pool.done.assign(files, false);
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
  };
  // Threads start as the window gives them files, so that a search that
  // ends in the newest files starts one or two.
  auto grow = [&](std::size_t wanted) {
    while (threads.size() < std::min<std::size_t>(jobs, wanted)) {
      threads.emplace_back(work, std::ref(pool), std::cref(read));
    }
  };
  try {
    grow(1);
    std::size_t i = 0;
    while (i < files) {
      {
        std::unique_lock lock(pool.mutex);
        pool.arrived.wait(lock, [&] { return pool.done[i] || pool.failure; });
        if (pool.failure) std::rethrow_exception(pool.failure);
      }
      std::size_t next = std::max(take(i), i + 1);
      std::size_t wake = 0;
      std::size_t span = 0;  // files in the window
      bool ended;
      {
        std::lock_guard lock(pool.mutex);
        // Files before `next` that no thread has taken yet are not read.
        pool.next_claim = std::max(pool.next_claim, std::min(next, files));
        pool.window = next == i + 1 ? std::min(2 * pool.window, pool.max_window) : 1;
        pool.cursor = next;
        ended = pool.next_claim >= files;
        if (pool.may_claim()) wake = std::min(pool.limit() - pool.next_claim, pool.waiting);
        if (pool.cursor < pool.limit()) span = pool.limit() - pool.cursor;
      }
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

std::vector<Result<Newest>> find_newest(const Order& order, std::span<const Package> packages, unsigned jobs,
                                        std::stop_token stop) {
  struct Search {
    Newest newest;
    std::optional<Error> error;
    bool nightly_open = true;
    bool lts_open = true;
  };
  std::vector<Search> searches(packages.size());
  const std::size_t lts_begin = order.nightly.size();
  const std::size_t files = order.size();
  std::size_t nightly_open = packages.empty() ? 0 : packages.size();
  std::size_t lts_open = nightly_open;
  // The first position from j on whose series some package still searches.
  auto wanted_from = [&](std::size_t j) {
    if (j < lts_begin && nightly_open > 0) return j;
    j = std::max(j, lts_begin);
    return j < files && lts_open > 0 ? j : files;
  };

  std::size_t start = wanted_from(0);
  if (start < files) {
    run(
        files - start, jobs,
        [&](Reader& reader, std::size_t k) { return reader.find_each(order.path(start + k), packages); },
        [&](std::size_t k, Result<std::vector<std::optional<Version>>> found) {
          const std::size_t i = start + k;
          const bool nightly = i < lts_begin;
          for (std::size_t p = 0; p < packages.size(); ++p) {
            Search& s = searches[p];
            if (!(nightly ? s.nightly_open : s.lts_open)) continue;
            if (!found) {
              // This package's answer is the error; neither series matters any more.
              s.error = found.error().context("ERROR parsing snapshot " + order.path(i));
              nightly_open -= s.nightly_open;
              lts_open -= s.lts_open;
              s.nightly_open = s.lts_open = false;
              continue;
            }
            std::optional<Version>& version = (*found)[p];
            if (!version) continue;
            if (nightly) {
              s.newest.nightly = Found<Nightly>{order.nightly[i].first, std::move(*version)};
              s.nightly_open = false;
              --nightly_open;
            } else {
              s.newest.lts = Found<Lts>{order.lts[i - lts_begin].first, std::move(*version)};
              s.lts_open = false;
              --lts_open;
            }
          }
          return stop.stop_requested() ? files : wanted_from(i + 1) - start;
        });
  }

  std::vector<Result<Newest>> answers;
  answers.reserve(searches.size());
  for (Search& s : searches) {
    if (s.error) {
      answers.emplace_back(std::move(*s.error));
    } else {
      answers.emplace_back(std::move(s.newest));
    }
  }
  return answers;
}

}  // namespace velmark::snapshot::search
