// Small package databases for tests, laid out as the build tool's store is:
// the three tables that are read, with the indices a real store has.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

#include <sqlite3.h>

namespace velmark::test {

// Where the program looks for the database under a home directory.
inline std::string package_db_path(const std::string& home) {
  return home + "/.bromt/dorrith/dorrith.sqlite3";
}

class PackageDb {
 public:
  // Creates the database (and its parent directories) with an empty schema.
  explicit PackageDb(const std::string& path) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
      throw std::runtime_error("cannot create " + path + ": " + sqlite3_errmsg(db_));
    }
    exec(
        "CREATE TABLE package_name (id INTEGER PRIMARY KEY, name TEXT NOT NULL);"
        "CREATE UNIQUE INDEX package_name_name ON package_name (name);"
        "CREATE TABLE version (id INTEGER PRIMARY KEY, version TEXT);"
        "CREATE UNIQUE INDEX version_version ON version (version);"
        "CREATE TABLE hackage_cabal (id INTEGER PRIMARY KEY, name INTEGER NOT NULL,"
        " version INTEGER NOT NULL, revision INTEGER, cabal BLOB);"
        "CREATE INDEX hackage_cabal_name_version_revision"
        " ON hackage_cabal (name, version, revision);");
  }
  ~PackageDb() { sqlite3_close(db_); }
  PackageDb(const PackageDb&) = delete;
  PackageDb& operator=(const PackageDb&) = delete;

  // One row of hackage_cabal for the name and version text, creating the
  // package_name and version rows on first use.
  PackageDb& add(const std::string& name, const std::string& version, std::int64_t revision = 0) {
    std::int64_t name_id = id_of("package_name", "name", name);
    std::int64_t version_id = id_of("version", "version", version);
    sqlite3_stmt* stmt = prepare("INSERT INTO hackage_cabal (name, version, revision) VALUES (?, ?, ?)");
    sqlite3_bind_int64(stmt, 1, name_id);
    sqlite3_bind_int64(stmt, 2, version_id);
    sqlite3_bind_int64(stmt, 3, revision);
    finish(stmt);
    return *this;
  }

  // Any statement, for rows that the store would never hold.
  void exec(const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
      std::string text = message ? message : "?";
      sqlite3_free(message);
      throw std::runtime_error("cannot run " + sql + ": " + text);
    }
  }

 private:
  sqlite3_stmt* prepare(const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr) != SQLITE_OK) {
      throw std::runtime_error(std::string("cannot prepare ") + sql + ": " + sqlite3_errmsg(db_));
    }
    return stmt;
  }

  void finish(sqlite3_stmt* stmt) {
    int rc = sqlite3_step(stmt);
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE) throw std::runtime_error(std::string("cannot insert: ") + sqlite3_errmsg(db_));
  }

  std::int64_t id_of(const std::string& table, const std::string& column, const std::string& value) {
    std::string insert = "INSERT OR IGNORE INTO " + table + " (" + column + ") VALUES (?)";
    sqlite3_stmt* stmt = prepare(insert.c_str());
    sqlite3_bind_text(stmt, 1, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    finish(stmt);
    std::string select = "SELECT id FROM " + table + " WHERE " + column + " = ?";
    stmt = prepare(select.c_str());
    sqlite3_bind_text(stmt, 1, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(stmt) != SQLITE_ROW) {
      sqlite3_finalize(stmt);
      throw std::runtime_error("no id for " + value);
    }
    std::int64_t id = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
    return id;
  }

  sqlite3* db_ = nullptr;
};

}  // namespace velmark::test
