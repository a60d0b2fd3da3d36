// `changes`: the generated entries added, removed and changed since an older
// version of build-constraints.yaml (a git revision, or another file).
#include "command/changes.hpp"

#include <algorithm>
#include <future>
#include <set>
#include <system_error>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "command/commands.hpp"
#include "command/questions.hpp"
#include "command/unknown_names.hpp"
#include "model/build_constraints.hpp"
#include "util/fs.hpp"
#include "util/git.hpp"
#include "util/thread.hpp"

namespace velmark::command::changes {

using entry_graph::Entry;
using nlohmann::ordered_json;

namespace {

// What pairs an entry with its older self: package, section, component and
// cause, each apart from the others; views into the entry's graph.
struct Identity {
  std::string_view package;
  GeneratedSection section;
  // Part of the key, so a line that was not understood cannot pair with one that was.
  bool understood;
  std::string_view component;  // the comment, for a line not understood: it is all there is to compare
  bool names_package;
  std::string_view cause;  // the disabled package, or the package of the release
  friend bool operator==(const Identity&, const Identity&) = default;
};

// Builds the key under which an entry is looked for in the other graph. It uses names and no ids,
// since ids are positions within one graph and mean nothing in another.
Identity identity(const Graph& g, const Entry& e) {
  if (!e.understood) return {g.name(e.package), e.section, false, e.comment, false, {}};
  // The target is a package id or an index into the releases, depending on names_package; mixing
  // them up would read the wrong table. The release's version stays out of the key, so an entry
  // whose cause went from baz-2.0 to baz-2.1 still pairs and can be reported as changed.
  const std::string& cause = e.names_package ? g.name(e.target) : g.name(g.releases()[e.target].package);
  return {g.name(e.package), e.section, true, e.component, e.names_package, cause};
}

// Must take in no more than what equality compares, or equal identities could land in different
// buckets and fail to pair.
struct IdentityHash {
  std::size_t operator()(const Identity& k) const {
    const std::hash<std::string_view> h;
    std::size_t seed = h(k.package);
    auto mix = [&seed](std::size_t part) {
      seed ^= part + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    };
    // Packs three fields into one number: multiplying the section by 4 leaves the two low bits for
    // the flags. Section 2 with both flags set gives 2 * 4 + 2 + 1 = 11.
    mix(static_cast<std::size_t>(k.section) * 4 + (k.understood ? 2 : 0) + (k.names_package ? 1 : 0));
    mix(h(k.component));
    mix(h(k.cause));
    return seed;
  }
};

// The entries of the packages asked about, or all of them.
std::vector<Id> chosen(const Graph& g, const std::set<std::string>& packages) {
  std::vector<Id> ids;
  for (Id e = 0; e < g.entries().size(); ++e)
    if (packages.empty() || packages.count(g.name(g.entry(e).package)) > 0) ids.push_back(e);
  return ids;
}

// The older entries of each identity, in file order, taken one by one as
// the entries of the file now pair with them.
class Unpaired {
 public:
  // Sized by all older entries and not by the chosen ones, because it is indexed by entry id.
  Unpaired(const Graph& before, const std::vector<Id>& entries) : next_(before.entries().size(), kNone) {
    first_.reserve(entries.size());
    // From the last, so that each identity ends with its first.
    for (auto e = entries.rbegin(); e != entries.rend(); ++e) {
      // Builds a linked list per identity, back to front. With entries 3, 5 and 9 of one identity,
      // 9 goes in first, then 5 points to 9 and 3 points to 5, so take returns 3, 5, 9 and then
      // nothing.
      auto [at, added] = first_.try_emplace(identity(before, before.entry(*e)), *e);
      if (!added) {
        next_[*e] = at->second;
        at->second = *e;
      }
    }
  }

  // The first older entry of that identity not paired yet.
  std::optional<Id> take(const Identity& key) {
    auto it = first_.find(key);
    // A used-up identity stays in the map with kNone as its head, so a missing key and an
    // exhausted one both have to be tested; without the second test kNone would be used as an
    // index.
    if (it == first_.end() || it->second == kNone) return std::nullopt;
    const Id was = it->second;
    it->second = next_[was];
    return was;
  }

