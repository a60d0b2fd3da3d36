// The bounds-failure report walk and the bounds writer behind `add`.
#pragma once

#include <array>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <variant>
#include <vector>

#include "model/handle.hpp"
#include "model/types.hpp"

namespace velmark::command::add {

// The line of the report after which its package lines and headers begin.
inline constexpr std::string_view kStartLine = "grovik: Snapshot dependency graph contains errors:";

// The block a package line stands under: a dependency out of bounds at a
// version, or a dependency missing from the snapshot.
struct Header {
  struct Versioned {
    Package package;
    Version version;
    friend bool operator==(const Versioned&, const Versioned&) = default;
  };
  struct Missing {
    Package package;
    friend bool operator==(const Missing&, const Missing&) = default;
  };
  std::variant<Versioned, Missing> value;
  friend bool operator==(const Header&, const Header&) = default;
};

struct HeaderHash {
  std::size_t operator()(const Header& h) const noexcept;
};

// A dependent's bound on the dependency, as the report gives it.
struct Bound {
  std::string text;
  friend bool operator==(const Bound&, const Bound&) = default;
};

// A package line of the report: the dependent, its version, its bound and
// the component as written ("library", "executable", "test-suite" or
// "benchmark"; grouped under a header, a benchmark reads "benchmarks").
struct Entry {
  Package package;
  Version version;
  Bound bound;
  std::string component;
};

// Entries per header, headers kept in the order the report first names them.
class Grouping {
 public:
  void insert(Header header, Entry entry);
  bool empty() const { return headers_.empty(); }
  const std::vector<std::pair<Header, std::vector<Entry>>>& groups() const { return headers_; }

 private:
  std::vector<std::pair<Header, std::vector<Entry>>> headers_;
  std::unordered_map<Header, std::size_t, HeaderHash> index_;
};

// Each returns std::nullopt when the line is not of its kind; a version that
// does not convert is an error.
Result<std::optional<Entry>> parse_package_with_component(std::string_view line);
Result<std::optional<Header>> parse_header_versioned(std::string_view line);
std::optional<Header> parse_header_missing(std::string_view line);

// The groupings of one report, indexed by GeneratedSection.
using Groupings = std::array<Grouping, 3>;

// Whether walk passes the line over: it holds only white space.
bool is_blank(std::string_view line);

// Has a say on each line of the report proper (after the start line, not
// blank) before the walk reads it; an error stops the walk there.
using LineCheck = std::function<Status(std::string_view line)>;

// Walks the report's lines: the lines before the start line are echoed to
// `info` as "[INFO] " lines (not at all when it is null), every package line
// after it is grouped under its header. The error is the one that stops the
// walk at its line (the check's, "Unhandled: ...", "Bad component: ...", a
// package line before any header, a version that does not convert).
Result<Groupings> walk(const std::vector<std::string>& lines, std::FILE* info, const LineCheck& check = {});

// The generated line of one entry under its header.
std::string entry_line(GeneratedSection kind, const Header& header, const Entry& entry);

// Whether YAML reads the package name, where an entry line puts it, as the
// plain text that it is: a name that begins with an indicator such as "[",
// "]" or "`" would make the file unreadable.
bool reads_as_plain_scalar(std::string_view name);

// The line with its list item's name out of quotes, when it is quoted:
//   "    - \"null\" # tried ..." -> "    - null # tried ...".
// A line and its plain form are one entry: files written before names were
// quoted hold the plain form, and a curator may quote a name by hand.
std::optional<std::string> plain_form(std::string_view line);

// One section's lines with the new lines of its kind merged in.
struct Merged {
  std::vector<std::string> lines;  // sorted byte-wise; an empty library section holds "        []"
  std::size_t written = 0;         // the new lines put in
  std::size_t present = 0;         // the new lines left out: the section held them, or they came before
};

// Merges `new_lines` into the section's `current` lines. A new line that the
// section already holds, or that `new_lines` gave before, in either form (see
// plain_form), is left out, so that a second run of the same report changes
// nothing. An empty library section
// keeps its "        []": without it the key holds null and the file no
// longer reads as a list of sections.
Merged merge(GeneratedSection section, std::vector<std::string> current,
             const std::vector<std::string>& new_lines);

// The same merge on views: the lines are views into the text that `current`
// views and into `new_lines`, which must outlive them. What `add` uses, so that
// a large section is looked through, not copied.
struct MergedViews {
  std::vector<std::string_view> lines;
  std::size_t written = 0;
  std::size_t present = 0;
  std::vector<std::string_view> added;  // the new lines put in, sorted: views into `new_lines`
};
MergedViews merge_views(GeneratedSection section, std::vector<std::string_view> current,
                        const std::vector<std::string>& new_lines);

// Per section (library and executables, tests, benchmarks): the lines
// written, and the lines of the report left out because their section
// already held them or the report gave them before.
struct Counts {
  std::array<std::size_t, 3> written{};
  std::array<std::size_t, 3> present{};
  bool changed = false;  // whether the file was written
};

// The library and executable lines of a pass as decided, for its Accept:
// views into the report's lines, valid while the Accept runs.
struct LibraryLines {
  std::vector<std::string_view> written;  // put in, each once
  std::vector<std::string_view> present;  // left out, as often as the report left them out
};

// Has the last word on a pass, with its counts and its library lines, before
// the file is written; an error stops the pass and leaves the file as it was.
using Accept = std::function<Status(const Counts&, const LibraryLines&)>;

// Walks the report lines, prints them and writes the new entries. The counts
// are those of the file as it is written: the pass reads and decides under
// the file's lock, lets the lock go while it prints the counts (so that a
// reader that does not read holds up no other run), takes it again and
// writes only if the file is still the one it read, deciding again
// otherwise. Standard output is flushed and checked before the file is
// written. With HandleMode::DryRun, prints the change instead of making it.
Result<Counts> add_impl(const std::string& build_constraints, const std::vector<std::string>& lines,
                        const Accept& accept = {}, HandleMode mode = HandleMode::Write);

}  // namespace velmark::command::add
