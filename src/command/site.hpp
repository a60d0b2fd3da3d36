// `site`: the values that the site's pages show, computed once from the
// entry graph, and the pages rendered from them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "command/questions.hpp"
#include "snapshot/snapshot_search.hpp"

namespace velmark::command::site {

using questions::Cause;
using questions::Graph;
using questions::Id;

// One entry of the day's change, by name: it may be gone from the file.
struct ChangeItem {
  std::string package;
  std::string component;
  std::string text;  // what it says now, or said before
};
struct ChangeGroup {
  std::string title;  // "Added", "Removed", "Changed"
  std::vector<ChangeItem> items;
};
struct Change {
  std::string since;  // "HEAD~1", or the file compared with
  std::vector<ChangeGroup> groups;
};

struct Site {
  const Graph& g;
  std::string file = {};                                      // build-constraints.yaml as given
  std::vector<questions::CauseRow> causes = {};               // most held back first
  std::vector<questions::NotifyBlock> maintainers = {};       // in file order, "No maintainer" last
  std::vector<std::string> maintainer_files = {};             // per block: "alice.html"
  std::vector<std::string> package_files = {};                // per package: its page, or empty
  std::vector<std::string> cause_files = {};                  // per row of `causes`
  std::vector<std::optional<std::string>> pictures = {};      // per row of `causes`: the SVG's file
  std::vector<char> folded = {};                              // per row: its picture folds some levels
  std::vector<std::vector<std::size_t>> package_blocks = {};  // per package: its maintainer blocks
  std::optional<std::vector<snapshot::search::Newest>> snapshots = {};  // per package with a page, by id
  std::optional<Change> change = {};

  // The cause's row, if it is a root cause.
  std::optional<std::size_t> cause_row(Cause c) const;
  std::map<std::pair<int, Id>, std::size_t> cause_rows = {};  // by kind() and id
  std::vector<std::uint32_t> name_rank = {};                  // per package: its place in name order
  // Scratch of the pages' walks (one package seen per epoch).
  mutable std::vector<std::uint32_t> stamp = {};
  mutable std::uint32_t epoch = 0;
};

// A cause's kind as cause_rows keys it: a package, a release, an entry not understood.
int kind(Cause c);

// What the pages need beside the graph: which page each name gets.
Site plan(const Graph& g, std::string file);

// The change since `since` (a git revision), `since_file`, or by default
// HEAD~1 when the file is in a git checkout, into `site.change`. The
// default's failure (a shallow clone without the commit) only leaves the
// section out, with a note in `notes`; a revision or a file given that
// cannot be read is the error.
Status find_change(Site& site, const std::string& build_constraints, const std::optional<std::string>& since,
                   const std::optional<std::string>& since_file, report::Output& notes);

// Every page and file of the site by its path in the site ("index.html",
// "packages/a.html", "search.js", "style.css").
std::vector<std::pair<std::string, std::string>> render(const Site& site);

}  // namespace velmark::command::site
