// Whose files a run may take without being told their path: the user's own,
// or those in a directory that git's safe.directory lists. Git keeps the same
// rule for a repository that someone else owns: a file planted in a shared
// parent directory (a sticky /tmp) must not be picked up unasked.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace velmark::util::trust {

// Whether `owner` is the user running this process: its effective user,
// and for root also the user that SUDO_UID names (who ran it through sudo).
bool is_you(uid_t owner);

// The first owner that is not you among those met on the way from `path`
// to the file it names: each symbolic link, in any component, then the file
// itself. None when all are yours, or when the way ends at nothing (a
// dangling link: there is no file to take).
std::optional<uid_t> stranger(const std::string& path);

// A user's name for messages; the number when the account is unknown.
std::string user_name(uid_t uid);

// Whether git's safe.directory lists `directory` (an absolute path): an
// entry "*", the directory itself (as written or once links are resolved),
// or a parent given as "PARENT/*". The entries are read once per run from
// `git config --get-all safe.directory`, outside any repository, so that
// only the user's and the system's settings count; without git, none.
bool listed_as_safe(const std::string& directory);

// The entries as git gives them, in order; an empty entry drops those
// before it, as in git.
bool listed_in(const std::vector<std::string>& entries, const std::string& directory);

}  // namespace velmark::util::trust
