// Reading text files as lines, and replacing a file without ever losing it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "util/io.hpp"

namespace velmark::util::fs {

// The whole content of a file. The error is the system's text alone.
Result<std::string> read_file(const std::string& path);
// The same into a buffer that is read into again and again; what it held goes.
Status read_file(const std::string& path, Buffer& into);

// Splits text into lines: without "\n" and without the "\r"s right before
// it (or at the very end); the last line needs no terminator, and empty text
// has no lines.
std::vector<std::string> split_lines(std::string_view text);

// The lines of a file, as split_lines gives them. Errors:
//   Could not open "<path>", error: <system text>
//   Could not read "<path>", error: <system text>
//   Could not read "<path>", line <n>: stream did not contain valid UTF-8
Result<std::vector<std::string>> read_lines(const std::string& path);

// Replaces the file's content as a whole: the new content goes to a fresh
// temporary file beside the target (owner-only until it gets the target's
// mode), is flushed to disk and renamed over the target. A symbolic link is
// kept and its target replaced. On failure the original is untouched and the
// temporary file is gone.
Status write_atomic(const std::string& path, std::string_view content);

}  // namespace velmark::util::fs
