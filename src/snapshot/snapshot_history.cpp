#include "snapshot/snapshot_history.hpp"

#include <cstddef>
#include <string>
#include <utility>

#include "util/text.hpp"

namespace velmark::snapshot::history {

namespace {

// Folds one series' files, oldest first, into its changes.
template <class Id>
struct Fold {
  std::vector<Change<Id>>& changes;
  std::optional<Version> before;  // what the previous file listed

  void take(const Id& id, std::optional<Version> now) {
    if (before && now) {
      if (*before != *now) changes.push_back({id, Kind::Changed, before, now});
    } else if (now) {
      changes.push_back({id, Kind::Added, std::nullopt, now});
    } else if (before) {
      changes.push_back({id, Kind::Removed, before, std::nullopt});
    }
    before = std::move(now);
  }
};

}  // namespace

Result<History> history(const search::Order& order, const Package& package, unsigned jobs) {
  const std::size_t nightly = order.nightly.size();
  const std::size_t files = order.size();
  // Position i of the pass: the nightly files oldest first, then the LTS files.
  auto file = [&](std::size_t i) -> const std::string& {
    return i < nightly ? order.nightly[nightly - 1 - i].second : order.lts[files - 1 - i].second;
  };

  History h;
  Fold<Nightly> nightly_fold{h.nightly, std::nullopt};
  Fold<Lts> lts_fold{h.lts, std::nullopt};
  std::optional<Error> error;
  search::run(
      files, jobs, [&](Reader& reader, std::size_t i) { return reader.find(file(i), package); },
      [&](std::size_t i, Result<std::optional<Version>> found) {
        if (!found) {
          error = found.error().context("Could not read the snapshot " + util::quoted(file(i)));
          return files;
        }
        if (i < nightly) {
          nightly_fold.take(order.nightly[nightly - 1 - i].first, std::move(*found));
        } else {
          lts_fold.take(order.lts[files - 1 - i].first, std::move(*found));
        }
        return i + 1;
      });
  if (error) return std::move(*error);
  return h;
}

}  // namespace velmark::snapshot::history
