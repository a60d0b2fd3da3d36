// Where the package set's checkout is when no path names it: found from any
// directory inside it, as git finds its repository, and only where the user
// may trust what is found.
#pragma once

#include <optional>
#include <string>

#include "error.hpp"

namespace velmark::util::checkout {

// The file that marks the checkout, and the snapshots checkout beside it.
inline constexpr const char* kFile = "build-constraints.yaml";
inline constexpr const char* kSnapshots = "../tarvel-snapshots";

// The checkout's root: the nearest of `directory` (the current one when
// empty) and its parents that holds ".git", as a directory or as a file (a
// worktree's), as an absolute path. None when no directory up to a mount
// point's own directory or the root of the file system holds one: a
// checkout does not reach across a mount.
std::optional<std::string> root(const std::string& directory = {});

// A file's path as the checkout that holds it names it ("build-constraints.yaml",
// "sub/file"), as `git diff` labels it: for a symbolic link, its target's,
// which is the file a rewrite changes. The path as given when the file is
// in no checkout.
std::string path_in_checkout(const std::string& path);

// Both paths relative to the directory the search started in, as the user
// finds them from there: "build-constraints.yaml" and "../tarvel-snapshots"
// in the checkout itself, "../../build-constraints.yaml" and
// "../../../tarvel-snapshots" two levels down.
struct Found {
  std::string build_constraints;
  std::string snapshots;
  // The file's directory as the paths name it: empty for the directory the
  // search started in, else "..", "../..", ...
  std::string directory = {};
  // Why the file found in a parent may not be taken, as the message that
  // says so; empty when it may:
  //   build-constraints.yaml found in <dir> belongs to <user>, not to you;
  //   name it with -b, or add <dir> to git's safe.directory
  std::string refused = {};
  // The same for the snapshots directory beside it (only a directory that
  // is there is looked at):
  //   tarvel-snapshots found in <parent> belongs to <user>, not to you;
  //   name it with -s, or add <dir> to git's safe.directory
  std::string snapshots_refused = {};
  friend bool operator==(const Found&, const Found&) = default;
};

// Looks for kFile in `directory` (the current one when empty), then in each
// parent in turn, up to the checkout's root (see root()), or without one up
// to a mount point's own directory or the root of the file system. A file
// in the directory itself is taken whoever owns it; one in a parent only
// when it and every link to it are the user's (util::trust), or its
// directory is listed in git's safe.directory: otherwise `refused` says
// why. The error, when there is none:
//   Could not find build-constraints.yaml in <directory> or any parent
//   directory; give its path with -b
// where <directory> is the absolute path searched from.
Result<Found> find(const std::string& directory = {});

}  // namespace velmark::util::checkout
