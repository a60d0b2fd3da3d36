// The generated entries of build-constraints.yaml as one graph, for the
// curator's questions (`why`, `causes`, `notify`, `disabled PACKAGE`).
//
// Nodes are packages and releases; each entry is an edge from the package it
// holds back to what it names: the disabled package, or the release that is
// out of its bound. Beside the edges: the packages disabled by hand and the
// sections that list each package. Everything the questions ask is a
// function of this graph; none of them reads the file again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "error.hpp"
#include "model/handle.hpp"

namespace velmark::entry_graph {

using Id = std::uint32_t;  // of a package, a release, a section or an entry

// The form `add` writes, after the indentation:
//   - P < 0 # tried P-V, but its *K* requires X B and the snapshot contains X-Y
//   - P # tried P-V, but its *K* requires the disabled package: D
// with P in double quotes in the second form where YAML would read it as
// something else ("null"); P is the name either way. Or, not understood, any
// other line of a generated section that names a package: it is kept with
// its comment, so that no entry goes unseen.
struct Entry {
  Id package;  // P, held back
  GeneratedSection section;
  std::size_t line;       // in the file, from 1
  std::string tried;      // V
  std::string component;  // K: library, executable, test-suite, benchmarks
  std::string reason;     // from "requires" to the end, as written
  bool names_package;     // a disabled package (D) rather than a release
  Id target;              // D's package id, or the release's id
  std::string bound;      // B; empty for a disabled package
  // Not understood: the comment as written (from its "#"; empty without
  // one), and no tried version, component, reason or target.
  bool understood = true;
  std::string comment = {};
};

// One line of a generated section in the form `add` writes, by name: views
// into the line.
struct EntryLine {
  std::string_view package;    // P
  std::string_view tried;      // V
  std::string_view component;  // K
  std::string_view reason;     // from "requires" on
  bool names_package = false;
  std::string_view target;   // D, or X
  std::string_view bound;    // B
  std::string_view version;  // Y
  friend bool operator==(const EntryLine&, const EntryLine&) = default;
};
// Absent when the line has another form.
std::optional<EntryLine> parse_entry(std::string_view line);

// A line of a generated section that is no entry `add` writes but names a
// package: `- P ...`, the name plain or quoted.
struct NotUnderstood {
  std::string package;
  std::string comment;  // from its "#" to the end, as written; empty without one
};
// Absent for a line that names no package: a blank or comment line, "[]".
std::optional<NotUnderstood> parse_not_understood(std::string_view line);

struct Release {
  Id package;           // X (a package id: the name may also be a node)
  std::string version;  // Y
  std::string name;     // "X-Y"
};

struct Section {
  std::string name;                  // as written, handles included
  bool maintainer = false;           // not one of the fixed sections
  std::vector<std::string> handles;  // "@a", "@org/team", in order (Maintainer::mentions)
  std::vector<Id> packages;          // in list order, each once
};

// What a cause at the top of a chain is, when it has no library entry.
enum class State { DisabledByHand, NotDisabled, NotInFile };

// A root cause: a release, a package whose own entries explain nothing, or
// an entry that is not understood (a cause of its own: nothing tells what
// it names).
struct Cause {
  bool release = false;
  Id id = 0;  // of the release, the package, or the entry not understood
  bool not_understood = false;
  friend bool operator==(const Cause&, const Cause&) = default;
};

class Graph {
 public:
  // Reads the file in one pass of the editor: the entries, the lines that
  // disable by hand, and the sections with the packages they list.
  static Result<Graph> read(const std::string& build_constraints);
  // The same pass over a text already read: an older version of the file
  // (`name` is how messages name it).
  static Result<Graph> read_text(const std::string& name, std::string_view text);

