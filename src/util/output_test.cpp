#include "util/output.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include "util/color.hpp"

namespace velmark::util {
namespace {

TEST(OutputTest, ATerminalIsShownTheControlsOfDataEscaped) {
  struct Case {
    std::string text, shown;
  } cases[] = {
      {"plain\n", "plain\n"},
      // The line ends and tabs stay; every other C0 control, DEL and the C1
      // controls are escaped, each of them.
      {"a\x1b]0;TITLE\x07z\n", "a\\x1b]0;TITLE\\x07z\n"},
      {"\x1b[2J\x1b[2J", "\\x1b[2J\\x1b[2J"},
      {"over\rwrite\tkept\n\n", "over\\x0dwrite\tkept\n\n"},
      {"del\x7f c1\xc2\x9b[31m", "del\\x7f c1\\x9b[31m"},
      {std::string("nul\0!", 5), "nul\\x00!"},
      // Other characters stay; a byte outside UTF-8 is escaped.
      {"caf\xc3\xa9 \xe2\x80\xa8 \xff\n", "caf\xc3\xa9 \xe2\x80\xa8 \\xff\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(for_terminal(c.text), c.shown) << c.text;
}

TEST(OutputTest, TheProgramsOwnColourIsAddedAfterTheEscape) {
  color::set(color::When::Always);
  EXPECT_EQ(shown(STDOUT_FILENO, "+ ev\x1b[0mil-1.0\n", Paint::Changes),
            "\x1b[32m+ ev\\x1b[0mil-1.0\x1b[0m\n");
  EXPECT_EQ(shown(STDERR_FILENO, "WARN: \x1b]0;x\x07\n", Paint::Warnings),
            "\x1b[33mWARN:\x1b[0m \\x1b]0;x\\x07\n");
  color::set(color::When::Auto);
}

}  // namespace
}  // namespace velmark::util
