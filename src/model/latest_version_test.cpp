/*
 * Checks the version lookup against small SQLite databases made in temporary directories. Tests
 * that read rows fill a PackageDb, call one of the lookup functions and compare the resulting map,
 * optional or name list. Failure cases compare whole error texts, so a change of wording in the
 * lookup code breaks them. Tests of how the database is chosen set HOME and VELMARK_PACKAGE_DB
 * through scoped guards, which change the environment of the whole process while they live.
 */
#include "model/latest_version.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "harness.hpp"
#include "package_db.hpp"

namespace velmark::latest_version {
namespace {

using test::PackageDb;
using test::TempDir;

// Dereferences the parse result without a check, so the text must be a valid version.
Version v(const std::string& text) { return *Version::parse(text); }

// Sets or unsets HOME for one test and puts the old value back.
class HomeGuard : public test::ScopedEnv {
 public:
  explicit HomeGuard(const char* value) : ScopedEnv("HOME", value) {}
};

// Components are expected to compare as numbers, so 1.10 beats 1.9 because 10 is more than 9, and
// 2.0.0 beats its own prefix 2.0. The text 01.002 parses to the components 1 and 2, which is why
// it equals 1.2.
TEST(LatestVersionTest, GreatestVersionByVersionOrder) {
  struct Case {
    std::vector<std::string> versions;
    std::string latest;
  };
  // The same versions are listed in different orders, so a lookup that simply kept the first or
  // the last row added would fail one of the cases.
  const std::vector<Case> cases = {
      {{"1.0", "1.10", "1.9"}, "1.10"}, {{"1.10", "1.9", "1.0"}, "1.10"}, {{"2.0.0", "2.0"}, "2.0.0"},
      {{"2.0", "2.0.0"}, "2.0.0"},      {{"0.9.9.9", "01.002"}, "1.2"},
  };
  for (const auto& c : cases) {
    // A fresh database for each case keeps the versions of foo from earlier cases out of the
    // result.
    TempDir dir;
    PackageDb db(dir / "db.sqlite3");
    for (const auto& version : c.versions) db.add("foo", version);
    auto latest = latest_version_in(dir / "db.sqlite3", {Package("foo")});
    ASSERT_TRUE(latest.ok()) << latest.error().full();
    EXPECT_EQ(*latest, (std::map<Package, Version>{{Package("foo"), v(c.latest)}})) << c.versions.front();
  }
}

TEST(LatestVersionTest, ManyPackagesRevisionsQuotesAndUnknownNames) {
  TempDir dir;
  PackageDb db(dir / "db.sqlite3");
  // Three revisions give three joined rows with the same version. The first is stored, and the
  // strict less-than in read_package leaves it in place for the other two.
  db.add("foo", "1.0", 0).add("foo", "1.0", 1).add("foo", "1.0", 2);
  db.add("it's", "3.1").add("it's", "3.0");
  db.add("bar", "0.1").add("bar", "0.2", 4);
  // This name would change the meaning of the query if it were pasted into the SQL. Bound as a
  // parameter it is plain text, so the later request for x' finds nothing.
  db.add("x' OR '1'='1", "9.9");
  db.add("empty", "1.0");
  // The package_name row stays, so the subquery still finds an id, but the join gives no rows and
  // the package is absent from the result.
  db.exec("DELETE FROM hackage_cabal WHERE name = (SELECT id FROM package_name WHERE name = 'empty')");

  // Asked in one order, with a duplicate and names the database does not know
  // (or knows without rows), over the one prepared statement.
  auto latest =
      latest_version_in(dir / "db.sqlite3", {Package("it's"), Package("foo"), Package("nope"), Package("bar"),
                                             Package("foo"), Package("x'"), Package("empty"), Package("")});
  ASSERT_TRUE(latest.ok()) << latest.error().full();
  // The second request for foo reads the same rows again and changes nothing, since the map
  // already holds its greatest version.
  EXPECT_EQ(*latest,
            (std::map<Package, Version>{
                {Package("bar"), v("0.2")}, {Package("foo"), v("1.0")}, {Package("it's"), v("3.1")}}));

  auto none = latest_version_in(dir / "db.sqlite3", {});
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

TEST(LatestVersionTest, PackageNamesInByteOrder) {
  TempDir dir;
  PackageDb db(dir / "db.sqlite3");
  db.add("lens", "5.0").add("Cabal", "3.10").add("aeson", "2.2").add("lens", "5.1");
  auto names = package_names(dir / "db.sqlite3");
  ASSERT_TRUE(names.ok()) << names.error().full();
  // Upper case sorts before lower case by bytes, so Cabal comes first. The query has no DISTINCT,
  // so the single lens depends on package_name holding one row for both of its versions.
  EXPECT_EQ(*names, (std::vector<std::string>{"Cabal", "aeson", "lens"}));
  // The database is only read: one that is not there is not made.
  auto missing = package_names(dir / "missing.sqlite3");
  ASSERT_FALSE(missing.ok());
  EXPECT_FALSE(std::filesystem::exists(dir / "missing.sqlite3"));
}

TEST(LatestVersionTest, ForOnePackageUnderHome) {
  TempDir home;
  // The file has to sit where database_path() looks below HOME, because the lookups here name no
  // database.
  PackageDb db(test::package_db_path(home.path()));
  db.add("text-short", "0.1.5").add("text-short", "0.1.6");
  HomeGuard guard(home.path().c_str());

  auto found = latest_version_for(Package("text-short"));
  ASSERT_TRUE(found.ok()) << found.error().full();
  EXPECT_EQ(*found, std::optional<Version>(v("0.1.6")));

  // A package without rows is a success with no value, not an error. As text is a prefix of
  // text-short, this also shows that names match whole.
  auto missing = latest_version_for(Package("text"));
  ASSERT_TRUE(missing.ok()) << missing.error().full();
  EXPECT_EQ(*missing, std::nullopt);
}

TEST(LatestVersionTest, HomeFromEnvironmentElseAccountEntry) {
  {
    // The inner scope puts HOME back before the next guard unsets it.
    HomeGuard guard("/some/where");
    EXPECT_EQ(*database_path(), "/some/where/.bromt/dorrith/dorrith.sqlite3");
  }
  HomeGuard guard(nullptr);
  // The expected directory comes from the same account entry that home_directory() falls back to.
  // A user id may have no entry at all, and then the error is the right answer.
  const passwd* entry = ::getpwuid(::getuid());
  auto home = home_directory();
  if (entry == nullptr) {
    ASSERT_FALSE(home.ok());
    EXPECT_EQ(home.error().full(), "Could not find $HOME");
  } else {
    ASSERT_TRUE(home.ok());
    EXPECT_EQ(*home, entry->pw_dir);
  }
}

TEST(LatestVersionTest, DatabaseNamedByOptionElseVariableElseHome) {
  struct Case {
    std::optional<std::string> given;
    const char* variable;
    const char* home;
    std::string path;
  };
  // A given path wins even when it is empty, while an empty variable counts as unset and falls
  // through to HOME. The rows with a null home succeed because a named database means the home
  // directory is not looked for.
  for (const Case& k : std::vector<Case>{
           {"/given.db", "/variable.db", "/home", "/given.db"},
           {"/given.db", nullptr, nullptr, "/given.db"},
           {"", "/variable.db", "/home", ""},  // an empty path is a path, refused when opened
           {std::nullopt, "/variable.db", nullptr, "/variable.db"},
           {std::nullopt, "/variable.db", "/home", "/variable.db"},
           {std::nullopt, "", "/home", "/home/.bromt/dorrith/dorrith.sqlite3"},
           {std::nullopt, nullptr, "/home", "/home/.bromt/dorrith/dorrith.sqlite3"},
       }) {
    // Both variables are set or unset on each turn, so values from the caller's own environment
    // cannot decide a case.
    test::ScopedEnv variable(kDatabaseVariable, k.variable);
    HomeGuard home(k.home);
    auto path = database_path(k.given);
    ASSERT_TRUE(path.ok()) << path.error().full();
    // A null char pointer must not be streamed, hence the substitute text for an unset variable.
    EXPECT_EQ(*path, k.path) << k.given.value_or("(none)") << " " << (k.variable ? k.variable : "(unset)");
  }
}

TEST(LatestVersionTest, NamedDatabaseIsReadWithoutHome) {
  TempDir dir;
  PackageDb given(dir / "given.sqlite3");
  given.add("foo", "3.0");
  PackageDb named(dir / "named.sqlite3");
  named.add("foo", "2.0");
  HomeGuard home(nullptr);
  test::ScopedEnv variable(kDatabaseVariable, (dir / "named.sqlite3").c_str());

  auto from_variable = latest_version_for(Package("foo"));
  ASSERT_TRUE(from_variable.ok()) << from_variable.error().full();
  EXPECT_EQ(*from_variable, std::optional<Version>(v("2.0")));
  auto from_option = latest_version_for(Package("foo"), dir / "given.sqlite3");
  ASSERT_TRUE(from_option.ok()) << from_option.error().full();
  EXPECT_EQ(*from_option, std::optional<Version>(v("3.0")));

  // The empty string becomes an optional that holds a value, so it overrides the variable and is
  // refused on opening. Passing std::nullopt here would read the variable's database instead.
  auto empty = latest_version({Package("foo")}, std::string());
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().full(), "Could not open the package database \"\", error: the path is empty");
}

TEST(LatestVersionTest, MissingDatabaseIsNotCreated) {
  TempDir home;
  // The directory exists and only the file is missing, so an open mode that creates files would
  // succeed here and leave one behind.
  std::filesystem::create_directories(home / ".bromt/dorrith");
  const std::string path = test::package_db_path(home.path());
  auto latest = latest_version_in(path, {Package("foo")});
  ASSERT_FALSE(latest.ok());
  // regular_file() lets a path pass when stat fails, so the reason is SQLite's own. The hint about
  // naming another database is added because stat then reports ENOENT.
  EXPECT_EQ(latest.error().full(), "Could not open the package database \"" + path +
                                       "\", error: unable to open database file"
                                       "; name another with --package-db or VELMARK_PACKAGE_DB");
  EXPECT_TRUE(std::filesystem::is_empty(home / ".bromt/dorrith"));

  auto no_dir = latest_version_in(home / "nowhere/db.sqlite3", {Package("foo")});
  ASSERT_FALSE(no_dir.ok());
  EXPECT_NE(no_dir.error().full().find(home / "nowhere/db.sqlite3"), std::string::npos);

  // Nothing to look up: the database is not needed, so not even opened.
  auto nothing = latest_version_in(path, {});
  ASSERT_TRUE(nothing.ok()) << nothing.error().full();
  EXPECT_TRUE(nothing->empty());
  EXPECT_TRUE(std::filesystem::is_empty(home / ".bromt/dorrith"));
}

TEST(LatestVersionTest, DatabaseWithoutTablesOrNotADatabase) {
  TempDir dir;
  {
    // The inner scope ends this PackageDb before the lookup opens the same file.
    PackageDb db(dir / "db.sqlite3");
    db.exec("DROP TABLE hackage_cabal");
  }
  auto latest = latest_version_in(dir / "db.sqlite3", {Package("foo")});
  ASSERT_FALSE(latest.ok());
  EXPECT_EQ(latest.error().full(), "Could not query the package database \"" + (dir / "db.sqlite3") +
                                       "\", error: no such table: hackage_cabal");

  test::write_file(dir / "text.sqlite3", "this is not a database, it is just a long enough text\n");
  // SQLite does not read the file's header until it first needs it, so opening succeeds and
  // preparing the query fails. That is why the text says query, not open.
  auto garbage = latest_version_in(dir / "text.sqlite3", {Package("foo")});
  ASSERT_FALSE(garbage.ok());
  EXPECT_EQ(garbage.error().full(), "Could not query the package database \"" + (dir / "text.sqlite3") +
                                        "\", error: file is not a database");
}

TEST(LatestVersionTest, RowsThatCannotBeRead) {
  struct Case {
    // Both values are SQL fragments pasted into the INSERT below, so a text value carries its own
    // quotes while NULL and numbers stand bare.
    std::string version_sql;   // the version.version value
    std::string revision_sql;  // the hackage_cabal.revision value
    std::string problem;
  };
  // read_package checks the type of column 0, then the type and sign of column 1, and parses the
  // version last. Each case breaks one of these steps and leaves the earlier ones valid. The long
  // number is one more than the largest 64-bit unsigned value.
  const std::vector<Case> cases = {
      {"NULL", "0", "column 0 (version.version) could not be converted to text, it holds NULL"},
      {"X'312E30'", "0", "column 0 (version.version) could not be converted to text, it holds a blob"},
      {"'1.0'", "'one'",
       "column 1 (hackage_cabal.revision) could not be converted to a non-negative integer, it "
       "holds text"},
      {"'1.0'", "1.5",
       "column 1 (hackage_cabal.revision) could not be converted to a non-negative integer, it "
       "holds a real number"},
      {"'1.0'", "NULL",
       "column 1 (hackage_cabal.revision) could not be converted to a non-negative integer, it "
       "holds NULL"},
      {"'1.0'", "-1",
       "column 1 (hackage_cabal.revision) could not be converted to a non-negative integer, it "
       "holds -1"},
      {"'1..2'", "0",
       "the version \"1..2\" is not a valid version, error: cannot parse integer from empty string"},
      {"'1.0-rc1'", "0",
       "the version \"1.0-rc1\" is not a valid version, error: invalid digit found in string"},
      {"'1.18446744073709551616'", "0",
       "the version \"1.18446744073709551616\" is not a valid version, error: number too large to "
       "fit in target type"},
      {"''", "0", "the version \"\" is not a valid version, error: cannot parse integer from empty string"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string path = dir / "db.sqlite3";
    {
      PackageDb db(path);
      db.add("good", "2.0");
      // Plain SQL puts in values that are not valid versions or revisions. The id 100 ties the
      // three rows together, and the doubled quote is SQL's way to write the name foo's.
      db.exec(
          "INSERT INTO package_name (id, name) VALUES (100, 'foo''s');"
          "INSERT INTO version (id, version) VALUES (100, " +
          c.version_sql +
          ");"
          "INSERT INTO hackage_cabal (name, version, revision) VALUES (100, 100, " +
          c.revision_sql + ");");
    }
    // The package good is read first without trouble, yet the bad row of the second one fails the
    // whole lookup, and the message names only foo's.
    auto latest = latest_version_in(path, {Package("good"), Package("foo's")});
    ASSERT_FALSE(latest.ok()) << c.problem;
    EXPECT_EQ(latest.error().full(),
              "Could not read the versions of package \"foo's\" from the package database \"" + path +
                  "\": " + c.problem);
  }
}

}  // namespace
}  // namespace velmark::latest_version
