/*
 * Checks how snapshot names are read, looked up and corrected, mostly through tables of input and
 * expected result. The parsing table needs no snapshots, and the tables for lookup and for near
 * names share one small checkout built in memory by example_order(). The Resolver test writes real
 * files to a temporary directory, because there the choice between a file and a name depends on
 * what exists on disk. The last test compares path strings alone and creates no files.
 */
#include "snapshot/snapshot_name.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.hpp"

namespace velmark::snapshot::name {
namespace {

using Series = Name::Series;
using test::TempDir;
using test::write_file;

// A nightly takes no number or three, an LTS none, one or two, so "nightly-2024-01" and
// "lts-21.0.1" have no name's form. Overflow is treated in two ways: a snapshot number past 64
// bits becomes an empty optional, while a "~N" past 64 bits becomes UINT64_MAX.
TEST(SnapshotNameTest, ParsesTheFormsOfAName) {
  struct Case {
    std::string text;
    std::optional<Name> name;
  };
  // An empty optional inside `numbers` still counts as a position, so {too_big} is a major that no
  // snapshot can have, unlike {}, which asks for the newest of the series.
  const std::optional<std::uint64_t> too_big;
  for (const Case& k : std::vector<Case>{
           {"nightly", Name{Series::Nightly, {}}},
           {"lts", Name{Series::Lts, {}}},
           {"nightly-2024-01-03", Name{Series::Nightly, {2024, 1, 3}}},
           {"nightly-2024-1-3", Name{Series::Nightly, {2024, 1, 3}}},
           {"lts-21.0", Name{Series::Lts, {21, 0}}},
           {"lts-21.10", Name{Series::Lts, {21, 10}}},
           {"lts-21", Name{Series::Lts, {21}}},
           {"lts-99999999999999999999", Name{Series::Lts, {too_big}}},
           {"nightly-2024-01-99999999999999999999", Name{Series::Nightly, {2024, 1, too_big}}},
           // Not names: read as paths.
           {"", std::nullopt},
           {"nightly-", std::nullopt},
           {"nightly-2024-01", std::nullopt},
           {"nightly-2024-01-03-1", std::nullopt},
           {"nightly-2024-01-03.yaml", std::nullopt},
           {"nightly-2024--03", std::nullopt},
           {"nightly-2024-01-0x", std::nullopt},
           {"lts-", std::nullopt},
           {"lts-21.", std::nullopt},
           {"lts-.1", std::nullopt},
           {"lts-21.0.1", std::nullopt},
           {"lts-21.0 ", std::nullopt},
           {"lts-+21", std::nullopt},
           {"lts-\xd9\xa2\xd9\xa1", std::nullopt},  // Arabic-Indic digits are not digits here
           {"ltsx", std::nullopt},
           {"lts-21-1", std::nullopt},
           {"nightlyy", std::nullopt},
           // The series' word in any case, with or without its "-".
           {"LTS-21", Name{Series::Lts, {21}}},
           {"lts21", Name{Series::Lts, {21}}},
           {"Lts21.3", Name{Series::Lts, {21, 3}}},
           {"Nightly", Name{Series::Nightly, {}}},
           {"NIGHTLY-2024-01-03", Name{Series::Nightly, {2024, 1, 3}}},
           {"nightly2024-01-03", Name{Series::Nightly, {2024, 1, 3}}},
           {"lts/21/0.yaml", std::nullopt},
           // ~N after any name, as after a git revision; "~" alone is ~1.
           {"nightly~1", Name{Series::Nightly, {}, 1}},
           {"nightly~", Name{Series::Nightly, {}, 1}},
           {"lts~0", Name{Series::Lts, {}, 0}},
           {"lts-22~2", Name{Series::Lts, {22}, 2}},
           {"lts-22.10~1", Name{Series::Lts, {22, 10}, 1}},
           {"nightly-2024-11-30~12", Name{Series::Nightly, {2024, 11, 30}, 12}},
           {"lts~99999999999999999999", Name{Series::Lts, {}, UINT64_MAX}},
           {"lts~x", std::nullopt},
           {"lts~1~1", std::nullopt},
           {"lts-~1", std::nullopt},
           {"~1", std::nullopt},
       }) {
    // Name's defaulted == compares series, numbers and back together, so a "~N" that is read but
    // not stored fails here too.
    EXPECT_EQ(parse(k.text), k.name) << k.text;
  }
}

// A checkout in which some identities have two files (padded and unpadded
// paths), listed in a walk order unlike the search order.
search::Order example_order() {
  Snapshots s;
  // The two files of 2024-01-03 are kept apart and the newest day sits between them, so a lookup
  // that trusted the walk order would return the wrong file.
  s.nightly = {{{2024, 1, 3}, "r/nightly/2024/1/3.yaml"},
               {{2024, 2, 10}, "r/nightly/2024/2/10.yaml"},
               {{2024, 1, 3}, "r/nightly/2024/01/03.yaml"},
               {{2023, 12, 31}, "r/nightly/2023/12/31.yaml"}};
  // The numbers are chosen so that sorting as text would go wrong: "9" sorts after "10" and "3"
  // after "22", yet 21.10 is newer than 21.9 and major 3 is the oldest.
  s.lts = {{{21, 0}, "r/lts/21/0.yaml"}, {{21, 9}, "r/lts/21/9.yaml"},  {{21, 10}, "r/lts/21/10.yaml"},
           {{22, 1}, "r/lts/22/1.yaml"}, {{22, 1}, "r/lts/22/01.yaml"}, {{3, 4}, "r/lts/3/4.yaml"}};
  return search::newest_first(std::move(s));
}

// Numbers match whole, not as prefixes: "lts-2" finds nothing although majors 21 and 22 exist, and
// "lts-21.1" does not find 21.10.
TEST(SnapshotNameTest, FindsTheFileThatTheSearchReadsFirst) {
  const search::Order order = example_order();
  struct Case {
    std::string name;
    std::optional<std::string> path;
  };
  for (const Case& k : std::vector<Case>{
           {"nightly", "r/nightly/2024/2/10.yaml"},
           {"lts", "r/lts/22/1.yaml"},
           {"nightly-2023-12-31", "r/nightly/2023/12/31.yaml"},
           // Two files of one identity: the one that sorts last by path is read first.
           {"nightly-2024-01-03", "r/nightly/2024/1/3.yaml"},
           {"lts-22.1", "r/lts/22/1.yaml"},
           {"lts-21.9", "r/lts/21/9.yaml"},
           {"lts-21", "r/lts/21/10.yaml"},  // 10 is newer than 9
           {"lts-3", "r/lts/3/4.yaml"},
           {"lts-21.1", std::nullopt},
           {"lts-2", std::nullopt},
           {"nightly-2024-01-04", std::nullopt},
           {"lts-99999999999999999999", std::nullopt},
       }) {
    // Dereferencing the parsed name requires that it has a name's form; text that parse() rejects
    // belongs in the parsing table, since reading an empty optional is undefined.
    EXPECT_EQ(find(order, *parse(k.name)), k.path) << k.name;
  }
  EXPECT_EQ(find(search::Order{}, *parse("nightly")), std::nullopt);
}

// Ties are settled by the longest common start, then by age. For "lts-23", the names lts-22,
// lts-21 and lts-3 are all one edit away; the first two share "lts-2" with it, and lts-22 is the
// newer.
TEST(SnapshotNameTest, SuggestsTheNearestExistingNameWithinTwoEdits) {
  const search::Order order = example_order();
  struct Case {
    std::string text;
    std::optional<std::string> suggestion;
  };
  for (const Case& k : std::vector<Case>{
           {"nightly-2024-01-04", "nightly-2024-01-03"},
           {"nightly-2024-02-1", "nightly-2024-02-10"},
           {"nightly-2024-1-3", "nightly-2024-01-03"},  // two insertions
           {"nightly-2025-07-15", std::nullopt},        // three edits from every name
           // One edit from lts-22.1, lts-21.10, lts-21.9 and lts-21.0: the longest common start wins.
           {"lts-21.1", "lts-21.10"},
           {"lts-21.8", "lts-21.9"},  // then the newest
           {"lts-22.0", "lts-22.1"},
           {"lts-23", "lts-22"},
           {"lts-4", "lts-3"},
           {"lts-2", "lts-22"},  // as near as lts-21 and lts-3
           {"nightl", "nightly"},
           {"lts-99999999999999999999", std::nullopt},
       }) {
    // The text goes in unparsed, which is why "nightl", having no name's form, can still lead to
    // "nightly".
    EXPECT_EQ(nearest(order, k.text), k.suggestion) << k.text;
  }
  // A series without snapshots offers nothing.
  EXPECT_EQ(nearest(search::Order{}, "lts-21.1"), std::nullopt);
}

TEST(SnapshotNameTest, TheCheckoutIsWalkedOnlyForANameThatIsNoFile) {
  TempDir dir;
  write_file(dir / "old.yaml", "packages: []\n");
  write_file(dir / "lts-21.0", "packages: []\n");  // a file with a name's form is a file
  write_file(dir / "snapshots/lts/21/0.yaml", "packages: []\n");
  write_file(dir / "snapshots/nightly/2024/1/3.yaml", "packages: []\n");

  // No checkout at all: files and other arguments pass untouched.
  Resolver none(dir / "missing");
  // The last two arguments name no existing file but have no name's form either, so they come back
  // unchanged and leave the error to whoever opens them. The braced list needs one element type,
  // hence the explicit std::string around "lts-".
  for (const std::string& argument :
       {dir / "old.yaml", dir / "lts-21.0", dir / "gone.yaml", std::string("lts-")}) {
    auto path = none.path(argument);
    // ASSERT leaves the test on failure, so the value below is not read from a failed result.
    ASSERT_TRUE(path.ok()) << path.error().full();
    EXPECT_EQ(*path, argument);
  }
  // "lts" is first tried as a path relative to the working directory, so this expects no file of
  // that name there. With none, the name forces the walk of the missing root, which fails.
  auto walked = none.path("lts");
  ASSERT_FALSE(walked.ok());
  EXPECT_NE(walked.error().full().find(dir / "missing"), std::string::npos) << walked.error().full();

  // One Resolver serves all the lookups below: the first name walks the root and the later ones
  // reuse that order, so snapshots added after it would not be seen.
  Resolver resolver(dir / "snapshots");
  auto lts = resolver.path("lts-21");
  ASSERT_TRUE(lts.ok()) << lts.error().full();
  EXPECT_EQ(*lts, dir / "snapshots/lts/21/0.yaml");

  struct Case {
    std::string name;
    std::string message;
  };
  // One name is offered in these rows because one snapshot fits: for lts-21.1, the newest of major
  // 21 and the nearest minor below are both lts-21.0, and for 2024-01-04 there is a day before but
  // none after.
  for (const Case& k : std::vector<Case>{
           {"lts-21.1", "No snapshot lts-21.1 under " + (dir / "snapshots") + "\nDid you mean 'lts-21.0'?"},
           {"nightly-2024-01-04", "No snapshot nightly-2024-01-04 under " + (dir / "snapshots") +
                                      "\nDid you mean 'nightly-2024-01-03'?"},
           // Past the newest major: the newest LTS.
           {"lts-30.5", "No snapshot lts-30.5 under " + (dir / "snapshots") + "\nDid you mean 'lts-21.0'?"},
       }) {
    auto missing = resolver.path(k.name);
    ASSERT_FALSE(missing.ok()) << k.name;
    // The whole text is compared, so a second suggestion or a repeated one would fail.
    EXPECT_EQ(missing.error().full(), k.message);
  }
}

}  // namespace
}  // namespace velmark::snapshot::name

