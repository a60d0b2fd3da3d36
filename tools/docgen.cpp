// Writes the manual page and the shell completions of velmark from the
// program's own command table (src/cli/table.cpp) and a template each, so that
// none of them can drift from the program: a subcommand, option or text
// changed in the table changes them all.
//
//   velmark-docgen man|bash|zsh|fish TEMPLATE OUT
//
// A template holds placeholders "@NAME@" that are replaced by what the table
// says (generator.hpp); the manual page's template also holds notes of its
// own (man_page.hpp).
#include <cstdio>
#include <map>
#include <string>
#include <utility>

#include "completion.hpp"
#include "generator.hpp"
#include "man_page.hpp"
#include "util/fs.hpp"

namespace {

using velmark::docgen::Failure;

std::string read_all(const std::string& path) {
  auto text = velmark::util::fs::read_file(path);
  if (!text) throw Failure("cannot read " + path + ": " + text.error().full());
  return std::move(*text);
}

}  // namespace

int main(int argc, char** argv) {
  namespace docgen = velmark::docgen;
  const std::map<std::string, std::string (*)(const std::string&)> kinds = {
      {"man", docgen::man_page}, {"bash", docgen::bash}, {"zsh", docgen::zsh}, {"fish", docgen::fish}};
  const auto kind = argc == 4 ? kinds.find(argv[1]) : kinds.end();
  if (kind == kinds.end()) {
    std::fprintf(stderr, "usage: %s man|bash|zsh|fish TEMPLATE OUT\n", argv[0]);
    return 2;
  }
  try {
    // Through a temporary file renamed over the target, so that a build that
    // stops half-way never leaves a truncated file behind.
    if (auto written = velmark::util::fs::replace(argv[3], kind->second(read_all(argv[2]))); !written)
      throw Failure(written.error().full());
  } catch (const Failure& e) {
    std::fprintf(stderr, "velmark-docgen: %s: %s\n", argv[2], e.what());
    return 1;
  }
  return 0;
}