  // ---------------------------------------------------------------- nodes
  std::size_t package_count() const { return names_.size(); }
  const std::string& name(Id package) const { return names_[package]; }
  std::optional<Id> find(std::string_view name) const;
  const std::vector<Entry>& entries() const { return entries_; }
  const Entry& entry(Id e) const { return entries_[e]; }
  const std::vector<Release>& releases() const { return releases_; }
  // The release of that name ("aeson-2.2.1.0") that some entry names.
  std::optional<Id> find_release(std::string_view name) const;
  const std::vector<Section>& sections() const { return sections_; }

  // The entries of a package, in file order.
  const std::vector<Id>& entries_of(Id package) const { return entries_of_[package]; }
  // The library entries that name the package as their disabled package.
  const std::vector<Id>& holders_of(Id package) const { return holders_of_[package]; }
  // The entries that name a release, in file order.
  const std::vector<Id>& naming_release(Id release) const { return naming_release_[release]; }
  // The sections that list the package, in file order.
  const std::vector<Id>& sections_of(Id package) const { return sections_of_[package]; }
  // The line that disables the package by hand (the first, if several).
  std::optional<std::size_t> disabled_by_hand(Id package) const;
  bool has_library_entry(Id package) const;
  // A library entry, or a line that disables it by hand.
  bool disabled(Id package) const { return has_library_entry(package) || disabled_by_hand(package); }
  State state(Id package) const;

  // -------------------------------------------------------------- answers
  // Of one entry: the release, or what the disabled package's library
  // entries come down to (the package itself when it has none). Empty only
  // for a cycle that nothing outside it explains.
  const std::vector<Cause>& root_causes(Id entry) const;
  // What an entry names by itself: its release, the disabled package, or
  // the entry itself when it is not understood.
  Cause own_cause(Id entry) const;
  // Of a package: those of all its entries; itself when it has none but is
  // disabled by hand or named as a disabled package. Ordered by cause_name.
  std::vector<Cause> package_root_causes(Id package) const;
  // The distinct packages held back by a package or a release: those whose
  // library entry names it, and what they hold back in turn. In name order.
  std::vector<Id> holds_back(Cause what) const;
  std::vector<Id> holds_back(Id package) const { return holds_back(Cause{false, package}); }

  // "aeson-2.2.1.0", "gone (not in build-constraints.yaml)",
  // "old (disabled by hand, line 12)", "lens (not disabled)",
  // "odd (reason not understood, line 30)".
  std::string cause_text(Cause c) const;
  const std::string& cause_name(Cause c) const {
    if (c.not_understood) return names_[entries_[c.id].package];
    return c.release ? releases_[c.id].name : names_[c.id];
  }
  // Every name of the file: packages (listed, or in an entry) and releases.
  std::vector<std::string> all_names() const;

 private:
  Id intern(std::string_view name);
  void add_entry(GeneratedSection section, std::size_t line, const EntryLine& parsed);
  void add_not_understood(GeneratedSection section, std::size_t line, NotUnderstood odd);
  // A section (non-empty `section`), or a package of the last one.
  void add_listing(std::string section, std::string_view package);
  class RootCauseSearch;
  void compute_root_causes();
  void order_by_name(std::vector<Cause>& causes) const;

  std::vector<std::string> names_;
  // Looked up by view: most names are met again and again.
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
  };
  std::unordered_map<std::string, Id, NameHash, std::equal_to<>> ids_;
  std::vector<Entry> entries_;
  std::vector<Release> releases_;
  std::unordered_map<std::string, Id> release_ids_;
  std::vector<Section> sections_;
  std::vector<std::vector<Id>> entries_of_, holders_of_, sections_of_, naming_release_;
  std::vector<std::size_t> hand_line_;  // 0: none
  // Per entry; filled once after reading: per strongly connected group of
  // packages, so that a cycle shares one answer and every package is done once.
  std::vector<std::vector<Cause>> entry_causes_;
  mutable std::vector<std::uint32_t> stamp_;  // per package, for holds_back
  mutable std::uint32_t epoch_ = 0;
};

}  // namespace velmark::entry_graph
