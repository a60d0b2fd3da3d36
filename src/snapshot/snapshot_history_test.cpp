#include "snapshot/snapshot_history.hpp"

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
// package-info reads counts, and the other is not even read.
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

// Of two padded and unpadded files of one identity, the one that the
// newest-first search reads first counts (as for package-info), and the
// snapshot shows once.
TEST(SnapshotHistoryTest, OnlyOneFileOfASnapshotCounts) {
  TempDir dir;
  write_file(dir / "s/lts/22/01.yaml", snapshot({"pkg-2.0"}));
  write_file(dir / "s/lts/22/1.yaml", snapshot({}));
  write_file(dir / "s/lts/22/2.yaml", snapshot({"pkg-2.0"}));
  write_file(dir / "s/lts/22/002.yaml", snapshot({"pkg-3.0"}));
  const auto order = order_of(dir / "s");
  ASSERT_EQ(order.lts.at(0).second, dir / "s/lts/22/2.yaml");  // what package-info reads first
  for (unsigned jobs : {1u, 2u}) {
    auto h = history(order, Package("pkg"), jobs);
    ASSERT_TRUE(h.ok()) << h.error().full();
    EXPECT_EQ(h->lts, (std::vector<Change<Lts>>{{{22, 2}, Kind::Added, std::nullopt, v("2.0")}}));
    EXPECT_EQ(h->skipped,
              (std::vector<Skipped>{{dir / "s/lts/22/002.yaml", dir / "s/lts/22/2.yaml", "lts-22.2"},
                                    {dir / "s/lts/22/01.yaml", dir / "s/lts/22/1.yaml", "lts-22.1"}}));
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
