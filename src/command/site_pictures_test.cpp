#include "command/site_pictures.hpp"

#include <gtest/gtest.h>

#include <string>

#include "fixtures.hpp"
#include "harness.hpp"

namespace velmark::command::site {
namespace {

using test::generated_file;
using test::TempDir;
using test::write_file;

// p0 out of its bound with dep-2.0; each later package requires the one
// before it (`chain`), or every package requires p0 directly (a fan).
std::string library(int count, bool chain) {
  std::string out =
      "        - p0 < 0 # tried p0-1.0, but its *library* requires dep <2 and the snapshot contains "
      "dep-2.0\n";
  for (int i = 1; i < count; ++i)
    out += "        - p" + std::to_string(i) + " < 0 # tried p" + std::to_string(i) +
           "-1.0, but its *library* requires the disabled package: p" + std::to_string(chain ? i - 1 : 0) +
           "\n";
  return out;
}

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

struct Drawn {
  TempDir dir;
  Picture picture;
  // Of the release dep-2.0, or of the package p0.
  Drawn(int packages, bool chain, bool of_release, std::size_t max_nodes = kMaxNodes) {
    write_file(dir / "bc.yaml", generated_file(library(packages, chain)));
    auto g = questions::Graph::read(dir / "bc.yaml");
    EXPECT_TRUE(g);
    const questions::Cause cause{of_release, of_release ? 0 : *g->find("p0")};
    picture = site::picture(*g, cause, max_nodes);
  }
};

// dep-2.0 is the only release.
TEST(SitePicturesTest, ALongChainIsCutAtTheCapWithTheRestInOneFold) {
  Drawn d(400, true, true);
  EXPECT_EQ(d.picture.nodes, kMaxNodes);
  EXPECT_TRUE(d.picture.folded);
  // The release, 148 packages, and one "+N more" for the 400 - 148 left.
  EXPECT_EQ(count(d.picture.dot, "[label=\"+"), 1U);
  EXPECT_NE(d.picture.dot.find("\"+252 more\""), std::string::npos) << d.picture.dot;
}

TEST(SitePicturesTest, AWideFanKeepsTheCapAndCountsWhatItLeavesOut) {
  Drawn d(500, false, false);
  EXPECT_LE(d.picture.nodes, kMaxNodes);
  EXPECT_TRUE(d.picture.folded);
  // p0 and 148 of the 499 that require it; the fold names the other 351.
  EXPECT_NE(d.picture.dot.find("\"+351 more\""), std::string::npos) << d.picture.dot;
}

TEST(SitePicturesTest, ASmallGraphIsShownWhole) {
  Drawn d(20, true, true);
  EXPECT_EQ(d.picture.nodes, 21U);
  EXPECT_FALSE(d.picture.folded);
  EXPECT_EQ(count(d.picture.dot, " -> "), 20U);
  EXPECT_EQ(d.picture.dot.find("more"), std::string::npos);
}

TEST(SitePicturesTest, EveryCapIsKept) {
  for (std::size_t cap : {2U, 3U, 10U, 57U}) {
    Drawn chain(100, true, true, cap);
    EXPECT_LE(chain.picture.nodes, cap);
    Drawn fan(100, false, false, cap);
    EXPECT_LE(fan.picture.nodes, cap);
  }
}

}  // namespace
}  // namespace velmark::command::site
