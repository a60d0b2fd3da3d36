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
// one that package-info would take: the first that lists the package. The
// same for every package of one pass.
template <class Id>
class SeriesFiles {
 public:
  struct Slot {
    std::size_t file;        // in files
    std::size_t begin, end;  // the positions of its snapshot's files
  };

  explicit SeriesFiles(const std::vector<std::pair<Id, std::string>>& newest_first) : files(newest_first) {
    slots.reserve(files.size());
    for (std::size_t end = files.size(); end > 0;) {
      std::size_t begin = end - 1;
      while (begin > 0 && files[begin - 1].first == files[begin].first) --begin;
      const std::size_t first = slots.size();
      for (std::size_t j = begin; j < end; ++j) slots.push_back({j, first, first + (end - begin)});
      end = begin;
    }
  }

  std::size_t size() const { return slots.size(); }
  const std::string& path(std::size_t k) const { return files[slots[k].file].second; }

  const std::vector<std::pair<Id, std::string>>& files;
  std::vector<Slot> slots;
};

// The changes of one package in one series, as the pass takes its files.
template <class Id>
class Series {
 public:
  Series(const SeriesFiles<Id>& files, std::vector<Change<Id>>& changes) : files_(files), changes_(changes) {}

  // Takes the listing of position k; returns the next position wanted, past
  // its snapshot's files once one of them counts, or the error of a package
  // listed twice where that is refused.
  Result<std::size_t> take(std::size_t k, Reader::Listing found, const Package& package) {
    const auto& slot = files_.slots[k];
    // As package-info: a file that does not list the package leaves the
    // snapshot to its next file; when none lists it, the first one stands.
    if (!found.first && k + 1 < slot.end) return k + 1;
    const std::size_t kept = found.first ? k : slot.begin;
    for (std::size_t j = slot.begin; j < slot.end; ++j) {
      if (j != kept) skipped_.push_back({files_.slots[j].file, files_.path(j), files_.path(kept)});
    }
    // As the chain of diff-snapshot's comparisons of each snapshot with the
    // one before it: the oldest file is only ever the older one, where the
    // later entry of a package listed twice stands; every other file is a
    // newer one, where such a package is refused.
    if (found.repeated && !oldest_) {
      return Error(fmt::format("The snapshot {} lists the package {} more than once",
                               util::quoted(files_.path(k)), package));
    }
    std::optional<Version> now = oldest_ ? std::move(found.last) : std::move(found.first);
    oldest_ = false;
    const Id& id = files_.files[slot.file].first;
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
      out.push_back({std::move(s.path), std::move(s.kept), files_.files[s.file].first.to_string()});
  }

 private:
  struct Skip {
    std::size_t file;  // in files, for the newest-first order
    std::string path;
    std::string kept;
  };

  const SeriesFiles<Id>& files_;
  std::vector<Change<Id>>& changes_;
  std::vector<Skip> skipped_;
  bool oldest_ = true;             // no file of the series has counted yet
  std::optional<Version> before_;  // what the file before listed
};

// One package's pass: its two series and the next position it wants.
struct Pass {
  Series<Nightly> nightly;
  Series<Lts> lts;
  std::size_t next = 0;
};

// The passes of all the packages over the files: position i is a nightly
// file, then an LTS file, each in its series' order above.
class Passes {
 public:
  Passes(const search::Order& order, std::span<const Package> packages, std::vector<History>& out)
      : nightly_(order.nightly), lts_(order.lts), packages_(packages) {
    passes_.reserve(packages.size());
    for (auto& h : out) passes_.push_back(Pass{{nightly_, h.nightly}, {lts_, h.lts}, 0});
  }
  Passes(const Passes&) = delete;
  Passes& operator=(const Passes&) = delete;

  std::size_t files() const { return nightly_.size() + lts_.size(); }

  const std::string& path(std::size_t i) const {
    return i < nightly_.size() ? nightly_.path(i) : lts_.path(i - nightly_.size());
  }

  // Each file's listing goes to the packages that want it; the next file is
  // the first that any of them wants.
  Result<std::size_t> take(std::size_t i, std::vector<Reader::Listing>& found) {
    std::size_t wanted = files();
    for (std::size_t k = 0; k < passes_.size(); ++k) {
      Pass& p = passes_[k];
      if (p.next == i) {
        auto next = i < nightly_.size() ? p.nightly.take(i, std::move(found[k]), packages_[k])
                                        : p.lts.take(i - nightly_.size(), std::move(found[k]), packages_[k]);
        if (!next) return next.error();
        p.next = i < nightly_.size() ? *next : nightly_.size() + *next;
      }
      wanted = std::min(wanted, p.next);
    }
    return wanted;
  }

  void skipped_into(std::vector<History>& out) {
    for (std::size_t k = 0; k < passes_.size(); ++k) {
      passes_[k].nightly.skipped_into(out[k].skipped);
      passes_[k].lts.skipped_into(out[k].skipped);
    }
  }

 private:
  const SeriesFiles<Nightly> nightly_;
  const SeriesFiles<Lts> lts_;
  std::span<const Package> packages_;
  std::vector<Pass> passes_;
};

}  // namespace

Result<std::vector<History>> history_each(const search::Order& order, std::span<const Package> packages,
                                          unsigned jobs) {
  std::vector<History> out(packages.size());
  Passes passes(order, packages, out);
  const std::size_t files = passes.files();
  std::optional<Error> error;
  pool::run(
      files, jobs,
      [&](Reader& reader, std::size_t i) { return reader.find_listing_each(passes.path(i), packages); },
      [&](std::size_t i, Result<std::vector<Reader::Listing>> found) {
        auto next = found ? passes.take(i, *found)
                          : Result<std::size_t>(found.error().context("Could not read the snapshot " +
                                                                      util::quoted(passes.path(i))));
        if (next) return *next;
        error = next.error();
        return files;
      });
  if (error) return std::move(*error);
  passes.skipped_into(out);
  return out;
}

Result<History> history(const search::Order& order, const Package& package, unsigned jobs) {
  auto each = history_each(order, std::span<const Package>(&package, 1), jobs);
  if (!each) return each.error();
  return std::move(each->front());
}

}  // namespace velmark::snapshot::history
