// The newest published version of packages, from the build tool's package
// database ($HOME/.bromt/dorrith/dorrith.sqlite3). The database is only read.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "error.hpp"
#include "types.hpp"

namespace velmark::latest_version {

// The greatest version (by Version order) of each requested package that has
// at least one row; packages without rows are absent. Duplicates are harmless.
Result<std::map<Package, Version>> latest_version(const std::vector<Package>& packages);

// latest_version for one package.
Result<std::optional<Version>> latest_version_for(const Package& package);

// As latest_version, over the database at the given path. The database is
// opened on the first lookup (so an empty list needs none) and read-only; a
// lookup waits up to 5 seconds for a writer's lock.
Result<std::map<Package, Version>> latest_version_in(const std::string& database,
                                                     const std::vector<Package>& packages);

// HOME, else the home directory of the current user's account entry; the
// error is "Could not find $HOME".
Result<std::string> home_directory();

// home_directory() + "/.bromt/dorrith/dorrith.sqlite3"
Result<std::string> database_path();

}  // namespace velmark::latest_version
