/*
 * Builds a graph of why packages are disabled in build-constraints.yaml, then answers what lies at
 * the root of a disabling and what a package or release holds back. Graph::read fills it: one pass
 * turns generated lines into entries through parse_entry and add_entry, a second parse adds the
 * sections that list packages, and compute_root_causes then settles the causes of each entry.
 * Packages, releases, entries and sections are numbers that index vectors. Root causes are looked
 * up ready made, while holds_back walks the links backwards when asked.
 */
#include "entry_graph.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>

#include "build_constraints.hpp"
#include "regex.hpp"
#include "util/output.hpp"

namespace velmark::entry_graph {

// Gives nothing for a line of another shape, so callers can offer it whatever a section holds.
// From "- foo < 0 # tried foo-1.2, but its *library* requires bar >=1 && <2 and the snapshot
// contains bar-2.1" come package foo, tried 1.2, component library, target bar, bound ">=1 && <2"
// and version 2.1.
std::optional<EntryLine> parse_entry(std::string_view line) {
  static const RE2 entry(R"(^ *- *([^ ]+)(?: < *0)? *# tried ([^ ]+), but its \*([^*]+)\* (requires .+)$)",
                         RE2::Quiet);
  static const RE2 disabled(R"(^requires the disabled package: ([^ ]+)$)", RE2::Quiet);
  static const RE2 dependency(R"(^requires ([^ ]+) (.+) and the snapshot contains ([^ ]+)$)", RE2::Quiet);
  // The entry pattern cannot match without this text, so a plain search spares other lines the
  // regex.
  if (line.find("# tried ") == std::string_view::npos) return std::nullopt;
  auto c = regex::Captures::find(entry, line);
  if (!c) return std::nullopt;
  EntryLine e;
  e.package = std::string(*c->group(1));
  // "P-V": the version after the last hyphen.
  std::string_view tried = *c->group(2);
  const auto hyphen = tried.rfind('-');
  if (hyphen == std::string_view::npos || !Version::parse(tried.substr(hyphen + 1))) return std::nullopt;
  e.tried = std::string(tried.substr(hyphen + 1));
  e.component = std::string(*c->group(3));
  e.reason = std::string(*c->group(4));
  // This form has no bound or version, so both stay empty; names_package tells add_entry which
  // kind of target it got.
  if (auto d = regex::Captures::find(disabled, e.reason)) {
    e.names_package = true;
    e.target = std::string(*d->group(1));
    return e;
  }
  auto r = regex::Captures::find(dependency, e.reason);
  if (!r) return std::nullopt;
  e.target = std::string(*r->group(1));
  e.bound = std::string(*r->group(2));
  // "X-Y", X being the dependency named before.
  std::string_view release = *r->group(3);
  // The size test must come first: it makes the index below valid and leaves at least one
  // character for the version. For target bar, "bar-2.1" passes with its hyphen at index 3, while
  // "barn-2.1" fails there.
  if (release.size() <= e.target.size() + 1 || !release.starts_with(e.target) ||
      release[e.target.size()] != '-')
    return std::nullopt;
  e.version = std::string(release.substr(e.target.size() + 1));
  return e;
}

// Gives a name its Id, the next free index when it is new. The vectors extended here are indexed
// by that Id and must grow together; a line number of 0 means not disabled by hand.
Id Graph::intern(std::string_view name) {
  auto [it, added] = ids_.try_emplace(std::string(name), static_cast<Id>(names_.size()));
  if (added) {
    names_.emplace_back(name);
    entries_of_.emplace_back();
    holders_of_.emplace_back();
    sections_of_.emplace_back();
    hand_line_.push_back(0);
  }
  return it->second;
}

// The new entry's Id is taken before anything is stored, so the entry has to be appended exactly
// once, at the end. Its target is a package Id or a release Id, depending on names_package. Only
// library entries are recorded as holders, since only they pass a disabling on along a chain.
void Graph::add_entry(GeneratedSection section, std::size_t line, EntryLine parsed) {
  const Id id = static_cast<Id>(entries_.size());
  Entry e{.package = intern(parsed.package),
          .section = section,
          .line = line,
          .tried = std::move(parsed.tried),
          .component = std::move(parsed.component),
          .reason = std::move(parsed.reason),
          .names_package = parsed.names_package,
          .target = 0,
          .bound = std::move(parsed.bound)};
  if (parsed.names_package) {
    e.target = intern(parsed.target);
    if (section == GeneratedSection::LibraryAndExe) holders_of_[e.target].push_back(id);
  } else {
    const Id dep = intern(parsed.target);
    std::string release = parsed.target + "-" + parsed.version;
    // The key is copied into the map, which leaves release intact to be moved into the new record.
    auto [it, added] = release_ids_.try_emplace(release, static_cast<Id>(releases_.size()));
    if (added) {
      releases_.push_back(Release{dep, std::move(parsed.version), std::move(release)});
      naming_release_.emplace_back();
    }
    e.target = it->second;
    naming_release_[e.target].push_back(id);
  }
  entries_of_[e.package].push_back(id);
  entries_.push_back(std::move(e));
}

Result<Graph> Graph::read(const std::string& build_constraints) {
  Graph g;
  // Line numbers of each section's content lines, as the pass meets them; the
  // callback then gets the same lines of a closed section, in the same order.
  std::array<std::vector<std::size_t>, 3> numbers;
  std::vector<std::pair<std::string, std::size_t>> by_hand;
  auto facts = handle(
      build_constraints, HandleMode::ReadOnly,
      [&](GeneratedSection section, std::vector<std::string> lines) {
        // Pairs content line i with its line number in the file; this holds because both lists
        // keep the same order.
        const auto& at = numbers[static_cast<std::size_t>(section)];
        for (std::size_t i = 0; i < lines.size(); ++i) {
          if (auto e = parse_entry(lines[i])) g.add_entry(section, at[i], std::move(*e));
        }
        return std::vector<std::string>{};
      },
      Unclosed::Warn, {},
      [&](std::size_t number, std::string_view line, std::optional<GeneratedSection> section) {
        if (section) {
          numbers[static_cast<std::size_t>(*section)].push_back(number);
        } else if (auto d = parse_disabled_package(line)) {
          by_hand.emplace_back(std::move(d->package), number);
        } else if (auto v = parse_versioned_bound(line)) {
          by_hand.emplace_back(std::move(v->package.name), number);
        }
      });
  if (!facts) return facts.error();
  if (facts->unclosed_warning) {
    if (auto s = util::print_err(*facts->unclosed_warning + "\n"); !s) return s.error();
  }
  for (auto& [name, line] : by_hand) {
    std::size_t& first = g.hand_line_[g.intern(name)];
    if (first == 0) first = line;
  }

  auto constraints = build_constraints::parse(build_constraints);
  if (!constraints) return constraints.error();
  for (const Maintenance& key : constraints->file_order) {
    const Id sid = static_cast<Id>(g.sections_.size());
    Section s{.name = key.name, .maintainer = key.is_maintainer(), .handles = {}, .packages = {}};
    if (s.maintainer) s.handles = key.maintainer().github_users();
    for (const BCPackage& p : constraints->packages[key]) {
      const Id id = g.intern(p.package.name);
      auto& of = g.sections_of_[id];
      // Sections are numbered in the order they are handled, so if this one is already noted for
      // the package, it is the last element.
      if (!of.empty() && of.back() == sid) continue;  // listed twice in one section
      of.push_back(sid);
      s.packages.push_back(id);
    }
    g.sections_.push_back(std::move(s));
  }
  // Stamps need one slot per package, and the cause computation sizes its tables by the number of
  // names, so both wait until the last name is interned.
  g.stamp_.assign(g.names_.size(), 0);
  g.compute_root_causes();
  return g;
}

std::optional<Id> Graph::find(std::string_view name) const {
  auto it = ids_.find(std::string(name));
  if (it == ids_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::size_t> Graph::disabled_by_hand(Id package) const {
  if (hand_line_[package] == 0) return std::nullopt;
  return hand_line_[package];
}

bool Graph::has_library_entry(Id package) const {
  return std::any_of(entries_of_[package].begin(), entries_of_[package].end(),
                     [&](Id e) { return entries_[e].section == GeneratedSection::LibraryAndExe; });
}

State Graph::state(Id package) const {
  // Checked first, so a package that is both disabled by hand and listed in a section counts as
  // disabled.
  if (disabled_by_hand(package)) return State::DisabledByHand;
  if (!sections_of_[package].empty()) return State::NotDisabled;
  return State::NotInFile;
}

void Graph::order_by_name(std::vector<Cause>& causes) const {
  // Sorting by name and then by kind puts equal causes side by side, which the removal of
  // duplicates below relies on. A package comes before a release of the same name.
  std::sort(causes.begin(), causes.end(), [&](Cause a, Cause b) {
    const auto& na = cause_name(a);
    const auto& nb = cause_name(b);
    if (na != nb) return na < nb;
    return a.release < b.release;
  });
  causes.erase(std::unique(causes.begin(), causes.end()), causes.end());
}

// Tarjan's algorithm, without recursion (chains run to tens of thousands),
// over the packages that have library entries; an edge goes from a package to
// the disabled package that one of its library entries names, when that one
// has library entries too. Groups come out sinks first, so the causes of every
// group a group leads to are known when it is reached.
void Graph::compute_root_causes() {
  const std::size_t n = names_.size();
  std::vector<char> library(n, 0);
  for (const Entry& e : entries_)
    if (e.section == GeneratedSection::LibraryAndExe) library[e.package] = 1;

  auto leads_to = [&](Id e) -> std::optional<Id> {
    const Entry& entry = entries_[e];
    if (entry.section != GeneratedSection::LibraryAndExe || !entry.names_package || !library[entry.target])
      return std::nullopt;
    return entry.target;
  };

  constexpr std::uint32_t kUnset = UINT32_MAX;
  std::vector<std::uint32_t> index(n, kUnset), low(n, 0), group(n, kUnset);
  std::vector<char> on_stack(n, 0);
  std::vector<Id> stack;
  std::vector<std::vector<Cause>> group_causes;
  struct Frame {
    Id package;
    std::size_t next;  // into entries_of_
  };
  std::vector<Frame> frames;
  std::uint32_t counter = 0;

  auto close_group = [&](Id root) {
    // The group's number is the index its causes get when they are appended at the end of this
    // lambda, so each group must append exactly one list, even an empty one.
    const auto g = static_cast<std::uint32_t>(group_causes.size());
    std::vector<Id> members;
    Id m;
    do {
      m = stack.back();
      stack.pop_back();
      on_stack[m] = 0;
      group[m] = g;
      members.push_back(m);
    } while (m != root);
    std::vector<Cause> causes;
    // Runs only after every member has its group number, so that links inside the group are
    // recognised and skipped. If A and B name each other and B also requires release X-2, both
    // share the single cause X-2.
    for (Id p : members) {
      for (Id e : entries_of_[p]) {
        const Entry& entry = entries_[e];
        if (entry.section != GeneratedSection::LibraryAndExe) continue;
        if (!entry.names_package) {
          causes.push_back(Cause{true, entry.target});
        } else if (!library[entry.target]) {
          causes.push_back(Cause{false, entry.target});
        } else if (group[entry.target] != g) {
          const auto& more = group_causes[group[entry.target]];
          causes.insert(causes.end(), more.begin(), more.end());
        }
      }
    }
    order_by_name(causes);
    group_causes.push_back(std::move(causes));
  };

  for (Id start = 0; start < n; ++start) {
    if (!library[start] || index[start] != kUnset) continue;
    index[start] = low[start] = counter++;
    stack.push_back(start);
    on_stack[start] = 1;
    frames.push_back(Frame{start, 0});
    while (!frames.empty()) {
      // This reference dies when a frame is pushed or popped. The loop therefore goes on without
      // touching it after a push, and the package is copied out before the pop.
      Frame& f = frames.back();
      const auto& out = entries_of_[f.package];
      if (f.next < out.size()) {
        // The position moves on before any descent, so a resumed frame continues with its next
        // entry.
        auto to = leads_to(out[f.next++]);
        if (!to) continue;
        if (index[*to] == kUnset) {
          index[*to] = low[*to] = counter++;
          stack.push_back(*to);
          on_stack[*to] = 1;
          frames.push_back(Frame{*to, 0});
        } else if (on_stack[*to]) {
          // Only a target still on the stack can belong to the same group; one already in a closed
          // group must not lower this value.
          low[f.package] = std::min(low[f.package], index[*to]);
        }
        continue;
      }
      const Id done = f.package;
      frames.pop_back();
      // Does what the return from a recursive call would do: the parent learns how far back its
      // child could reach.
      if (!frames.empty()) low[frames.back().package] = std::min(low[frames.back().package], low[done]);
      if (low[done] == index[done]) close_group(done);
    }
  }

  // Covers test and benchmark entries too. They form no links of their own, but take over the
  // causes of the disabled package they name. The group lookup is valid because every package with
  // library entries was visited above.
  entry_causes_.resize(entries_.size());
  for (Id e = 0; e < entries_.size(); ++e) {
    const Entry& entry = entries_[e];
    if (!entry.names_package) {
      entry_causes_[e] = {Cause{true, entry.target}};
    } else if (!library[entry.target]) {
      entry_causes_[e] = {Cause{false, entry.target}};
    } else {
      entry_causes_[e] = group_causes[group[entry.target]];
    }
  }
}

const std::vector<Cause>& Graph::root_causes(Id entry) const { return entry_causes_[entry]; }

std::vector<Cause> Graph::package_root_causes(Id package) const {
  std::vector<Cause> causes;
  for (Id e : entries_of_[package]) {
    const auto& more = entry_causes_[e];
    causes.insert(causes.end(), more.begin(), more.end());
  }
  // At the top of a chain, a package is its own cause.
  if (entries_of_[package].empty() && (disabled_by_hand(package) || !holders_of_[package].empty()))
    causes.push_back(Cause{false, package});
  order_by_name(causes);
  return causes;
}

// The method is const but writes stamp_ and epoch_, so one call must finish before another starts
// on the same graph.
std::vector<Id> Graph::holds_back(Cause what) const {
  // One traversal from the root with a stamp per package: distinct, and a
  // cycle ends where it meets a package seen before.
  if (++epoch_ == 0) {
    // After the counter wraps, old stamps could equal new epochs and hide packages, so all are
    // cleared. Zero stays reserved for "never seen".
    std::fill(stamp_.begin(), stamp_.end(), 0);
    epoch_ = 1;
  }
  std::vector<Id> found;
  auto visit = [&](Id e) {
    // Matters for releases, whose lists also hold test and benchmark entries.
    if (entries_[e].section != GeneratedSection::LibraryAndExe) return;
    const Id p = entries_[e].package;
    if (stamp_[p] == epoch_) return;
    stamp_[p] = epoch_;
    found.push_back(p);
  };
  if (what.release) {
    for (Id e : naming_release_[what.id]) visit(e);
  } else {
    stamp_[what.id] = epoch_;  // a package does not hold itself back
    for (Id e : holders_of_[what.id]) visit(e);
  }
  // The result doubles as the work queue and grows during the loop, hence the index instead of
  // iterators. If A names B and B names C, asking about C finds B first and then A through B.
  for (std::size_t i = 0; i < found.size(); ++i) {
    for (Id e : holders_of_[found[i]]) visit(e);
  }
  std::sort(found.begin(), found.end(), [&](Id a, Id b) { return names_[a] < names_[b]; });
  return found;
}

std::string Graph::cause_text(Cause c) const {
  if (c.release) return releases_[c.id].name;
  const std::string& n = names_[c.id];
  // A package with library entries is shown by its bare name; the others get a note on where they
  // stand in the file.
  if (has_library_entry(c.id)) return n;
  switch (state(c.id)) {
    case State::DisabledByHand:
      return fmt::format("{} (disabled by hand, line {})", n, hand_line_[c.id]);
    case State::NotDisabled:
      return n + " (not disabled)";
    case State::NotInFile:
      break;
  }
  return n + " (not in build-constraints.yaml)";
}

std::vector<std::string> Graph::all_names() const {
  std::vector<std::string> all = names_;
  for (const Release& r : releases_) all.push_back(r.name);
  std::sort(all.begin(), all.end());
  return all;
}

}  // namespace velmark::entry_graph
