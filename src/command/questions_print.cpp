// The printers of the curator's questions: text for people, JSON for
// scripts, DOT for Graphviz. They render the answers of questions.cpp and
// decide nothing.
#include <algorithm>
#include <optional>
#include <set>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "command/questions.hpp"
#include "util/markdown.hpp"
#include "util/suggest.hpp"

namespace velmark::command::questions {

using entry_graph::Entry;
using entry_graph::State;
using nlohmann::ordered_json;

namespace {
// Lists of names show this many, then how many more.
constexpr std::size_t kNamesShown = 10;
constexpr std::string_view kNotUnderstood = "(reason not understood)";
}  // namespace

// ------------------------------------------------------------------ text

void suggest(const std::string& asked, const std::vector<std::string>& names, report::Output& o) {
  if (names.empty()) return;
  if (names.size() == 1 && util::name_before_version(asked) == names.front()) {
    o.err(fmt::format("'{}' is a package with its version; did you mean '{}'?\n", asked, names.front()));
    return;
  }
  std::string text = "Did you mean ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += i + 1 == names.size() ? " or " : ", ";
    text += "'" + names[i] + "'";
  }
  o.err(text + "?\n");
}

namespace {

// A tree of lines, flat: the children of a line are a block of lines
// after it, so that neither building nor drawing a long chain recurses.
struct TreeLine {
  std::string text;
  std::size_t first_child = 0;
  std::size_t children = 0;
};
struct TreeLines {
  std::vector<TreeLine> lines;
  std::size_t roots = 0;  // the top level: lines[0, roots)
};

// The layout of `cargo tree`: each child under its parent, the last one
// with a corner, the lines of the others continued.
void draw(const TreeLines& tree, std::string& out) {
  struct Frame {
    std::size_t next, end, prefix;
  };
  std::string prefix;
  std::vector<Frame> stack{{0, tree.roots, 0}};
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next == f.end) {
      stack.pop_back();
      continue;
    }
    const TreeLine& line = tree.lines[f.next++];
    const bool last = f.next == f.end;
    prefix.resize(f.prefix);
    out += prefix;
    out += last ? "└── " : "├── ";
    out += line.text;
    out += '\n';
    if (line.children > 0) {
      prefix += last ? "    " : "│   ";
      stack.push_back(Frame{line.first_child, line.first_child + line.children, prefix.size()});
    }
  }
}

std::string plural(std::size_t n, std::string_view one, std::string_view many) {
  return fmt::format("{} {}", n, n == 1 ? one : many);
}

// "a, b, c", or the first ten and "and N more".
std::string names_list(const Graph& g, const std::vector<Id>& ids) {
  std::string text;
  for (std::size_t i = 0; i < ids.size() && i < kNamesShown; ++i) {
    if (i > 0) text += ", ";
    text += g.name(ids[i]);
  }
  if (ids.size() > kNamesShown) text += fmt::format(" and {} more", ids.size() - kNamesShown);
  return text;
}

std::string holds_back_text(const Graph& g, const std::vector<Id>& ids) {
  std::string text = "holds back " + plural(ids.size(), "package", "packages");
  if (!ids.empty()) text += ": " + names_list(g, ids);
  return text;
}

// A package as a tree shows it: with what it is when no library entry of its
// own explains it.
std::string title(const Graph& g, Id p) {
  if (auto line = g.disabled_by_hand(p))
    return fmt::format("{} (disabled by hand, line {})", g.name(p), *line);
  if (g.has_library_entry(p)) return g.name(p);
  return g.cause_text(Cause{false, p});
}

// An entry that is not understood: its comment as written, and that.
std::string not_understood_text(const Entry& e) {
  return e.comment.empty() ? std::string(kNotUnderstood) : e.comment + " " + std::string(kNotUnderstood);
}

std::string entry_text(const Graph& g, const Entry& e) {
  if (!e.understood) return fmt::format("line {}: {}", e.line, not_understood_text(e));
  return fmt::format("line {}: the {} of {}-{} {}", e.line, e.component, g.name(e.package), e.tried,
                     e.reason);
}

