// The answers of the curator's questions, computed from the entry graph.
#include "command/questions.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

#include <nlohmann/json.hpp>

#include "model/build_constraints.hpp"
#include "util/suggest.hpp"

namespace velmark::command::questions {

using entry_graph::Entry;
using entry_graph::State;
using nlohmann::ordered_json;

namespace {

// The sections of a package, maintainer sections first, each kind in file
// order; not the generated library section, whose entries are shown as such.
std::vector<Id> listed_sections(const Graph& g, Id package) {
  const std::string_view generated = section_markers(GeneratedSection::LibraryAndExe).name;
  std::vector<Id> sections;
  for (Id s : g.sections_of(package))
    if (g.sections()[s].name != generated) sections.push_back(s);
  std::stable_partition(sections.begin(), sections.end(), [&](Id s) { return g.sections()[s].maintainer; });
  return sections;
}

// A package that nothing in the file explains: in no section, in no entry,
// and named by none.
bool unexplained(const Graph& g, Id package) {
  return g.sections_of(package).empty() && g.entries_of(package).empty() && g.holders_of(package).empty() &&
         !g.disabled_by_hand(package);
}

// Both trees are built depth first, as a recursion would, but with a stack
// of their own: a package shown once is shown again by name only, which
// depends on the order of the walk.
struct WhyBuilder {
  const Graph& g;
  bool every_level;
  std::vector<char> shown, on_path;
  std::vector<WhyNode> nodes;
  std::size_t max_nodes = SIZE_MAX;
  bool top_holds_back = true;
  bool cut = false;

  std::size_t add(Id p, bool top) {
    WhyNode node;
    node.package = p;
    node.sections = listed_sections(g, p);
    node.disabled = g.disabled(p);
    node.root_causes = g.package_root_causes(p);
    if ((top && top_holds_back) || every_level) node.holds_back = g.holds_back(p);
    for (Id e : g.entries_of(p)) node.entries.push_back(WhyNode::Step{e, Seen::First, std::nullopt});
    shown[p] = 1;
    on_path[p] = 1;
    nodes.push_back(std::move(node));
    return nodes.size() - 1;
  }

  void build(Id root) {
    struct Frame {
      std::size_t node, next;
    };
    std::vector<Frame> stack{{add(root, true), 0}};
    while (!stack.empty()) {
      Frame& f = stack.back();
      const std::size_t at = f.node;
      if (f.next == nodes[at].entries.size()) {
        on_path[nodes[at].package] = 0;
        stack.pop_back();
        continue;
      }
      const std::size_t step = f.next++;
      const Entry& entry = g.entry(nodes[at].entries[step].entry);
      if (!entry.names_package) continue;
      const Id d = entry.target;
      if (on_path[d]) {
        nodes[at].entries[step].seen = Seen::Cycle;
      } else if (shown[d]) {
        nodes[at].entries[step].seen = Seen::Again;
      } else if (nodes.size() >= max_nodes) {
        cut = true;
      } else {
        const std::size_t child = add(d, false);  // invalidates f
        nodes[at].entries[step].package = child;
        stack.push_back(Frame{child, 0});
      }
    }
  }
};

struct HeldBuilder {
  const Graph& g;
  std::vector<char> shown, on_path;
  std::vector<HeldNode> tree;

  // A block of nodes whose walk is still to come; returns where it starts.
  std::size_t add_block(const std::vector<Id>& entries) {
    const std::size_t first = tree.size();
    for (Id e : entries) tree.push_back(HeldNode{e, Seen::First, 0, 0});
    return first;
  }

  // The packages that `holder` holds back directly.
  std::size_t add_children(Id holder) {
    on_path[holder] = 1;
    return add_block(g.holders_of(holder));
  }

