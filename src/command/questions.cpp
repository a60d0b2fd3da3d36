// The answers of the curator's questions, computed from the entry graph.
#include "command/questions.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

#include <nlohmann/json.hpp>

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

struct WhyBuilder {
  const Graph& g;
  bool every_level;
  std::vector<char> shown, on_path;

  std::unique_ptr<WhyNode> build(Id p, bool top) {
    auto node = std::make_unique<WhyNode>();
    node->package = p;
    node->sections = listed_sections(g, p);
    node->disabled = g.disabled(p);
    node->root_causes = g.package_root_causes(p);
    if (top || every_level) node->holds_back = g.holds_back(p);
    shown[p] = 1;
    on_path[p] = 1;
    for (Id e : g.entries_of(p)) {
      WhyNode::Step step{e, Seen::First, nullptr};
      const Entry& entry = g.entry(e);
      if (entry.names_package) {
        const Id d = entry.target;
        if (on_path[d]) {
          step.seen = Seen::Cycle;
        } else if (shown[d]) {
          step.seen = Seen::Again;
        } else {
          step.package = build(d, false);
        }
      }
      node->entries.push_back(std::move(step));
    }
    on_path[p] = 0;
    return node;
  }
};

struct HeldBuilder {
  const Graph& g;
  std::vector<char> shown, on_path;

  std::vector<HeldNode> build(Id holder) {
    std::vector<HeldNode> children;
    on_path[holder] = 1;
    for (Id e : g.holders_of(holder)) {
      HeldNode child{e, Seen::First, {}};
      const Id p = g.entry(e).package;
      if (on_path[p]) {
        child.seen = Seen::Cycle;
      } else if (shown[p]) {
        child.seen = Seen::Again;
      } else {
        shown[p] = 1;
        child.held_back = build(p);
      }
      children.push_back(std::move(child));
    }
    on_path[holder] = 0;
    return children;
  }
};

}  // namespace

std::vector<std::string> nearest_names(const Graph& g, const std::string& name) {
  std::vector<std::string> nearest;
  std::size_t best = 3;
  for (Id p = 0; p < g.package_count(); ++p) {
    const std::string& candidate = g.name(p);
    if (candidate == name) continue;
    // Names far apart in length are far apart.
    const std::size_t longer = std::max(candidate.size(), name.size());
    const std::size_t shorter = std::min(candidate.size(), name.size());
    if (longer - shorter > best) continue;
    const std::size_t d = util::edit_distance(name, candidate);
    if (d < best) {
      best = d;
      nearest.clear();
    }
    if (d == best) nearest.push_back(candidate);
  }
  std::sort(nearest.begin(), nearest.end());
  return nearest;
}

Why why(const Graph& g, const std::string& package, bool every_level) {
  Why r;
  r.asked = package;
  auto id = g.find(package);
  if (!id || unexplained(g, *id)) {
    r.answer = Why::Answer::NotInFile;
    r.suggestions = nearest_names(g, package);
    return r;
  }
  WhyBuilder b{g, every_level, std::vector<char>(g.package_count(), 0),
               std::vector<char>(g.package_count(), 0)};
  r.node = b.build(*id, true);
  if (!g.entries_of(*id).empty() || g.disabled_by_hand(*id)) {
    r.answer = Why::Answer::Explained;
  } else {
    r.answer = g.sections_of(*id).empty() ? Why::Answer::NotInFile : Why::Answer::NotDisabled;
  }
  return r;
}

std::vector<CauseRow> causes(const Graph& g, std::optional<std::size_t> top) {
  // Every root cause of an entry, once, and the entries that name each directly.
  std::vector<std::size_t> package_row(g.package_count(), SIZE_MAX),
      release_row(g.releases().size(), SIZE_MAX);
  std::vector<CauseRow> rows;
  auto row_of = [&](Cause c) -> CauseRow& {
    std::size_t& at = c.release ? release_row[c.id] : package_row[c.id];
    if (at == SIZE_MAX) {
      at = rows.size();
      rows.push_back(CauseRow{c, {}, {}, {}, {}});
    }
    return rows[at];
  };
  for (Id e = 0; e < g.entries().size(); ++e)
    for (Cause c : g.root_causes(e)) row_of(c);
  for (Id e = 0; e < g.entries().size(); ++e) {
    const Entry& entry = g.entry(e);
    const std::size_t at = entry.names_package ? package_row[entry.target] : release_row[entry.target];
    if (at == SIZE_MAX) continue;  // names a package that has library entries of its own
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
  std::sort(rows.begin(), rows.end(), [&](const CauseRow& a, const CauseRow& b) {
    if (a.holds_back.size() != b.holds_back.size()) return a.holds_back.size() > b.holds_back.size();
    const auto& na = g.cause_name(a.cause);
    const auto& nb = g.cause_name(b.cause);
    if (na != nb) return na < nb;
    return a.cause.release < b.cause.release;
  });
  if (top && *top < rows.size()) rows.resize(*top);
  return rows;
}

std::vector<NotifyBlock> notify(const Graph& g) {
  std::vector<NotifyBlock> blocks;
  for (Id s = 0; s < g.sections().size(); ++s) {
    const auto& section = g.sections()[s];
    if (!section.maintainer || section.handles.empty()) continue;
    NotifyBlock block{s, {}};
    for (Id p : section.packages)
      for (Id e : g.entries_of(p)) block.entries.push_back(e);
    if (!block.entries.empty()) blocks.push_back(std::move(block));
  }
  NotifyBlock none{std::nullopt, {}};
  for (Id e = 0; e < g.entries().size(); ++e) {
    const auto& of = g.sections_of(g.entry(e).package);
    if (std::none_of(of.begin(), of.end(), [&](Id s) { return g.sections()[s].maintainer; }))
      none.entries.push_back(e);
  }
  if (!none.entries.empty()) blocks.push_back(std::move(none));
  return blocks;
}

HoldsBack holds_back(const Graph& g, const std::string& package) {
  HoldsBack r;
  r.asked = package;
  auto id = g.find(package);
  if (!id || unexplained(g, *id)) {
    r.suggestions = nearest_names(g, package);
    return r;
  }
  r.holds_back = g.holds_back(*id);
  HeldBuilder b{g, std::vector<char>(g.package_count(), 0), std::vector<char>(g.package_count(), 0)};
  b.shown[*id] = 1;
  r.tree = b.build(*id);
  return r;
}

std::vector<Id> why_entries(const Graph& g, const std::vector<Why>& answers) {
  std::vector<char> taken(g.entries().size(), 0);
  std::vector<Id> out;
  std::vector<const WhyNode*> todo;
  for (const auto& a : answers)
    if (a.node) todo.push_back(a.node.get());
  while (!todo.empty()) {
    const WhyNode* node = todo.back();
    todo.pop_back();
    for (const auto& step : node->entries) {
      if (!taken[step.entry]) {
        taken[step.entry] = 1;
        out.push_back(step.entry);
      }
      if (step.package) todo.push_back(step.package.get());
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<Id> tree_entries(const HoldsBack& r) {
  std::vector<Id> out;
  std::vector<const HeldNode*> todo;
  for (const auto& n : r.tree) todo.push_back(&n);
  while (!todo.empty()) {
    const HeldNode* n = todo.back();
    todo.pop_back();
    out.push_back(n->entry);
    for (const auto& c : n->held_back) todo.push_back(&c);
  }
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
