#include "util/markdown.hpp"

#include <gtest/gtest.h>

namespace velmark::util::markdown {
namespace {

TEST(MarkdownTest, ANameStaysOneCodeSpanWhateverBackticksItHolds) {
  struct Case {
    std::string name, span;
  } cases[] = {
      {"aeson", "`aeson`"},
      {"a`b", "``a`b``"},
      {"a``b`c", "```a``b`c```"},
      // At an edge a backtick would join the fence: a blank keeps it apart.
      {"`evil", "`` `evil ``"},
      {"x`", "`` x` ``"},
      {" x ", "`  x  `"},
      {"<b>&amp;", "`<b>&amp;`"},
  };
  for (const auto& c : cases) EXPECT_EQ(code_span(c.name), c.span) << c.name;
}

TEST(MarkdownTest, WhatCouldOpenATagOrAnEntityIsEscaped) {
  struct Case {
    std::string text, escaped;
  } cases[] = {
      // The bounds of a reason stay as they are.
      {"requires x >=1 && <2.2 || < 3", "requires x >=1 && <2.2 || < 3"},
      {"<b> </i> <!-- <?x <a@b.c> <1@x.y> <=1@a>", "\\<b> \\</i> \\<!-- \\<?x \\<a@b.c> \\<1@x.y> \\<=1@a>"},
      {"&amp; &#60; &#x3c; & &&", "\\&amp; \\&#60; \\&#x3c; & &&"},
      // No link or image, whatever its target.
      {"[x](javascript:alert(1)) ![i](y)", "\\[x](javascript:alert(1)) !\\[i](y)"},
      // A backslash of the text would escape the escape.
      {"\\<b> \\& \\n", "\\\\\\<b> \\\\& \\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(text(c.text), c.escaped) << c.text;
}

}  // namespace
}  // namespace velmark::util::markdown
