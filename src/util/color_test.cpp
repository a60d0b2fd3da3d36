#include "util/color.hpp"

#include <gtest/gtest.h>

namespace velmark::util::color {
namespace {

TEST(ColorTest, ChangesAreColouredByTheirFirstCharacter) {
  struct Case {
    std::string text, painted;
  } cases[] = {
      {"", ""},
      {"+ a-1\n- b-2\n^ c-1 -> 2\n",
       "\x1b[32m+ a-1\x1b[0m\n\x1b[31m- b-2\x1b[0m\n\x1b[33m^ c-1 -> 2\x1b[0m\n"},
      // Context, empty lines and a last line without its end stay as they are.
      {"@@ -1 +1 @@\n same\n\n+x", "\x1b[33m@@ -1 +1 @@\x1b[0m\n same\n\n\x1b[32m+x\x1b[0m"},
      {"\\ No newline at end of file\n", "\\ No newline at end of file\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(changes(c.text), c.painted) << c.text;
}

TEST(ColorTest, WarningsAndFirstWords) {
  EXPECT_EQ(warnings("WARN: a\nnot WARN: b\nWARN:\n"),
            "\x1b[33mWARN:\x1b[0m a\nnot WARN: b\n\x1b[33mWARN:\x1b[0m\n");
  EXPECT_EQ(warnings("[grovik] WARN: x\n"), "[grovik] WARN: x\n");
  EXPECT_EQ(first_word("Could not open x\nsecond line\n"), "\x1b[31mCould\x1b[0m not open x\nsecond line\n");
  EXPECT_EQ(first_word("Interrupted\n"), "\x1b[31mInterrupted\x1b[0m\n");
  EXPECT_EQ(first_word(" leading blank\n"), " leading blank\n");
}

TEST(ColorTest, TheCommandLineDecides) {
  set(When::Always);
  EXPECT_TRUE(on(-1));
  set(When::Never);
  EXPECT_FALSE(on(0));
  set(When::Auto);
  EXPECT_FALSE(on(-1));  // no terminal
}

// Another choice than the run's, for a caller that needs one, leaves the
// run's as it was.
TEST(ColorTest, AChoiceOfItsOwnLeavesTheRunsChoice) {
  set(When::Never);
  EXPECT_TRUE(on(-1, When::Always));
  EXPECT_FALSE(on(-1, When::Auto));  // no terminal
  EXPECT_FALSE(on(-1));
  set(When::Always);
  EXPECT_FALSE(on(-1, When::Never));
  EXPECT_TRUE(on(-1));
  set(When::Auto);
}

}  // namespace
}  // namespace velmark::util::color
