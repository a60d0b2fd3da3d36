// `site`'s pages, rendered through ctemplate with auto-escaping by context:
// every value from the file goes in as text, and the templates say where
// it lands (HTML text, an attribute, a URL, JavaScript).
#include <ctemplate/template.h>

#include <algorithm>
#include <array>
#include <mutex>

#include <fmt/format.h>

#include "command/site.hpp"
#include "command/site_files.hpp"
#include "command/site_names.hpp"

namespace velmark::command::site {
namespace {

using ctemplate::TemplateDictionary;
using entry_graph::Entry;
using entry_graph::State;
using questions::Seen;

// Trees and lists longer than this end with how many more; the command line
// shows them whole.
constexpr std::size_t kTreeRows = 200;
// Caps the list of packages held back on a package page; the count beside it still covers all of
// them.
constexpr std::size_t kListed = 50;
// The widest bar of the root causes, in pixels.
constexpr long kBarWidth = 160;

// An entry that `add` did not write, kept with its comment so that it is seen.
constexpr const char* kNotUnderstood = "not understood";

std::string not_understood_text(const Entry& e) {
  return e.comment.empty() ? "reason not understood" : "reason not understood: " + e.comment;
}

// Gives entries that were not understood one shared component name, so the counts table gathers
// them in a single column.
std::string component_of(const Entry& e) { return e.understood ? e.component : kNotUnderstood; }

// The package of a cause that is no release.
Id cause_package(const Graph& g, Cause c) { return c.not_understood ? g.entry(c.id).package : c.id; }

// Picks the word for a count: 1 takes `one`, every other number, 0 included, takes `many`.
std::string noun(std::size_t n, std::string_view one, std::string_view many) {
  return std::string(n == 1 ? one : many);
}

// Puts the embedded files into ctemplate's process-wide cache under their own names. call_once
// makes repeated or concurrent renders load them a single time; it has to happen before the first
// expand().
void load_templates() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (const File& f : files())
      ctemplate::StringToTemplateCache(std::string(f.name), std::string(f.content), ctemplate::DO_NOT_STRIP);
  });
}

// Gives an empty view when no embedded file has that name.
std::string_view file_content(std::string_view name) {
  for (const File& f : files())
    if (f.name == name) return f.content;
  return {};
}

// `name` must be one that load_templates() cached, and the strip mode must be the same as there,
// since ctemplate looks templates up by both.
std::string expand(const std::string& name, const TemplateDictionary& dict) {
  std::string out;
  ctemplate::ExpandTemplate(name, ctemplate::DO_NOT_STRIP, &dict, &out);
  return out;
}

// Links from a page in a folder ("../") or from the index ("").
struct Links {
  // Held by reference, so the Site must outlive the Links built on it.
  const Site& s;
  std::string root;

  // An empty result means that the package has no page; name_into() then writes the bare name
  // without a link.
  std::string package(Id p) const {
    const auto& f = s.package_files[p];
    return f.empty() ? std::string() : root + "packages/" + link(f);
  }
  // A cause without a row has no page either and gives an empty string.
  std::string cause(Cause c) const {
    auto row = s.cause_row(c);
    return row ? root + "causes/" + link(s.cause_files[*row]) : std::string();
  }
  // Needs no test for a missing page, because render() writes one for each maintainer block.
  std::string maintainer(std::size_t block) const {
    return root + "maintainers/" + link(s.maintainer_files[block]);
  }
};

// A name, linked when it has a page.
void name_into(TemplateDictionary* d, const std::string& name, const std::string& url) {
  // Exactly one of the two sections is filled, so a template that uses both shows the name once.
  if (url.empty()) {
    d->AddSectionDictionary("PLAIN")->SetValue("NAME", name);
  } else {
    auto* l = d->AddSectionDictionary("LINKED");
    l->SetValue("NAME", name);
    l->SetValue("URL", url);
  }
}