  // The walk of the block tree[first, end): a node's package shown before is
  // shown again by name; what a test or benchmark entry's package holds back
  // does not hang from it, as that entry holds nothing back.
  void build(std::size_t first, std::size_t end) {
    struct Frame {
      std::optional<Id> holder;
      std::size_t next, end;
    };
    std::vector<Frame> stack{{std::nullopt, first, end}};
    while (!stack.empty()) {
      Frame& f = stack.back();
      if (f.next == f.end) {
        if (f.holder) on_path[*f.holder] = 0;
        stack.pop_back();
        continue;
      }
      const std::size_t at = f.next++;
      const Entry& e = g.entry(tree[at].entry);
      const Id p = e.package;
      if (e.section != GeneratedSection::LibraryAndExe) continue;
      if (on_path[p]) {
        tree[at].seen = Seen::Cycle;
      } else if (shown[p]) {
        tree[at].seen = Seen::Again;
      } else {
        shown[p] = 1;
        const std::size_t children = add_children(p);  // invalidates f
        tree[at].first_child = children;
        tree[at].children = tree.size() - children;
        stack.push_back(Frame{p, children, tree.size()});
      }
    }
  }
};

// What a package or a release holds back, as a tree whose top level is the
// entries given.
HoldsBack held_tree(const Graph& g, const std::string& asked, Cause what, const std::vector<Id>& top) {
  HoldsBack r;
  r.asked = asked;
  r.known = true;
  if (what.release) r.release = what.id;
  r.holds_back = g.holds_back(what);
  HeldBuilder b{g, std::vector<char>(g.package_count(), 0), std::vector<char>(g.package_count(), 0), {}};
  if (!what.release && !what.not_understood) {
    b.shown[what.id] = 1;
    b.on_path[what.id] = 1;
  }
  b.add_block(top);
  r.roots = top.size();
  b.build(0, r.roots);
  r.tree = std::move(b.tree);
  return r;
}

std::vector<Id> library_only(const Graph& g, const std::vector<Id>& entries) {
  std::vector<Id> out;
  for (Id e : entries)
    if (g.entry(e).section == GeneratedSection::LibraryAndExe) out.push_back(e);
  return out;
}

}  // namespace

bool known(const Graph& g, const std::string& package) {
  const auto id = g.find(package);
  return id && !unexplained(g, *id);
}

Result<Graph> read_graph(const std::string& build_constraints) {
  // One read serves both the YAML model's check and the editor's pass.
  auto text = build_constraints::read(build_constraints);
  if (!text) return text.error();
  if (auto s = build_constraints::check_text(build_constraints, *text); !s) return s.error();
  return Graph::read_text(build_constraints, *text);
}

std::vector<std::string> nearest_names(const Graph& g, const std::string& name) {
  // A release as the reports print it ("aeson-2.2.1.0") names its package.
  if (const auto bare = util::name_before_version(name)) {
    const auto id = g.find(std::string(*bare));
    if (id && !unexplained(g, *id)) return {std::string(*bare)};
  }
  constexpr std::size_t kFarthest = 2;
  std::vector<std::string> nearest;
  std::size_t best = kFarthest;
  auto consider = [&](const std::string& candidate) {
    if (candidate == name) return;
    // Case aside, so that the same name in other capitals comes first.
    const std::size_t d = util::edit_distance_within(name, candidate, best, util::Case::Ignored);
    if (d > best) return;
    if (d < best) {
      best = d;
      nearest.clear();
    }
    nearest.push_back(candidate);
  };
  for (Id p = 0; p < g.package_count(); ++p) consider(g.name(p));
  // A release is a name too ("aeson-2.2.1.1" for "aeson-2.2.1.0").
  for (const auto& release : g.releases()) consider(release.name);
  std::sort(nearest.begin(), nearest.end());
  return nearest;
}

Why why(const Graph& g, const std::string& package, bool every_level, std::size_t max_nodes,
        bool holds_back) {
  Why r;
  r.asked = package;
  if (auto release = g.find_release(package)) {
    r.answer = Why::Answer::Explained;
    r.release = held_tree(g, package, Cause{true, *release}, g.naming_release(*release));
    return r;
  }
  auto id = g.find(package);
  if (!id || unexplained(g, *id)) {
    r.answer = Why::Answer::NotInFile;
    r.suggestions = nearest_names(g, package);
    return r;
  }
  WhyBuilder b{g,
               every_level,
               std::vector<char>(g.package_count(), 0),
               std::vector<char>(g.package_count(), 0),
               {},
               max_nodes,
               holds_back};
  b.build(*id);
  r.nodes = std::move(b.nodes);
  r.cut = b.cut;
  if (!g.entries_of(*id).empty() || g.disabled_by_hand(*id)) {
    r.answer = Why::Answer::Explained;
  } else {
    r.answer = g.sections_of(*id).empty() ? Why::Answer::NotInFile : Why::Answer::NotDisabled;
  }
  return r;
}

namespace {

// The rows of the causes, with the packages of the entries that name each
// directly; `row_of` gives a cause's row, SIZE_MAX for none.
template <class RowOf>
void add_namers(const Graph& g, std::vector<CauseRow>& rows, RowOf row_of) {
  for (Id e = 0; e < g.entries().size(); ++e) {
    const Entry& entry = g.entry(e);
    const std::size_t at = row_of(g.own_cause(e));
    if (at == SIZE_MAX) continue;
    auto& row = rows[at];
    auto& list = entry.section == GeneratedSection::LibraryAndExe ? row.library
                 : entry.section == GeneratedSection::Test        ? row.test
                                                                  : row.benchmark;
    list.push_back(entry.package);
  }
  auto by_name = [&](std::vector<Id>& ids) {
    std::sort(ids.begin(), ids.end(), [&](Id a, Id b) { return g.name(a) < g.name(b); });
  };
  for (auto& row : rows) {
    by_name(row.library);
    by_name(row.test);
    by_name(row.benchmark);
    row.holds_back = g.holds_back(row.cause);
  }
}

bool of_kind(Cause c, CauseKind kind) {
  switch (kind) {
    case CauseKind::Releases:
      return c.release;
    case CauseKind::Packages:
      return !c.release && !c.not_understood;
    case CauseKind::All:
      break;
  }
  return true;
}

}  // namespace

std::vector<CauseRow> disabled_rows(const Graph& g, const std::vector<Id>& packages) {
  std::vector<CauseRow> rows;
  std::vector<std::size_t> row(g.package_count(), SIZE_MAX);
  for (Id p : packages) {
    row[p] = rows.size();
    rows.push_back(CauseRow{Cause{false, p}, {}, {}, {}, {}});
  }
  add_namers(g, rows, [&](Cause c) { return c.release || c.not_understood ? SIZE_MAX : row[c.id]; });
  return rows;
}

std::vector<CauseRow> causes(const Graph& g, std::optional<std::size_t> top, CauseKind kind) {
  // Every root cause of an entry, once, and the entries that name each directly.
  std::vector<std::size_t> package_row(g.package_count(), SIZE_MAX),
      release_row(g.releases().size(), SIZE_MAX), entry_row(g.entries().size(), SIZE_MAX);
  auto slot = [&](Cause c) -> std::size_t& {
    if (c.not_understood) return entry_row[c.id];
    return c.release ? release_row[c.id] : package_row[c.id];
  };
  std::vector<CauseRow> rows;
  auto row_of = [&](Cause c) -> CauseRow& {
    std::size_t& at = slot(c);
    if (at == SIZE_MAX) {
      at = rows.size();
      rows.push_back(CauseRow{c, {}, {}, {}, {}});
    }
    return rows[at];
  };
  for (Id e = 0; e < g.entries().size(); ++e)
    for (Cause c : g.root_causes(e))
      if (of_kind(c, kind)) row_of(c);
  // SIZE_MAX too for a package that has library entries of its own
  add_namers(g, rows, [&](Cause c) { return slot(c); });
  std::sort(rows.begin(), rows.end(), [&](const CauseRow& a, const CauseRow& b) {
    if (a.holds_back.size() != b.holds_back.size()) return a.holds_back.size() > b.holds_back.size();
    const auto& na = g.cause_name(a.cause);
    const auto& nb = g.cause_name(b.cause);
    if (na != nb) return na < nb;
    if (a.cause.release != b.cause.release) return a.cause.release < b.cause.release;
    if (a.cause.not_understood != b.cause.not_understood) return b.cause.not_understood;
    return a.cause.id < b.cause.id;
  });
  if (top && *top < rows.size()) rows.resize(*top);
  return rows;
}

namespace {

bool kept(const std::vector<char>& keep, Id entry) { return keep.empty() || keep[entry] != 0; }

// The block of a maintainer section: the entries kept of each package it lists.
NotifyBlock section_block(const Graph& g, Id s, const std::vector<char>& keep) {
  NotifyBlock block{s, {}};
  for (Id p : g.sections()[s].packages)
    for (Id e : g.entries_of(p))
      if (kept(keep, e)) block.entries.push_back(e);
  return block;
}

}  // namespace

bool pinged(const Graph& g, const NotifyBlock& block) {
  return block.section && !g.sections()[*block.section].handles.empty();
}

std::vector<NotifyBlock> notify(const Graph& g, const std::vector<char>& keep) {
  std::vector<NotifyBlock> with, without;
  for (Id s = 0; s < g.sections().size(); ++s) {
    if (!g.sections()[s].maintainer) continue;
    NotifyBlock block = section_block(g, s, keep);
    if (block.entries.empty()) continue;
    (g.sections()[s].handles.empty() ? without : with).push_back(std::move(block));
  }
  NotifyBlock none{std::nullopt, {}};
  for (Id e = 0; e < g.entries().size(); ++e) {
    if (!kept(keep, e)) continue;
    const auto& of = g.sections_of(g.entry(e).package);
    if (std::none_of(of.begin(), of.end(), [&](Id s) { return g.sections()[s].maintainer; }))
      none.entries.push_back(e);
  }
  std::vector<NotifyBlock> blocks = std::move(with);
  blocks.insert(blocks.end(), std::make_move_iterator(without.begin()),
                std::make_move_iterator(without.end()));
  if (!none.entries.empty()) blocks.push_back(std::move(none));
  return blocks;
}

HoldsBack holds_back(const Graph& g, const std::string& package) {
  if (auto release = g.find_release(package))
    return held_tree(g, package, Cause{true, *release}, library_only(g, g.naming_release(*release)));
  auto id = g.find(package);
  if (!id || unexplained(g, *id)) {
    HoldsBack r;
    r.asked = package;
    r.suggestions = nearest_names(g, package);
    return r;
  }
  return held_tree(g, package, Cause{false, *id}, g.holders_of(*id));
}

HoldsBack holds_back(const Graph& g, Cause cause) {
  const std::string& name = g.cause_name(cause);
  if (cause.release) return held_tree(g, name, cause, library_only(g, g.naming_release(cause.id)));
  // An entry not understood holds back its own package, when it is a library entry.
  if (cause.not_understood) return held_tree(g, name, cause, library_only(g, {cause.id}));
  return held_tree(g, name, cause, g.holders_of(cause.id));
}

std::vector<NotifyBlock> maintainer_blocks(const Graph& g) {
  std::vector<NotifyBlock> blocks;
  for (Id s = 0; s < g.sections().size(); ++s)
    if (g.sections()[s].maintainer) blocks.push_back(section_block(g, s, {}));
  NotifyBlock none{std::nullopt, {}};
  for (Id e = 0; e < g.entries().size(); ++e) {
    const auto& of = g.sections_of(g.entry(e).package);
    if (std::none_of(of.begin(), of.end(), [&](Id s) { return g.sections()[s].maintainer; }))
      none.entries.push_back(e);
  }
  blocks.push_back(std::move(none));
  return blocks;
}

std::vector<Id> why_entries(const Graph& g, const std::vector<Why>& answers) {
  std::vector<char> taken(g.entries().size(), 0);
  std::vector<Id> out;
  auto take = [&](Id e) {
    if (taken[e]) return;
    taken[e] = 1;
    out.push_back(e);
  };
  for (const auto& a : answers) {
    for (const auto& node : a.nodes)
      for (const auto& step : node.entries) take(step.entry);
    if (a.release)
      for (const auto& n : a.release->tree) take(n.entry);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<Id> tree_entries(const HoldsBack& r) {
  std::vector<Id> out;
  for (const auto& n : r.tree) out.push_back(n.entry);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::vector<Id> library_entries(const Graph& g) {
  std::vector<Id> out;
  for (Id e = 0; e < g.entries().size(); ++e)
    if (g.entry(e).section == GeneratedSection::LibraryAndExe) out.push_back(e);
  return out;
}

std::vector<Id> all_entries(const Graph& g) {
  std::vector<Id> out(g.entries().size());
  for (Id e = 0; e < out.size(); ++e) out[e] = e;
  return out;
}

Status write_document(const ordered_json& document, report::Output& o) {
  auto line = report::dump(document);
  if (!line) return line.error();
  o.out(*line);
  return Status::Ok();
}

}  // namespace velmark::command::questions
