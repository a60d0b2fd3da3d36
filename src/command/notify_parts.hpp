// `notify --max-chars N`: the Markdown in parts that each fit a GitHub
// issue or comment, cut only between blocks, or between the entries of a
// block that alone is too long.
#pragma once

#include <cstddef>
#include <string>
#include <variant>
#include <vector>

#include "command/questions.hpp"

namespace velmark::command::notify_parts {

// The parts one after the other, with the line "<!-- part K of M -->" (a
// blank line before and after it) between two parts; each part, its
// separator counted, holds at most `max` code points. A block cut between
// entries repeats its heading with " (continued)".
struct TooSmall {
  std::size_t smallest;  // the smallest max that works
};
std::variant<std::string, TooSmall> split(const std::vector<questions::MarkdownBlock>& blocks,
                                          std::size_t max);

// The number of Unicode code points of UTF-8 text.
std::size_t code_points(std::string_view text);

}  // namespace velmark::command::notify_parts
