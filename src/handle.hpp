// The line editor of the three generated sections of build-constraints.yaml.
// It is the only writer of that file.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "error.hpp"
#include "types.hpp"

namespace velmark {

enum class GeneratedSection { LibraryAndExe = 0, Test = 1, Benchmark = 2 };

// A package put at "< 0" for a reason that is not a version number.
struct DisabledPackage {
  std::string package;
  friend bool operator==(const DisabledPackage&, const DisabledPackage&) = default;
};

// Gets a section's current content lines (markers and "        []" filler
// removed) and returns the lines that take their place.
using SectionCallback =
    std::function<std::vector<std::string>(GeneratedSection, std::vector<std::string>)>;

struct HandleResult {
  std::vector<VersionedPackage> versioned;  // noted versions, in file order
  std::vector<DisabledPackage> disabled;    // disablings without a version, in file order
};

// One pass over the file: collects the facts of every line, hands each
// generated section to the callback and, when write is true, replaces the
// file with the result. Errors name the file (and the line, where there is one);
// nothing is written when the pass fails.
Result<HandleResult> handle(const std::string& build_constraints, bool write,
                            const SectionCallback& callback);

// The callback of `clear`: the library section becomes "        []", the
// test and benchmark sections become empty.
std::vector<std::string> clear_callback(GeneratedSection section, std::vector<std::string> lines);

std::optional<VersionedPackage> parse_versioned_package_yaml(std::string_view line);
std::optional<DisabledPackage> parse_disabled_package(std::string_view line);

}  // namespace velmark
