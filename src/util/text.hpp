// Small text helpers shared by readers and messages.
#pragma once

#include <string>
#include <string_view>

namespace velmark::util {

bool is_valid_utf8(std::string_view text);

// The text in double quotes with backslash escapes, as messages show paths
// and unhandled lines.
std::string quoted(std::string_view text);

}  // namespace velmark::util