std::string sections_text(const Graph& g, const std::vector<Id>& sections) {
  std::string text = "listed in: ";
  for (std::size_t i = 0; i < sections.size(); ++i) {
    if (i > 0) text += ", ";
    text += g.sections()[sections[i]].name;
  }
  return text;
}

// Each node of the tree: its sections and its entries as a block of lines,
// under each entry naming a package the one line of that package, and under
// that the block of its node.
TreeLines why_lines(const Graph& g, const Why& r) {
  TreeLines tree;
  auto& lines = tree.lines;
  struct Todo {
    std::size_t node;
    std::optional<std::size_t> under;  // the line the block hangs from; none: the top
  };
  std::vector<Todo> todo{{0, std::nullopt}};
  while (!todo.empty()) {
    const Todo t = todo.back();
    todo.pop_back();
    const WhyNode& node = r.nodes[t.node];
    const std::size_t first = lines.size();
    if (!node.sections.empty()) lines.push_back(TreeLine{sections_text(g, node.sections), 0, 0});
    for (const auto& step : node.entries) lines.push_back(TreeLine{entry_text(g, g.entry(step.entry)), 0, 0});
    if (t.under) {
      lines[*t.under].first_child = first;
      lines[*t.under].children = lines.size() - first;
    } else {
      tree.roots = lines.size();
    }
    std::size_t at = first + (node.sections.empty() ? 0 : 1);
    for (const auto& step : node.entries) {
      const Entry& e = g.entry(step.entry);
      const std::size_t line = at++;
      if (!e.names_package) continue;
      lines[line].first_child = lines.size();
      lines[line].children = 1;
      switch (step.seen) {
        case Seen::Cycle:
          lines.push_back(TreeLine{g.name(e.target) + " (cycle)", 0, 0});
          break;
        case Seen::Again:
          lines.push_back(TreeLine{g.name(e.target) + " (*)", 0, 0});
          break;
        case Seen::First:
          lines.push_back(TreeLine{title(g, e.target), 0, 0});
          todo.push_back(Todo{*step.package, lines.size() - 1});
          break;
      }
    }
  }
  return tree;
}

std::string causes_text(const Graph& g, const std::vector<Cause>& causes) {
  if (causes.empty()) return "root causes: none (a cycle)";
  std::string text = "root causes: ";
  for (std::size_t i = 0; i < causes.size(); ++i) {
    if (i > 0) text += ", ";
    text += g.cause_text(causes[i]);
  }
  return text;
}

// One line per node, in the tree's own layout.
TreeLines held_lines(const Graph& g, const HoldsBack& r) {
  TreeLines tree;
  tree.roots = r.roots;
  tree.lines.reserve(r.tree.size());
  for (const auto& n : r.tree) {
    const Entry& e = g.entry(n.entry);
    switch (n.seen) {
      case Seen::Cycle:
        tree.lines.push_back(TreeLine{g.name(e.package) + " (cycle)", 0, 0});
        break;
      case Seen::Again:
        tree.lines.push_back(TreeLine{g.name(e.package) + " (*)", 0, 0});
        break;
      case Seen::First:
        tree.lines.push_back(TreeLine{fmt::format("{} ({}, line {})", g.name(e.package), e.component, e.line),
                                      n.first_child, n.children});
        break;
    }
  }
  return tree;
}

}  // namespace

void text(const Graph& g, const Why& r, report::Output& o) {
  if (r.release) {
    // Each entry that names the release, under it what its package holds back.
    TreeLines tree = held_lines(g, *r.release);
    for (std::size_t i = 0; i < tree.roots; ++i)
      tree.lines[i].text = entry_text(g, g.entry(r.release->tree[i].entry));
    std::string out = r.asked + "\n";
    draw(tree, out);
    out += holds_back_text(g, r.release->holds_back) + "\n";
    o.out(out);
    return;
  }
  switch (r.answer) {
    case Why::Answer::Explained: {
      const WhyNode& top = r.nodes.front();
      std::string out = title(g, top.package) + "\n";
      draw(why_lines(g, r), out);
      out += causes_text(g, top.root_causes) + "\n";
      out += holds_back_text(g, top.holds_back) + "\n";
      o.out(out);
      return;
    }
    case Why::Answer::NotDisabled:
      o.out(r.asked + " is not disabled\n");
      break;
    case Why::Answer::NotInFile:
      o.out(r.asked + " is not in build-constraints.yaml\n");
      break;
  }
  if (!r.nodes.empty() && !r.nodes.front().holds_back.empty())
    o.out(holds_back_text(g, r.nodes.front().holds_back) + "\n");
  suggest(r.asked, r.suggestions, o);
}

