// The one place that knows about git: a file of a work tree as it was in
// an older commit, read by git itself (so that worktrees, safe.directory,
// partial and shallow clones behave as the user's git makes them), run
// through the process runner with argument lists.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "error.hpp"

namespace velmark::util::git {

struct OldFile {
  std::string rev;     // as given
  std::string commit;  // its full hash
  std::string path;    // the file's name in its directory
  // None: the commit has no such file.
  std::optional<std::string> content;
};

// `file` (its path; `shown` is how messages name it) as it was in the commit
// that `rev` names, in the git checkout the file is in. Errors say what to do:
//   <shown> is not in a git checkout; name an older file with --since-file FILE
//   Unknown revision 'REV' in the git checkout at DIR; ...
//   'REV' is not in this shallow clone of DIR; fetch more history with ...
//   Could not find git in PATH; ...
Result<OldFile> file_at(const std::string& file, const std::string& shown, const std::string& rev);

// The entries of git's safe.directory in the user's and the system's
// settings, read by git itself outside any repository, so that no
// repository's own settings can add to them. None when git is missing.
std::vector<std::string> safe_directories();

// The commit's hash as a person reads it: its first seven digits.
std::string short_hash(const std::string& commit);

}  // namespace velmark::util::git
