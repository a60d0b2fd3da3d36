// `history`: every change of packages in each series of the snapshots, oldest first.
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "command/commands.hpp"
#include "command/report.hpp"
#include "command/unknown_names.hpp"
#include "error.hpp"
#include "model/types.hpp"
#include "snapshot/snapshot.hpp"
#include "snapshot/snapshot_history.hpp"
#include "snapshot/snapshot_jobs.hpp"
#include "snapshot/snapshot_name.hpp"
#include "snapshot/snapshot_search.hpp"
#include "util/output.hpp"
#include "util/suggest.hpp"
#include "util/text.hpp"

namespace velmark::command::history {

namespace {

using Snapshot = std::variant<snapshot::Nightly, snapshot::Lts>;

// The changes after `since`, when it is of the series.
template <class Id>
std::vector<report::History::Change> changes(std::vector<snapshot::history::Change<Id>>& found,
                                             const std::optional<Snapshot>& since) {
  const Id* after = since ? std::get_if<Id>(&*since) : nullptr;
  std::vector<report::History::Change> list;
  list.reserve(found.size());
  for (auto& c : found) {
    if (after != nullptr && !(*after < c.id)) continue;
    list.push_back({c.id.to_string(), std::move(c.older), std::move(c.newer)});
  }
  return list;
}

// The names a mistyped package may have meant: those of the newest snapshot
// of each series (all of them were read already, but only for the package).
std::vector<std::string> known_names(const snapshot::search::Order& order) {
  std::set<std::string> names;
  snapshot::search::add_package_names(snapshot::search::newest_files(order), names);
  return {names.begin(), names.end()};
}

// The snapshot of `--since`: a name (looked up as OLDER is) or a file.
Result<Snapshot> since_snapshot(const std::string& since, const std::string& root) {
  snapshot::name::Resolver resolver(root);
  auto path = resolver.path(since);
  if (!path) return path.error();
  auto id = snapshot::identify(*path);
  if (!id) return Error(fmt::format("The file {} given to --since is no snapshot file", util::quoted(*path)));
  return *id;
}

// One package's report; Ok(false) when no snapshot lists it.
Result<bool> one(snapshot::history::History& h, report::History r, const std::optional<Snapshot>& since,
                 Format format) {
  std::vector<std::string> skipped;
  for (const auto& s : h.skipped) {
    skipped.push_back(
        fmt::format("WARN: {} is a second file of {} ({} is read); skipped", s.path, s.snapshot, s.kept));
  }
  if (auto s = util::print_err_lines(skipped); !s) return s.error();
  const bool listed = !h.nightly.empty() || !h.lts.empty();
  if (since) {
    const bool lts = std::holds_alternative<snapshot::Lts>(*since);
    r.since = report::History::Since{std::visit([](const auto& id) { return id.to_string(); }, *since), lts,
                                     lts ? !h.lts.empty() : !h.nightly.empty()};
  }
  r.nightly = changes(h.nightly, since);
  r.lts = changes(h.lts, since);
  if (auto s = report::print(r, format); !s) return s.error();
  return listed;
}

}  // namespace

Status history(const std::string& tarvel_snapshots_path, const std::vector<std::string>& packages,
               Format format, const std::optional<std::string>& since) {
  // Checked before anything is printed.
  auto requested = snapshot::jobs::requested();
  if (!requested) return requested.error();
  std::optional<Snapshot> after;
  if (since) {
    auto s = since_snapshot(*since, tarvel_snapshots_path);
    if (!s) return s.error();
    after = *s;
  }
  auto snapshots = snapshot::find_snapshots(tarvel_snapshots_path);
  if (!snapshots) return snapshots.error();
  // A gap would read as a removal and a later addition.
  if (!snapshots->unlisted.empty()) return Error(snapshots->unlisted.front());
  if (auto s = util::print_err_lines(snapshots->warnings); !s) return s;
  report::History blank;
  blank.snapshots_path = tarvel_snapshots_path;
  // An empty or wrong directory would otherwise read like a real answer.
  blank.no_nightly_files = snapshots->nightly.empty();
  blank.no_lts_files = snapshots->lts.empty();
  blank.headed = packages.size() > 1 && format == Format::Text;
  auto order = snapshot::search::newest_first(std::move(*snapshots));
  std::vector<Package> names_given(packages.begin(), packages.end());
  // Every file once for all the packages; nothing printed before.
  auto found = snapshot::history::history_each(order, names_given,
                                               snapshot::jobs::for_files(*requested, order.size()));
  if (!found) return found.error();

  unknown_names::Tally unknown;
  std::optional<std::vector<std::string>> names;
  for (std::size_t i = 0; i < packages.size(); ++i) {
    report::History r = blank;
    r.package = names_given[i];
    if (i > 0) r.no_nightly_files = r.no_lts_files = false;  // said once
    auto listed = one((*found)[i], std::move(r), after, format);
    if (!listed) return listed.error();
    unknown.note(*listed);
    if (*listed) continue;
    // Never listed: perhaps it is spelt otherwise.
    if (!names) names = known_names(order);
    if (auto hint = util::package_hint(packages[i], *names)) {
      if (auto s = util::print_err(*hint + "\n"); !s) return s;
    }
  }
  return unknown.status();
}

}  // namespace velmark::command::history