 private:
  static constexpr Id kNone = UINT32_MAX;
  // The keys are views into the older graph, which therefore has to outlive this object.
  std::unordered_map<Identity, Id, IdentityHash> first_;
  std::vector<Id> next_;  // per older entry, the next one of its identity
};

Result<Graph> read_file(const std::string& path, Reading reading) {
  return reading == Reading::Questions ? questions::read_graph(path) : Graph::read(path);
}

// Fills since along the way, so that the caller can say what was compared with. A given file wins
// over a revision, and with neither the revision is HEAD.
Result<Graph> older_graph(const std::string& build_constraints, const Older& older, Reading reading,
                          Since& since) {
  if (older.file) {
    since.file = *older.file;
    return read_file(*older.file, reading);
  }
  since.rev = older.rev.value_or("HEAD");
  auto old = util::git::file_at(build_constraints, build_constraints, since.rev);
  if (!old) return old.error();
  since.commit = old->commit;
  // The revision exists but does not hold the file. An empty graph stands for it, so all entries
  // now count as added, and the absent flag lets note explain why.
  if (!old->content) {
    since.absent = true;
    return Graph::read_text(build_constraints, "");
  }
  return Graph::read_text(fmt::format("{} at {}", build_constraints, since.rev), *old->content);
}

// Anything but 1 takes the plural, so zero reads "0 entries".
std::string plural(std::size_t n, std::string_view one, std::string_view many) {
  return fmt::format("{} {}", n, n == 1 ? one : many);
}

std::string since_text(const Since& s) {
  // A non-empty file name is what tells the two kinds of comparison apart; json tests the same
  // field.
  if (!s.file.empty()) return s.file;
  return fmt::format("{} ({})", s.rev, util::git::short_hash(s.commit));
}

std::string plain_item(const Graph& g, Id id) {
  const Entry& e = g.entry(id);
  if (!e.understood) return questions::entry_item(g, id);
  return fmt::format("- `{}` ({}): {}", g.name(e.package), e.component, e.reason);
}

// The two ids of a pair belong to different graphs: after indexes the one now, before the older
// one. Package and component are printed once, as pairing requires them to be equal.
std::string changed_item(const Graph& now, const Graph& before, Pair p) {
  const Entry& a = now.entry(p.after);
  const Entry& b = before.entry(p.before);
  return fmt::format("- `{}` ({}): tried {}, {}; before: tried {}, {}", now.name(a.package), a.component,
                     a.tried, a.reason, b.tried, b.reason);
}

ordered_json entry_json(const Graph& g, Id id) {
  ordered_json e = questions::entry_json(g, id);
  e["tried"] = g.entry(id).tried;
  e["line"] = g.entry(id).line;
  return e;
}

}  // namespace

// Appends to the lists and the counter in change, so it expects them empty and the older graph
// already in place. Entries of one identity pair in order: with two older and three now, the third
// one now is added.
void compare(const Graph& now, Change& change, const std::vector<std::string>& packages) {
  const std::set<std::string> asked(packages.begin(), packages.end());
  const Graph& before = change.before;
  const std::vector<Id> older = chosen(before, asked);
  Unpaired unpaired(before, older);

  std::vector<char> paired(before.entries().size(), 0);
  // One flag per package id, so that a package with several added entries is counted once.
  std::vector<char> package_added(now.package_count(), 0);
  for (Id e : chosen(now, asked)) {
    const Entry& entry = now.entry(e);
    const auto was = unpaired.take(identity(now, entry));
    if (!was) {
      change.added.push_back(e);
      if (package_added[entry.package] == 0) ++change.added_packages;
      package_added[entry.package] = 1;
      continue;
    }
    paired[*was] = 1;
    const Entry& old = before.entry(*was);
    // The identity leaves out the tried version and the reason text, so these decide whether a
    // pair counts as changed. Pairs that agree in both are reported nowhere.
    if (old.tried != entry.tried || old.reason != entry.reason) change.changed.push_back(Pair{*was, e});
  }
  // Goes over the chosen older entries, not the whole graph; otherwise entries of packages not
  // asked about would show up as removed.
  for (Id e : older)
    if (paired[e] == 0) change.removed.push_back(e);
}

Result<Change> compute(const Graph& now, const std::string& build_constraints, const Older& older,
                       const std::vector<std::string>& packages, Reading reading) {
  Change change;
  auto before = older_graph(build_constraints, older, reading, change.since);
  if (!before) return before.error();
  // The older graph has to be in its final place before compare runs, as that reads it through
  // change.
  change.before = std::move(*before);
  compare(now, change, packages);
  return change;
}

// The YAML model's check of the file now, beside the editor's pass, which
// reads the file too. It waits for a rewrite under way without a word, as
// that pass says so, and leaves a file that cannot be read to that pass.
Status yaml_check(const std::string& build_constraints) {
  auto text = util::fs::read_shared(build_constraints);
  if (!text) return Status::Ok();
  return build_constraints::check_text(build_constraints, *text);
}

Result<Both> read_both(const std::string& build_constraints, const Older& older,
                       const std::vector<std::string>& packages, Reading reading) {
  // Written by the task below through a reference, so it is declared before that task starts and
  // must not be read until before.get() has returned.
  Since since;
  auto before = util::run_beside([&] { return older_graph(build_constraints, older, reading, since); });
  // The editor's pass does not see what YAML refuses; the model's check
  // costs about what that pass does, so it runs beside it.
  std::future<Status> checked;
  if (reading == Reading::Editor) checked = util::run_beside([&] { return yaml_check(build_constraints); });
  auto now = read_file(build_constraints, reading);
  auto old = before.get();  // waited for in any case: it reads `since`
  // Without the editor reading no check was started and the future is empty; calling get on it
  // would be invalid, hence the test.
  const Status yaml = checked.valid() ? checked.get() : Status::Ok();
  // When several readings fail, the error of the file now comes first, then the YAML check's, then
  // the older version's, whichever task finished first.
  if (!now) return now.error();
  if (!yaml) return yaml.error();
  if (!old) return old.error();
  Both both{std::move(*now), Change{}};
  both.change.since = std::move(since);
  both.change.before = std::move(*old);
  compare(both.now, both.change, packages);
  return both;
}

// One flag per entry of the graph now. Removed entries have no id there and so cannot be marked.
std::vector<char> added_or_changed(const Graph& now, const Change& change) {
  std::vector<char> told(now.entries().size(), 0);
  for (Id e : change.added) told[e] = 1;
  for (const Pair& p : change.changed) told[p.after] = 1;
  return told;
}

// Looks in both graphs, so a package whose entries have all been removed still counts as known.
bool known(const Graph& now, const Change& change, const std::string& package) {
  return questions::known(now, package) || questions::known(change.before, package);
}

// The first line reads like "Since HEAD (hash): 2 entries added for 1 package, 0 removed, 1
// changed". The package count is left out when nothing was added, and a list without entries gets
// no heading.
void text(const Graph& now, const Change& change, report::Output& o) {
  std::string out = fmt::format("Since {}: {}", since_text(change.since),
                                plural(change.added.size(), "entry", "entries") + " added");
  if (!change.added.empty()) out += " for " + plural(change.added_packages, "package", "packages");
  out += fmt::format(", {} removed, {} changed\n", change.removed.size(), change.changed.size());
  if (!change.added.empty()) {
    out += "\nAdded\n";
    for (Id e : change.added) out += questions::entry_item(now, e) + "\n";
  }
  if (!change.removed.empty()) {
    out += "\nRemoved\n";
    // Removed ids index the older graph, so that graph is passed here and not the one now.
    for (Id e : change.removed) out += plain_item(change.before, e) + "\n";
  }
  if (!change.changed.empty()) {
    out += "\nChanged\n";
    for (const Pair& p : change.changed) out += changed_item(now, change.before, p) + "\n";
  }
  o.out(out);
}

ordered_json json(const Graph& now, const Change& change) {
  const Since& s = change.since;
  ordered_json since =
      s.file.empty() ? ordered_json{{"rev", s.rev}, {"commit", s.commit}} : ordered_json{{"file", s.file}};
  ordered_json added = ordered_json::array();
  for (Id e : change.added) added.push_back(entry_json(now, e));
  ordered_json removed = ordered_json::array();
  for (Id e : change.removed) removed.push_back(entry_json(change.before, e));
  ordered_json changed = ordered_json::array();
  for (const Pair& p : change.changed) {
    const Entry& e = now.entry(p.after);
    // Taken from the entry now, but true of both sides, since package, section and component are
    // part of the identity they were paired by.
    changed.push_back({{"package", now.name(e.package)},
                       {"section", questions::section_kind(e.section)},
                       {"component", e.component},
                       {"before", entry_json(change.before, p.before)},
                       {"after", entry_json(now, p.after)}});
  }
  return {{"since", std::move(since)},
          {"added", std::move(added)},
          {"removed", std::move(removed)},
          {"changed", std::move(changed)}};
}

void note(const std::string& build_constraints, const Change& change, report::Output& o) {
  if (!change.since.absent) return;
  o.err(fmt::format("Note: {} is not in {}; every entry counts as added\n", build_constraints,
                    since_text(change.since)));
}

// Reports the names found in neither graph. Suggestions are drawn from the file now, even though
// the lookup covers both.
unknown_names::Tally tell_unknown(const Graph& now, const Change& change,
                                  const std::vector<std::string>& packages, report::Output& o) {
  unknown_names::Tally unknown;
  for (const auto& p : packages) {
    const bool is_known = known(now, change, p);
    unknown.note(is_known);
    if (is_known) continue;
    unknown_names::tell(p, "build-constraints.yaml nor in " + since_text(change.since),
                        questions::nearest_names(now, p), o);
  }
  return unknown;
}

Status changes(const std::string& build_constraints, const std::optional<std::string>& since,
               const std::optional<std::string>& since_file, const std::vector<std::string>& packages,
               Format format) {
  auto both = read_both(build_constraints, Older{since, since_file}, packages);
  if (!both) return both.error();
  const Graph& now = both->now;
  const Change& change = both->change;
  report::Output o;
  note(build_constraints, change, o);
  if (format == Format::Json) {
    if (auto s = questions::write_document(json(now, change), o); !s) return s;
  } else {
    text(now, change, o);
  }
  // The messages about unknown names go into the same output, so this has to come before the
  // write. The status they lead to is returned last, so the report is written even when a name was
  // unknown.
  const auto unknown = tell_unknown(now, change, packages, o);
  if (auto s = o.write(); !s) return s;
  return unknown.status();
}

}  // namespace velmark::command::changes
