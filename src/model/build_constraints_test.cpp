/*
 * Pins down how the text of a build-constraints file becomes sections, packages and bounds, and
 * the exact wording of each failure tested. The first tests call the small pieces directly: entry
 * pattern, section classification, ordering and the two handle extractors. The later ones go
 * through the whole route, writing YAML to a temporary directory and calling parse(), or handing
 * text to parse_text() and check_text(), which have to agree. Expected messages are compared as
 * whole strings, so a changed word, blank or line and column position fails a test.
 */
#include "model/build_constraints.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "harness.hpp"

namespace velmark {
namespace {

using Kind = Maintenance::Kind;

// These two build keys directly instead of through Maintenance::from_name(), so an expected value
// does not depend on the classification under test.
Maintenance maintainer(std::string name) { return {Kind::Maintainer, std::move(name)}; }
Maintenance other(std::string name) { return {Kind::Other, std::move(name)}; }

// Parses the text as the build-constraints file and returns the error text.
std::string parse_error(const std::string& content, std::string* path_out = nullptr) {
  // Static, so the directory outlives the call and is shared by all calls; each call overwrites
  // the same file.
  static test::TempDir dir;
  const std::string path = dir / "build-constraints.yaml";
  test::write_file(path, content);
  if (path_out) *path_out = path;
  auto r = build_constraints::parse(path);
  // Success comes back as the plain word "parsed", so a case that should have failed shows up as
  // an ordinary string mismatch.
  return r.ok() ? "parsed" : r.error().message();
}

// Inserts the path unescaped, so it fits only paths that quoting leaves unchanged; UnreadableFile
// spells out the escaped form itself.
std::string prefix(const std::string& path) {
  return "Could not open build-constraints file at \"" + path + "\", error: ";
}

TEST(BCPackageTest, ParsesNameAndBound) {
  struct Case {
    std::string entry;
    std::string package;
    std::optional<std::string> bound;
  };
  // In "foo_bar" the underscore may start a name but not continue one, so the package ends at
  // "foo"; as the pattern allows zero blanks before the bound, "_bar" becomes the bound. The bound
  // is matched lazily, which leaves trailing blanks to the end of the pattern: "<  1.2  " loses
  // its last two blanks but keeps the inner ones.
  const Case cases[] = {
      {"foo", "foo", std::nullopt},
      {"foo < 0", "foo", "< 0"},
      {"aeson >= 2.0 && < 2.1", "aeson", ">= 2.0 && < 2.1"},
      {"foo_bar", "foo", "_bar"},
      {"foo   <  1.2  ", "foo", "<  1.2"},
      {"foo ", "foo", std::nullopt},
      {"3d-graphics", "3d-graphics", std::nullopt},
      {"_private", "_private", std::nullopt},  // the first class runs from A to z
      {"^weird ==1", "^weird", "==1"},
  };
  for (const auto& c : cases) {
    auto p = BCPackage::parse(c.entry);
    // Must come before the dereferences below: a failed ASSERT leaves the test, so an error result
    // is never read as a package.
    ASSERT_TRUE(p.ok()) << c.entry << ": " << p.error().message();
    EXPECT_EQ(p->package.name, c.package) << c.entry;
    EXPECT_EQ(p->bound, c.bound) << c.entry;
  }
}

TEST(BCPackageTest, RefusesEntriesOutsideThePattern) {
  for (std::string entry : {"", " foo", "-foo", "{foo}", "@foo"}) {
    auto p = BCPackage::parse(entry);
    ASSERT_FALSE(p.ok()) << entry;
    // The message shows the digit class as \d, while package_entry_re() spells it \p{Nd}; the
    // displayed text is therefore not the pattern string itself. For the empty entry the message
    // ends in the blank after "match".
    EXPECT_EQ(p.error().message(),
              R"(^(?P<package>[\da-zA-z][\da-zA-Z-]*) *(?:(?P<bound>.+?))? *$ did not match )" + entry);
  }
}

TEST(MaintenanceTest, FixedNamesAreExact) {
  for (std::string name :
       {"Grandfathered dependencies", "Abandoned packages", "Unmaintained packages with compilation failures",
        "Removed packages", "GHC upper bounds", "Tarvel upper bounds", "Library and exe bounds failures",
        "Compilation failures"}) {
    EXPECT_EQ(Maintenance::from_name(name), other(name));
  }
  // The whole string is compared, so one capital letter or a trailing blank is enough to turn a
  // fixed section into a maintainer's.
  EXPECT_EQ(Maintenance::from_name("Removed Packages"), maintainer("Removed Packages"));
  EXPECT_EQ(Maintenance::from_name("Removed packages "), maintainer("Removed packages "));
}

TEST(MaintenanceTest, MaintainersOrderBeforeFixedSections) {
  // Names alone would put "Abandoned packages" before "Alice" and "Zed"; the kind is compared
  // first, and the name only decides within a kind.
  std::vector<Maintenance> sorted = {other("Abandoned packages"), maintainer("Zed"),
                                     other("Removed packages"), maintainer("Alice"), maintainer("Al")};
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<Maintenance>{maintainer("Al"), maintainer("Alice"), maintainer("Zed"),
                                              other("Abandoned packages"), other("Removed packages")}));
}

