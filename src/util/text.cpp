/*
 * Decodes UTF-8 by hand and builds the validity check and the escaping for a terminal on top of
 * it, with quoting and joining helpers beside them. decode_utf8 alone judges the bytes:
 * is_valid_utf8 stops at its first refusal, while escape_controls writes the refused byte as an
 * escape and goes on. Nothing here keeps state between calls.
 */
#include "util/text.hpp"

#include <cstring>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace velmark::util {

std::optional<CodePoint> decode_utf8(std::string_view text, std::size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + at;
  std::size_t left = text.size() - at;
  unsigned char c = p[0];
  if (c < 0x80) return CodePoint{c, 1};
  std::size_t n;
  std::uint32_t cp;
  // 0xC0 and 0xC1 could only lead overlong forms of ASCII; refusing them here is why the check
  // after the loop needs no two-byte case.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2, cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3, cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4, cp = c & 0x07;
  } else {
    return std::nullopt;
  }
  if (left < n) return std::nullopt;
  for (std::size_t i = 1; i < n; ++i) {
    if ((p[i] & 0xC0) != 0x80) return std::nullopt;
    // Each continuation byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  if ((n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    return std::nullopt;
  }
  return CodePoint{cp, n};
}

bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    // Skip ASCII eight bytes at a time: most input is plain ASCII.
    while (text.size() - i >= 8) {
      std::uint64_t w;
      std::memcpy(&w, text.data() + i, 8);
      if (w & 0x8080808080808080ULL) break;
      i += 8;
    }
    // The skip may stop exactly at the end, and decode_utf8 reads its first byte without checking
    // the length.
    if (i >= text.size()) break;
    auto cp = decode_utf8(text, i);
    if (!cp) return false;
    i += cp->length;
  }
  return true;
}

bool is_terminal_control(std::uint32_t code_point) {
  return (code_point < 0x20 && code_point != '\t') || (code_point >= 0x7F && code_point <= 0x9F);
}

bool is_yaml_forbidden(std::uint32_t code_point) {
  return is_terminal_control(code_point) || code_point == 0x2028 || code_point == 0x2029 ||
         code_point == 0xFFFE || code_point == 0xFFFF;
}

std::string escaped(std::uint32_t code_point) {
  return code_point < 0x100 ? fmt::format("\\x{:02x}", code_point) : fmt::format("\\u{:04x}", code_point);
}

std::string escape_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto cp = decode_utf8(text, i);
    if (!cp) {
      // Only one byte is given up, so a sequence right after it still decodes. The cast keeps 0x9b
      // from being sign-extended where char is signed.
      out += escaped(static_cast<unsigned char>(text[i]));
      ++i;
    } else {
      if (is_terminal_control(cp->value)) {
        out += escaped(cp->value);
      } else {
        out.append(text, i, cp->length);
      }
      i += cp->length;
    }
  }
  return out;
}

std::string quoted(std::string_view text) { return fmt::format("{:?}", text); }

std::string shell_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string joined(const std::vector<std::string>& words, std::string_view separator) {
  return fmt::format("{}", fmt::join(words, separator));
}

}  // namespace velmark::util
