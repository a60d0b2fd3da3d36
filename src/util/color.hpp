// Colour on a terminal: the escapes that mark changes, warnings and errors,
// and whether a stream gets them. In a pipe nothing is added.
#pragma once

#include <string>
#include <string_view>

namespace velmark::util::color {

// --color: auto colours a terminal only, and never with NO_COLOR set (and not
// empty) or TERM=dumb.
enum class When { Auto, Always, Never };

// The choice of the command line, for the rest of the run.
void set(When when);

// Whether what is written to `fd` is coloured, with the choice of set().
bool on(int fd);
// The same for another choice: the run's own is the one global state here,
// set once from the command line before anything is printed.
bool on(int fd, When when);

// Whether what is written to `fd` shows the terminal's controls that come
// with the data escaped: on a terminal (whatever colour is chosen), and with
// --color=always.
bool escapes(int fd);

// Each line of a change listing (the lines of diff-snapshot or a unified
// diff) coloured by its first character: '+' green, '-' red, '^' and '@'
// yellow. The line ends stay outside the colour.
std::string changes(std::string_view text);

// "WARN:" at the start of a line in yellow.
std::string warnings(std::string_view text);

// The first word of a message (up to its first blank) in red.
std::string first_word(std::string_view text);

}  // namespace velmark::util::color
