// Text from files put into Markdown so that a renderer shows it as written:
// names as code spans, other text with what could start raw HTML escaped.
#pragma once

#include <string>
#include <string_view>

namespace velmark::util::markdown {

// The text as one code span: fenced by one backtick more than its longest
// run of them, and padded with a blank on each side where a backtick or a
// blank at its edge would otherwise be taken as part of the fence.
std::string code_span(std::string_view text);

// The text for a paragraph or a heading: a "<" that could open a tag or an
// autolink (not the "<2.2" of a bound), an "&" that could open an entity,
// a "[" that could open a link, and a backslash before punctuation (which
// would escape it) are backslash-escaped; all else stays.
std::string text(std::string_view text);

}  // namespace velmark::util::markdown
