// Suggestions for mistyped names on the command line.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmark::util {

// The number of single-character insertions, deletions and substitutions
// that turn `a` into `b` (Levenshtein), counted in bytes.
std::size_t edit_distance(std::string_view a, std::string_view b);

// The same, when it is at most `limit`, else limit + 1; ASCII letters in
// either case are the same letter with Case::Ignored. Only the band of the
// table within `limit` of its diagonal is computed, and the walk stops once a
// row has no cell within the limit, so that a word is held against thousands
// of names quickly.
enum class Case { Exact, Ignored };
std::size_t edit_distance_within(std::string_view a, std::string_view b, std::size_t limit,
                                 Case letters = Case::Exact);

// The name that `word` was probably meant to be: the nearest name within
// edit distance 2 and less than the word's length (the first of them in
// `names` order on a tie), else the one name that starts with `word`; the
// latter also wins over a nearest name that `word` itself starts with
// ("add-l" means "add-loop", not "add"). Nothing when `word` is one of the
// names, or nothing fits.
std::optional<std::string> did_you_mean(std::string_view word, const std::vector<std::string>& names);

// "game-ansi" for "game-ansi-0.3.2.3.0": the word before its last "-" when
// what follows is a dotted version, as the reports print a release.
std::optional<std::string_view> name_before_version(std::string_view word);

// The line that says what a package name nobody knows was probably meant to
// be, given the names that are known (in the order that breaks ties):
//   "'game-ansi-0.3.2.3.0' is a package with its version; did you mean 'game-ansi'?"
// for a name, "-" and a dotted version whose name is known, else
//   "Did you mean 'Cabal'?"
// for the known name that equals the word but for case, else for the nearest
// within edit distance 2 (case aside). Nothing when the word is known or no
// name is near.
std::optional<std::string> package_hint(std::string_view word, const std::vector<std::string>& names);

}  // namespace velmark::util
