// The line editor of the three generated sections of build-constraints.yaml.
// It is the only writer of that file.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error.hpp"
#include "model/types.hpp"
#include "util/fs.hpp"

namespace velmark {

enum class GeneratedSection { LibraryAndExe = 0, Test = 1, Benchmark = 2 };

// The opening and closing lines of a generated section, exactly; the sections
// stand in the file in the order of GeneratedSection.
struct SectionMarkers {
  std::string_view name;  // as messages name the section
  std::string_view open;
  std::string_view close;
};
SectionMarkers section_markers(GeneratedSection section);

// A package put at "< 0" for a reason that is not a version number.
struct DisabledPackage {
  std::string package;
  friend bool operator==(const DisabledPackage&, const DisabledPackage&) = default;
};

// Gets a section's current content lines (markers and "        []" filler
// removed) and returns the lines that take their place.
using SectionCallback = std::function<std::vector<std::string>(GeneratedSection, std::vector<std::string>)>;

// Sees every line of the file in order, with its number (from 1) and the
// generated section whose content it is (none for marker lines, the library
// filler and the lines outside the sections); for passes that need to know
// where a line stands, not only what it says.
using LineObserver =
    std::function<void(std::size_t number, std::string_view line, std::optional<GeneratedSection> section)>;

// What a pass does when the file ends inside a generated section.
enum class Unclosed {
  Stop,  // fails before anything is written: the section's lines have no place
  Warn,  // for passes that only read: keeps the lines as they are and says so
};

struct HandleResult {
  std::vector<VersionedPackage> versioned;  // noted versions, in file order
  std::vector<DisabledPackage> disabled;    // disablings without a version, in file order
  // With Unclosed::Warn, for a section that is not closed:
  //   WARN: <file>: the <section> section opened at line N is not closed
  //   (expected "<closing line>"); its lines are ignored
  // (one line); its callback is not called.
  std::optional<std::string> unclosed_warning;
  // The file's content before and after the pass; only with DryRun.
  std::optional<util::fs::Rewrite> content;
  bool written = false;  // with Write: the file changed (a result equal to it is not written)
};

// What a pass does with the file it edits.
enum class HandleMode {
  ReadOnly,  // reads it only; the callbacks' lines are thrown away
  Write,     // replaces it with the edited content
  DryRun,    // builds the edited content and returns it; the file stays as it is
};

// Called once the callbacks have edited every section, before anything is
// written (with Write and DryRun): the last word on the pass, with the facts
// collected so far. An error stops the pass and nothing is written.
using BeforeWrite = std::function<Status(const HandleResult&)>;

// One pass over the file: collects the facts of every line, hands each
// generated section to the callback and, with Write, replaces the file with
// the result (through util::fs::LockedFile, so the file is locked from the
// read to the end of the write: what the callbacks see is what they change;
// a result equal to the file is not written). Errors name the file (and the
// line, where there is one); nothing is written when the pass fails.
Result<HandleResult> handle(const std::string& build_constraints, HandleMode mode,
                            const SectionCallback& callback, Unclosed unclosed = Unclosed::Stop,
                            const BeforeWrite& before_write = {}, const LineObserver& observe = {});

// handle() with clear_callback: the same pass, result and errors, without
// copying out the lines that the callback would throw away.
Result<HandleResult> clear_sections(const std::string& build_constraints, HandleMode mode);

// A file split at its generated sections: what a pass reads, apart from
// what it changes. A section is found when both its opening and its closing
// line are; the sections after one that is not found are not looked for.
// The lines are views into the text that was split, which must outlive them:
// a large section is looked through, not copied.
struct SplitFile {
  std::vector<std::string_view> lines;  // every line but the content of the sections found
  // Per section found, the index in `lines` of its closing line.
  std::array<std::optional<std::size_t>, 3> closing;
  // Per section found, its content lines (the library section's "        []"
  // filler left out).
  std::array<std::vector<std::string_view>, 3> sections;
  HandleResult facts;  // the facts of every line, and the warning of Unclosed::Warn
  bool found(GeneratedSection section) const;
};

// Whether a split collects the facts of every line (SplitFile::facts), or
// only the warning of Unclosed::Warn: a pass that reads the lines its own
// way has no use for them, and they cost a fifth of the split.
enum class Facts { Collect, Skip };

// Splits the text of the file `build_constraints` (the name is for
// messages). Errors as handle gives them.
Result<SplitFile> split_sections(const std::string& build_constraints, std::string_view text,
                                 Unclosed unclosed, const LineObserver& observe = {},
                                 Facts facts = Facts::Collect);

// The text of the file with the content of each section found replaced by
// `sections` (indexed by GeneratedSection); every line ends in "\n".
std::string join_sections(const SplitFile& file,
                          const std::array<std::vector<std::string_view>, 3>& sections);

// The callback of `clear`: the library section becomes "        []", the
// test and benchmark sections become empty.
std::vector<std::string> clear_callback(GeneratedSection section, const std::vector<std::string>& lines);

std::optional<VersionedPackage> parse_versioned_package_yaml(std::string_view line);
// Only the form that puts the package at "< 0" with a noted version.
std::optional<VersionedPackage> parse_versioned_bound(std::string_view line);
std::optional<DisabledPackage> parse_disabled_package(std::string_view line);

}  // namespace velmark
