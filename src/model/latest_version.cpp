#include "model/latest_version.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <memory>

#include <fmt/format.h>
#include <sqlite3.h>

#include "util/test_hooks.hpp"
#include "util/text.hpp"

namespace velmark::latest_version {

namespace {

struct DatabaseCloser {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
using Database = std::unique_ptr<sqlite3, DatabaseCloser>;

struct StatementFinalizer {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// How long a lookup waits for the build tool's lock (5 s; the tests shorten it).
int busy_timeout_ms() {
  return static_cast<int>(
      std::min<long long>(util::database_busy_timeout().count(), std::numeric_limits<int>::max()));
}

// The versions of one package, with the revisions that tie them to it.
constexpr const char* kQuery =
    "SELECT version.version, hackage_cabal.revision "
    "FROM hackage_cabal INNER JOIN version ON hackage_cabal.version = version.id "
    "WHERE hackage_cabal.name = (SELECT id FROM package_name WHERE name = ?)";

const char* type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "an integer";
    case SQLITE_FLOAT:
      return "a real number";
    case SQLITE_TEXT:
      return "text";
    case SQLITE_BLOB:
      return "a blob";
    default:
      return "NULL";
  }
}

// Resets the statement for the next package whichever way its rows ended.
class Bound {
 public:
  explicit Bound(sqlite3_stmt* stmt) : stmt_(stmt) {}
  ~Bound() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  Bound(const Bound&) = delete;
  Bound& operator=(const Bound&) = delete;

 private:
  sqlite3_stmt* stmt_;
};

// Reads the rows of one package into its greatest version, if any.
Status read_package(sqlite3* db, sqlite3_stmt* stmt, const std::string& database, const Package& package,
                    std::map<Package, Version>& latest) {
  auto failure = [&](const std::string& what) {
    return Error(fmt::format("Could not read the versions of package {} from the package database {}{}",
                             util::quoted(package.name), util::quoted(database), what));
  };
  Bound bound(stmt);
  if (sqlite3_bind_text64(stmt, 1, package.name.data(), package.name.size(), SQLITE_STATIC, SQLITE_UTF8) !=
      SQLITE_OK) {
    return failure(fmt::format(", error: {}", sqlite3_errmsg(db)));
  }
  while (true) {
    int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) return Status::Ok();
    if (rc != SQLITE_ROW) return failure(fmt::format(", error: {}", sqlite3_errmsg(db)));

    int text_type = sqlite3_column_type(stmt, 0);
    if (text_type != SQLITE_TEXT) {
      return failure(fmt::format(": column 0 (version.version) could not be converted to text, it holds {}",
                                 type_name(text_type)));
    }
    int revision_type = sqlite3_column_type(stmt, 1);
    if (revision_type != SQLITE_INTEGER) {
      return failure(
          fmt::format(": column 1 (hackage_cabal.revision) could not be converted to a non-negative "
                      "integer, it holds {}",
                      type_name(revision_type)));
    }
    if (sqlite3_int64 revision = sqlite3_column_int64(stmt, 1); revision < 0) {
      return failure(
          fmt::format(": column 1 (hackage_cabal.revision) could not be converted to a non-negative "
                      "integer, it holds {}",
                      revision));
    }

    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    std::string_view text(data == nullptr ? "" : data,
                          static_cast<std::size_t>(sqlite3_column_bytes(stmt, 0)));
    auto version = Version::parse(text);
    if (!version) {
      return failure(fmt::format(": the version {} is not a valid version, error: {}", util::quoted(text),
                                 version.error().message()));
    }
    // Only the greatest version is kept, so revisions of one version count once.
    auto [it, fresh] = latest.try_emplace(package, *version);
    if (!fresh && it->second < *version) it->second = std::move(*version);
  }
}

}  // namespace