// Fills the shared head and foot of a page. `root` leads from the page back to the site's top
// folder: "" for the index, "../" for pages in a folder.
void frame(TemplateDictionary& d, const Site& s, const std::string& title, const std::string& root) {
  for (const char* part : {"HEAD", "FOOT"}) {
    // An included template does not look values up in the dictionary that includes it, so each
    // part gets its own copy of the values.
    auto* inc = d.AddIncludeDictionary(part);
    inc->SetFilename(std::string(part) == "HEAD" ? "head.tpl" : "foot.tpl");
    inc->SetValue("TITLE", title);
    inc->SetValue("ROOT", root);
    inc->SetValue("FILE", s.file);
  }
}

// ------------------------------------------------------------- trees

// The rows of a tree, flat, with their depth: neither building nor
// rendering a long chain recurses.
struct Row {
  std::size_t depth = 0;
  // In the order they are printed. An empty `lead_url` leaves the lead unlinked, and an empty
  // `target` leaves the target out.
  std::string lead, lead_url, text, target, target_url, after;
};

// `total`: the lines of the whole tree; `cut`: it was built only in part.
void rows_into(TemplateDictionary& d, const char* include, const std::vector<Row>& rows, std::size_t total,
               bool cut, const std::string& command) {
  auto* tree = d.AddIncludeDictionary(include);
  tree->SetFilename("tree.tpl");
  for (const Row& r : rows) {
    auto* row = tree->AddSectionDictionary("ROW");
    // One and a half units per level in whole numbers: depth 1 gives 1, depth 3 gives 4. From
    // depth 30 on it stays at 45, so a long chain does not run off the page.
    row->SetIntValue("INDENT", static_cast<long>(std::min<std::size_t>(r.depth, 30) * 3 / 2));
    name_into(row, r.lead, r.lead_url);
    row->SetValue("TEXT", r.text);
    if (!r.target.empty()) {
      auto* t = row->AddSectionDictionary("TARGET");
      t->SetValue("NAME", r.target);
      t->SetValue("URL", r.target_url);
    }
    row->SetValue("AFTER", r.after);
  }
  // A tree built only in part has no known full size, so the page just says that it goes on.
  // Otherwise `total` is exact and the rest can be counted.
  if (cut) {
    tree->AddSectionDictionary("GOES_ON")->SetValue("COMMAND", command);
  } else if (total > rows.size()) {
    auto* more = tree->AddSectionDictionary("MORE");
    // With 250 lines in the tree and 200 rows shown, this is 50.
    more->SetIntValue("COUNT", static_cast<long>(total - rows.size()));
    more->SetValue("COMMAND", command);
  }
}

// The remark after a package named as disabled. A hand-written line is reported first; a package
// with a generated library entry gets no remark, since the row's words already call it disabled.
std::string state_text(const Graph& g, Id p) {
  if (auto line = g.disabled_by_hand(p)) return fmt::format(" (disabled by hand, line {})", *line);
  if (g.has_library_entry(p)) return {};
  switch (g.state(p)) {
    case State::NotDisabled:
      return " (not disabled)";
    case State::NotInFile:
      return " (not in build-constraints.yaml)";
    case State::DisabledByHand:
      break;
  }
  return {};
}

