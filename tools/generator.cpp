/*
 * Fills templates by plain text search and picks the named arguments out of a command.
 */
#include "generator.hpp"

namespace velmark::docgen {

std::string fill(std::string text, const Values& values) {
  for (const auto& [name, value] : values) {
    const std::string key = "@" + name + "@";
    // Searching on behind the inserted value keeps a value that contains its own key from being
    // replaced forever.
    for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
      text.replace(at, key.size(), value);
  }
  // Steps one "@" at a time: in "a@b @FOO@" the first pair encloses "b ", the next FOO.
  for (auto at = text.find('@'); at != std::string::npos; at = text.find('@', at + 1)) {
    const auto end = text.find('@', at + 1);
    const std::string name = end == std::string::npos ? "" : text.substr(at + 1, end - at - 1);
    if (!name.empty() && name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ_") == std::string::npos)
      throw Failure("unknown placeholder @" + name + "@");
  }
  return text;
}

std::vector<const cli::Arg*> named_args(const cli::Command& c) {
  std::vector<const cli::Arg*> named;
  // The pointers refer into c.args, so c must outlive them.
  for (const cli::Arg& arg : c.args)
    if (arg.kind != cli::Kind::Positional) named.push_back(&arg);
  return named;
}

}  // namespace velmark::docgen
