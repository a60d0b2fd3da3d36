/*
 * Colours text with terminal escape sequences and decides whether a stream should get them. The
 * functions that take text add the codes without asking, so a caller checks on() for its
 * descriptor first. Both on(int) and escapes() read the one setting that set() stores, which holds
 * until the next set().
 */
#include "util/color.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

namespace velmark::util::color {
namespace {

constexpr std::string_view kGreen = "\x1b[32m";
constexpr std::string_view kRed = "\x1b[31m";
constexpr std::string_view kYellow = "\x1b[33m";
constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kWarn = "WARN:";

When chosen = When::Auto;

void paint(std::string& out, std::string_view code, std::string_view text) {
  out += code;
  out += text;
  out += kReset;
}

// Calls `each` with every line of the text, without its "\n", and whether
// one followed.
template <class F>
void for_lines(std::string_view text, F each) {
  // "a\nb\n" gives ("a", true) and ("b", true) with no empty line after them, so callers can put
  // back exactly the newlines that were there.
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) {
      each(text, false);
      return;
    }
    each(text.substr(0, end), true);
    text.remove_prefix(end + 1);
  }
}

// Asked before every write: the standard streams are asked once, as what
// they are connected to does not change while the program runs.
bool terminal(int fd) {
  // -1 is not asked yet, 0 is no, 1 is yes. Plain char may be unsigned, and -1 would then never
  // test below zero.
  static std::array<signed char, 3> known = {-1, -1, -1};
  if (fd < 0 || fd > 2) return ::isatty(fd) == 1;
  auto& is = known[static_cast<std::size_t>(fd)];
  if (is < 0) is = ::isatty(fd) == 1 ? 1 : 0;
  return is == 1;
}

}  // namespace

void set(When when) { chosen = when; }

bool on(int fd) { return on(fd, chosen); }

bool on(int fd, When when) {
  if (when != When::Auto) return when == When::Always;
  if (!terminal(fd)) return false;
  const char* no_color = std::getenv("NO_COLOR");
  if (no_color != nullptr && *no_color != '\0') return false;
  const char* term = std::getenv("TERM");
  return term == nullptr || std::strcmp(term, "dumb") != 0;
}

// Unlike on(), this ignores NO_COLOR and TERM, and says yes for a terminal even when the setting
// turns colour off.
bool escapes(int fd) { return chosen == When::Always || terminal(fd); }

std::string changes(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for_lines(text, [&out](std::string_view line, bool ended) {
    // front() on an empty view is undefined, so an empty line gets a character that matches no
    // branch.
    const char first = line.empty() ? '\0' : line.front();
    if (first == '+') {
      paint(out, kGreen, line);
    } else if (first == '-') {
      paint(out, kRed, line);
    } else if (first == '^' || first == '@') {
      paint(out, kYellow, line);
    } else {
      out += line;
    }
    if (ended) out += '\n';
  });
  return out;
}

std::string warnings(std::string_view text) {
  std::string out;
  for_lines(text, [&out](std::string_view line, bool ended) {
    if (line.starts_with(kWarn)) {
      paint(out, kYellow, kWarn);
      out += line.substr(kWarn.size());
    } else {
      out += line;
    }
    if (ended) out += '\n';
  });
  return out;
}

std::string first_word(std::string_view text) {
  // With no space or newline, npos is cut down to the size and the whole text is painted; "error:
  // x" paints "error:".
  const std::size_t end = std::min(text.find_first_of(" \n"), text.size());
  std::string out;
  if (end > 0) paint(out, kRed, text.substr(0, end));
  out += text.substr(end);
  return out;
}

}  // namespace velmark::util::color