// One row per entry of the why-tree, under each the entries of the disabled
// package it names when that is shown in full.
std::size_t why_rows(const Links& l, const questions::Why& w, Id self, std::vector<Row>& rows) {
  // Walks the tree depth first with a stack of its own and appends a row for each entry up to the
  // cap. The result counts all entries walked, which rows_into() needs for its "more" line.
  const Graph& g = l.s.g;
  struct Frame {
    // The node being walked, the index of its next entry, and the depth of its rows.
    std::size_t node, next, depth;
  };
  std::size_t total = 0;
  // Node 0 is the root, so `w.nodes` must not be empty; package_page() checks that before calling.
  std::vector<Frame> stack{{0, 0, 0}};
  while (!stack.empty()) {
    Frame& f = stack.back();
    const auto& node = w.nodes[f.node];
    if (f.next == node.entries.size()) {
      stack.pop_back();
      continue;
    }
    const auto& step = node.entries[f.next++];
    // Copied out before the push below, which may move the stack's storage and leave `f` dangling.
    const std::size_t depth = f.depth;
    const Entry& e = g.entry(step.entry);
    ++total;
    // The child is pushed before this entry's own row is written, yet its rows come after it,
    // because the child is first visited on the next turn of the loop.
    if (step.package && !w.nodes[*step.package].entries.empty())
      stack.push_back(Frame{*step.package, 0, depth + 1});  // invalidates f
    // Past the cap the walk goes on without rows, so that `total` still covers the whole tree it
    // was given.
    if (rows.size() >= kTreeRows) continue;
    Row r;
    r.depth = depth;
    r.lead = g.name(e.package);
    // The page's own package stays unlinked, as the link would lead back to the same page.
    if (e.package != self) r.lead_url = l.package(e.package);
    if (!e.understood) {
      r.text = fmt::format(": line {}, {}; root cause ", e.line, not_understood_text(e));
      // An entry that was not understood is its own root cause, so the cause carries the entry's
      // id here, not a package's.
      r.target = g.cause_text(Cause{false, step.entry, true});
      r.target_url = l.cause(Cause{false, step.entry, true});
      rows.push_back(std::move(r));
      continue;
    }
    r.text = fmt::format("-{}: line {}, the {} ", e.tried, e.line, e.component);
    if (e.names_package) {
      r.text += "requires the disabled package ";
      r.target = g.name(e.target);
      r.target_url = l.package(e.target);
      // A cycle or a repeat is named instead of the package's state, since it explains why nothing
      // follows beneath the row.
      r.after = step.seen == Seen::Cycle   ? " (a cycle)"
                : step.seen == Seen::Again ? " (shown above)"
                                           : state_text(g, e.target);
    } else {
      // When the entry names no package, `target` is an index into the releases and the release is
      // the root cause.
      r.text += e.reason + "; root cause ";
      r.target = g.releases()[e.target].name;
      r.target_url = l.cause(Cause{true, e.target});
    }
    rows.push_back(std::move(r));
  }
  return total;
}

std::size_t held_rows(const Links& l, const questions::HoldsBack& h, std::vector<Row>& rows) {
  const Graph& g = l.s.g;
  struct Frame {
    // A range of siblings still to visit in `h.tree`, from `next` up to but not including `end`.
    std::size_t next, end, depth;
  };
  std::size_t total = 0;
  // The roots are the first `h.roots` nodes. With none, the first frame is already at its end and
  // the result is 0.
  std::vector<Frame> stack{{0, h.roots, 0}};
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next == f.end) {
      stack.pop_back();
      continue;
    }
    // Advanced before any push, so that the walk resumes at the next sibling once the children are
    // done.
    const auto& node = h.tree[f.next++];
    const std::size_t depth = f.depth;
    const Entry& e = g.entry(node.entry);
    ++total;
    if (node.children > 0)
      stack.push_back(Frame{node.first_child, node.first_child + node.children, depth + 1});
    // As in why_rows(), the cap stops the rows but not the count.
    if (rows.size() >= kTreeRows) continue;
    Row r;
    r.depth = depth;
    r.lead = g.name(e.package);
    r.lead_url = l.package(e.package);
    r.text = e.understood ? fmt::format(" (line {}, its {})", e.line, e.component)
                          : fmt::format(" (line {}, reason not understood)", e.line);
    r.after = node.seen == Seen::Cycle ? " (a cycle)" : node.seen == Seen::Again ? " (shown above)" : "";
    rows.push_back(std::move(r));
  }
  return total;
}

// --------------------------------------------------------------- pages

