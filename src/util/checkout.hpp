// Where the package set's checkout is when no path names it: found from any
// directory inside it, as git finds its repository.
#pragma once

#include <string>

#include "error.hpp"

namespace velmark::util::checkout {

// The file that marks the checkout, and the snapshots checkout beside it.
inline constexpr const char* kFile = "build-constraints.yaml";
inline constexpr const char* kSnapshots = "../tarvel-snapshots";

// Both paths relative to the directory the search started in, as the user
// finds them from there: "build-constraints.yaml" and "../tarvel-snapshots"
// in the checkout itself, "../../build-constraints.yaml" and
// "../../../tarvel-snapshots" two levels down.
struct Found {
  std::string build_constraints;
  std::string snapshots;
  friend bool operator==(const Found&, const Found&) = default;
};

// Looks for kFile in `directory` (the current one when empty), then in each
// parent in turn, up to the root of the file system or to a directory that
// holds ".git" but not the file. The error, when there is none:
//   Could not find build-constraints.yaml in <directory> or any parent
//   directory; give its path with -b
// where <directory> is the absolute path searched from.
Result<Found> find(const std::string& directory = {});

}  // namespace velmark::util::checkout