void text(const Graph& g, const std::vector<CauseRow>& r, report::Output& o) {
  std::string out;
  for (const auto& row : r) {
    out += fmt::format("{}: named by {} library, {} test-suite and {} benchmark entries; {}\n",
                       g.cause_text(row.cause), row.library.size(), row.test.size(), row.benchmark.size(),
                       holds_back_text(g, row.holds_back));
  }
  o.out(out);
}

std::string entry_item(const Graph& g, Id id) {
  // The name a code span whatever it holds, the text from the file escaped
  // so that none of it becomes HTML.
  namespace md = util::markdown;
  const Entry& e = g.entry(id);
  const std::string name = md::code_span(g.name(e.package));
  if (!e.understood) return fmt::format("- {}: {}", name, md::text(not_understood_text(e)));
  std::string item = fmt::format("- {} ({}): {}", name, md::text(e.component), md::text(e.reason));
  if (e.names_package) item += "; " + md::text(causes_text(g, g.root_causes(id)));
  return item;
}

std::vector<MarkdownBlock> markdown(const Graph& g, const std::vector<NotifyBlock>& r) {
  std::vector<MarkdownBlock> blocks;
  blocks.reserve(r.size());
  for (const auto& block : r) {
    MarkdownBlock m;
    if (!block.section) {
      m.heading = "## No maintainer";
    } else {
      m.heading = "## " + util::markdown::text(g.sections()[*block.section].name);
      if (!pinged(g, block)) m.heading += " (no GitHub handle)";
    }
    m.items.reserve(block.entries.size());
    for (Id id : block.entries) m.items.push_back(entry_item(g, id));
    blocks.push_back(std::move(m));
  }
  return blocks;
}

void text(const Graph& g, const std::vector<NotifyBlock>& r, report::Output& o) {
  std::string out;
  for (const auto& block : markdown(g, r)) {
    if (!out.empty()) out += '\n';
    out += block.heading + "\n\n";
    for (const auto& item : block.items) out += item + '\n';
  }
  o.out(out);
}

void text(const Graph& g, const HoldsBack& r, report::Output& o) {
  std::string out = r.asked + " holds back " + plural(r.holds_back.size(), "package", "packages") + "\n";
  draw(held_lines(g, r), out);
  o.out(out);
  suggest(r.asked, r.suggestions, o);
}

// ------------------------------------------------------------------ JSON

const char* section_kind(GeneratedSection s) {
  switch (s) {
    case GeneratedSection::LibraryAndExe:
      return "library";
    case GeneratedSection::Test:
      return "test";
    case GeneratedSection::Benchmark:
      break;
  }
  return "benchmark";
}

