// `package-info`: everything known about packages: database, build-constraints.yaml, snapshots.
#include <cstddef>
#include <cstdio>
#include <future>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "command/commands.hpp"
#include "command/report.hpp"
#include "error.hpp"
#include "model/build_constraints.hpp"
#include "model/latest_version.hpp"
#include "model/types.hpp"
#include "snapshot/snapshot.hpp"
#include "snapshot/snapshot_jobs.hpp"
#include "snapshot/snapshot_search.hpp"
#include "util/output.hpp"
#include "util/suggest.hpp"
#include "util/thread.hpp"

namespace velmark::command::package_info {

namespace {

using snapshot::search::Newest;

// What every package's report shares, made once, and shown where a run with
// that package alone shows it (a failure too). The snapshot search starts at
// once, beside the database and build-constraints.yaml, on threads of its own.
struct Shared {
  Shared(const std::string& snapshots, const std::string& constraints, const std::vector<Package>& wanted)
      : snapshots_path(snapshots), build_constraints(constraints), packages(wanted) {}
  // A report that failed before it showed the search does not wait for all of it.
  ~Shared() { stop.request_stop(); }
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;

  const std::string& snapshots_path;
  const std::string& build_constraints;
  const std::vector<Package>& packages;
  std::optional<BuildConstraintsByPackage> by_package;
  std::optional<std::vector<Result<Newest>>> newest;  // by position in `packages`
  bool no_nightly = false;
  bool no_lts = false;
  std::optional<Status> searched;
  std::vector<std::string> newest_files;  // of each series, for the known names
  std::optional<std::vector<std::string>> known;
  unsigned jobs = 1;                 // the threads asked for
  std::vector<std::string> skipped;  // the walk's warnings
  std::stop_source stop;
  // Last, so that it goes first: its destructor waits for the search, which
  // writes the fields above.
  std::future<Status> search;

  Status read_constraints() {
    if (by_package) return Status::Ok();
    auto constraints = build_constraints::parse(build_constraints);
    if (!constraints) return constraints.error();
    by_package = std::move(*constraints).by_package();
    return Status::Ok();
  }

  void start_search(unsigned requested_jobs) {
    jobs = requested_jobs;
    // The search's threads, this one and those it starts, leave the signals
    // that a rewrite holds back to the main thread.
    util::BlockHeldSignals blocked;
    try {
      search = std::async(std::launch::async, [this] { return find(); });
    } catch (const std::system_error&) {
      search = std::async(std::launch::deferred, [this] { return find(); });  // no thread to be had
    }
  }

  // The search's outcome, waited for when the first report shows it, with
  // what the walk skipped said once before it.
  Status search_snapshots() {
    if (!searched) {
      searched = search.get();
      if (auto s = util::print_err_lines(skipped); !s) return s;
    }
    return *searched;
  }

  // The names a mistyped package may have meant: those of build-constraints.yaml,
  // the package database and the newest snapshot of each series. A source
  // that cannot be read only adds nothing.
  const std::vector<std::string>& known_names(const std::optional<std::string>& package_db) {
    if (known) return *known;
    std::set<std::string> names;
    if (by_package)
      for (const auto& [package, listed] : by_package->packages) names.insert(package.name);
    if (auto in_db = latest_version::package_names(package_db)) names.insert(in_db->begin(), in_db->end());
    snapshot::search::add_package_names(newest_files, names);
    known.emplace(names.begin(), names.end());
    return *known;
  }

