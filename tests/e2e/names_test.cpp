// End-to-end tests of the lists of names for scripts and fzf: `packages`
// and `snapshots`.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fixtures.hpp"
#include "harness.hpp"
#include "questions_fixture.hpp"

namespace velmark::test {
namespace {

using nlohmann::json;

std::string lines(const std::vector<std::string>& names) {
  std::string text;
  for (const auto& n : names) text += n + "\n";
  return text;
}

TEST(NamesTest, PackagesAreThoseListedOrWithAnEntryInByteOrder) {
  TempDir dir;
  write_file(dir / "build-constraints.yaml", kQuestionsFile);
  // Names that only a reason gives (gone, base-d, aeson) are no packages of the file.
  const std::vector<std::string> all = {"app-a",   "cyc-x",  "cyc-y", "dia-l", "dia-r",
                                        "dia-top", "legacy", "lib-b", "lib-c", "old-hand",
                                        "quiet-q", "shared", "tool-t"};
  auto r = velmark({"packages"}, {.cwd = dir.path()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, lines(all));
  EXPECT_EQ(r.err, "");
  // A library entry, generated or by hand (old-hand, legacy); tool-t has
  // only test and benchmark entries.
  std::vector<std::string> disabled = all;
  disabled.pop_back();
  EXPECT_EQ(velmark({"packages", "--disabled"}, {.cwd = dir.path()}).out, lines(disabled));
  EXPECT_EQ(json::parse(velmark({"packages", "--json"}, {.cwd = dir.path()}).out), json(all));
  EXPECT_EQ(json::parse(velmark({"packages", "--disabled", "--json"}, {.cwd = dir.path()}).out),
            json(disabled));

  // Byte order: capitals first; a name listed twice once.
  write_file(dir / "other.yaml",
             "ghc-version: \"9.2.5\"\npackages:\n    \"A @a\":\n        - beta\n        - Alpha\n"
             "    \"B @b\":\n        - alpha-2 < 1.2\n        - beta\n");
  EXPECT_EQ(velmark({"packages", "-b", "other.yaml"}, {.cwd = dir.path()}).out, "Alpha\nalpha-2\nbeta\n");
  EXPECT_EQ(velmark({"packages", "--disabled", "-b", "other.yaml"}, {.cwd = dir.path()}).out, "");
  auto missing = velmark({"packages", "-b", "none.yaml"}, {.cwd = dir.path()});
  EXPECT_EQ(missing.status, 101);
  EXPECT_NE(missing.err.find("none.yaml"), std::string::npos) << missing.err;
}

TEST(NamesTest, SnapshotsNewestFirstNightlyThenLts) {
  TempDir dir;
  for (const char* path : {"nightly/2024/1/3.yaml", "nightly/2024/01/03.yaml", "nightly/2024/2/10.yaml",
                           "nightly/2023/12/31.yaml", "lts/21/9.yaml", "lts/21/10.yaml", "lts/22/0.yaml"}) {
    write_file(dir / ("tarvel-snapshots/" + std::string(path)), snapshot_listing({"pkg-1.0"}));
  }
  write_file(dir / "tarvel-snapshots/nightly/2024/1/3.yaml", snapshot_listing({"other-1.0"}));
  std::filesystem::create_directories(dir / "tarvel");
  auto run = [&](const std::vector<std::string>& args) { return velmark(args, {.cwd = dir / "tarvel"}); };
  auto r = run({"snapshots"});
  ASSERT_EQ(r.status, 0) << r.err;
  // One name for the two files of one snapshot.
  EXPECT_EQ(r.out,
            "nightly-2024-02-10\nnightly-2024-01-03\nnightly-2023-12-31\nlts-22.0\nlts-21.10\nlts-21.9\n");
  EXPECT_EQ(run({"snapshots", "--series", "lts"}).out, "lts-22.0\nlts-21.10\nlts-21.9\n");
  EXPECT_EQ(run({"snapshots", "--series=nightly", "-s", dir / "tarvel-snapshots"}).out,
            "nightly-2024-02-10\nnightly-2024-01-03\nnightly-2023-12-31\n");
  // The path is the file that a name takes: the one a search reads first.
  const json doc = json::parse(run({"snapshots", "--json", "--series", "nightly"}).out);
  EXPECT_EQ(doc[1], json::parse(R"({"name":"nightly-2024-01-03","series":"nightly",
                                    "path":"../tarvel-snapshots/nightly/2024/1/3.yaml"})"));
  auto picked = run({"diff-snapshot", doc[1]["path"], "nightly-2024-01-03"});
  EXPECT_EQ(picked.status, 0) << picked.err;
  EXPECT_EQ(picked.out, "");
  EXPECT_EQ(json::parse(run({"snapshots", "--json"}).out).size(), 6u);

  auto bad = run({"snapshots", "--series", "beta"});
  EXPECT_EQ(bad.status, 2);
  auto nowhere = run({"snapshots", "-s", "../nowhere"});
  EXPECT_EQ(nowhere.status, 101);
  EXPECT_NE(nowhere.err.find("../nowhere"), std::string::npos) << nowhere.err;
}

}  // namespace
}  // namespace velmark::test
