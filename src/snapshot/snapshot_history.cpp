#include "snapshot/snapshot_history.hpp"

#include <cstddef>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "snapshot/snapshot_pool.hpp"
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

// The files of one series that count, oldest first: of several files of one
// snapshot, the one that a newest-first search reads first (the one that
// package-info reads); the others go to `skipped`.
template <class Id>
std::vector<const std::pair<Id, std::string>*> counted(
    const std::vector<std::pair<Id, std::string>>& newest_first, std::vector<Skipped>& skipped) {
  std::vector<const std::pair<Id, std::string>*> files;
  files.reserve(newest_first.size());
  const std::pair<Id, std::string>* kept = nullptr;
  for (const auto& file : newest_first) {
    if (kept != nullptr && kept->first == file.first) {
      skipped.push_back({file.second, kept->second, file.first.to_string()});
      continue;
    }
    kept = &file;
    files.push_back(kept);
  }
  return {files.rbegin(), files.rend()};
}

}  // namespace

Result<History> history(const search::Order& order, const Package& package, unsigned jobs) {
  History h;
  const auto nightly_files = counted(order.nightly, h.skipped);
  const auto lts_files = counted(order.lts, h.skipped);
  const std::size_t nightly = nightly_files.size();
  const std::size_t files = nightly + lts_files.size();
  // Position i of the pass: the nightly files oldest first, then the LTS files.
  auto file = [&](std::size_t i) -> const std::string& {
    return i < nightly ? nightly_files[i]->second : lts_files[i - nightly]->second;
  };

  Fold<Nightly> nightly_fold{h.nightly, std::nullopt};
  Fold<Lts> lts_fold{h.lts, std::nullopt};
  std::optional<Error> error;
  pool::run(
      files, jobs, [&](Reader& reader, std::size_t i) { return reader.find_listing(file(i), package); },
      [&](std::size_t i, Result<Reader::Listing> found) {
        if (!found) {
          error = found.error().context("Could not read the snapshot " + util::quoted(file(i)));
          return files;
        }
        // As when two snapshots are compared: a package listed twice has
        // no one version to compare.
        if (found->repeated) {
          error = Error(fmt::format("The snapshot {} lists the package {} more than once",
                                    util::quoted(file(i)), package));
          return files;
        }
        if (i < nightly) {
          nightly_fold.take(nightly_files[i]->first, std::move(found->first));
        } else {
          lts_fold.take(lts_files[i - nightly]->first, std::move(found->first));
        }
        return i + 1;
      });
  if (error) return std::move(*error);
  return h;
}

}  // namespace velmark::snapshot::history