  // One search of the snapshots for all the packages. A walk that fails ends
  // the program; a snapshot that cannot be read only ends the search of the
  // packages that reach it.
  Status find() {
    auto snapshots = snapshot::find_snapshots(snapshots_path);
    if (!snapshots) return snapshots.error();
    skipped = std::move(snapshots->warnings);
    // An empty or wrong directory would otherwise read like a real answer.
    no_nightly = snapshots->nightly.empty();
    no_lts = snapshots->lts.empty();
    auto order = snapshot::search::newest_first(std::move(*snapshots));
    newest_files = snapshot::search::newest_files(order);
    newest = snapshot::search::find_newest(order, packages, snapshot::jobs::for_files(jobs, order.size()),
                                           stop.get_token());
    return Status::Ok();
  }
};

// The bounds and maintainers of the package in build-constraints.yaml.
std::optional<report::PackageInfo::Listed> listed_in(const BuildConstraintsByPackage& by_package,
                                                     const Package& package) {
  auto it = by_package.packages.find(package);
  if (it == by_package.packages.end()) return std::nullopt;
  report::PackageInfo::Listed listed;
  listed.bounds = it->second.bounds;
  for (const auto& m : it->second.maintainers) listed.maintainers.push_back(m.name);
  return listed;
}

// What the search found of the package at `position`.
void add_snapshots(const Shared& shared, std::size_t position, report::PackageInfo& r) {
  r.searched = true;
  r.snapshots_path = shared.snapshots_path;
  const Result<Newest>& newest = (*shared.newest)[position];
  if (!newest) {
    r.snapshots_error = newest.error().message();
    return;
  }
  r.no_nightly_files = shared.no_nightly;
  r.no_lts_files = shared.no_lts;
  if (const auto& n = newest->nightly) r.nightly = report::PackageInfo::Found{n->id.to_string(), n->version};
  if (const auto& l = newest->lts) r.lts = report::PackageInfo::Found{l->id.to_string(), l->version};
}

// Found nowhere: perhaps it is spelt otherwise.
bool found_nowhere(const report::PackageInfo& r) {
  return !r.hackage_latest && !r.build_constraints &&
         (!r.searched || (!r.snapshots_error && !r.nightly && !r.lts));
}

Status report(Shared& shared, std::size_t position, bool no_search_snapshots,
              const std::optional<std::string>& package_db, Format format) {
  report::PackageInfo r;
  r.package = shared.packages[position];
  // Each source's answer is printed as soon as it is known, so that a later
  // failure leaves the earlier answers in place.
  if (auto s = report::print_part(r, format, report::text_name); !s) return s;

  auto latest = latest_version::latest_version_for(r.package, package_db);
  if (!latest) return latest.error();
  r.hackage_latest = std::move(*latest);
  if (auto s = report::print_part(r, format, report::text_hackage); !s) return s;

  if (auto s = shared.read_constraints(); !s) return s;
  const auto& by_package = *shared.by_package;
  r.build_constraints = listed_in(by_package, r.package);
  if (auto s = report::print_part(r, format, report::text_build_constraints); !s) return s;

  if (!no_search_snapshots) {
    if (auto s = shared.search_snapshots(); !s) return s;
    add_snapshots(shared, position, r);
    if (auto s = report::print_part(r, format, report::text_snapshots); !s) return s;
  }
  if (format == Format::Json) {
    if (auto s = report::print_json(r); !s) return s;
  }
  if (!found_nowhere(r)) return Status::Ok();
  if (auto hint = util::package_hint(r.package.name, shared.known_names(package_db)))
    return util::print_err(*hint + "\n");
  return Status::Ok();
}

}  // namespace

Status package_info(const std::string& tarvel_snapshots_path, bool no_search_snapshots,
                    const std::string& build_constraints, const std::vector<std::string>& names,
                    const std::optional<std::string>& package_db, Format format) {
  if (auto s = latest_version::check_named(package_db); !s) return s;
  std::vector<Package> packages;
  packages.reserve(names.size());
  for (const auto& name : names) packages.emplace_back(name);
  Shared shared(tarvel_snapshots_path, build_constraints, packages);
  if (!no_search_snapshots) {
    // Checked before anything is printed.
    auto jobs = snapshot::jobs::requested();
    if (!jobs) return jobs.error();
    shared.start_search(*jobs);
  }
  // Each report as a run with its package alone prints it, in argument order;
  // in JSON, one document per package, each on its own line.
  for (std::size_t i = 0; i < packages.size(); ++i) {
    if (auto s = report(shared, i, no_search_snapshots, package_db, format); !s) return s;
  }
  return Status::Ok();
}

}  // namespace velmark::command::package_info
