#include "util/text.hpp"

#include <gtest/gtest.h>

namespace velmark::util {
namespace {

TEST(DecodeUtf8Test, SequencesAndWhatIsNotOne) {
  struct Case {
    std::string text;
    std::size_t at;
    std::optional<std::uint32_t> value;
    std::size_t length;
  } cases[] = {
      {"a", 0, 'a', 1},
      {"x\u00e9", 1, 0xE9, 2},
      {"\u20ac", 0, 0x20AC, 3},
      {"\U0001F600", 0, 0x1F600, 4},
      {"\U0010FFFF", 0, 0x10FFFF, 4},
      {"\x80", 0, std::nullopt, 0},              // a stray continuation byte
      {"\xc3", 0, std::nullopt, 0},              // cut short
      {"\xe2\x82", 0, std::nullopt, 0},          // cut short
      {"\xc0\xaf", 0, std::nullopt, 0},          // overlong
      {"\xe0\x80\xaf", 0, std::nullopt, 0},      // overlong
      {"\xf0\x80\x80\xaf", 0, std::nullopt, 0},  // overlong
      {"\xed\xa0\x80", 0, std::nullopt, 0},      // a surrogate
      {"\xf4\x90\x80\x80", 0, std::nullopt, 0},  // past U+10FFFF
      {"\xc3(", 0, std::nullopt, 0},             // no continuation
  };
  for (const auto& c : cases) {
    auto cp = decode_utf8(c.text, c.at);
    ASSERT_EQ(cp.has_value(), c.value.has_value()) << quoted(c.text);
    if (!cp) continue;
    EXPECT_EQ(cp->value, *c.value) << quoted(c.text);
    EXPECT_EQ(cp->length, c.length) << quoted(c.text);
  }
}

TEST(IsValidUtf8Test, WholeTexts) {
  EXPECT_TRUE(is_valid_utf8(""));
  EXPECT_TRUE(is_valid_utf8("plain ascii past eight bytes, \u00e9 and \U0001F600 too"));
  EXPECT_FALSE(is_valid_utf8("eight bytes of ascii first \xff"));
  EXPECT_FALSE(is_valid_utf8("ends cut \xe2\x82"));
}

TEST(JoinedTest, SeparatorBetweenEachTwoWords) {
  struct Case {
    std::vector<std::string> words;
    std::string expected;
  } cases[] = {
      {{}, ""},
      {{"text"}, "text"},
      {{"text", "cabal"}, "text, cabal"},
      {{"", "b", ""}, ", b, "},  // empty words keep their place
  };
  for (const auto& c : cases) EXPECT_EQ(joined(c.words, ", "), c.expected) << c.expected;
}

TEST(ShellQuoteTest, OneWordForTheShell) {
  EXPECT_EQ(shell_quote(""), "''");
  EXPECT_EQ(shell_quote("my report.txt"), "'my report.txt'");
  EXPECT_EQ(shell_quote("it's"), "'it'\\''s'");
}

}  // namespace
}  // namespace velmark::util