namespace {

ordered_json names_json(const Graph& g, const std::vector<Id>& ids) {
  ordered_json a = ordered_json::array();
  for (Id id : ids) a.push_back(g.name(id));
  return a;
}

ordered_json cause_json(const Graph& g, Cause c) {
  if (c.not_understood) {
    const Entry& e = g.entry(c.id);
    return {{"unparsed", {{"package", g.name(e.package)}, {"line", e.line}, {"comment", e.comment}}}};
  }
  if (c.release) return {{"release", g.releases()[c.id].name}};
  const char* state = "not_in_file";
  switch (g.state(c.id)) {
    case State::DisabledByHand:
      state = "disabled_by_hand";
      break;
    case State::NotDisabled:
      state = "not_disabled";
      break;
    case State::NotInFile:
      break;
  }
  auto line = g.disabled_by_hand(c.id);
  return {{"package", g.name(c.id)},
          {"state", state},
          {"line", line ? ordered_json(*line) : ordered_json(nullptr)}};
}

ordered_json causes_json(const Graph& g, const std::vector<Cause>& causes) {
  ordered_json a = ordered_json::array();
  for (Cause c : causes) a.push_back(cause_json(g, c));
  return a;
}

// An object with room for its keys: an ordered object is a vector whose
// pairs have const keys, so growing it copies its values, nested documents
// and all.
ordered_json object_of(std::size_t keys) {
  ordered_json o = ordered_json::object();
  o.get_ref<ordered_json::object_t&>().reserve(keys);
  return o;
}

// An entry of a why tree that is not understood: its comment instead of
// the parts of its reason.
ordered_json not_understood_json(const Entry& e) {
  ordered_json entry = object_of(6);
  entry["section"] = section_kind(e.section);
  entry["line"] = e.line;
  entry["tried"] = nullptr;
  entry["component"] = nullptr;
  entry["reason"] = nullptr;
  entry["comment"] = e.comment;
  return entry;
}

// Built by moving each part into place: a nested document is never copied,
// which on a long chain would copy every level again at the next. A node's
// children come after it, so building from the last node up finds each
// child's document done.
ordered_json why_json(const Graph& g, const Why& r) {
  std::vector<ordered_json> docs(r.nodes.size());
  for (std::size_t i = r.nodes.size(); i-- > 0;) {
    const WhyNode& node = r.nodes[i];
    ordered_json sections = ordered_json::array();
    for (Id s : node.sections) sections.push_back(g.sections()[s].name);
    ordered_json entries = ordered_json::array();
    for (const auto& step : node.entries) {
      const Entry& e = g.entry(step.entry);
      if (!e.understood) {
        entries.push_back(not_understood_json(e));
        continue;
      }
      ordered_json reason = object_of(3);
      if (e.names_package) {
        reason["disabled_package"] = g.name(e.target);
        reason["why"] = step.package ? std::move(docs[*step.package]) : ordered_json(nullptr);
      } else {
        const auto& release = g.releases()[e.target];
        reason["dependency"] = g.name(release.package);
        reason["bound"] = e.bound;
        reason["snapshot_version"] = release.version;
      }
      ordered_json entry = object_of(5);
      entry["section"] = section_kind(e.section);
      entry["line"] = e.line;
      entry["tried"] = e.tried;
      entry["component"] = e.component;
      entry["reason"] = std::move(reason);
      entries.push_back(std::move(entry));
    }
    ordered_json doc = object_of(6);
    doc["package"] = g.name(node.package);
    doc["sections"] = std::move(sections);
    doc["disabled"] = node.disabled;
    doc["entries"] = std::move(entries);
    doc["root_causes"] = causes_json(g, node.root_causes);
    doc["holds_back"] = names_json(g, node.holds_back);
    docs[i] = std::move(doc);
  }
  return std::move(docs.front());
}

// From the last node up, as why_json(): the document of every node.
std::vector<ordered_json> held_docs(const Graph& g, const HoldsBack& r) {
  std::vector<ordered_json> docs(r.tree.size());
  for (std::size_t i = r.tree.size(); i-- > 0;) {
    const HeldNode& n = r.tree[i];
    const Entry& e = g.entry(n.entry);
    ordered_json node = object_of(4);
    node["package"] = g.name(e.package);
    node["component"] = e.component;
    node["line"] = e.line;
    ordered_json held = nullptr;
    if (n.seen == Seen::First) {
      held = ordered_json::array();
      held.get_ref<ordered_json::array_t&>().reserve(n.children);
      for (std::size_t c = n.first_child; c < n.first_child + n.children; ++c)
        held.push_back(std::move(docs[c]));
    }
    node["held_back"] = std::move(held);
    docs[i] = std::move(node);
  }
  return docs;
}

ordered_json held_json(const Graph& g, const HoldsBack& r) {
  auto docs = held_docs(g, r);
  ordered_json a = ordered_json::array();
  for (std::size_t c = 0; c < r.roots; ++c) a.push_back(std::move(docs[c]));
  return a;
}

// `why RELEASE`: the entries that name it, each with the fields of an entry
// of `why` and what its package holds back.
ordered_json why_release_json(const Graph& g, const HoldsBack& r) {
  auto docs = held_docs(g, r);
  const auto& release = g.releases()[*r.release];
  ordered_json entries = ordered_json::array();
  for (std::size_t c = 0; c < r.roots; ++c) {
    const Entry& e = g.entry(r.tree[c].entry);
    ordered_json entry = object_of(7);
    entry["package"] = g.name(e.package);
    entry["section"] = section_kind(e.section);
    entry["line"] = e.line;
    entry["tried"] = e.tried;
    entry["component"] = e.component;
    entry["bound"] = e.bound;
    entry["held_back"] = std::move(docs[c]["held_back"]);
    entries.push_back(std::move(entry));
  }
  ordered_json doc = object_of(5);
  doc["release"] = release.name;
  doc["dependency"] = g.name(release.package);
  doc["snapshot_version"] = release.version;
  doc["entries"] = std::move(entries);
  doc["holds_back"] = names_json(g, r.holds_back);
  return doc;
}

}  // namespace

