// The disabled packages: the graph of who is held back by whom, and the
// counts of the `disabled` report.
#include "command/disabled_graph.hpp"

#include <algorithm>
#include <iterator>
#include <limits>
#include <tuple>

#include <fmt/format.h>

#include "command/commands.hpp"
#include "command/report.hpp"
#include "model/handle.hpp"
#include "model/regex.hpp"
#include "model/yaml_name.hpp"
#include "util/output.hpp"

namespace velmark::command::disabled {

std::optional<DisabledTransitively> parse_disabled_transitviely(std::string_view line) {
  static const RE2 re(
      R"(- *([^ ]+) < *0 *# tried [^ ]+-([\p{Nd}.]+), but its \*[^*]+\* requires the disabled package: ([^ ]+))",
      RE2::Quiet);
  if (line.find("requires the disabled package: ") == std::string_view::npos) return std::nullopt;
  auto c = regex::Captures::find(re, line);
  if (!c) return std::nullopt;
  auto version = Version::parse(*c->group(2));
  if (!version) return std::nullopt;
  return DisabledTransitively{
      VersionedPackage{Package(std::string(unquoted_name(*c->group(1)))), std::move(*version)},
      Package(std::string(*c->group(3)))};
}

Result<std::vector<DisabledTransitively>> read_disabled_transitively(const std::string& build_constraints) {
  std::vector<DisabledTransitively> records;
  auto facts = handle(
      build_constraints, HandleMode::ReadOnly,
      [&](GeneratedSection section, const std::vector<std::string>& lines) {
        if (section == GeneratedSection::LibraryAndExe) {
          for (const auto& line : lines) {
            if (auto r = parse_disabled_transitviely(line)) records.push_back(std::move(*r));
          }
        }
        return std::vector<std::string>{};
      },
      Unclosed::Warn);  // only read: a section left open is no reason to stop
  if (!facts) return facts.error();
  if (facts->unclosed_warning) {
    if (auto s = util::print_err(*facts->unclosed_warning + "\n"); !s) return s.error();
  }
  return records;
}

Graph build_graph(const std::vector<DisabledTransitively>& records) {
  Graph graph;
  for (const auto& r : records) {
    graph.try_emplace(r.dependent.package);
    graph[r.requires_].dependents.push_back(r.dependent);
  }
  return graph;
}

Result<std::vector<Package>> count_dependents(Graph& graph) {
  // Work on indices: entries[i] is the i-th package in order.
  std::vector<Graph::iterator> entries;
  entries.reserve(graph.size());
  for (auto it = graph.begin(); it != graph.end(); ++it) entries.push_back(it);
  auto index_of = [&](const Package& p) {
    auto pos = std::lower_bound(entries.begin(), entries.end(), p,
                                [](Graph::iterator it, const Package& q) { return it->first < q; });
    return static_cast<std::size_t>(pos - entries.begin());
  };

  // A package can be counted once all its dependents are; waiting_on[i] is
  // how many of its dependents (one per line) are not counted yet, and
  // needed_by[j] the packages that wait on j.
  const std::size_t n = entries.size();
  std::vector<std::size_t> waiting_on(n);
  std::vector<std::vector<std::size_t>> needed_by(n);
  std::vector<std::size_t> ready;
  for (std::size_t i = 0; i < n; ++i) {
    const auto& dependents = entries[i]->second.dependents;
    waiting_on[i] = dependents.size();
    for (const auto& d : dependents) needed_by[index_of(d.package)].push_back(i);
    if (dependents.empty()) ready.push_back(i);
  }

  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  while (!ready.empty()) {
    std::size_t i = ready.back();
    ready.pop_back();
    GraphEntry& entry = entries[i]->second;
    std::uint64_t count = 0;
    for (const auto& d : entry.dependents) {
      std::uint64_t paths = *graph.find(d.package)->second.count;
      if (paths == kMax || count > kMax - (paths + 1)) {
        return Error(
            fmt::format("Could not count the packages that {} holds back: more than {} dependency paths",
                        entries[i]->first, kMax));
      }
      count += paths + 1;
    }
    entry.count = count;
    for (std::size_t waiting : needed_by[i]) {
      if (--waiting_on[waiting] == 0) ready.push_back(waiting);
    }
  }

  std::vector<Package> uncounted;
  for (const auto& it : entries) {
    if (!it->second.count) uncounted.push_back(it->first);
  }
  return uncounted;
}

namespace {

constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

// The packages by their place in `uncounted`, each with an edge to every
// dependent whose count it waits for.
struct WaitGraph {
  std::vector<std::vector<std::size_t>> waits_for;
  std::vector<bool> waits_for_itself;
};

WaitGraph wait_graph(const Graph& graph, const std::vector<Package>& uncounted) {
  const std::size_t n = uncounted.size();
  auto index_of = [&](const Package& p) {
    auto pos = std::lower_bound(uncounted.begin(), uncounted.end(), p);
    return pos != uncounted.end() && *pos == p ? static_cast<std::size_t>(pos - uncounted.begin()) : kNone;
  };
  WaitGraph g{std::vector<std::vector<std::size_t>>(n), std::vector<bool>(n)};
  for (std::size_t i = 0; i < n; ++i) {
    for (const auto& d : graph.at(uncounted[i]).dependents) {
      const std::size_t j = index_of(d.package);
      if (j == kNone) continue;
      g.waits_for[i].push_back(j);
      if (j == i) g.waits_for_itself[i] = true;
    }
  }
  return g;
}

// Tarjan's strongly connected components, with a stack of its own instead
// of recursion: a chain held back by a cycle may be long. `cyclic` says of
// each package whether its component is a cycle.
class Components {
 public:
  explicit Components(const WaitGraph& g)
      : g_(g),
        index_(g.waits_for.size(), kNone),
        low_(index_.size()),
        on_stack_(index_.size()),
        cyclic_(index_.size()) {}