void counts_into(TemplateDictionary& d, const Graph& g) {
  // Counts packages, not entries: one disabled package can have several entries, so the two totals
  // differ.
  std::size_t disabled = 0;
  for (Id p = 0; p < g.package_count(); ++p)
    if (g.disabled(p)) ++disabled;
  d.SetIntValue("DISABLED", static_cast<long>(disabled));
  d.SetValue("DISABLED_NOUN", noun(disabled, "package", "packages"));
  d.SetIntValue("ENTRIES", static_cast<long>(g.entries().size()));
  d.SetValue("ENTRIES_NOUN", noun(g.entries().size(), "entry", "entries"));
  // These four columns appear even when all their counts are 0. Other components follow in the
  // order in which the entries first use them.
  std::vector<std::string> components{"library", "executable", "test-suite", "benchmarks"};
  for (const auto& e : g.entries())
    if (std::find(components.begin(), components.end(), component_of(e)) == components.end())
      components.push_back(component_of(e));
  for (const auto& c : components) d.AddSectionDictionary("COMPONENT")->SetValue("NAME", c);
  // One table row per generated section, with a cell for each component in the same order as the
  // headings above.
  for (auto section :
       {GeneratedSection::LibraryAndExe, GeneratedSection::Test, GeneratedSection::Benchmark}) {
    auto* row = d.AddSectionDictionary("SECTION_ROW");
    row->SetValue("NAME", std::string(section_markers(section).name));
    std::size_t all = 0;
    for (const auto& c : components) {
      const auto n =
          static_cast<std::size_t>(std::count_if(g.entries().begin(), g.entries().end(), [&](const Entry& e) {
            return e.section == section && component_of(e) == c;
          }));
      all += n;
      row->AddSectionDictionary("CELL")->SetIntValue("N", static_cast<long>(n));
    }
    // The last cell is the row's sum. It equals the section's number of entries, because the
    // columns are distinct and every entry's component has one.
    row->AddSectionDictionary("CELL")->SetIntValue("N", static_cast<long>(all));
  }
}

void change_into(TemplateDictionary& d, const Links& l, const Change& c) {
  auto* ch = d.AddSectionDictionary("CHANGE");
  ch->SetValue("SINCE", c.since);
  bool any = false;
  // Empty groups are left out, and when no group is left the page says that nothing changed.
  for (const auto& group : c.groups) {
    if (group.items.empty()) continue;
    any = true;
    auto* gd = ch->AddSectionDictionary("CHANGE_GROUP");
    gd->SetValue("TITLE", group.title);
    gd->SetIntValue("COUNT", static_cast<long>(group.items.size()));
    for (const auto& item : group.items) {
      auto* id = gd->AddSectionDictionary("ITEM");
      // Change items carry names, not ids. A name that the present graph does not know is shown
      // without a link.
      const auto p = l.s.g.find(item.package);
      name_into(id, item.package, p ? l.package(*p) : std::string());
      id->SetValue("COMPONENT", item.component);
      id->SetValue("TEXT", item.text);
    }
  }
  if (!any) ch->ShowSection("NO_CHANGE");
}

std::string index_page(const Site& s) {
  const Links l{s, ""};
  TemplateDictionary d("index");
  frame(d, s, "Package set status", "");
  counts_into(d, s.g);
  d.ShowSection(s.causes.empty() ? "NO_CAUSES" : "HAS_CAUSES");
  // The bars are scaled to the first row, so the causes must come with the largest count first.
  // The lower bound of 1 keeps the division below from dividing by zero when nothing is held back.
  const std::size_t most =
      s.causes.empty() ? 1 : std::max<std::size_t>(1, s.causes.front().holds_back.size());
  for (const auto& row : s.causes) {
    auto* c = d.AddSectionDictionary("CAUSE");
    c->SetValue("NAME", s.g.cause_text(row.cause));
    c->SetValue("URL", l.cause(row.cause));
    c->SetIntValue("COUNT", static_cast<long>(row.holds_back.size()));
    c->SetValue("NOUN", noun(row.holds_back.size(), "package", "packages"));
    // Multiplied before dividing, as whole numbers would lose the fraction: 10 of at most 40
    // packages give 10 * 160 / 40 = 40 pixels. Small shares, 0 included, still get a bar of 2
    // pixels.
    c->SetIntValue("WIDTH", std::max(2L, static_cast<long>(row.holds_back.size()) * kBarWidth /
                                             static_cast<long>(most)));
  }
  if (s.change) change_into(d, l, *s.change);
  for (std::size_t b = 0; b < s.maintainers.size(); ++b) {
    const auto& block = s.maintainers[b];
    auto* m = d.AddSectionDictionary("MAINTAINER");
    m->SetValue("URL", l.maintainer(b));
    // A block without a section gathers the packages that no maintainer section lists.
    if (block.section) {
      const auto& section = s.g.sections()[*block.section];
      m->SetValue("NAME", section.name);
      std::string handles;
      for (const auto& h : section.handles) handles += (handles.empty() ? "" : " ") + h;
      m->SetValue("HANDLES", handles.empty() ? "none" : handles);
    } else {
      m->SetValue("NAME", "No maintainer");
      m->SetValue("HANDLES", "none");
    }
    m->SetIntValue("COUNT", static_cast<long>(block.entries.size()));
  }
  return expand("index.tpl", d);
}

