// Writing to the standard streams the way the commands need it: standard
// output stays buffered for speed, but is flushed and checked before anything
// that must not happen after a failed write, and before every line on
// standard error so that a merged stream keeps the terminal's order.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "error.hpp"
#include "util/fs.hpp"

namespace velmark::util {

// Flushes standard output and reports whether everything written so far
// reached it: Error::closed_pipe() when the reader has gone, otherwise
// "Could not write to standard output: <reason>".
Status flush_stdout();

// The error for a write to standard output that threw (fmt does), with the
// same closed-pipe rule as flush_stdout.
Error stdout_error(const std::system_error& e);

// The colour a text gets where its stream is coloured (util/color.hpp).
enum class Paint { None, Changes, Warnings, FirstWord };

// The text as a terminal is shown it: every terminal control and every byte
// outside UTF-8 in its escape form, the line feeds aside.
std::string for_terminal(std::string_view text);

// The text as it is written to `fd`: escaped for a terminal where
// color::escapes(fd), then painted where color::on(fd). The program's own
// colour is added after the escape, so it is never taken for data.
std::string shown(int fd, std::string_view text, Paint paint);

// Writes the text to standard output or standard error as shown(); standard
// output stays buffered. Every write to the two streams comes through here
// or print_err.
void write(std::FILE* stream, std::string_view text, Paint paint = Paint::None);

// Flushes standard output, then writes the text to standard error (its
// "WARN:" painted, or as asked). A failed standard output is the error, and
// the text is not written.
Status print_err(std::string_view text, Paint paint = Paint::Warnings);

// print_err of the lines, each ended by a line feed; nothing for none.
Status print_err_lines(const std::vector<std::string>& lines);

// How the commands wait for a file that another run holds: after two
// seconds they say once on standard error
//   Waiting for another velmark to finish with "<path>"
// (after what standard output holds, so that a merged stream keeps its order).
fs::LockWait waiting_notice();

}  // namespace velmark::util
