// `history`: every change of one package in each series of the snapshots, oldest first.
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "command/commands.hpp"
#include "command/report.hpp"
#include "error.hpp"
#include "model/types.hpp"
#include "snapshot/snapshot.hpp"
#include "snapshot/snapshot_history.hpp"
#include "snapshot/snapshot_jobs.hpp"
#include "snapshot/snapshot_search.hpp"
#include "util/output.hpp"
#include "util/suggest.hpp"

namespace velmark::command::history {

namespace {

template <class Id>
std::vector<report::History::Change> changes(std::vector<snapshot::history::Change<Id>>& found) {
  std::vector<report::History::Change> list;
  list.reserve(found.size());
  for (auto& c : found) list.push_back({c.id.to_string(), std::move(c.older), std::move(c.newer)});
  return list;
}

// The names a mistyped package may have meant: those of the newest snapshot
// of each series (all of them were read already, but only for the package).
std::vector<std::string> known_names(const snapshot::search::Order& order) {
  std::set<std::string> names;
  snapshot::search::add_package_names(snapshot::search::newest_files(order), names);
  return {names.begin(), names.end()};
}

}  // namespace

Status history(const std::string& tarvel_snapshots_path, const std::string& name, Format format) {
  // Checked before anything is printed.
  auto requested = snapshot::jobs::requested();
  if (!requested) return requested.error();
  report::History r;
  r.package = Package(name);
  r.snapshots_path = tarvel_snapshots_path;
  auto snapshots = snapshot::find_snapshots(tarvel_snapshots_path);
  if (!snapshots) return snapshots.error();
  // A gap would read as a removal and a later addition.
  if (!snapshots->unlisted.empty()) return Error(snapshots->unlisted.front());
  if (auto s = util::print_err_lines(snapshots->warnings); !s) return s;
  // An empty or wrong directory would otherwise read like a real answer.
  r.no_nightly_files = snapshots->nightly.empty();
  r.no_lts_files = snapshots->lts.empty();
  auto order = snapshot::search::newest_first(std::move(*snapshots));
  auto h = snapshot::history::history(order, r.package, snapshot::jobs::for_files(*requested, order.size()));
  if (!h) return h.error();
  std::vector<std::string> skipped;
  for (const auto& s : h->skipped) {
    skipped.push_back(
        fmt::format("WARN: {} is a second file of {} ({} is read); skipped", s.path, s.snapshot, s.kept));
  }
  if (auto s = util::print_err_lines(skipped); !s) return s;
  r.nightly = changes(h->nightly);
  r.lts = changes(h->lts);
  if (auto s = report::print(r, format); !s) return s;
  if (!r.nightly.empty() || !r.lts.empty()) return Status::Ok();
  // Never listed: perhaps it is spelt otherwise.
  if (auto hint = util::package_hint(name, known_names(order))) return util::print_err(*hint + "\n");
  return Status::Ok();
}

}  // namespace velmark::command::history
