#include "snapshot/snapshot_search.hpp"

#include <algorithm>

#include "snapshot/snapshot_pool.hpp"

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
    pool::run(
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
