#include "snapshot/snapshot_history.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "snapshot/snapshot_pool.hpp"
#include "util/text.hpp"

namespace velmark::snapshot::history {

namespace {

// One series in the order of the pass: its snapshots oldest first, and the
// files of one snapshot in search order, so that the file kept for it is the
// one that package-info would take: the first that lists the package.
template <class Id>
class Series {
 public:
  Series(const std::vector<std::pair<Id, std::string>>& newest_first, std::vector<Change<Id>>& changes)
      : files_(newest_first), changes_(changes) {
    slots_.reserve(files_.size());
    for (std::size_t end = files_.size(); end > 0;) {
      std::size_t begin = end - 1;
      while (begin > 0 && files_[begin - 1].first == files_[begin].first) --begin;
      const std::size_t first = slots_.size();
      for (std::size_t j = begin; j < end; ++j) slots_.push_back({j, first, first + (end - begin)});
      end = begin;
    }
  }

  std::size_t size() const { return slots_.size(); }
  const std::string& path(std::size_t k) const { return files_[slots_[k].file].second; }

  // Takes the listing of position k; returns the next position wanted, past
  // its snapshot's files once one of them counts, or the error of a package
  // listed twice where that is refused.
  Result<std::size_t> take(std::size_t k, Reader::Listing found, const Package& package) {
    const Slot& slot = slots_[k];
    // As package-info: a file that does not list the package leaves the
    // snapshot to its next file; when none lists it, the first one stands.
    if (!found.first && k + 1 < slot.end) return k + 1;
    const std::size_t kept = found.first ? k : slot.begin;
    for (std::size_t j = slot.begin; j < slot.end; ++j) {
      if (j != kept) skipped_.push_back({slots_[j].file, path(j), path(kept)});
    }
    // As the chain of diff-snapshot's comparisons of each snapshot with the
    // one before it: the oldest file is only ever the older one, where the
    // later entry of a package listed twice stands; every other file is a
    // newer one, where such a package is refused.
    if (found.repeated && !oldest_) {
      return Error(
          fmt::format("The snapshot {} lists the package {} more than once", util::quoted(path(k)), package));
    }
    std::optional<Version> now = oldest_ ? std::move(found.last) : std::move(found.first);
    oldest_ = false;
    const Id& id = files_[slot.file].first;
    if (before_ && now) {
      if (*before_ != *now) changes_.push_back({id, Kind::Changed, before_, now});
    } else if (now) {
      changes_.push_back({id, Kind::Added, std::nullopt, now});
    } else if (before_) {
      changes_.push_back({id, Kind::Removed, before_, std::nullopt});
    }
    before_ = std::move(now);
    return slot.end;
  }

  // The files left out, newest first.
  void skipped_into(std::vector<Skipped>& out) {
    std::sort(skipped_.begin(), skipped_.end(), [](const Skip& a, const Skip& b) { return a.file < b.file; });
    for (auto& s : skipped_)
      out.push_back({std::move(s.path), std::move(s.kept), files_[s.file].first.to_string()});
  }

 private:
  struct Slot {
    std::size_t file;        // in files_
    std::size_t begin, end;  // the positions of its snapshot's files
  };
  struct Skip {
    std::size_t file;  // in files_, for the newest-first order
    std::string path;
    std::string kept;
  };

  const std::vector<std::pair<Id, std::string>>& files_;
  std::vector<Change<Id>>& changes_;
  std::vector<Slot> slots_;
  std::vector<Skip> skipped_;
  bool oldest_ = true;             // no file of the series has counted yet
  std::optional<Version> before_;  // what the file before listed
};

}  // namespace

Result<History> history(const search::Order& order, const Package& package, unsigned jobs) {
  History h;
  Series<Nightly> nightly(order.nightly, h.nightly);
  Series<Lts> lts(order.lts, h.lts);
  const std::size_t files = nightly.size() + lts.size();
  // Position i of the pass: the nightly files, then the LTS files, each in
  // their series' order above.
  auto path = [&](std::size_t i) -> const std::string& {
    return i < nightly.size() ? nightly.path(i) : lts.path(i - nightly.size());
  };

  std::optional<Error> error;
  pool::run(
      files, jobs, [&](Reader& reader, std::size_t i) { return reader.find_listing(path(i), package); },
      [&](std::size_t i, Result<Reader::Listing> found) {
        if (!found) {
          error = found.error().context("Could not read the snapshot " + util::quoted(path(i)));
          return files;
        }
        auto next = i < nightly.size() ? nightly.take(i, std::move(*found), package)
                                       : lts.take(i - nightly.size(), std::move(*found), package);
        if (!next) {
          error = next.error();
          return files;
        }
        return i < nightly.size() ? *next : nightly.size() + *next;
      });
  if (error) return std::move(*error);
  nightly.skipped_into(h.skipped);
  lts.skipped_into(h.skipped);
  return h;
}

}  // namespace velmark::snapshot::history
