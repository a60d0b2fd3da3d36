// Searching snapshot files on all cores with the answer of a sequential,
// newest-first search.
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
#include <span>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "error.hpp"
#include "model/types.hpp"
#include "snapshot/snapshot.hpp"

namespace velmark::snapshot::search {

// Both series of a checkout, each newest first (by identity, then by path).
// A search over both takes the nightly files, then the LTS files.
struct Order {
  std::vector<std::pair<Nightly, std::string>> nightly;
  std::vector<std::pair<Lts, std::string>> lts;

  std::size_t size() const { return nightly.size() + lts.size(); }
  // Position i of the search: a nightly file below nightly.size(), else an LTS file.
  const std::string& path(std::size_t i) const {
    return i < nightly.size() ? nightly[i].second : lts[i - nightly.size()].second;
  }
};

Order newest_first(Snapshots snapshots);

// The number of threads for a search over `files` files: VELMARK_JOBS when
// set (1 reads on the calling thread alone), else one per core as
// std::thread::hardware_concurrency reports; never more than the files, and
// at least 1. A VELMARK_JOBS that is no positive number is an error.
Result<unsigned> jobs(std::size_t files);

// The search with type-erased functions; `run` below is the typed entry.
void run_erased(std::size_t files, unsigned jobs, const std::function<void(Reader&, std::size_t)>& read,
                const std::function<std::size_t(std::size_t)>& take);

// Runs the search over positions 0 .. files-1. `read(reader, i)` returns a
// T; `take(i, T&&)` gets them in order of i, starting at 0, and returns the
// next position it wants (above i; `files` or more ends the search). An
// exception from `read` or `take` ends the search and leaves `run`.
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

// The newest snapshot of one series that lists a package, with the version
// listed there.
template <class Id>
struct Found {
  Id id;
  Version version;
  friend bool operator==(const Found&, const Found&) = default;
};

struct Newest {
  std::optional<Found<Nightly>> nightly;
  std::optional<Found<Lts>> lts;
  friend bool operator==(const Newest&, const Newest&) = default;
};

// For each package, in the order given, what a search of the nightly series
// and then of the LTS series, each newest first and each ending at the first
// file that lists the package, finds. A file that cannot be read ends the
// package's search with the reader's error under the context "ERROR parsing
// snapshot <path>", whatever the other series holds; files after it change
// nothing. Every file is read at most once for all the packages together.
// A stop requested through `stop` ends the search early, with answers that
// mean nothing: for a caller that no longer wants them.
std::vector<Result<Newest>> find_newest(const Order& order, std::span<const Package> packages, unsigned jobs,
                                        std::stop_token stop = {});

}  // namespace velmark::snapshot::search
