// The day's change: the generated entries of build-constraints.yaml as they
// are now against an older version of the file, a git revision or another
// file. `changes` prints it; `notify --since` tells the entries it added or
// changed; the site shows the same value.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "command/report.hpp"
#include "command/unknown_names.hpp"
#include "error.hpp"
#include "model/entry_graph.hpp"

namespace velmark::command::changes {

using entry_graph::Graph;
using entry_graph::Id;

// Where the older version is: a git revision of the checkout the file is
// in, or another file. Neither: HEAD.
struct Older {
  std::optional<std::string> rev;
  std::optional<std::string> file;
};

// How the versions of the file are read: as `changes` reads them, the
// older one by the editor's pass alone (the generated sections are all it
// compares) and the file now refused where the YAML model refuses it, as
// every question refuses it; or both as the curator's questions read them
// (`notify --since`).
enum class Reading { Editor, Questions };

struct Since {
  std::string rev;     // as given; empty for a file
  std::string commit;  // its full hash; empty for a file
  std::string file;    // the older file as given; empty for a revision
  // The revision's commit has no such file: every entry counts as added.
  bool absent = false;
};

// An entry as it was (in `Change::before`) and as it is now.
struct Pair {
  Id before;
  Id after;
};

// An entry is the same entry in both versions when its package, section,
// component and cause (the disabled package or the dependency that its
// reason names) are; entries alike in all four are paired in file order. A
// pair is changed when its tried version, bound or snapshot version differs.
struct Change {
  Since since;
  Graph before;                    // the older version
  std::vector<Id> added;           // entries of the file now, in file order
  std::vector<Id> removed;         // entries of `before`, in its file order
  std::vector<Pair> changed;       // in the order of the file now
  std::size_t added_packages = 0;  // the distinct packages of `added`
};

// Reads the older version and compares it with `now`, the graph of
// `build_constraints` (the path as given, which messages name); `packages`,
// when not empty, narrows the comparison to them.
Result<Change> compute(const Graph& now, const std::string& build_constraints, const Older& older,
                       const std::vector<std::string>& packages = {}, Reading reading = Reading::Editor);

// The file now and the change: compute() with the older version read on a
// helper thread while this one reads the file (git's runs cost about as
// much as the file).
struct Both {
  Graph now;
  Change change;
};
Result<Both> read_both(const std::string& build_constraints, const Older& older,
                       const std::vector<std::string>& packages = {}, Reading reading = Reading::Editor);

// The comparison of `now` with `change.before`, into `change`.
void compare(const Graph& now, Change& change, const std::vector<std::string>& packages = {});

// Per entry of `now`: whether the change added or changed it.
std::vector<char> added_or_changed(const Graph& now, const Change& change);

// Known to the file now or to its older version.
bool known(const Graph& now, const Change& change, const std::string& package);

// On standard error, why every entry counts as added, when it does.
void note(const std::string& build_constraints, const Change& change, report::Output& o);
// Each package asked about that neither version knows, said on standard
// error with the nearest names; the tally of them.
unknown_names::Tally tell_unknown(const Graph& now, const Change& change,
                                  const std::vector<std::string>& packages, report::Output& o);

void text(const Graph& now, const Change& change, report::Output& o);
nlohmann::ordered_json json(const Graph& now, const Change& change);

}  // namespace velmark::command::changes
