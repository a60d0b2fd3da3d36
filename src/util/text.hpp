// Small text helpers shared by readers and messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmark::util {

// One UTF-8 sequence: the code point and how many bytes it takes.
struct CodePoint {
  std::uint32_t value;
  std::size_t length;
};

// The UTF-8 sequence that starts at `at` (which must be inside the text), or
// none when the bytes there are not one: a stray continuation byte, a cut
// sequence, an overlong form, a surrogate or a value past U+10FFFF.
std::optional<CodePoint> decode_utf8(std::string_view text, std::size_t at);

bool is_valid_utf8(std::string_view text);

// The text in double quotes with backslash escapes, as messages show paths
// and unhandled lines.
std::string quoted(std::string_view text);

// The text as one word of a POSIX shell: in single quotes, each ' written '\''.
std::string shell_quote(std::string_view text);

// The words with the separator between each two of them.
std::string joined(const std::vector<std::string>& words, std::string_view separator);

}  // namespace velmark::util
