// The ordered thread pool of the snapshot searches: files read on many
// threads, results taken in order on the calling thread, with the answer of
// a sequential search whatever the threads do or fail to do.
//
// A search takes files in search order and two functions: `read`, run for a
// file on any thread of a fixed pool, each thread with its own Reader; and
// `take`, run on the calling thread with each file's result strictly in search
// order, which folds the result into the answer and says from which position
// on files can still change it. Threads claim files in search order, so the
// newest files are read first and a search that ends early has read little
// past its end; results that arrive for files `take` no longer wants are
// dropped. With one thread the files are read on the calling thread, one
// after another, and exactly those that `take` wants.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "snapshot/snapshot.hpp"

namespace velmark::snapshot::pool {

// The pool with type-erased functions; `run` below is the typed entry.
void run_erased(std::size_t files, unsigned jobs, const std::function<void(Reader&, std::size_t)>& read,
                const std::function<std::size_t(std::size_t)>& take);

// Runs the search over positions 0 .. files-1 on up to `jobs` threads.
// `read(reader, i)` returns a T; `take(i, T&&)` gets them in order of i,
// starting at 0, and returns the next position it wants (above i; `files` or
// more ends the search).
//
// An exception from `read` belongs to its file: it leaves `run` when the
// search reaches that file, as it would with one thread, and not at all when
// the search ends before it. An exception from `take` leaves `run` at once.
// The threads block the signals that a rewrite holds back. When the system
// gives fewer threads than asked for, the search goes on with those it gave,
// or on the calling thread alone.
template <class Read, class Take>
void run(std::size_t files, unsigned jobs, Read read, Take take) {
  using T = decltype(read(std::declval<Reader&>(), std::size_t{0}));
  // One slot per file, written by the thread that reads it and read by the
  // calling thread after the pool has handed it over.
  std::vector<std::optional<T>> slots(files);
  run_erased(
      files, jobs, [&](Reader& reader, std::size_t i) { slots[i].emplace(read(reader, i)); },
      [&](std::size_t i) {
        T value = std::move(*slots[i]);
        slots[i].reset();
        return take(i, std::move(value));
      });
}

namespace detail {
// How many threads the last run_erased on this thread started: for tests of
// the pool under a limit on threads.
unsigned threads_started();
}  // namespace detail

}  // namespace velmark::snapshot::pool