  std::vector<bool> cyclic() && {
    for (std::size_t root = 0; root < index_.size(); ++root) {
      if (index_[root] != kNone) continue;
      visit(root);
      while (!work_.empty()) step();
    }
    return std::move(cyclic_);
  }

 private:
  void visit(std::size_t v) {
    index_[v] = low_[v] = counter_++;
    component_.push_back(v);
    on_stack_[v] = true;
    work_.emplace_back(v, 0);
  }

  // Follows the next edge of the package on top of the work, or, when it
  // has none left, closes it.
  void step() {
    const std::size_t v = work_.back().first;
    if (work_.back().second < g_.waits_for[v].size()) {
      const std::size_t w = g_.waits_for[v][work_.back().second++];
      if (index_[w] == kNone) {
        visit(w);
      } else if (on_stack_[w]) {
        low_[v] = std::min(low_[v], index_[w]);
      }
      return;
    }
    work_.pop_back();
    if (!work_.empty()) low_[work_.back().first] = std::min(low_[work_.back().first], low_[v]);
    if (low_[v] == index_[v]) pop_component(v);
  }

  void pop_component(std::size_t v) {
    const auto first = std::find(component_.begin(), component_.end(), v);
    const bool cycle = component_.end() - first > 1 || g_.waits_for_itself[v];
    for (auto it = first; it != component_.end(); ++it) {
      on_stack_[*it] = false;
      cyclic_[*it] = cycle;
    }
    component_.erase(first, component_.end());
  }

  const WaitGraph& g_;
  std::vector<std::size_t> index_, low_, component_;
  std::vector<bool> on_stack_, cyclic_;
  std::vector<std::pair<std::size_t, std::size_t>> work_;  // a package, its next edge
  std::size_t counter_ = 0;
};

}  // namespace

std::vector<Package> on_a_cycle(const Graph& graph, const std::vector<Package>& uncounted) {
  const std::vector<bool> cyclic = Components(wait_graph(graph, uncounted)).cyclic();
  std::vector<Package> out;
  for (std::size_t i = 0; i < uncounted.size(); ++i)
    if (cyclic[i]) out.push_back(uncounted[i]);
  return out;
}

Result<report::Disabled> counts(const std::vector<DisabledTransitively>& records) {
  Graph graph = build_graph(records);
  auto uncounted = count_dependents(graph);
  if (!uncounted) return uncounted.error();

  report::Disabled r;
  for (const auto& [package, entry] : graph) {
    if (entry.count && *entry.count != 0) r.rows.push_back({package, *entry.count});
  }
  std::sort(r.rows.begin(), r.rows.end(), [](const auto& a, const auto& b) {
    return std::tie(a.dependents, a.package) < std::tie(b.dependents, b.package);
  });
  r.in_cycle = on_a_cycle(graph, *uncounted);
  std::set_difference(uncounted->begin(), uncounted->end(), r.in_cycle.begin(), r.in_cycle.end(),
                      std::back_inserter(r.held_back));
  return r;
}

}  // namespace velmark::command::disabled
