// The names of the site's files: slugs of maintainer sections, and names
// from build-constraints.yaml made into one safe file name and one link each.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmark::command::site {

// "alice" for "@alice", "carol-quiet" for "Carol Quiet": lower case, each run
// of characters other than a-z and 0-9 one "-", none at either end;
// "section" when nothing is left.
std::string slug(std::string_view text);

// One slug per section, from its first handle when it has one, else from
// its name; a slug already taken gets "-2", "-3", ... in the order given.
struct SlugSource {
  std::string name;
  std::vector<std::string> handles;  // "@a", in order
};
std::vector<std::string> slugs(const std::vector<SlugSource>& sections);

// A name as a file name inside its folder: every byte but A-Z, a-z, 0-9, "-",
// "_" and "." as %XX, and a leading "." too, so that "/", "..", "?", "#",
// "%" and hidden or empty names cannot leave the folder or cut the link.
std::string file_name(std::string_view name);

// The link to a file named so, relative to its folder: the file name with
// its "%" written as "%25", which a browser and a web server turn back
// into the file's name.
std::string link(std::string_view file);

}  // namespace velmark::command::site