void roots_into(TemplateDictionary* d, const Links& l, const std::vector<Cause>& causes,
                const char* section) {
  for (Cause c : causes) {
    auto* r = d->AddSectionDictionary(section);
    r->SetValue("NAME", l.s.g.cause_name(c));
    // Empty when the cause has no row of its own. A package then falls back to its package page,
    // while a release or an entry not understood keeps the empty URL.
    const std::string url = l.cause(c);
    // A package named as a cause that has entries of its own has its package page.
    r->SetValue("URL", url.empty() && !c.release && !c.not_understood ? l.package(c.id) : url);
  }
}

// Renders block `b` of the maintainers: its handles and packages when it stands for a section,
// then a row for each of its entries with that entry's root causes.
std::string maintainer_page(const Site& s, std::size_t b) {
  const Links l{s, "../"};
  const auto& block = s.maintainers[b];
  const Graph& g = s.g;
  TemplateDictionary d("maintainer");
  std::string name = "No maintainer";
  if (block.section) {
    const auto& section = g.sections()[*block.section];
    name = section.name;
    if (section.handles.empty()) {
      d.AddSectionDictionary("NO_HANDLES")->SetValue("NOTE", "This section has no GitHub handle.");
    } else {
      auto* hs = d.AddSectionDictionary("HANDLES");
      for (const auto& h : section.handles) hs->AddSectionDictionary("HANDLE")->SetValue("TEXT", h);
    }
    auto* ps = d.AddSectionDictionary("PACKAGES");
    for (Id p : section.packages) name_into(ps->AddSectionDictionary("PACKAGE"), g.name(p), l.package(p));
  } else {
    d.AddSectionDictionary("NO_HANDLES")
        ->SetValue("NOTE", "The packages with generated entries that no maintainer section lists.");
  }
  d.SetValue("NAME", name);
  frame(d, s, name, "../");
  d.ShowSection(block.entries.empty() ? "NO_ENTRIES" : "HAS_ENTRIES");
  for (Id id : block.entries) {
    const Entry& e = g.entry(id);
    auto* row = d.AddSectionDictionary("ENTRY");
    row->SetValue("PACKAGE", g.name(e.package));
    row->SetValue("URL", l.package(e.package));
    row->SetValue("COMPONENT", e.understood ? e.component : kNotUnderstood);
    row->SetValue("TRIED", e.tried);
    // The comment stands in for the reason when the entry was not understood, so the reader still
    // sees what the file says.
    row->SetValue("REASON", e.understood ? e.reason : not_understood_text(e));
    const auto& roots = g.root_causes(id);
    // roots_into() adds nothing for an empty list, so the template needs this section to say so.
    if (roots.empty()) row->ShowSection("NO_ROOT");
    roots_into(row, l, roots, "ROOT");
  }
  return expand("maintainer.tpl", d);
}

// One sentence on the package, with the strongest fact first. The order matters: a package
// disabled by hand or by a library entry may have other entries too, which the third test would
// call "not disabled".
std::string package_state(const Graph& g, Id p) {
  if (auto line = g.disabled_by_hand(p)) return fmt::format("Disabled by hand, line {}.", *line);
  if (g.has_library_entry(p)) return "Disabled: a generated entry pins it to < 0.";
  if (!g.entries_of(p).empty()) return "Not disabled, but some of its components are skipped.";
  // Reached only by packages without entries of their own.
  switch (g.state(p)) {
    case State::NotDisabled:
      return "Listed, and not disabled; generated entries name it as a disabled package.";
    case State::NotInFile:
      return "In no section of build-constraints.yaml; generated entries name it as a disabled package.";
    case State::DisabledByHand:
      break;
  }
  return {};
}

