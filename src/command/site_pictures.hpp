// The pictures of the site: what a root cause holds back, as a graph of at
// most kMaxNodes nodes, drawn by Graphviz's dot through the process runner,
// several at once.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "command/questions.hpp"
#include "error.hpp"

namespace velmark::command::site {

// More nodes make a picture that no one can read, and take dot long to lay out.
inline constexpr std::size_t kMaxNodes = 150;

struct Picture {
  std::string dot;
  std::size_t nodes = 0;  // the "+N more" nodes among them
  bool folded = false;    // some packages are in "+N more" nodes
};

// The cause and, level by level, the packages it holds back, while they fit
// in `max_nodes`; each shown node that holds back more than is shown gets one
// "+N more" node, counted in the cap.
Picture picture(const questions::Graph& g, questions::Cause cause, std::size_t max_nodes = kMaxNodes);

// The SVG of each DOT text, by position, from `dot -Tsvg` run on `jobs`
// threads; a picture that dot could not draw is an error that says why.
// The SVG's document type line, which names a URL, is left out.
std::vector<Result<std::string>> draw(const std::vector<std::string>& dots, unsigned jobs);

}  // namespace velmark::command::site