Result<std::string> home_directory() {
  if (const char* home = std::getenv("HOME")) return std::string(home);

  long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  while (true) {
    int rc = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
    if (rc == EINTR) continue;
    if (rc == ERANGE && buffer.size() < (std::size_t{1} << 24)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    break;
  }
  if (found == nullptr || entry.pw_dir == nullptr) return Error("Could not find $HOME");
  return std::string(entry.pw_dir);
}

Result<std::string> database_path(const std::optional<std::string>& given) {
  if (given) return *given;
  // An empty value is taken as unset, as a shell's `VAR= command` means.
  if (const char* named = std::getenv(kDatabaseVariable); named != nullptr && *named != '\0') {
    return std::string(named);
  }
  auto home = home_directory();
  if (!home) return home.error();
  return *home + "/.bromt/dorrith/dorrith.sqlite3";
}

namespace {

// SQLite says "disk I/O error" for a directory, and needs a file it can seek
// in and lock: a pipe would be read as an empty database.
Status regular_file(const std::string& database) {
  struct stat st {};
  if (::stat(database.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return Status::Ok();
  return Error(fmt::format("Could not open the package database {}, error: {}", util::quoted(database),
                           S_ISDIR(st.st_mode) ? "it is a directory" : "it is not a regular file"));
}

}  // namespace

Status check_named(const std::optional<std::string>& given) {
  if (given) return regular_file(*given);
  // NOLINTNEXTLINE(concurrency-mt-unsafe): nothing in velmark sets the environment
  if (const char* named = std::getenv(kDatabaseVariable); named != nullptr && *named != '\0')
    return regular_file(named);
  return Status::Ok();
}

Result<std::map<Package, Version>> latest_version_in(const std::string& database,
                                                     const std::vector<Package>& packages) {
  // Opened on the first lookup: a run that looks nothing up needs no database.
  Database db;
  Statement stmt;
  auto open = [&]() -> Status {
    // SQLite would open a temporary database of its own for an empty path.
    if (database.empty()) return Error("Could not open the package database \"\", error: the path is empty");
    if (auto s = regular_file(database); !s) return s;
    // Read-only: the database belongs to the build tool, and the default mode
    // would create an empty file where none is.
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(database.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    db.reset(raw);
    if (rc != SQLITE_OK) {
      std::string message =
          fmt::format("Could not open the package database {}, error: {}", util::quoted(database),
                      db ? sqlite3_errmsg(db.get()) : sqlite3_errstr(rc));
      // Most often the build tool has not made it yet, or it is elsewhere.
      struct stat st {};
      if (::stat(database.c_str(), &st) != 0 && errno == ENOENT)
        message += fmt::format("; name another with --package-db or {}", kDatabaseVariable);
      return Error(std::move(message));
    }
    // The build tool writes the database while it runs: wait for its lock
    // instead of failing at once with "database is locked".
    sqlite3_busy_timeout(db.get(), busy_timeout_ms());
    sqlite3_stmt* raw_stmt = nullptr;
    if (sqlite3_prepare_v2(db.get(), kQuery, -1, &raw_stmt, nullptr) != SQLITE_OK) {
      return Error(fmt::format("Could not query the package database {}, error: {}", util::quoted(database),
                               sqlite3_errmsg(db.get())));
    }
    stmt.reset(raw_stmt);
    return Status::Ok();
  };

  std::map<Package, Version> latest;
  for (const auto& package : packages) {
    if (!stmt) {
      if (auto opened = open(); !opened) return opened.error();
    }
    if (auto s = read_package(db.get(), stmt.get(), database, package, latest); !s) {
      return s.error();
    }
  }
  return latest;
}

Result<std::map<Package, Version>> latest_version(const std::vector<Package>& packages,
                                                  const std::optional<std::string>& given) {
  auto database = database_path(given);
  if (!database) return database.error();
  return latest_version_in(*database, packages);
}

Result<std::vector<std::string>> package_names(const std::optional<std::string>& given) {
  auto database = database_path(given);
  if (!database) return database.error();
  auto failure = [&](const char* why) {
    return Error(fmt::format("Could not read the package names of the package database {}, error: {}",
                             util::quoted(*database), why));
  };
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(database->c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
  Database db(raw);
  if (rc != SQLITE_OK) return failure(db ? sqlite3_errmsg(db.get()) : sqlite3_errstr(rc));
  sqlite3_busy_timeout(db.get(), busy_timeout_ms());
  sqlite3_stmt* raw_stmt = nullptr;
  if (sqlite3_prepare_v2(db.get(), "SELECT name FROM package_name ORDER BY name", -1, &raw_stmt, nullptr) !=
      SQLITE_OK)
    return failure(sqlite3_errmsg(db.get()));
  Statement stmt(raw_stmt);
  std::vector<std::string> names;
  while (true) {
    const int step = sqlite3_step(stmt.get());
    if (step == SQLITE_DONE) return names;
    if (step != SQLITE_ROW) return failure(sqlite3_errmsg(db.get()));
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), 0));
    if (text != nullptr)
      names.emplace_back(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt.get(), 0)));
  }
}

Result<std::optional<Version>> latest_version_for(const Package& package,
                                                  const std::optional<std::string>& database) {
  auto latest = latest_version({package}, database);
  if (!latest) return latest.error();
  auto it = latest->find(package);
  if (it == latest->end()) return std::optional<Version>();
  return std::optional<Version>(std::move(it->second));
}

}  // namespace velmark::latest_version
