#include "snapshot/snapshot_history.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.hpp"

namespace velmark::snapshot::history {
namespace {

using test::TempDir;
using test::write_file;

Version v(const std::string& text) { return *Version::parse(text); }

std::string snapshot(const std::vector<std::string>& hackage) {
  if (hackage.empty()) return "packages: []\n";
  std::string out = "packages:\n";
  for (const auto& h : hackage) out += "- hackage: " + h + "@sha256:ab12,34\n";
  return out;
}

search::Order order_of(const std::string& root) {
  auto snapshots = find_snapshots(root);
  EXPECT_TRUE(snapshots.ok()) << snapshots.error().full();
  return search::newest_first(std::move(*snapshots));
}

// Written in an order unlike the walk's and the search's, with two files of
// one identity (padded and unpadded) that disagree: only the one that
// package-info reads counts, and the other, which lists the package twice,
// does not matter.
TEST(SnapshotHistoryTest, ChangesOldestFirstWhateverTheThreads) {
  TempDir dir;
  write_file(dir / "s/nightly/2024/5/1.yaml", snapshot({"other-1.0"}));
  write_file(dir / "s/nightly/2024/1/3.yaml", snapshot({"other-1.0", "pkg-1.2.0"}));
  write_file(dir / "s/nightly/2024/2/10.yaml", snapshot({"pkg-1.3.0"}));
  write_file(dir / "s/nightly/2024/02/10.yaml", snapshot({"pkg-9.9", "pkg-9.9"}));
  write_file(dir / "s/nightly/2023/12/31.yaml", snapshot({"other-1.0"}));
  write_file(dir / "s/nightly/2024/6/1.yaml", snapshot({"pkg-1.3.0"}));
  write_file(dir / "s/lts/21/0.yaml", snapshot({"pkg-1.1.0"}));
  write_file(dir / "s/lts/21/10.yaml", snapshot({"pkg-1.1.0"}));
  write_file(dir / "s/lts/21/9.yaml", snapshot({"pkg-1.1.0"}));
  write_file(dir / "s/lts/3/1.yaml", snapshot({}));
  const auto order = order_of(dir / "s");

  const History expected{
      {{{2024, 1, 3}, Kind::Added, std::nullopt, v("1.2.0")},
       {{2024, 2, 10}, Kind::Changed, v("1.2.0"), v("1.3.0")},
       {{2024, 5, 1}, Kind::Removed, v("1.3.0"), std::nullopt},
       {{2024, 6, 1}, Kind::Added, std::nullopt, v("1.3.0")}},
      {{{21, 0}, Kind::Added, std::nullopt, v("1.1.0")}},
      {{dir / "s/nightly/2024/02/10.yaml", dir / "s/nightly/2024/2/10.yaml", "nightly-2024-02-10"}},
  };
  for (unsigned jobs : {1u, 3u, 16u}) {
    auto h = history(order, Package("pkg"), jobs);
    ASSERT_TRUE(h.ok()) << h.error().full();
    EXPECT_EQ(*h, expected) << jobs << " threads";
  }
  auto never = history(order, Package("absent"), 4);
  ASSERT_TRUE(never.ok());
  EXPECT_EQ(*never, (History{{}, {}, expected.skipped}));
}

// Several packages in one pass: each gets what a pass of its own gives, the
// files of one snapshot chosen for each package apart.
TEST(SnapshotHistoryTest, SeveralPackagesInOnePassAsEachAlone) {
  TempDir dir;
  write_file(dir / "s/nightly/2024/1/3.yaml", snapshot({"a-1.0", "b-2.0"}));
  write_file(dir / "s/nightly/2024/2/10.yaml", snapshot({"a-1.1"}));
  write_file(dir / "s/nightly/2024/02/10.yaml", snapshot({"b-2.1"}));  // b's file of that day
  write_file(dir / "s/nightly/2024/3/1.yaml", snapshot({"a-1.1", "b-2.1", "c-0.1"}));
  write_file(dir / "s/lts/21/0.yaml", snapshot({"b-2.0", "b-2.0.1"}));  // the oldest: its later entry
  write_file(dir / "s/lts/21/1.yaml", snapshot({"a-1.0", "b-2.1"}));
  // Quoted: the full reader's answer, not the scan's.
  write_file(dir / "s/lts/21/5.yaml",
             "packages:\n- hackage: \"b-2.2@sha256:ab12,34\"\n- hackage: 'c-0.1@sha256:ab12,34'\n"
             "- hackage: \"b-2.2@sha256:ab12,34\"\n");
  write_file(dir / "s/lts/21/6.yaml", snapshot({"b-2.2"}));
  const auto order = order_of(dir / "s");
  const std::vector<Package> packages{Package("b"), Package("a"), Package("absent"), Package("c"),
                                      Package("a")};
  const std::vector<Package> fine{Package("a"), Package("absent"), Package("c"), Package("a")};
  for (unsigned jobs : {1u, 3u}) {
    auto each = history_each(order, fine, jobs);
    ASSERT_TRUE(each.ok()) << each.error().full();
    ASSERT_EQ(each->size(), fine.size());
    for (std::size_t k = 0; k < fine.size(); ++k) {
      auto alone = history(order, fine[k], jobs);
      ASSERT_TRUE(alone.ok()) << alone.error().full();
      EXPECT_EQ((*each)[k], *alone) << fine[k].name << ", " << jobs << " threads";
    }
  }
  auto c = history(order, Package("c"), 1);
  ASSERT_TRUE(c.ok()) << c.error().full();
  EXPECT_EQ(c->lts, (std::vector<Change<Lts>>{{{21, 5}, Kind::Added, std::nullopt, v("0.1")},
                                              {{21, 6}, Kind::Removed, v("0.1"), std::nullopt}}));

  // A package listed twice where that is refused stops the pass for all:
  // the quoted file lists b twice.
  auto refused = history_each(order, packages, 2);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().full().find("lists the package b more than once"), std::string::npos)
      << refused.error().full();
  EXPECT_FALSE(history(order, Package("b"), 2).ok());
}

// Of the files of one snapshot (lts/22/1.yaml, 01.yaml and 001.yaml, which
// the search reads in that order), the one that package-info takes for the
// package counts: the first that lists it, or the first of all when none
// does. Files after it do not matter, even unreadable ones or ones that list
// the package twice; a file before it that cannot be read is the error.
TEST(SnapshotHistoryTest, OfASnapshotsFilesTheOnePackageInfoTakesCounts) {
  const std::string none = snapshot({"other-1.0"});
  const std::string bad = "packages: [\n";
  const std::string twice = snapshot({"pkg-3.0", "pkg-3.1"});
  const std::vector<std::string> names{"1.yaml", "01.yaml", "001.yaml"};
  struct Case {
    std::vector<std::string> files;      // for names, in order
    std::optional<std::string> version;  // what counts for lts-22.1
    std::size_t kept = 0;                // of names: counts, or is the error
    bool error = false;                  // could not be read
  };
  for (const Case& c : std::vector<Case>{
           {{snapshot({"pkg-1.0"}), snapshot({"pkg-2.0"})}, "1.0", 0},
           {{none, snapshot({"pkg-2.0"})}, "2.0", 1},
           {{none, none}, std::nullopt, 0},
           {{none, none, snapshot({"pkg-3.0"})}, "3.0", 2},
           {{snapshot({"pkg-1.0"}), bad}, "1.0", 0},
           {{none, snapshot({"pkg-2.0"}), bad}, "2.0", 1},
           {{snapshot({"pkg-1.0"}), twice}, "1.0", 0},
           {{none, twice}, "3.1", 1},  // the oldest file of its series: the later entry
           {{bad, snapshot({"pkg-2.0"})}, std::nullopt, 0, true},
           {{none, bad, snapshot({"pkg-2.0"})}, std::nullopt, 1, true},
       }) {
    TempDir dir;
    write_file(dir / "s/nightly/2024/1/1.yaml", snapshot({"pkg-0.1"}));
    for (std::size_t i = 0; i < c.files.size(); ++i) write_file(dir / ("s/lts/22/" + names[i]), c.files[i]);
    const auto order = order_of(dir / "s");
    ASSERT_EQ(order.lts.at(0).second, dir / "s/lts/22/1.yaml");  // what package-info reads first
    const std::string kept = dir / ("s/lts/22/" + names[c.kept]);
    SCOPED_TRACE(kept);
    History expected{{{{2024, 1, 1}, Kind::Added, std::nullopt, v("0.1")}}, {}, {}};
    if (c.version) expected.lts.push_back({{22, 1}, Kind::Added, std::nullopt, v(*c.version)});
    for (std::size_t i = 0; i < c.files.size(); ++i) {
      if (i != c.kept) expected.skipped.push_back({dir / ("s/lts/22/" + names[i]), kept, "lts-22.1"});
    }
    for (unsigned jobs : {1u, 2u, 8u}) {
      auto h = history(order, Package("pkg"), jobs);
      if (c.error) {
        ASSERT_FALSE(h.ok()) << jobs << " threads";
        EXPECT_EQ(h.error().message(), "Could not read the snapshot \"" + kept + "\"") << jobs << " threads";
        continue;
      }
      ASSERT_TRUE(h.ok()) << jobs << " threads: " << h.error().full();
      EXPECT_EQ(*h, expected) << jobs << " threads";
    }
  }
}

// History is the chain of diff-snapshot's comparisons of each snapshot with
// the one before it: a package listed twice in the oldest file, which is only
// ever the older one, has its later entry's version; in any other file, the
// newer one of a pair, it is refused. Through the one-pass scan and the full
// reader (a quoted item) alike.
TEST(SnapshotHistoryTest, APackageListedTwiceInTheOldestFileHasItsLaterVersion) {
  using Files = std::vector<std::vector<std::string>>;  // per day, the versions of pkg listed
  struct Case {
    Files nightly;
    std::vector<Change<Nightly>> changes;
    std::optional<unsigned> refused = std::nullopt;  // the day whose file is refused
  };
  const Nightly d1{2024, 1, 1}, d2{2024, 1, 2};
  for (const Case& c : std::vector<Case>{
           {{{"1.0", "1.1"}, {"1.1"}}, {{d1, Kind::Added, std::nullopt, v("1.1")}}},
           {{{"1.0", "1.1"}, {"1.0"}},
            {{d1, Kind::Added, std::nullopt, v("1.1")}, {d2, Kind::Changed, v("1.1"), v("1.0")}}},
           {{{"1.0", "1.1", "1.2"}, {}},
            {{d1, Kind::Added, std::nullopt, v("1.2")}, {d2, Kind::Removed, v("1.2"), std::nullopt}}},
           {{{"1.0", "1.0"}}, {{d1, Kind::Added, std::nullopt, v("1.0")}}},
           {{{}, {"1.0", "1.1"}}, {}, 2},
           {{{"1.0", "1.1"}, {"1.1"}, {"1.1", "1.2"}}, {}, 3},
       }) {
    for (bool quoted : {false, true}) {
      TempDir dir;
      for (std::size_t day = 0; day < c.nightly.size(); ++day) {
        std::string text = "packages:\n- hackage: other-1.0@sha256:ab12,34\n";
        for (const auto& version : c.nightly[day]) {
          const std::string item = "pkg-" + version + "@sha256:ab12,34";
          text += "- hackage: " + (quoted ? "\"" + item + "\"" : item) + "\n";
        }
        write_file(dir / ("s/nightly/2024/1/" + std::to_string(day + 1) + ".yaml"), text);
      }
      // The oldest LTS file, with its own doubled entry, is the oldest of its series too.
      write_file(dir / "s/lts/1/0.yaml", snapshot({"pkg-5.0", "pkg-5.1"}));
      const auto order = order_of(dir / "s");
      for (unsigned jobs : {1u, 4u}) {
        SCOPED_TRACE(testing::Message() << "case of " << c.nightly.size() << " days, quoted " << quoted
                                        << ", " << jobs << " threads");
        auto h = history(order, Package("pkg"), jobs);
        if (c.refused) {
          ASSERT_FALSE(h.ok());
          EXPECT_EQ(h.error().full(),
                    "The snapshot \"" + (dir / ("s/nightly/2024/1/" + std::to_string(*c.refused) + ".yaml")) +
                        "\" lists the package pkg more than once");
          continue;
        }
        ASSERT_TRUE(h.ok()) << h.error().full();
        EXPECT_EQ(h->nightly, c.changes);
        EXPECT_EQ(h->lts, (std::vector<Change<Lts>>{{{1, 0}, Kind::Added, std::nullopt, v("5.1")}}));
      }
    }
  }
}

// A file that lists the package twice has no one version to compare, as
// diff-snapshot refuses such a newer snapshot; through the one-pass scan and
// the full reader alike. The oldest file lists another package twice, which
// does not matter here.
TEST(SnapshotHistoryTest, APackageListedTwiceInAFileIsRefused) {
  for (const std::string& item : {std::string("- hackage: pkg-1.1@sha256:ab12,34\n"),
                                  std::string("- hackage: \"pkg-1.1@sha256:ab12,34\"\n")}) {
    TempDir dir;
    write_file(dir / "s/nightly/2024/1/1.yaml", snapshot({"pkg-1.0", "other-1.0", "other-1.0"}));
    write_file(dir / "s/nightly/2024/1/2.yaml", snapshot({"pkg-1.0"}) + item);
    write_file(dir / "s/nightly/2024/1/3.yaml", snapshot({"pkg-1.0"}) + item);
    const auto order = order_of(dir / "s");
    for (unsigned jobs : {1u, 4u}) {
      auto h = history(order, Package("pkg"), jobs);
      ASSERT_FALSE(h.ok()) << item;
      EXPECT_EQ(h.error().full(), "The snapshot \"" + (dir / "s/nightly/2024/1/2.yaml") +
                                      "\" lists the package pkg more than once");
    }
  }
}

// Two unreadable files: the error names the first in the pass's order
// (nightly oldest first, then LTS), whichever thread reads it.
TEST(SnapshotHistoryTest, TheFirstUnreadableFileInOrderIsTheError) {
  TempDir dir;
  write_file(dir / "s/nightly/2024/1/1.yaml", snapshot({"pkg-1.0"}));
  write_file(dir / "s/nightly/2024/1/2.yaml", "packages: [\n");
  write_file(dir / "s/nightly/2024/1/3.yaml", snapshot({"pkg-1.0"}));
  write_file(dir / "s/lts/1/0.yaml", "nothing: here\n");
  const auto order = order_of(dir / "s");
  for (unsigned jobs : {1u, 4u}) {
    auto h = history(order, Package("pkg"), jobs);
    ASSERT_FALSE(h.ok());
    EXPECT_EQ(h.error().message(),
              "Could not read the snapshot \"" + (dir / "s/nightly/2024/1/2.yaml") + "\"");
  }
}

}  // namespace
}  // namespace velmark::snapshot::history