ordered_json json(const Graph& g, const Why& r) {
  if (r.release) return why_release_json(g, *r.release);
  if (!r.nodes.empty()) return why_json(g, r);
  return {{"package", r.asked},
          {"sections", ordered_json::array()},
          {"disabled", false},
          {"entries", ordered_json::array()},
          {"root_causes", ordered_json::array()},
          {"holds_back", ordered_json::array()}};
}

ordered_json json(const Graph& g, const std::vector<CauseRow>& r) {
  ordered_json a = ordered_json::array();
  for (const auto& row : r) {
    a.push_back({{"cause", cause_json(g, row.cause)},
                 {"library", names_json(g, row.library)},
                 {"test", names_json(g, row.test)},
                 {"benchmark", names_json(g, row.benchmark)},
                 {"holds_back", names_json(g, row.holds_back)}});
  }
  return a;
}

ordered_json entry_json(const Graph& g, Id id) {
  const Entry& e = g.entry(id);
  ordered_json entry = {{"package", g.name(e.package)},
                        {"section", section_kind(e.section)},
                        {"component", e.understood ? ordered_json(e.component) : ordered_json(nullptr)},
                        {"reason", e.understood ? ordered_json(e.reason) : ordered_json(nullptr)}};
  if (!e.understood) entry["comment"] = e.comment;
  entry["root_causes"] = causes_json(g, g.root_causes(id));
  return entry;
}

ordered_json json(const Graph& g, const std::vector<NotifyBlock>& r) {
  ordered_json a = ordered_json::array();
  for (const auto& block : r) {
    ordered_json entries = ordered_json::array();
    for (Id id : block.entries) entries.push_back(entry_json(g, id));
    ordered_json handles = ordered_json::array();
    if (block.section)
      for (const auto& h : g.sections()[*block.section].handles) handles.push_back(h);
    a.push_back(
        {{"section", block.section ? ordered_json(g.sections()[*block.section].name) : ordered_json(nullptr)},
         {"handles", std::move(handles)},
         {"entries", std::move(entries)}});
  }
  return a;
}

ordered_json json(const Graph& g, const HoldsBack& r) {
  ordered_json doc = ordered_json::object();
  doc[r.release ? "release" : "package"] = r.asked;
  doc["holds_back"] = names_json(g, r.holds_back);
  doc["tree"] = held_json(g, r);
  return doc;
}

// ------------------------------------------------------------------- DOT

std::string dot_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out + "\"";
}

namespace {

// The nodes and edges of a picture, each node once. Node names keep
// packages, releases and folded nodes apart, whatever their names.
class Picture {
 public:
  explicit Picture(const Graph& g)
      : g_(g), package_seen_(g.package_count(), 0), release_seen_(g.releases().size(), 0) {}

  std::string node(Cause c) {
    if (c.not_understood) return not_understood_node(c.id);
    return c.release ? release_node(c.id) : package_node(c.id);
  }

