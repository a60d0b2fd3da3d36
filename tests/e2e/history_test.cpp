// End-to-end tests of history over generated snapshot checkouts.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fixtures.hpp"
#include "harness.hpp"

namespace velmark::test {
namespace {

// The text report rebuilt from the JSON document, to compare with the text
// of the same checkout.
std::string text_of(const nlohmann::json& document) {
  std::string text;
  for (const auto& [key, heading] : {std::pair{"nightly", "nightly"}, std::pair{"lts", "LTS"}}) {
    text += std::string(heading) + ":\n";
    if (document.at(key).empty()) text += "  never listed\n";
    for (const auto& c : document.at(key)) {
      const std::string change = c.at("change");
      text += "  " + c.at("snapshot").get<std::string>() + " " + change + " ";
      if (change == "added") {
        EXPECT_TRUE(c.at("old").is_null());
        text += c.at("new").get<std::string>();
      } else if (change == "removed") {
        EXPECT_TRUE(c.at("new").is_null());
        text += c.at("old").get<std::string>();
      } else {
        text += c.at("old").get<std::string>() + " -> " + c.at("new").get<std::string>();
      }
      text += "\n";
    }
  }
  return text;
}

// A checkout made of a table: for each snapshot path, the package's version
// in it ("" for absent). Every snapshot lists other packages around it.
struct Checkout {
  TempDir dir;
  Checkout(const std::vector<std::pair<std::string, std::string>>& files) {
    for (const auto& [path, version] : files) {
      std::vector<std::string> items{"aaa-1.0", "pkg-extra-3.0"};
      if (!version.empty()) items.push_back("pkg-" + version);
      items.push_back("zzz-2.0");
      write_file(dir / ("tarvel-snapshots/" + path), snapshot_listing(items));
    }
    std::filesystem::create_directories(dir / "tarvel");
  }
  RunResult run(const std::vector<std::string>& args, RunOptions options = {}) const {
    options.cwd = dir / "tarvel";
    return velmark(args, options);
  }
};

// Written in no particular order: additions, changes, a removal and a
// re-addition, padded and unpadded paths (ordered by number, not text).
const std::vector<std::pair<std::string, std::string>> kFiles{
    {"nightly/2024/5/1.yaml", ""},        {"nightly/2024/1/3.yaml", "1.2.0"},
    {"nightly/2024/02/10.yaml", "1.3.0"}, {"nightly/2024/1/20.yaml", "1.2.0"},
    {"nightly/2023/12/31.yaml", ""},      {"nightly/2024/10/1.yaml", "1.3.0"},
    {"nightly/2024/9/30.yaml", ""},       {"nightly/2024/11/02.yaml", "1.3.0.1"},
    {"lts/21/0.yaml", "1.1.0"},           {"lts/21/10.yaml", "1.1.1"},
    {"lts/21/9.yaml", "1.1.0"},           {"lts/22/0.yaml", "1.1.1"},
};

const std::string kHistory =
    "nightly:\n"
    "  nightly-2024-01-03 added 1.2.0\n"
    "  nightly-2024-02-10 changed 1.2.0 -> 1.3.0\n"
    "  nightly-2024-05-01 removed 1.3.0\n"
    "  nightly-2024-10-01 added 1.3.0\n"
    "  nightly-2024-11-02 changed 1.3.0 -> 1.3.0.1\n"
    "LTS:\n"
    "  lts-21.0 added 1.1.0\n"
    "  lts-21.10 changed 1.1.0 -> 1.1.1\n";

TEST(HistoryTest, EveryChangeOfEachSeriesOldestFirst) {
  Checkout c(kFiles);
  for (const std::optional<std::string>& jobs :
       std::vector<std::optional<std::string>>{"1", "3", std::nullopt}) {
    auto r = c.run({"history", "pkg"}, {.env = {{"VELMARK_JOBS", jobs}}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kHistory) << jobs.value_or("(all cores)");
    EXPECT_EQ(r.err, "");
  }
  // Another checkout, named either way; a package that no series lists.
  auto other = velmark({"history", "-s", c.dir / "tarvel-snapshots", "pkg"});
  EXPECT_EQ(other.out, kHistory);
  auto never = c.run({"history", "--tarvel-snapshots-path=../tarvel-snapshots", "pkg-extra-3"});
  EXPECT_EQ(never.status, 0) << never.err;
  EXPECT_EQ(never.out, "nightly:\n  never listed\nLTS:\n  never listed\n");
}

TEST(HistoryTest, ASeriesThatNeverListsThePackage) {
  Checkout c({{"nightly/2024/1/1.yaml", ""}, {"nightly/2024/1/2.yaml", "0.1"}, {"lts/1/0.yaml", ""}});
  auto r = c.run({"history", "pkg"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "nightly:\n  nightly-2024-01-02 added 0.1\nLTS:\n  never listed\n");
  EXPECT_EQ(r.err, "");

  // A series without any file says so, so that a wrong checkout does not
  // read as a package never listed.
  Checkout nightly_only(std::vector<std::pair<std::string, std::string>>{{"nightly/2024/1/2.yaml", "0.1"}});
  auto w = nightly_only.run({"history", "pkg"});
  EXPECT_EQ(w.status, 0) << w.err;
  EXPECT_EQ(w.out, "nightly:\n  nightly-2024-01-02 added 0.1\nLTS:\n  never listed\n");
  EXPECT_EQ(w.err, "WARN: no LTS snapshot files under ../tarvel-snapshots\n");
}

TEST(HistoryTest, JsonHoldsWhatTheTextHolds) {
  using Files = std::vector<std::pair<std::string, std::string>>;
  for (const Files& files : std::vector<Files>{kFiles, {{"lts/1/0.yaml", "2.0"}, {"lts/1/1.yaml", ""}}, {}}) {
    Checkout c(files);
    std::filesystem::create_directories(c.dir / "tarvel-snapshots");
    auto text = c.run({"history", "pkg"});
    auto json = c.run({"history", "--json", "pkg"});
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(json.err, text.err);
    ASSERT_FALSE(json.out.empty());
    EXPECT_EQ(json.out.find('\n'), json.out.size() - 1) << "one line";
    const auto document = nlohmann::json::parse(json.out);
    EXPECT_EQ(document.at("package"), "pkg");
    EXPECT_EQ(text_of(document), text.out);
  }
  Checkout c(kFiles);
  EXPECT_EQ(
      c.run({"history", "--json", "pkg"}).out,
      "{\"package\":\"pkg\",\"nightly\":["
      "{\"snapshot\":\"nightly-2024-01-03\",\"change\":\"added\",\"old\":null,\"new\":\"1.2.0\"},"
      "{\"snapshot\":\"nightly-2024-02-10\",\"change\":\"changed\",\"old\":\"1.2.0\",\"new\":\"1.3.0\"},"
      "{\"snapshot\":\"nightly-2024-05-01\",\"change\":\"removed\",\"old\":\"1.3.0\",\"new\":null},"
      "{\"snapshot\":\"nightly-2024-10-01\",\"change\":\"added\",\"old\":null,\"new\":\"1.3.0\"},"
      "{\"snapshot\":\"nightly-2024-11-02\",\"change\":\"changed\",\"old\":\"1.3.0\",\"new\":\"1.3.0.1\"}],"
      "\"lts\":["
      "{\"snapshot\":\"lts-21.0\",\"change\":\"added\",\"old\":null,\"new\":\"1.1.0\"},"
      "{\"snapshot\":\"lts-21.10\",\"change\":\"changed\",\"old\":\"1.1.0\",\"new\":\"1.1.1\"}]}\n");
}

TEST(HistoryTest, AnUnreadableFileStopsBeforeAnythingIsPrinted) {
  Checkout c(kFiles);
  write_file(c.dir / "tarvel-snapshots/lts/22/1.yaml", "packages:\n- hackage: not-a-value\n");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"history", "pkg"}, std::vector<std::string>{"history", "--json", "pkg"}}) {
    auto r = c.run(args);
    EXPECT_EQ(r.status, 101);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("Could not read the snapshot \"../tarvel-snapshots/lts/22/1.yaml\": invalid value: "
                          "not-a-value, expected Invalid PackageVersionWithSha",
                          0),
              0u)
        << r.err;
  }
  if (::geteuid() != 0) {  // root reads files whatever their mode
    Checkout d(kFiles);
    const std::string locked = d.dir / "tarvel-snapshots/nightly/2024/1/3.yaml";
    ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
    auto r = d.run({"history", "pkg"});
    EXPECT_EQ(r.status, 101);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("Could not read the snapshot \"../tarvel-snapshots/nightly/2024/1/3.yaml\": ", 0),
              0u)
        << r.err;
  }
  auto missing = velmark({"history", "-s", c.dir / "nowhere", "pkg"});
  EXPECT_EQ(missing.status, 101);
  EXPECT_EQ(missing.out, "");
}

}  // namespace
}  // namespace velmark::test