TEST(MaintainerTest, GithubUsers) {
  struct Case {
    std::string name;
    std::vector<std::string> users;
  };
  // A handle needs at least one character after "@", so a lone "@" is dropped. Leading and
  // trailing blanks give empty pieces, which the pattern refuses.
  const Case cases[] = {
      {"Some Name @abc @de2", {"@abc", "@de2"}},
      {"Some Name @", {}},
      {"Some Name abc", {}},
      {"Some Name abc@", {}},
      {"  @lead   @x  ", {"@lead", "@x"}},
      {"Tab\t@a\t@b", {}},  // tabs do not split; the word starts with "Tab"
      {"Name @a\t@b", {"@a\t@b"}},
      {"@solo", {"@solo"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Maintainer{c.name}.github_users(), c.users) << c.name;
}

TEST(BuildConstraintsTest, MentionsAreHandlesWithoutTheirSeparators) {
  struct Case {
    std::string name;
    std::vector<std::string> mentions;
  };
  const std::vector<Case> cases = {
      {"Ann Smith @ann, @bob-2", {"@ann", "@bob-2"}},
      {"Org @org/core-team; @zed.", {"@org/core-team", "@zed"}},
      {"Pair @a (@b) [@c]: @d", {"@a", "@b", "@c", "@d"}},
      {"Glued @ann,@bob", {"@ann", "@bob"}},
      {"Mail ann@example.org @real", {"@real"}},
      {"Odd @ann's @under_score @ok", {"@ok"}},
      {"Bracketed only (@ann)", {}},  // `maintainers` finds no handle there
      {"Empty @, @", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(Maintainer{c.name}.mentions(), c.mentions) << c.name;
}

TEST(BuildConstraintsTest, ParsesSectionsInOrder) {
  test::TempDir dir;
  test::write_file(dir / "bc.yaml",
                   "ghc-version: \"9.6.3\"\n"
                   "# comment\n"
                   "packages:\n"
                   "    \"Zed @zed\":\n"
                   "        - zlib < 0.8 # keep\n"
                   "        - aeson\n"
                   "    \"Abandoned packages\":\n"
                   "        - old\n"
                   "    \"Alice\":\n"
                   "        - aeson >= 2\n"
                   "    \"Library and exe bounds failures\":\n"
                   "        []\n"
                   "    # End of Library and exe bounds failures\n"
                   "skipped-tests:\n"
                   "    - whatever\n"
                   "other-key: {a: 1}\n");
  BuildConstraints bc = *build_constraints::parse(dir / "bc.yaml");
  EXPECT_EQ(bc.ghc_version, "9.6.3");
  std::vector<Maintenance> keys;
  for (auto& [k, v] : bc.packages) keys.push_back(k);
  // The file has Zed, Abandoned packages, Alice, Library; the map returns them in key order.
  // Within a section the list keeps the file's order, as the next check shows.
  EXPECT_EQ(keys, (std::vector<Maintenance>{maintainer("Alice"), maintainer("Zed @zed"),
                                            other("Abandoned packages"),
                                            other("Library and exe bounds failures")}));
  EXPECT_EQ(bc.packages[maintainer("Zed @zed")],
            (std::vector<BCPackage>{{Package("zlib"), "< 0.8"}, {Package("aeson"), std::nullopt}}));
  // operator[] would create an empty list for an absent key, so this proves something only because
  // the keys were collected and compared first.
  EXPECT_TRUE(bc.packages[other("Library and exe bounds failures")].empty());
}

TEST(BuildConstraintsTest, ByPackage) {
  BuildConstraints bc;
  bc.ghc_version = "9.2.5";
  bc.packages[maintainer("Bob")] = {{Package("foo"), std::nullopt}, {Package("foo"), "< 3"}};
  bc.packages[maintainer("Alice")] = {{Package("foo"), "< 2"}, {Package("bar"), std::nullopt}};
  bc.packages[other("Grandfathered dependencies")] = {{Package("bar"), std::nullopt}};
  // by_package() is callable only on an rvalue: it moves the entries out and clears the map, so bc
  // holds no packages afterwards.
  auto by = std::move(bc).by_package();
  EXPECT_EQ(by.ghc_version, "9.2.5");
  ASSERT_EQ(by.packages.size(), 2u);
  EXPECT_EQ(by.packages.begin()->first, Package("bar"));
  // Looking up with operator[] could add a package, hence the size check above. References into a
  // std::map stay valid through later insertions.
  const BCPackage2& bar = by.packages[Package("bar")];
  EXPECT_TRUE(bar.bounds.empty());
  EXPECT_EQ(bar.maintainers,
            (std::vector<Maintenance>{maintainer("Alice"), other("Grandfathered dependencies")}));
  const BCPackage2& foo = by.packages[Package("foo")];
  // Sections are visited in key order, so Alice's "< 2" precedes Bob's "< 3" although Bob was
  // filled in first.
  EXPECT_EQ(foo.bounds, (std::vector<std::string>{"< 2", "< 3"}));
  // Each entry adds its section, but only an entry with a bound adds to bounds. Bob lists foo
  // twice and appears twice, giving three maintainers against two bounds; the two lists cannot be
  // paired by index.
  EXPECT_EQ(foo.maintainers,
            (std::vector<Maintenance>{maintainer("Alice"), maintainer("Bob"), maintainer("Bob")}));
}

TEST(BuildConstraintsTest, FailureMessages) {
  struct Case {
    std::string content;
    std::string error;
  };
  const Case cases[] = {
      {"ghc-version: 9.2\npackages:\n  Alice:\n    - foo\n  \"Bob\": [bar\n",
       "did not find expected ',' or ']' at line 6 column 1, while parsing a flow sequence at line 5 column "
       "10"},
      {"packages:\n  Alice:\n    - foo\n", "missing field `ghc-version` at line 1 column 1"},
      {"ghc-version: 9.2\n", "missing field `packages` at line 1 column 1"},
      {"ghc-version: 9.2\npackages:\n  Alice:\n    foo: 1\n",
       "invalid type: map, expected a sequence at line 4 column 5"},
      {"ghc-version: 9.2\npackages:\n  - Alice\n",
       "invalid type: sequence, expected a map at line 3 column 3"},
      {"ghc-version: [9]\npackages: {}\n", "invalid type: sequence, expected a string at line 1 column 14"},
      {"ghc-version: 9.2\npackages:\n  Alice:\n    - foo\n    -\n",
       R"(^(?P<package>[\da-zA-z][\da-zA-Z-]*) *(?:(?P<bound>.+?))? *$ did not match  at line 5 column 6)"},
      {"ghc-version: 9.2\npackages:\n  Alice:\n    - \"-foo\"\n",
       R"(^(?P<package>[\da-zA-z][\da-zA-Z-]*) *(?:(?P<bound>.+?))? *$ did not match -foo at line 4 column 7)"},
      {"ghc-version: 9.2\npackages:\n  Alice:\n    - foo\n  Alice:\n    - bar\n",
       "duplicate entry with key \"Alice\" at line 5 column 3"},
      {"ghc-version: 9.2\npackages:\n  Alice:\n",
       "invalid type: null, expected a sequence at line 3 column 9"},
      {"", "invalid type: null, expected struct BuildConstraintsYaml at line 1 column 1"},
      {"ghc-version: 9.2\npackages: {}\nname: caf\xff\n", "invalid leading UTF-8 octet at line 3 column 10"},
  };
  for (const auto& c : cases) {
    std::string path;
    std::string error = parse_error(c.content, &path);
    EXPECT_EQ(error, prefix(path) + c.error) << c.content;
  }
}

// The questions only check the file, without the model: the verdict and the
// message must be those of the reading.
TEST(BuildConstraintsTest, TheCheckSaysWhatTheReadingSays) {
  const std::string head = "ghc-version: 9.2\npackages:\n  Alice:\n";
  const std::string contents[] = {
      head + "    - foo\n    - bar < 1.2 \n    - \"baz >=1 && <2\"\n",
      head + "    - \u0663abc < 1\n",  // a digit of another script first
      head + "    - _odd\n",           // as the pattern admits
      head + "    - \"-foo\"\n",
      head + "    - \"foo\\nbar\"\n",  // a line feed after the name
      head + "    - [foo]\n",
      head + "    - foo\n    -\n",
      head + "    foo: 1\n",
      "packages:\n  Alice:\n    - foo\n",
      "ghc-version: 9.2\npackages:\n  Alice:\n    - foo\n  Alice:\n    - bar\n",
      "",
  };
  for (const auto& content : contents) {
    // No file is opened here; "bc.yaml" serves only to name the file in messages.
    auto parsed = build_constraints::parse_text("bc.yaml", content);
    auto checked = build_constraints::check_text("bc.yaml", content);
    // Only agreement is asserted, not which verdict is right. Both routes share read_document(),
    // but the check runs BCPackage::parse() only on entries the pattern refuses, so the two could
    // drift apart there.
    ASSERT_EQ(checked.ok(), parsed.ok()) << content;
    if (!parsed.ok()) {
      EXPECT_EQ(checked.error().message(), parsed.error().message()) << content;
    }
  }
}

TEST(BuildConstraintsTest, UnreadableFile) {
  test::TempDir dir;
  auto missing = build_constraints::parse(dir / "missing.yaml");
  ASSERT_FALSE(missing.ok());
  // Read failures get the same prefix as YAML errors, with the system's reason after it.
  EXPECT_EQ(missing.error().message(), prefix(dir / "missing.yaml") + "No such file or directory");

  // The path is quoted with escapes.
  auto odd = build_constraints::parse(dir / "a\"b\n.yaml");
  ASSERT_FALSE(odd.ok());
  EXPECT_EQ(odd.error().message(), "Could not open build-constraints file at \"" + dir.path() +
                                       "/a\\\"b\\n.yaml\", error: No such file or directory");

  // Root ignores permission bits, so a file with mode 0 would still open and the expected error
  // would not occur.
  if (::geteuid() != 0) {
    test::write_file(dir / "locked.yaml", "ghc-version: 1\npackages: {}\n");
    ::chmod((dir / "locked.yaml").c_str(), 0);
    auto locked = build_constraints::parse(dir / "locked.yaml");
    ASSERT_FALSE(locked.ok());
    EXPECT_EQ(locked.error().message(), prefix(dir / "locked.yaml") + "Permission denied");
  }
}

TEST(BuildConstraintsTest, AMissingFieldIsTheWholeMessage) {
  test::TempDir dir;
  const std::string path = dir / "bc.yaml";
  test::write_file(path, "packages: {}\n");
  auto r = build_constraints::parse(path);
  ASSERT_FALSE(r.ok());
  // Compares full() where the other tests use message(), so any further text attached to the error
  // would show up here.
  EXPECT_EQ(r.error().full(), "Could not open build-constraints file at \"" + path +
                                  "\", error: missing field `ghc-version` at line 1 column 1");
}

}  // namespace
}  // namespace velmark