void snapshots_into(TemplateDictionary& d, const snapshot::search::Newest& n) {
  auto* sn = d.AddSectionDictionary("SNAPSHOTS");
  // Writes one line per series. A series without a snapshot still gets its line, with "none" and
  // an empty version, so both are seen to have been looked up.
  auto series = [&](const char* name, const std::optional<std::string>& id,
                    const std::optional<std::string>& version) {
    auto* r = sn->AddSectionDictionary("SERIES");
    r->SetValue("NAME", name);
    r->SetValue("SNAPSHOT", id.value_or("none"));
    r->SetValue("VERSION", version.value_or(""));
  };
  if (n.nightly)
    series("nightly", n.nightly->id.to_string(), n.nightly->version.to_string());
  else
    series("nightly", std::nullopt, std::nullopt);
  if (n.lts)
    series("LTS", n.lts->id.to_string(), n.lts->version.to_string());
  else
    series("LTS", std::nullopt, std::nullopt);
}

// What `p` holds back, as Graph::holds_back finds it, but sorted only as
// far as the page lists it: on a long chain every page would otherwise sort
// the whole chain above it.
std::pair<std::size_t, std::vector<Id>> held_first(const Site& s, Id p, std::size_t listed) {
  // A package counts as visited when its stamp equals the current epoch, so a new search needs no
  // clearing. When the counter wraps to 0, old stamps could match again; all are reset and
  // counting restarts at 1. Epoch and stamps are shared through the const Site, so two threads
  // must not run this on the same one.
  if (++s.epoch == 0) {
    std::fill(s.stamp.begin(), s.stamp.end(), 0);
    s.epoch = 1;
  }
  std::vector<Id> found;
  s.stamp[p] = s.epoch;  // a package does not hold itself back
  auto visit = [&](Id holder) {
    for (Id e : s.g.holders_of(holder)) {
      const Id q = s.g.entry(e).package;
      if (s.stamp[q] == s.epoch) continue;
      // Stamped when found, not when visited, so a package reached by several paths enters the
      // list once and a cycle comes to an end.
      s.stamp[q] = s.epoch;
      found.push_back(q);
    }
  };
  visit(p);
  // `found` is also the queue of a breadth-first search. visit() appends to it, so the size is
  // read anew on each turn and an index is used, as iterators would not survive a reallocation.
  for (std::size_t i = 0; i < found.size(); ++i) visit(found[i]);
  // Taken before the list is shortened, since the page shows the full number.
  const std::size_t count = found.size();
  const auto by_name = [&](Id a, Id b) { return s.name_rank[a] < s.name_rank[b]; };
  // Held to the number found, so a short list is not sorted past its end.
  const auto end = found.begin() + static_cast<std::ptrdiff_t>(std::min(listed, count));
  // Of 3000 packages with 50 to list, the first 50 by name come to the front in order; the rest
  // stay unsorted and are dropped. `name_rank` compares numbers in place of names.
  std::partial_sort(found.begin(), end, found.end(), by_name);
  found.erase(end, found.end());
  return {count, std::move(found)};
}

void held_list_into(TemplateDictionary& d, const Links& l, Id p) {
  const auto [count, held] = held_first(l.s, p, kListed);
  d.SetIntValue("HELD_COUNT", static_cast<long>(count));
  d.SetValue("HELD_NOUN", count == 1 ? "package is held back by it" : "packages are held back by it");
  // The count and noun are already set, so the page can say 0 while the list's section stays
  // hidden.
  if (count == 0) return;
  auto* any = d.AddSectionDictionary("HELD_ANY");
  for (Id q : held) name_into(any->AddSectionDictionary("HELD"), l.s.g.name(q), l.package(q));
  // With 120 held back and 50 listed, this says 70.
  if (count > held.size())
    any->AddSectionDictionary("HELD_MORE")->SetIntValue("COUNT", static_cast<long>(count - held.size()));
}

