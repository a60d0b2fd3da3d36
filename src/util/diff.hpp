// The change between two versions of a text file, as a unified diff.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace velmark::util::diff {

// One step of an edit script: keep a line of the old text, delete one, or
// insert one of the new text. Indices are 0-based line numbers.
struct Edit {
  enum class Kind { Keep, Delete, Insert };
  Kind kind;
  std::size_t old_line;  // Keep, Delete: the line of the old text; Insert: where the next old line is
  std::size_t new_line;  // Keep, Insert: the line of the new text; Delete: where the next new line is
};

// An edit script from `a` to `b` (Myers' algorithm, in linear space, after
// the common head and tail are set aside): a shortest one, keeping a longest
// common subsequence of lines, unless finding it would cost more than
// `cost_limit` changes in one search (0: a bound that grows with the square
// root of the lines, as GNU diff's), past which a valid but possibly longer
// script is taken. Each change between kept lines lists its deletions before
// its insertions.
std::vector<Edit> edit_script(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b);
std::vector<Edit> edit_script(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b,
                              long cost_limit);

// The lines of a text, each with its "\n" (the last one may have none).
std::vector<std::string_view> split_keeping_ends(std::string_view text);

// "--- a/<path>", "+++ b/<path>" and hunks with `context` lines of context
// around each change, as `diff -u` and `git diff` write them (a last line
// without "\n" is followed by "\ No newline at end of file"). The names are
// written as git writes them: quoted with C escapes when the path holds a
// control character, a double quote or a backslash, and ended by a tab when it holds a space,
// so that `git apply` and patch(1) read them whole. Empty when the texts
// are equal.
std::string unified(std::string_view old_text, std::string_view new_text, std::string_view path,
                    std::size_t context = 3);

// The same diff handed to `write` in pieces of whole lines, each of a few
// hundred kilobytes at most but for a single longer line: a large diff is
// written out as it is made, never held whole. Nothing when the texts are
// equal.
using Write = std::function<void(std::string_view piece)>;
void unified(std::string_view old_text, std::string_view new_text, std::string_view path, const Write& write,
             std::size_t context = 3);

}  // namespace velmark::util::diff
