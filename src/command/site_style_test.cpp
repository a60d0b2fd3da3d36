// The stylesheet's colours: every text colour on every background of each
// scheme has a contrast of at least 4.5:1 (WCAG AA), computed from the
// stylesheet itself.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

#include <re2/re2.h>

#include "command/site_files.hpp"

namespace velmark::command::site {
namespace {

using Scheme = std::map<std::string, std::string>;  // variable -> "#rrggbb"

// Empty when there is no style.css, which the contrast test then reports through its search for
// the dark media query.
std::string stylesheet() {
  for (const File& f : files())
    if (f.name == "style.css") return std::string(f.content);
  return {};
}

// The variables of the first ":root { ... }" block in `css`.
Scheme variables(const std::string& css) {
  Scheme out;
  const auto open = css.find(":root {");
  if (open == std::string::npos) return out;
  const std::string block = css.substr(open, css.find('}', open) - open);
  // Only lower-case names with six-digit hex values are picked up. A text or background variable
  // written otherwise is missing from the map, and the contains assertion fails.
  static const RE2 pattern(R"(--([a-z]+):\s*(#[0-9a-fA-F]{6});)");
  re2::StringPiece input(block);
  std::string name, value;
  while (RE2::FindAndConsume(&input, pattern, &name, &value)) out[name] = value;
  return out;
}

// Relative luminance, from 0 for black to 1 for white: each channel is made linear before it is
// weighted. For #777777 each channel is 119/255, or 0.467, which becomes about 0.184.
double luminance(const std::string& hex) {
  double sum = 0;
  const double weights[] = {0.2126, 0.7152, 0.0722};
  for (std::size_t i = 0; i < 3; ++i) {
    const double c = std::stoi(hex.substr(1 + 2 * i, 2), nullptr, 16) / 255.0;
    sum += weights[i] * (c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
  }
  return sum;
}

double contrast(const std::string& a, const std::string& b) {
  const double la = luminance(a), lb = luminance(b);
  // Ordering the two makes the arguments interchangeable. Black and white give 1.05 / 0.05 = 21.
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TEST(SiteStyleTest, ContrastFormulaMatchesKnownPairs) {
  EXPECT_NEAR(contrast("#000000", "#ffffff"), 21.0, 1e-9);
  // A grey just under the 4.5 limit: 1.05 / 0.234 is about 4.48.
  EXPECT_NEAR(contrast("#777777", "#ffffff"), 4.48, 0.01);
}

TEST(SiteStyleTest, EveryTextColourHasContrastOnEveryBackgroundInBothSchemes) {
  const std::string css = stylesheet();
  const auto dark_at = css.find("@media (prefers-color-scheme: dark)");
  ASSERT_NE(dark_at, std::string::npos);
  // variables() reads only the first :root block, so the sheet is cut at the media query to make
  // the dark block the first of its half.
  const std::map<std::string, Scheme> schemes{{"light", variables(css.substr(0, dark_at))},
                                              {"dark", variables(css.substr(dark_at))}};
  for (const auto& [scheme, colours] : schemes) {
    for (const char* text : {"fg", "muted", "link"}) {
      for (const char* background : {"bg", "panel"}) {
        // Must stop the test here, since at() below throws on a missing name.
        ASSERT_TRUE(colours.contains(text) && colours.contains(background)) << scheme << ": --" << text;
        EXPECT_GE(contrast(colours.at(text), colours.at(background)), 4.5)
            << scheme << ": --" << text << " " << colours.at(text) << " on --" << background << " "
            << colours.at(background);
      }
    }
  }
}

// Colours are set only through the variables checked above.
TEST(SiteStyleTest, NoColourOutsideTheVariables) {
  std::string css = stylesheet();
  const std::string exempt = ".picture img { max-width: 100%; height: auto; background: #ffffff; }";
  // The rule is matched as exact text: if its wording in the stylesheet changes, it stays in and
  // its #ffffff fails the check below.
  if (auto at = css.find(exempt); at != std::string::npos) css.erase(at, exempt.size());
  // The colon must follow the property name, so prefers-color-scheme does not match. The value
  // runs up to the next semicolon or closing brace.
  static const RE2 property(R"(\b(color|background|background-color|border-color)\s*:\s*([^;}]*))");
  re2::StringPiece input(css);
  std::string name, value;
  while (RE2::FindAndConsume(&input, property, &name, &value))
    EXPECT_TRUE(value.starts_with("var(--")) << name << ": " << value;
}

}  // namespace
}  // namespace velmark::command::site