// A generated section lists packages by their entries, which the page shows as such.
bool generated(std::string_view section) {
  for (auto k : {GeneratedSection::LibraryAndExe, GeneratedSection::Test, GeneratedSection::Benchmark})
    if (section_markers(k).name == section) return true;
  return false;
}

std::string package_page(const Site& s, Id p) {
  const Links l{s, "../"};
  const Graph& g = s.g;
  TemplateDictionary d("package");
  frame(d, s, g.name(p), "../");
  d.SetValue("NAME", g.name(p));
  d.SetValue("STATE", package_state(g, p));
  const auto& blocks = s.package_blocks[p];
  const auto& sections = g.sections_of(p);
  // The sections that belong to no maintainer and are not generated. They have no page of their
  // own, so they are named further down without a link.
  std::vector<Id> fixed;
  for (Id sec : sections)
    if (!g.sections()[sec].maintainer && !generated(g.sections()[sec].name)) fixed.push_back(sec);
  d.ShowSection(blocks.empty() && fixed.empty() ? "NO_SECTIONS" : "HAS_SECTIONS");
  for (std::size_t b : blocks) {
    const auto& block = s.maintainers[b];
    name_into(d.AddSectionDictionary("SECTION"),
              block.section ? g.sections()[*block.section].name : "No maintainer", l.maintainer(b));
  }
  for (Id sec : fixed) name_into(d.AddSectionDictionary("SECTION"), g.sections()[sec].name, "");

  // The tree is built only as far as the page shows it: on a long chain,
  // every package's page would otherwise hold the whole chain below it.
  const auto why = questions::why(g, g.name(p), false, kTreeRows, false);
  std::vector<Row> rows;
  // No nodes means no tree to walk; why_rows() would otherwise read node 0 of an empty list.
  const std::size_t total = why.nodes.empty() ? 0 : why_rows(l, why, p, rows);
  if (total == 0) d.ShowSection("NO_ENTRIES");
  rows_into(d, "WHY_TREE", rows, total, why.cut, "why " + g.name(p));
  const auto roots = g.package_root_causes(p);
  // Root causes are shown only for a package with entries of its own, the ones they explain.
  if (!roots.empty() && !g.entries_of(p).empty())
    roots_into(d.AddSectionDictionary("HAS_ROOTS"), l, roots, "ROOT");

  held_list_into(d, l, p);
  // Asks whether this package is itself listed as a cause; the link appears only when that cause
  // has a page.
  if (const std::string url = l.cause(Cause{false, p}); !url.empty())
    d.AddSectionDictionary("CAUSE_PAGE")->SetValue("URL", url);
  // The snapshot results are optional as a whole and, when present, are indexed by package id.
  if (s.snapshots) snapshots_into(d, (*s.snapshots)[p]);
  return expand("package.tpl", d);
}

void direct_into(TemplateDictionary& d, const Links& l, const questions::CauseRow& row) {
  const std::array<std::pair<const char*, const std::vector<Id>*>, 3> kinds{
      {{"libraries and executables", &row.library},
       {"test suites", &row.test},
       {"benchmarks", &row.benchmark}}};
  // Created with the first kind that has packages, so a cause with none gets no heading over an
  // empty list.
  TemplateDictionary* direct = nullptr;
  for (const auto& [title, ids] : kinds) {
    if (ids->empty()) continue;
    if (direct == nullptr) direct = d.AddSectionDictionary("DIRECT");
    auto* k = direct->AddSectionDictionary("KIND");
    k->SetValue("TITLE", title);
    std::vector<Id> once = *ids;
    // unique() drops only neighbours, so equal ids must stand next to each other: {4, 4, 7}
    // becomes {4, 7}. It works on a copy because `row` is const.
    once.erase(std::unique(once.begin(), once.end()), once.end());
    for (Id p : once) {
      auto* item = k->AddSectionDictionary("ITEM");
      item->SetValue("NAME", l.s.g.name(p));
      item->SetValue("URL", l.package(p));
    }
  }
}

