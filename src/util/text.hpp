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

// The control characters that a terminal acts on: the C0 controls but tab,
// DEL and U+0080 to U+009F. Data from files shows them escaped there.
bool is_terminal_control(std::uint32_t code_point);

// The characters that no YAML document may hold: the terminal's controls
// (tab aside), U+2028, U+2029, U+FFFE and U+FFFF.
bool is_yaml_forbidden(std::uint32_t code_point);

// The one escape form of a character in messages and on a terminal: \xHH
// below U+0100, \uHHHH above.
std::string escaped(std::uint32_t code_point);

// The text with every terminal control, and every byte that is not part of
// a UTF-8 sequence, in its escape form; all else as it is.
std::string escape_controls(std::string_view text);

// The text in double quotes with backslash escapes, as messages show paths
// and unhandled lines.
std::string quoted(std::string_view text);

// The text as one word of a POSIX shell: in single quotes, each ' written '\''.
std::string shell_quote(std::string_view text);

// The words with the separator between each two of them.
std::string joined(const std::vector<std::string>& words, std::string_view separator);

}  // namespace velmark::util
