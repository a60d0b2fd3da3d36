// `history`: every change of one package in each series of the snapshots, oldest first.
#include <string>
#include <utility>
#include <vector>

#include "command/commands.hpp"
#include "command/report.hpp"
#include "error.hpp"
#include "model/types.hpp"
#include "snapshot/snapshot.hpp"
#include "snapshot/snapshot_history.hpp"
#include "snapshot/snapshot_search.hpp"

namespace velmark::command::history {

namespace {

template <class Id>
std::vector<report::History::Change> changes(std::vector<snapshot::history::Change<Id>>& found) {
  std::vector<report::History::Change> list;
  list.reserve(found.size());
  for (auto& c : found) list.push_back({c.id.to_string(), std::move(c.older), std::move(c.newer)});
  return list;
}

}  // namespace

Status history(const std::string& tarvel_snapshots_path, const std::string& name, Format format) {
  report::History r;
  r.package = Package(name);
  r.snapshots_path = tarvel_snapshots_path;
  auto snapshots = snapshot::find_snapshots(tarvel_snapshots_path);
  if (!snapshots) return snapshots.error();
  // An empty or wrong directory would otherwise read like a real answer.
  r.no_nightly_files = snapshots->nightly.empty();
  r.no_lts_files = snapshots->lts.empty();
  auto order = snapshot::search::newest_first(std::move(*snapshots));
  auto jobs = snapshot::search::jobs(order.size());
  if (!jobs) return jobs.error();
  auto h = snapshot::history::history(order, r.package, *jobs);
  if (!h) return h.error();
  r.nightly = changes(h->nightly);
  r.lts = changes(h->lts);
  return report::print(r, format);
}

}  // namespace velmark::command::history