  void edge(Id entry) {
    const Entry& e = g_.entry(entry);
    std::string from = package_node(e.package);
    std::string to = node(g_.own_cause(entry));
    edges_ += fmt::format("  {} -> {} [label={}];\n", from, to, dot_string(e.component));
  }

  // One node for `count` packages held back behind those drawn.
  void folded(Cause c, std::size_t count) {
    const std::string key = c.not_understood ? fmt::format("u:{}", g_.entry(c.id).line)
                                             : (c.release ? "r:" : "p:") + g_.cause_name(c);
    std::string id = dot_string("m:" + key);
    nodes_ +=
        fmt::format("  {} [label={}, shape=plaintext];\n", id, dot_string(fmt::format("+{} more", count)));
    edges_ += fmt::format("  {} -> {} [style=dashed];\n", id, node(c));
  }

  std::string done() const {
    return "digraph velmark {\n  rankdir=LR;\n  node [shape=box];\n" + nodes_ + edges_ + "}\n";
  }

 private:
  std::string package_node(Id p) {
    std::string id = dot_string("p:" + g_.name(p));
    if (package_seen_[p]) return id;
    package_seen_[p] = 1;
    std::string attributes;
    if (!g_.has_library_entry(p)) {
      switch (g_.state(p)) {
        case State::DisabledByHand:
          attributes = ", style=dashed";
          break;
        case State::NotInFile:
          attributes = ", style=dotted";
          break;
        case State::NotDisabled:
          attributes = ", style=rounded";
          break;
      }
    }
    nodes_ += fmt::format("  {} [label={}{}];\n", id, dot_string(title(g_, p)), attributes);
    return id;
  }

  // An entry not understood points to a node of its own.
  std::string not_understood_node(Id entry) {
    std::string id = dot_string(fmt::format("u:{}", g_.entry(entry).line));
    if (!understood_seen_.insert(entry).second) return id;
    nodes_ += fmt::format("  {} [label={}, shape=note];\n", id,
                          dot_string(g_.cause_text(Cause{false, entry, true})));
    return id;
  }

  std::string release_node(Id r) {
    std::string id = dot_string("r:" + g_.releases()[r].name);
    if (release_seen_[r]) return id;
    release_seen_[r] = 1;
    nodes_ += fmt::format("  {} [label={}, shape=ellipse];\n", id, dot_string(g_.releases()[r].name));
    return id;
  }

  const Graph& g_;
  std::vector<char> package_seen_, release_seen_;
  std::set<Id> understood_seen_;  // of the entries not understood
  std::string nodes_, edges_;
};

}  // namespace

std::string dot(const Graph& g, const std::vector<Id>& entries) {
  Picture picture(g);
  for (Id id : entries) picture.edge(id);
  return picture.done();
}

std::string dot(const Graph& g, const std::vector<CauseRow>& rows, bool library_only) {
  Picture picture(g);
  std::vector<char> package_row(g.package_count(), 0), release_row(g.releases().size(), 0),
      entry_row(g.entries().size(), 0);
  auto drawn_cause = [&](Cause c) -> char& {
    if (c.not_understood) return entry_row[c.id];
    return c.release ? release_row[c.id] : package_row[c.id];
  };
  for (const auto& row : rows) {
    drawn_cause(row.cause) = 1;
    picture.node(row.cause);  // the causes first, largest first
  }
  // The entries that name a cause directly, in file order.
  for (Id e = 0; e < g.entries().size(); ++e) {
    if (library_only && g.entry(e).section != GeneratedSection::LibraryAndExe) continue;
    if (drawn_cause(g.own_cause(e))) picture.edge(e);
  }
  for (const auto& row : rows) {
    // The direct library entries' packages are drawn; the rest is folded.
    std::vector<Id> drawn = row.library;
    drawn.erase(std::unique(drawn.begin(), drawn.end()), drawn.end());
    if (row.holds_back.size() > drawn.size()) picture.folded(row.cause, row.holds_back.size() - drawn.size());
  }
  return picture.done();
}

}  // namespace velmark::command::questions
