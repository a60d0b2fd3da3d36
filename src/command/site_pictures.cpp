// The site's pictures: a capped graph of what a cause holds back, and its
// SVG from Graphviz's dot.
#include "command/site_pictures.hpp"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "util/process.hpp"
#include "util/thread.hpp"

namespace velmark::command::site {
namespace {

using entry_graph::Entry;
using questions::Cause;
using questions::Graph;
using questions::Id;

// The packages in the picture, chosen breadth first in name order, with what
// each still holds back outside it.
struct Chooser {
  const Graph& g;
  Cause root;
  std::size_t max_nodes;
  std::vector<char> shown = {};
  std::vector<std::size_t> hidden = {};  // per package: children not shown
  std::size_t root_hidden = 0;
  std::size_t folds = 0;  // shown nodes with hidden > 0
  std::vector<Id> order = {};

  // The packages whose library entries name `p` (none: the root), once
  // each, in name order.
  std::vector<Id> children(std::optional<Id> p) const {
    std::vector<Id> out;
    const std::vector<Id> own{root.id};
    const auto& entries = p ? g.holders_of(*p) : root.not_understood ? own : g.naming_release(root.id);
    for (Id e : entries)
      if (g.entry(e).section == GeneratedSection::LibraryAndExe) out.push_back(g.entry(e).package);
    std::sort(out.begin(), out.end(), [&](Id a, Id b) { return g.name(a) < g.name(b); });
    out.erase(std::unique(out.begin(), out.end()), out.end());
    if (root_is_package()) std::erase(out, root.id);
    return out;
  }

  bool root_is_package() const { return !root.release && !root.not_understood; }
  bool is_root(Id p) const { return root_is_package() && p == root.id; }
  // Whether entry `e` names the root: a package or release, or is the entry not understood.
  bool names_root(Id e) const {
    const Entry& entry = g.entry(e);
    if (!entry.understood) return root.not_understood && e == root.id;
    return entry.names_package ? is_root(entry.target) : root.release && entry.target == root.id;
  }

  // The shown nodes whose library entries name `u`.
  void shown_parents(Id u, std::vector<std::size_t*>& out) {
    out.clear();
    for (Id e : g.entries_of(u)) {
      const Entry& entry = g.entry(e);
      if (entry.section != GeneratedSection::LibraryAndExe) continue;
      if (names_root(e)) {
        out.push_back(&root_hidden);
      } else if (entry.understood && entry.names_package && shown[entry.target]) {
        out.push_back(&hidden[entry.target]);
      }
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
  }

  // Takes `u` if it and the "+N more" nodes still needed fit.
  bool take(Id u) {
    std::vector<std::size_t*> parents;
    shown_parents(u, parents);
    std::size_t folds_after = folds;
    for (std::size_t* h : parents)
      if (*h == 1) --folds_after;
    std::size_t own = 0;
    for (Id c : children(u))
      if (!shown[c] && c != u) ++own;
    if (own > 0) ++folds_after;
    if (order.size() + 2 + folds_after > max_nodes) return false;  // the root, u and the folds
    for (std::size_t* h : parents) --*h;
    shown[u] = 1;
    hidden[u] = own;
    folds = folds_after;
    order.push_back(u);
    return true;
  }

  void choose() {
    std::vector<Id> level = children(root_is_package() ? std::optional<Id>(root.id) : std::nullopt);
    root_hidden = level.size();
    folds = root_hidden > 0 ? 1 : 0;
    std::vector<Id> next;
    while (!level.empty()) {
      next.clear();
      for (Id u : level) {
        if (shown[u]) continue;
        if (!take(u)) return;
        for (Id c : children(u))
          if (!shown[c]) next.push_back(c);
      }
      std::sort(next.begin(), next.end(), [&](Id a, Id b) { return g.name(a) < g.name(b); });
      next.erase(std::unique(next.begin(), next.end()), next.end());
      level.swap(next);
    }
  }
};

// The names that questions::dot gives the nodes.
std::string node_id(const Graph& g, Cause c) {
  if (c.not_understood) return questions::dot_string(fmt::format("u:{}", g.entry(c.id).line));
  return questions::dot_string((c.release ? "r:" : "p:") + g.cause_name(c));
}

// "+N more": the packages that `what` holds back and the picture leaves out.
std::string fold_line(const Graph& g, const Chooser& ch, Cause what, std::size_t n) {
  std::size_t left = 0;
  for (Id p : g.holds_back(what))
    if (!ch.shown[p] && !ch.is_root(p)) ++left;
  return fmt::format("  {} [label={}, shape=plaintext];\n  {} -> {} [style=dashed];\n",
                     questions::dot_string(fmt::format("more:{}", n)),
                     questions::dot_string(fmt::format("+{} more", left)),
                     questions::dot_string(fmt::format("more:{}", n)), node_id(g, what));
}

}  // namespace

Picture picture(const Graph& g, Cause cause, std::size_t max_nodes) {
  Chooser ch{g, cause, max_nodes, std::vector<char>(g.package_count(), 0),
             std::vector<std::size_t>(g.package_count(), 0)};
  ch.choose();
  std::vector<Id> entries;
  for (Id u : ch.order)
    for (Id e : g.entries_of(u)) {
      const Entry& entry = g.entry(e);
      if (entry.section != GeneratedSection::LibraryAndExe) continue;
      if (ch.names_root(e) || (entry.understood && entry.names_package && ch.shown[entry.target]))
        entries.push_back(e);
    }
  std::sort(entries.begin(), entries.end());
  Picture p;
  p.dot = questions::dot(g, entries);
  p.dot.resize(p.dot.size() - 2);  // the closing "}\n", for the folds
  std::size_t n = 0;
  if (ch.root_hidden > 0) p.dot += fold_line(g, ch, cause, n++);
  for (Id u : ch.order)
    if (ch.hidden[u] > 0) p.dot += fold_line(g, ch, Cause{false, u}, n++);
  p.dot += "}\n";
  p.nodes = 1 + ch.order.size() + n;
  p.folded = n > 0;
  return p;
}

std::vector<Result<std::string>> draw(const std::vector<std::string>& dots, unsigned jobs) {
  std::vector<Result<std::string>> out(dots.size(), Result<std::string>(Error("not drawn")));
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i = next++; i < dots.size(); i = next++) {
      auto run = util::process::run("dot", {"-Tsvg"}, {.input = dots[i]});
      if (!run) {
        out[i] = run.error();
      } else if (run->status != 0) {
        out[i] = Error(fmt::format("dot {}: {}", util::process::ending(run->status, run->signal), run->err));
      } else {
        // The document type names the DTD by URL; nothing needs it.
        std::string& svg = run->out;
        if (auto at = svg.find("<!DOCTYPE"); at != std::string::npos) {
          if (auto end = svg.find('>', at); end != std::string::npos) svg.erase(at, end + 1 - at);
        }
        out[i] = std::move(svg);
      }
    }
  };
  std::vector<std::thread> threads;
  for (unsigned t = 1; t < jobs && t < dots.size(); ++t) {
    try {
      threads.push_back(util::start_thread(work));
    } catch (const std::system_error&) {
      break;  // the work goes on with the threads there are
    }
  }
  work();
  for (auto& t : threads) t.join();
  return out;
}

}  // namespace velmark::command::site
