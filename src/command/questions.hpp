// The curator's questions over the graph of generated entries: what each
// answer is (a plain value computed from the graph), and its printers (text,
// JSON, DOT). `why`, `causes`, `notify` and `disabled PACKAGE` each compute
// one value and hand it to one printer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "command/report.hpp"
#include "model/entry_graph.hpp"

namespace velmark::command::questions {

using entry_graph::Cause;
using entry_graph::Graph;
using entry_graph::Id;

// The graph of the file, read only once the YAML model accepts the file: a
// file that `maintainers` refuses is refused with the same message, rather
// than answered from the lines that the graph's reader could still make out.
Result<Graph> read_graph(const std::string& build_constraints);

// How a package appears again in a tree.
enum class Seen { First, Again, Cycle };

// `disabled P`: what P holds back, as a tree of library entries, flat like
// the tree of `why`. P may be a release.
struct HeldNode {
  Id entry = 0;  // the held-back package's entry that names its holder (or the release)
  Seen seen = Seen::First;
  // Its children: HoldsBack::tree[first_child, first_child + children).
  std::size_t first_child = 0;
  std::size_t children = 0;
};
struct HoldsBack {
  std::string asked;
  bool known = false;         // a name of the file: a package, or a release
  std::optional<Id> release;  // the name is a release that entries name
  std::vector<Id> holds_back;
  // The top level is tree[0, roots); each node's children come after it.
  std::vector<HeldNode> tree;
  std::size_t roots = 0;
  std::vector<std::string> suggestions;  // for a name in no section and no entry
};
// A release ("aeson-2.2.1.0") answers as a package does, from the library
// entries that name it.
HoldsBack holds_back(const Graph& g, const std::string& package);
// The same for a root cause: a release holds back the packages whose
// library entries name it, and what those hold back in turn; a library
// entry not understood, its own package and what that holds back.
HoldsBack holds_back(const Graph& g, Cause cause);

// `why P`: the package, its entries, and for each disabled package that an
// entry names the same again, down to the root causes. The tree is flat, so
// that nothing walks it by recursion: chains run to tens of thousands.
struct WhyNode {
  Id package = 0;
  std::vector<Id> sections;  // maintainer sections first, each in file order
  bool disabled = false;
  struct Step {
    Id entry = 0;
    Seen seen = Seen::First;  // of the disabled package it names
    // That package's node in Why::nodes, when shown in full.
    std::optional<std::size_t> package;
  };
  std::vector<Step> entries;  // in file order
  std::vector<Cause> root_causes;
  std::vector<Id> holds_back;  // see why()
};

struct Why {
  // Explained: it has entries or is disabled by hand.
  enum class Answer { Explained, NotDisabled, NotInFile };
  std::string asked;
  Answer answer = Answer::NotInFile;
  // The package asked about first, then each node after the one whose step
  // names it; empty: no name of the file.
  std::vector<WhyNode> nodes;
  std::vector<std::string> suggestions;  // for a name that nothing in the file explains
  // The name is a release: the entries that name it, each with what its
  // package holds back (`tree`'s top level is every entry naming it).
  std::optional<HoldsBack> release;
  // Whether the file knows the name: it is a package of the file or a release.
  bool known() const { return !nodes.empty() || release.has_value(); }
  // Some disabled packages that steps name are not shown in full: the tree
  // reached `max_nodes` nodes.
  bool cut = false;
};
// `every_level`: what each package of the tree holds back, as the JSON
// documents give it; else only for the package asked about (on a long
// chain, all of them are many). `max_nodes`: for a page that shows only
// the start of a long chain; `holds_back`: false for a caller that counts
// what the package holds back its own way.
Why why(const Graph& g, const std::string& package, bool every_level = false,
        std::size_t max_nodes = SIZE_MAX, bool holds_back = true);

// `causes`: every root cause, most held back first; of one kind, or both.
struct CauseRow {
  Cause cause;
  std::vector<Id> library, test, benchmark;  // packages of the entries naming it directly
  std::vector<Id> holds_back;
};
enum class CauseKind { All, Releases, Packages };
std::vector<CauseRow> causes(const Graph& g, std::optional<std::size_t> top, CauseKind kind = CauseKind::All);
// `disabled --top N --dot`: the rows of the disabled packages given, with
// the library entries that name each directly.
std::vector<CauseRow> disabled_rows(const Graph& g, const std::vector<Id>& packages);

// `notify`: per maintainer section, the entries of its packages: first the
// sections with a handle, then those without, each kind in file order, then
// the entries of the packages that no maintainer section lists. Each entry
// kept is in every block of a section that lists its package, or in the last.
struct NotifyBlock {
  std::optional<Id> section;  // none: the packages that no maintainer section lists
  std::vector<Id> entries;
};
// `keep`: per entry, whether it is told; empty: every entry.
std::vector<NotifyBlock> notify(const Graph& g, const std::vector<char>& keep = {});
// Whether a block's section has a handle to ping (Section::handles).
bool pinged(const Graph& g, const NotifyBlock& block);
// Every maintainer section, those without a handle or without entries too,
// in file order, and last the block of the entries that no maintainer
// section lists (perhaps empty): notify's grouping, for a page per section.
std::vector<NotifyBlock> maintainer_blocks(const Graph& g);

// A package that the file knows: listed in a section, with entries, named
// by one as the disabled package, or disabled by hand. Not a name that only
// a reason mentions as a dependency.
bool known(const Graph& g, const std::string& package);

// The nearest names of the file, within edit distance 2 case aside (the same
// name in other capitals nearest), or the package of a name with its version;
// empty for a name of the file.
std::vector<std::string> nearest_names(const Graph& g, const std::string& name);

// ------------------------------------------------------------- printers
// "Did you mean" the names, on the error stream (or that `asked` is one of
// them with its version); all that a JSON document
// adds to its answer (the text of a tree of a long chain is far larger).
void suggest(const std::string& asked, const std::vector<std::string>& names, report::Output& o);
void text(const Graph& g, const Why& r, report::Output& o);
void text(const Graph& g, const std::vector<CauseRow>& r, report::Output& o);
void text(const Graph& g, const std::vector<NotifyBlock>& r, report::Output& o);
// The Markdown of `notify`, block by block: each block's heading line and
// its entry lines, without line ends. text() joins them.
struct MarkdownBlock {
  std::string heading;  // "## Ann @ann", "## Carol (no GitHub handle)", "## No maintainer"
  std::vector<std::string> items;
};
std::vector<MarkdownBlock> markdown(const Graph& g, const std::vector<NotifyBlock>& r);
// One entry as `notify` lists it: "- `P` (K): REASON[; root causes: ...]".
std::string entry_item(const Graph& g, Id entry);
// "library", "test", "benchmark", as the JSON documents name the sections.
const char* section_kind(GeneratedSection section);
// One entry as `notify --json` gives it.
nlohmann::ordered_json entry_json(const Graph& g, Id entry);
void text(const Graph& g, const HoldsBack& r, report::Output& o);

nlohmann::ordered_json json(const Graph& g, const Why& r);
nlohmann::ordered_json json(const Graph& g, const std::vector<CauseRow>& r);
nlohmann::ordered_json json(const Graph& g, const std::vector<NotifyBlock>& r);
nlohmann::ordered_json json(const Graph& g, const HoldsBack& r);

// A picture of some of the entries: one node per package and release, an
// edge from each held-back package to what holds it back, labelled with the
// component. The entries in file order.
std::string dot(const Graph& g, const std::vector<Id>& entries);
// A picture of the largest only: each cause with the entries that name it
// directly, and what they hold back in turn folded into one node per cause
// ("+57 more"). `library_only`: only the library entries (what `disabled`
// counts).
std::string dot(const Graph& g, const std::vector<CauseRow>& rows, bool library_only);
// A DOT string: in double quotes, with the quote and the backslash escaped.
// The nodes of dot() are named "p:" + a package's name, "r:" + a release's,
// "u:" + the line of an entry not understood.
std::string dot_string(std::string_view text);
// The entries that each picture shows.
std::vector<Id> why_entries(const Graph& g, const std::vector<Why>& answers);
std::vector<Id> tree_entries(const HoldsBack& r);
std::vector<Id> library_entries(const Graph& g);
std::vector<Id> all_entries(const Graph& g);

// The document on one line, after what `o` holds.
Status write_document(const nlohmann::ordered_json& document, report::Output& o);

}  // namespace velmark::command::questions
