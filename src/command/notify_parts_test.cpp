#include "command/notify_parts.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <variant>
#include <vector>

namespace velmark::command::notify_parts {
namespace {

using questions::MarkdownBlock;

std::string whole(const std::vector<MarkdownBlock>& blocks) {
  std::string out;
  for (const auto& b : blocks) {
    if (!out.empty()) out += "\n";
    out += b.heading + "\n\n";
    for (const auto& i : b.items) out += i + "\n";
  }
  return out;
}

// The parts as the separators cut them, each with its separator.
std::vector<std::string> parts_of(const std::string& text) {
  std::vector<std::string> parts{""};
  const std::string marker = "\n<!-- part ";
  std::size_t at = 0;
  while (true) {
    const auto next = text.find(marker, at);
    parts.back() += text.substr(at, next == std::string::npos ? std::string::npos : next - at);
    if (next == std::string::npos) break;
    parts.emplace_back();
    at = next;
    parts.back() += "\n";
    at += 1;
  }
  return parts;
}

const std::vector<MarkdownBlock> kBlocks = {
    {"## Ann @ann", {"- `a` (library): requires x", "- `b` (library): requires ÿÿÿÿ"}},
    {"## Bob @bob", {"- `c` (library): requires y", "- `d` (test-suite): requires z", "- `e` (library): w"}},
    {"## No maintainer", {"- `f` (library): requires q"}},
};

TEST(NotifyPartsTest, EnoughRoomChangesNothing) {
  const std::string all = whole(kBlocks);
  EXPECT_EQ(std::get<std::string>(split(kBlocks, code_points(all))), all);
}

TEST(NotifyPartsTest, PartsAreCutAtBlocksAndEachFits) {
  const auto small = split(kBlocks, 1);
  ASSERT_TRUE(std::holds_alternative<TooSmall>(small));
  // Every max from the smallest that works on works.
  for (std::size_t max = std::get<TooSmall>(small).smallest; max <= 300; ++max) {
    const auto result = split(kBlocks, max);
    ASSERT_TRUE(std::holds_alternative<std::string>(result)) << max;
    const std::string& text = std::get<std::string>(result);
    const auto parts = parts_of(text);
    for (std::size_t k = 0; k < parts.size(); ++k) {
      EXPECT_LE(code_points(parts[k]), max) << max << " part " << k + 1 << ":\n" << parts[k];
      if (k > 0) {
        EXPECT_TRUE(parts[k].starts_with("\n<!-- part " + std::to_string(k + 1) + " of " +
                                         std::to_string(parts.size()) + " -->\n\n"))
            << parts[k];
      }
    }
    // Every entry once, in order, whatever the cuts.
    std::vector<std::string> items, expected;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
      if (line.starts_with("- ")) items.push_back(line);
    for (const auto& b : kBlocks) expected.insert(expected.end(), b.items.begin(), b.items.end());
    EXPECT_EQ(items, expected) << max;
  }
}

TEST(NotifyPartsTest, ABlockTooLongForAPartIsCutBetweenEntries) {
  MarkdownBlock b{"## B", {}};
  for (int i = 0; i < 10; ++i) b.items.push_back("- i" + std::to_string(i));
  // 6 code points of heading and 5 per entry: eight entries fill the first
  // part; the separator and the repeated heading leave room for one more.
  std::string expected = "## B\n\n";
  for (int i = 0; i < 8; ++i) expected += "- i" + std::to_string(i) + "\n";
  expected +=
      "\n<!-- part 2 of 3 -->\n\n## B (continued)\n\n- i8\n"
      "\n<!-- part 3 of 3 -->\n\n## B (continued)\n\n- i9\n";
  EXPECT_EQ(std::get<std::string>(split({b}, 50)), expected);
}

TEST(NotifyPartsTest, ABlockThatFitsAPartIsNotCut) {
  // B would begin after A in the first part, but fits whole in the second.
  const std::vector<MarkdownBlock> two = {{"## A", {"- aaaaaaaaaaaaaaaaaaaa"}},
                                          {"## B", {"- b1", "- b2", "- b3"}}};
  EXPECT_EQ(std::get<std::string>(split(two, 45)),
            "## A\n\n- aaaaaaaaaaaaaaaaaaaa\n"
            "\n<!-- part 2 of 2 -->\n\n"
            "## B\n\n- b1\n- b2\n- b3\n");
}

TEST(NotifyPartsTest, TooSmallNamesTheSmallestThatWorks) {
  const auto result = split(kBlocks, 20);
  ASSERT_TRUE(std::holds_alternative<TooSmall>(result));
  const std::size_t smallest = std::get<TooSmall>(result).smallest;
  EXPECT_TRUE(std::holds_alternative<std::string>(split(kBlocks, smallest)));
  EXPECT_TRUE(std::holds_alternative<TooSmall>(split(kBlocks, smallest - 1)));
}

TEST(NotifyPartsTest, TenPartsOrMoreLeaveRoomForTheirLongerSeparators) {
  std::vector<MarkdownBlock> many;
  many.reserve(30);
  for (int i = 0; i < 30; ++i) many.push_back({"## S" + std::to_string(i), {"- e"}});
  const std::size_t max = 40;
  const auto parts = parts_of(std::get<std::string>(split(many, max)));
  EXPECT_GE(parts.size(), 10u);
  for (const auto& p : parts) EXPECT_LE(code_points(p), max) << p;
}

}  // namespace
}  // namespace velmark::command::notify_parts