// Renders row `r` of the causes. The same index picks its picture, its folded mark and its file
// name, so these lists must keep the order of `causes`.
std::string cause_page(const Site& s, std::size_t r) {
  const Links l{s, "../"};
  const auto& row = s.causes[r];
  const Graph& g = s.g;
  TemplateDictionary d("cause");
  const std::string title = g.cause_text(row.cause);
  frame(d, s, title, "../");
  d.SetValue("NAME", title);
  d.SetIntValue("COUNT", static_cast<long>(row.holds_back.size()));
  d.SetValue("NOUN", noun(row.holds_back.size(), "package", "packages"));
  if (!row.cause.release) {  // a package, or the package of an entry not understood
    auto* pp = d.AddSectionDictionary("PACKAGE_PAGE");
    pp->SetValue("NAME", g.name(cause_package(g, row.cause)));
    pp->SetValue("URL", l.package(cause_package(g, row.cause)));
  }
  direct_into(d, l, row);
  if (s.pictures[r]) {
    auto* pic = d.AddSectionDictionary("PICTURE");
    // No root is put in front, so the browser looks for the picture relative to the page's own
    // folder.
    pic->SetValue("SRC", link(*s.pictures[r]));
    pic->SetValue("NAME", g.cause_name(row.cause));
    if (s.folded[r]) pic->ShowSection("FOLDED");
  }
  // Built whole, unlike the why-tree of a package page. held_rows() therefore counts every line,
  // and rows_into() gets false for `cut`.
  const auto held = questions::holds_back(g, row.cause);
  std::vector<Row> rows;
  const std::size_t total = held_rows(l, held, rows);
  if (total == 0) d.ShowSection("NOTHING");
  rows_into(d, "HELD_TREE", rows, total, false,
            row.cause.release ? "causes --dot" : "disabled " + g.name(cause_package(g, row.cause)));
  return expand("cause.tpl", d);
}

// Renders the search index as a script. Its URLs start from the site's top folder, as `root` is
// empty here.
std::string search_script(const Site& s) {
  TemplateDictionary d("search");
  const Links l{s, ""};
  auto item = [&](const std::string& name, const char* kind, const std::string& url) {
    auto* i = d.AddSectionDictionary("ITEM");
    i->SetValue("NAME", name);
    i->SetValue("KIND", kind);
    i->SetValue("URL", url);
  };
  // Packages without a page are skipped, since a hit would have nowhere to lead.
  for (Id p = 0; p < s.g.package_count(); ++p)
    if (!s.package_files[p].empty()) item(s.g.name(p), "package", l.package(p));
  for (std::size_t b = 0; b < s.maintainers.size(); ++b) {
    const auto& block = s.maintainers[b];
    item(block.section ? s.g.sections()[*block.section].name : "No maintainer", "maintainer",
         l.maintainer(b));
  }
  // Of the causes only the releases go in; a package that is a cause is found through its package
  // item when it has a page.
  for (const auto& row : s.causes)
    if (row.cause.release) item(s.g.cause_name(row.cause), "release", l.cause(row.cause));
  return expand("search.tpl", d);
}

}  // namespace

// Returns each file's path below the site's folder with its content and writes nothing to disk.
// The paths hold the plain file names, while the pages point to them through link(): a name with
// "a%2Fb" here is "a%252Fb" in a URL.
std::vector<std::pair<std::string, std::string>> render(const Site& s) {
  // Must come first, as every page below expands a cached template.
  load_templates();
  std::vector<std::pair<std::string, std::string>> out;
  out.emplace_back("style.css", std::string(file_content("style.css")));
  out.emplace_back("index.html", index_page(s));
  out.emplace_back("search.js", search_script(s));
  for (std::size_t b = 0; b < s.maintainers.size(); ++b)
    out.emplace_back("maintainers/" + s.maintainer_files[b], maintainer_page(s, b));
  // The same test for an empty name as in Links::package(), so a package is linked exactly when
  // its page is written.
  for (Id p = 0; p < s.g.package_count(); ++p)
    if (!s.package_files[p].empty()) out.emplace_back("packages/" + s.package_files[p], package_page(s, p));
  for (std::size_t r = 0; r < s.causes.size(); ++r)
    out.emplace_back("causes/" + s.cause_files[r], cause_page(s, r));
  return out;
}

}  // namespace velmark::command::site