namespace velmark::snapshot::name {
namespace {

TEST(SnapshotNameTest, SwappedOnlyForTwoSnapshotsOfOneSeriesOutOfOrder) {
  struct Case {
    std::string older, newer;
    std::optional<std::string> warning;
  };
  // Series and numbers come from the end of the path, whatever directory precedes it. They compare
  // as numbers, so day 10 is newer than day 09 although "9" sorts after "10" as text, and the
  // warning prints the padded name even for the path 2024/1/10.
  for (const Case& k : std::vector<Case>{
           {"lts/22/24.yaml", "/s/lts/21/10.yaml",
            "WARN: OLDER (lts-22.24) is newer than NEWER (lts-21.10); the changes are shown from OLDER to "
            "NEWER"},
           {"s/nightly/2024/1/10.yaml", "s/nightly/2024/01/9.yaml",
            "WARN: OLDER (nightly-2024-01-10) is newer than NEWER (nightly-2024-01-09); the changes are "
            "shown "
            "from OLDER to NEWER"},
           {"lts/21/10.yaml", "lts/22/24.yaml", std::nullopt},                 // in order
           {"lts/21/10.yaml", "x/lts/21/10.yaml", std::nullopt},               // one snapshot
           {"nightly/2024/1/3.yaml", "lts/1/0.yaml", std::nullopt},            // two series
           {"lts/22/24.yaml", "new.yaml", std::nullopt},                       // not a snapshot path
           {"lts/99999999999999999999/1.yaml", "lts/1/1.yaml", std::nullopt},  // a number past 64 bits
       }) {
    EXPECT_EQ(swapped(k.older, k.newer), k.warning) << k.older << " " << k.newer;
  }
}

}  // namespace
}  // namespace velmark::snapshot::name
