/*
 * Finds, for many packages at once, the newest snapshot of each series that lists them, and
 * gathers package names from snapshot files. The files are sorted first; find_newest then numbers
 * them from 0, nightlies before LTS, and lets the pool read them. Each result is folded into
 * NewestSearch, whose counts of still open searches decide the next position, so files that no
 * package needs are jumped over. That state is used on the calling thread alone, and so needs no
 * lock.
 */
#include "snapshot/snapshot_search.hpp"

#include <algorithm>

#include "snapshot/snapshot_pool.hpp"

namespace velmark::snapshot::search {

namespace {

// Sorted ascending, then reversed: the order in which a newest-first search
// reads, ties between equal identities included.
template <class Id>
void sort_newest_first(std::vector<std::pair<Id, std::string>>& series) {
  // Reversing the whole order also turns ties round: for one day written twice, 10/1.yaml comes
  // before 10/01.yaml, because path_less puts 01.yaml first.
  std::sort(series.begin(), series.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return path_less(a.second, b.second);
  });
  std::reverse(series.begin(), series.end());
}

}  // namespace

std::vector<std::string> newest_files(const Order& order) {
  std::vector<std::string> files;
  if (!order.nightly.empty()) files.push_back(order.nightly.front().second);
  if (!order.lts.empty()) files.push_back(order.lts.front().second);
  return files;
}

void add_package_names(const std::vector<std::string>& files, std::set<std::string>& names) {
  for (const auto& file : files) {
    if (auto read = read_snapshot(file))
      for (const auto& p : read->packages) names.insert(p.hackage.package.name);
  }
}

Order newest_first(Snapshots snapshots) {
  Order order{std::move(snapshots.nightly), std::move(snapshots.lts)};
  sort_newest_first(order.nightly);
  sort_newest_first(order.lts);
  return order;
}

namespace {

// The search of every package's newest listing in each series: which
// packages still search which series, and what each found so far.
class NewestSearch {
 public:
  NewestSearch(const Order& order, std::size_t packages)
      : order_(order),
        searches_(packages),
        lts_begin_(order.nightly.size()),
        nightly_open_(packages),
        lts_open_(packages) {}

  // The first position from j on whose series some package still searches.
  std::size_t wanted_from(std::size_t j) const {
    // With 40 nightlies and 20 LTS files, once no package searches the nightlies, j = 6 gives 40,
    // the first LTS file, or 60, the end, when the LTS series is settled too.
    if (j < lts_begin_ && nightly_open_ > 0) return j;
    j = std::max(j, lts_begin_);
    return j < order_.size() && lts_open_ > 0 ? j : order_.size();
  }

  // The file at position i, read: what each package still searching its
  // series finds there.
  void take(std::size_t i, Result<std::vector<std::optional<Version>>>& found) {
    const bool nightly = i < lts_begin_;
    for (std::size_t p = 0; p < searches_.size(); ++p) {
      Search& s = searches_[p];
      // Without this check an older file would replace the newer version already found, or its
      // read error would replace the answer.
      if (!(nightly ? s.nightly_open : s.lts_open)) continue;
      if (!found) {
        fail(s, found.error().context("ERROR parsing snapshot " + order_.path(i)));
      } else if (std::optional<Version>& version = (*found)[p]) {
        found_in(s, i, std::move(*version));
      }
    }
  }

  std::vector<Result<Newest>> answers() && {
    std::vector<Result<Newest>> answers;
    answers.reserve(searches_.size());
    for (Search& s : searches_) {
      if (s.error) {
        answers.emplace_back(std::move(*s.error));
      } else {
        answers.emplace_back(std::move(s.newest));
      }
    }
    return answers;
  }

 private:
  struct Search {
    Newest newest;
    std::optional<Error> error;
    bool nightly_open = true;
    bool lts_open = true;
  };

  // This package's answer is the error; neither series matters any more.
  void fail(Search& s, Error error) {
    s.error = std::move(error);
    // The flags are subtracted before they are cleared, so a closed series is not counted twice:
    // after a nightly was found, a broken LTS file lowers only lts_open_. The nightly found is
    // then given up, as answers() returns the error alone.
    nightly_open_ -= s.nightly_open;
    lts_open_ -= s.lts_open;
    s.nightly_open = s.lts_open = false;
  }

  void found_in(Search& s, std::size_t i, Version version) {
    if (i < lts_begin_) {
      s.newest.nightly = Found<Nightly>{order_.nightly[i].first, std::move(version)};
      s.nightly_open = false;
      --nightly_open_;
    } else {
      s.newest.lts = Found<Lts>{order_.lts[i - lts_begin_].first, std::move(version)};
      s.lts_open = false;
      --lts_open_;
    }
  }

  const Order& order_;
  std::vector<Search> searches_;
  const std::size_t lts_begin_;
  // Each count equals the number of searches_ whose flag of the same name is true; fail and
  // found_in change both together.
  std::size_t nightly_open_;
  std::size_t lts_open_;
};

}  // namespace

std::vector<Result<Newest>> find_newest(const Order& order, std::span<const Package> packages, unsigned jobs,
                                        std::stop_token stop) {
  NewestSearch search(order, packages.size());
  const std::size_t files = order.size();
  const std::size_t start = search.wanted_from(0);
  // Without packages both counts are zero, so start equals files and nothing is read.
  if (start < files) {
    pool::run(
        files - start, jobs,
        [&](Reader& reader, std::size_t k) { return reader.find_each(order.path(start + k), packages); },
        [&](std::size_t k, Result<std::vector<std::optional<Version>>> found) {
          search.take(start + k, found);
          // Pool positions count from start, so the end of the search is files - start; on a stop,
          // files is at least that and ends it as well.
          return stop.stop_requested() ? files : search.wanted_from(start + k + 1) - start;
        });
  }
  return std::move(search).answers();
}

}  // namespace velmark::snapshot::search
