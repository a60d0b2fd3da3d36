#include "snapshot/snapshot_search.hpp"

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.hpp"

namespace velmark::snapshot::search {
namespace {

using test::TempDir;
using test::write_file;

std::string snapshot_text(const std::vector<std::string>& hackage, bool indented) {
  if (hackage.empty()) return "packages: []\n";  // for the full reader
  std::string out = "# generated\npackages:\n";
  std::string dash = indented ? "  - " : "- ";
  for (const auto& h : hackage) out += dash + "hackage: " + h + "@sha256:0f3c,1234\n";
  return out + "resolver:\n  compiler: ghc-9.2.5\n";
}

// A checkout of generated snapshots where some files cannot be read.
struct GeneratedCheckout {
  TempDir dir;
  std::vector<Package> names;
  Order order;

  GeneratedCheckout(std::uint32_t seed, int nightlies, int lts, const std::set<std::string>& broken) {
    std::mt19937 rng(seed);
    for (int i = 0; i < 12; ++i) names.emplace_back("p" + std::to_string(i));
    // p0 is in few files, p11 in many; p1 only in nightlies, p2 only in LTS.
    auto write = [&](const std::string& relative) {
      std::string path = dir / relative;
      if (broken.count(relative) > 0) {
        // An empty file and a bad hash: read errors of the YAML reader and the scan.
        write_file(path, rng() % 2 ? "" : "packages:\n- hackage: p0-1@sha256:0ABC,1\n");
        return;
      }
      std::vector<std::string> items;
      const bool nightly = relative.starts_with("nightly/");
      for (std::size_t i = 0; i < names.size(); ++i) {
        if ((i == 1 && !nightly) || (i == 2 && nightly)) continue;
        if (rng() % 60 > (i == 2 ? 20 : 2 * i + 1)) continue;
        items.push_back(names[i].name + "-" + std::to_string(rng() % 5) + "." + std::to_string(rng() % 9));
      }
      write_file(path, snapshot_text(items, rng() % 2 == 0));
    };
    for (int i = 0; i < nightlies; ++i)
      write("nightly/2022/" + std::to_string(1 + i / 28) + "/" + std::to_string(1 + i % 28) + ".yaml");
    for (int i = 0; i < lts; ++i)
      write("lts/" + std::to_string(10 + i / 5) + "/" + std::to_string(i % 5) + ".yaml");
    order = newest_first(std::move(find_snapshots(dir.path())).value());
  }
};

// The plain sequential search of one series, newest first: the first file
// that lists the package.
template <class Id>
Result<std::optional<Found<Id>>> sequential(const std::vector<std::pair<Id, std::string>>& series,
                                            const Package& package) {
  for (const auto& [id, path] : series) {
    auto s = read_snapshot(path);
    if (!s) return s.error().context("ERROR parsing snapshot " + path);
    auto it = std::find_if(s->packages.begin(), s->packages.end(),
                           [&](auto& p) { return p.hackage.package == package; });
    if (it != s->packages.end()) return std::optional(Found<Id>{id, it->hackage.version});
  }
  return std::optional<Found<Id>>();
}

// The plain sequential search, one series after the other.
Result<Newest> sequential(const Order& order, const Package& package) {
  auto nightly = sequential(order.nightly, package);
  if (!nightly) return nightly.error();
  auto lts = sequential(order.lts, package);
  if (!lts) return lts.error();
  return Newest{std::move(*nightly), std::move(*lts)};
}

std::string shown(const Result<Newest>& r) {
  if (!r) return "error: " + r.error().full();
  std::string out;
  out += r->nightly ? r->nightly->id.to_string() + " " + r->nightly->version.to_string() : "no nightly";
  out += ", ";
  out += r->lts ? r->lts->id.to_string() + " " + r->lts->version.to_string() : "no LTS";
  return out;
}

// The answer of the parallel search is the sequential one, for every thread
// count, with unreadable files among the newest, in the middle and last, in
// either series; and all packages in one search answer as each alone.
// Whole on purpose: the table of cases, compared in turn.
// NOLINTNEXTLINE(readability-function-cognitive-complexity)
TEST(SnapshotSearchTest, ParallelAnswersAsTheSequentialSearch) {
  const std::vector<std::set<std::string>> broken_sets = {
      {},
      {"nightly/2022/1/1.yaml"},                    // the oldest nightly
      {"nightly/2022/2/12.yaml"},                   // the newest nightly
      {"nightly/2022/1/20.yaml", "lts/13/2.yaml"},  // in the middle of both
      {"lts/13/4.yaml"},                            // the newest LTS
      {"lts/10/0.yaml", "nightly/2022/2/1.yaml"},   // the oldest LTS
  };
  std::uint32_t seed = 1;
  std::set<std::string> kinds;  // the answers seen, so that each kind is tested
  for (const auto& broken : broken_sets) {
    GeneratedCheckout c(seed++, 40, 20, broken);
    // A package in no file, and one in every file, beside the random ones.
    std::vector<Package> packages = c.names;
    packages.emplace_back("absent");
    packages.push_back(c.names[3]);  // twice
    std::vector<std::string> expected;
    for (const auto& p : packages) {
      auto answer = sequential(c.order, p);
      expected.push_back(shown(answer));
      kinds.insert(!answer                          ? "error"
                   : answer->nightly && answer->lts ? "both"
                   : answer->nightly                ? "nightly"
                   : answer->lts                    ? "lts"
                                                    : "none");
    }
    for (unsigned threads : {1u, 2u, 3u, 8u, 16u}) {
      auto together = find_newest(c.order, packages, threads);
      ASSERT_EQ(together.size(), packages.size());
      for (std::size_t i = 0; i < packages.size(); ++i) {
        EXPECT_EQ(shown(together[i]), expected[i]) << packages[i].name << ", " << threads << " threads";
        auto alone = find_newest(c.order, std::span(&packages[i], 1), threads);
        EXPECT_EQ(shown(alone.at(0)), expected[i]) << packages[i].name << " alone, " << threads << " threads";
      }
    }
  }
  EXPECT_EQ(kinds, (std::set<std::string>{"both", "error", "lts", "nightly", "none"}));
}

TEST(SnapshotSearchTest, AnErrorNamesTheFirstUnreadableFileInSearchOrder) {
  GeneratedCheckout c(7, 10, 5, {"nightly/2022/1/3.yaml", "nightly/2022/1/8.yaml", "lts/10/4.yaml"});
  std::vector<Package> absent{Package("absent")};
  for (unsigned threads : {1u, 4u}) {
    auto r = find_newest(c.order, absent, threads);
    ASSERT_FALSE(r.at(0).ok());
    // The newest broken nightly decides; the broken LTS is never the answer.
    EXPECT_EQ(r[0].error().message(), "ERROR parsing snapshot " + c.dir / "nightly/2022/1/8.yaml");
  }
}

TEST(SnapshotSearchTest, NoFilesNoPackages) {
  TempDir dir;
  Order order = newest_first(std::move(find_snapshots(dir.path())).value());
  std::vector<Package> one{Package("a")};
  auto r = find_newest(order, one, 4);
  ASSERT_TRUE(r.at(0).ok());
  EXPECT_FALSE(r[0]->nightly);
  EXPECT_FALSE(r[0]->lts);
  EXPECT_TRUE(find_newest(order, {}, 4).empty());
}

TEST(SnapshotSearchTest, NewestFirstOrdersByIdentityThenPath) {
  Snapshots s;
  s.nightly = {{Nightly{2022, 9, 30}, "b/nightly/2022/9/30.yaml"},
               {Nightly{2022, 10, 1}, "a/nightly/2022/10/1.yaml"},
               {Nightly{2022, 10, 1}, "a/nightly/2022/10/01.yaml"}};
  s.lts = {{Lts{19, 9}, "lts/19/9.yaml"}, {Lts{19, 10}, "lts/19/10.yaml"}};
  Order order = newest_first(std::move(s));
  ASSERT_EQ(order.size(), 5u);
  EXPECT_EQ(order.path(0), "a/nightly/2022/10/1.yaml");
  EXPECT_EQ(order.path(1), "a/nightly/2022/10/01.yaml");
  EXPECT_EQ(order.path(2), "b/nightly/2022/9/30.yaml");
  EXPECT_EQ(order.path(3), "lts/19/10.yaml");
  EXPECT_EQ(order.path(4), "lts/19/9.yaml");
}

}  // namespace
}  // namespace velmark::snapshot::search
