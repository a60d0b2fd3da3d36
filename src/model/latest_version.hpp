// The newest published version of packages, from the build tool's package
// database ($HOME/.bromt/dorrith/dorrith.sqlite3 unless another is named).
// The database is only read.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "error.hpp"
#include "model/types.hpp"

namespace velmark::latest_version {

// The greatest version (by Version order) of each requested package that has
// at least one row; packages without rows are absent. Duplicates are harmless.
// The database is database_path(database)'s.
Result<std::map<Package, Version>> latest_version(const std::vector<Package>& packages,
                                                  const std::optional<std::string>& database = std::nullopt);

// latest_version for one package.
Result<std::optional<Version>> latest_version_for(const Package& package,
                                                  const std::optional<std::string>& database = std::nullopt);

// Every package name that the database holds, in byte order: the names that
// a mistyped one may have meant. The database is database_path(database)'s.
Result<std::vector<std::string>> package_names(const std::optional<std::string>& database = std::nullopt);

// As latest_version, over the database at the given path. The database is
// opened on the first lookup (so an empty list needs none) and read-only; a
// lookup waits up to 5 seconds for a writer's lock.
Result<std::map<Package, Version>> latest_version_in(const std::string& database,
                                                     const std::vector<Package>& packages);

// HOME, else the home directory of the current user's account entry; the
// error is "Could not find $HOME".
Result<std::string> home_directory();

// The environment variable that names another package database.
inline constexpr const char* kDatabaseVariable = "VELMARK_PACKAGE_DB";

// A database that `given` or VELMARK_PACKAGE_DB names, checked before
// anything is read: one that is there must be a regular file (not a pipe,
// a device or a directory), with the error that latest_version would give:
//   Could not open the package database "<path>", error: it is not a regular file
Status check_named(const std::optional<std::string>& given);

// The package database to read: `given` (the command line's) when there is
// one, else VELMARK_PACKAGE_DB when it is set and not empty, else
// home_directory() + "/.bromt/dorrith/dorrith.sqlite3". The home directory
// is looked for only in the last case.
Result<std::string> database_path(const std::optional<std::string>& given = std::nullopt);

}  // namespace velmark::latest_version
