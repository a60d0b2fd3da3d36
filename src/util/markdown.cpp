#include "util/markdown.hpp"

#include <algorithm>

namespace velmark::util::markdown {

namespace {

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool is_ascii_punctuation(char c) {
  return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') || (c >= '{' && c <= '~');
}

std::size_t longest_backtick_run(std::string_view text) {
  std::size_t longest = 0, run = 0;
  for (char c : text) {
    run = c == '`' ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return longest;
}

// A "<" opens a tag, a comment, a declaration or a processing instruction
// only before a letter, "/", "!" or "?"; an autolink (whose e-mail form may
// start with almost any character) only with a ">" before the next blank.
// So the bounds of a reason, "<2.2", stay as they are.
bool could_open_tag(std::string_view text, std::size_t i) {
  const char next = i + 1 < text.size() ? text[i + 1] : ' ';
  if (is_ascii_letter(next) || next == '/' || next == '!' || next == '?') return true;
  const std::size_t end = text.find_first_of(" \t>", i + 1);
  return end != std::string_view::npos && text[end] == '>';
}

// Whether the character at `i` is escaped: a "<" that could open a tag, an
// "&#" or "&" before a letter (an entity), a "[" (a link or an image, whose
// target could be a script's), a backslash before punctuation.
bool needs_escape(std::string_view text, std::size_t i) {
  const char next = i + 1 < text.size() ? text[i + 1] : ' ';
  switch (text[i]) {
    case '<':
      return could_open_tag(text, i);
    case '&':
      return next == '#' || is_ascii_letter(next);
    case '[':
      return true;
    case '\\':
      return is_ascii_punctuation(next);
    default:
      return false;
  }
}

}  // namespace

std::string code_span(std::string_view text) {
  const std::string fence(longest_backtick_run(text) + 1, '`');
  const bool pad = !text.empty() &&
                   (text.front() == '`' || text.back() == '`' || (text.front() == ' ' && text.back() == ' '));
  std::string out = fence;
  if (pad) out += ' ';
  out += text;
  if (pad) out += ' ';
  return out + fence;
}

std::string text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (needs_escape(text, i)) out += '\\';
    out += text[i];
  }
  return out;
}

}  // namespace velmark::util::markdown
