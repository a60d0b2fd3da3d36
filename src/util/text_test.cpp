/*
 * Checks the text helpers, mostly with tables of inputs and expected results, from single UTF-8
 * sequences up to whole escaped strings. Malformed input is spelled in hex escapes, so the exact
 * bytes are visible. The tests share no state and can run in any order.
 */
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
    // Fatal on a mismatch, because the lines below read both optionals and one of them would be
    // empty.
    ASSERT_EQ(cp.has_value(), c.value.has_value()) << quoted(c.text);
    if (!cp) continue;
    EXPECT_EQ(cp->value, *c.value) << quoted(c.text);
    EXPECT_EQ(cp->length, c.length) << quoted(c.text);
  }
}

TEST(IsValidUtf8Test, WholeTexts) {
  EXPECT_TRUE(is_valid_utf8(""));
  // U+00E9 starts at byte 30: three words of eight are skipped, the fourth has a high bit, and
  // bytes 24 to 29 are decoded singly.
  EXPECT_TRUE(is_valid_utf8("plain ascii past eight bytes, \u00e9 and \U0001F600 too"));
  // The bad byte is at 27, in a four-byte tail too short for the eight-byte skip.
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

TEST(EscapeControlsTest, WhatATerminalWouldActOnIsShownEscaped) {
  const struct {
    std::string_view in, out;
  } cases[] = {
      {"plain text", "plain text"},
      {"tab\tstays", "tab\tstays"},
      {"ev\x1b]0;T\x07il", "ev\\x1b]0;T\\x07il"},
      {"del\x7f", "del\\x7f"},
      {"c1 \xc2\x85 next", "c1 \\x85 next"},
      {"stray \x9b byte", "stray \\x9b byte"},
      {"\xe2\x80\xa8 is no terminal control", "\xe2\x80\xa8 is no terminal control"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
  };
  // C2 85 decodes to U+0085 while the stray 9b does not decode, yet both come out in the two-digit
  // form: the result does not tell them apart.
  for (const auto& c : cases) EXPECT_EQ(escape_controls(c.in), c.out) << c.in;
}

TEST(YamlForbiddenTest, TheControlsAndTheFourOthers) {
  // Line feed is in the list, so a caller checking text of several lines must deal with the breaks
  // itself.
  for (std::uint32_t cp : {0x00u, 0x0Au, 0x1Bu, 0x7Fu, 0x85u, 0x9Fu, 0x2028u, 0x2029u, 0xFFFEu, 0xFFFFu}) {
    EXPECT_TRUE(is_yaml_forbidden(cp)) << cp;
  }
  // All but tab and 0xE9 sit one step outside a forbidden range, where a bound off by one would
  // show.
  for (std::uint32_t cp : {0x09u, 0x20u, 0x7Eu, 0xA0u, 0xE9u, 0x2027u, 0xFFFDu, 0x10000u}) {
    EXPECT_FALSE(is_yaml_forbidden(cp)) << cp;
  }
  EXPECT_EQ(escaped(0x1B), "\\x1b");
  EXPECT_EQ(escaped(0x2028), "\\u2028");
}

}  // namespace
}  // namespace velmark::util
