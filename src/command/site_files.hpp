// The site's templates, stylesheet and script, as the files of
// src/command/site/ were at build time.
#pragma once

#include <string_view>
#include <vector>

namespace velmark::command::site {

struct File {
  std::string_view name;  // "index.tpl", "style.css"
  std::string_view content;
};
const std::vector<File>& files();

}  // namespace velmark::command::site
