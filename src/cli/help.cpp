// The help texts, rendered from the command table.
#include <algorithm>
#include <utility>

#include "cli/cli.hpp"
#include "util/text.hpp"

namespace velmark::cli {
namespace {

using Rows = std::vector<std::pair<std::string, std::string>>;

// Two aligned columns, indented by two blanks; no trailing blanks.
std::string columns(const Rows& rows) {
  std::size_t width = 0;
  for (const auto& row : rows) width = std::max(width, row.first.size());
  std::string text;
  for (const auto& [left, right] : rows) {
    text += "  " + left;
    // Pads to the longest left cell plus two blanks: with a width of 5, a cell of 3 gets 4 blanks
    // and one of 5 gets 2.
    if (!right.empty()) text += std::string(width - left.size() + 2, ' ') + right;
    text += '\n';
  }
  return text;
}

using util::joined;

// The right column of an option's row: its help, default and accepted values.
std::string option_notes(const Arg& arg) {
  std::vector<std::string> notes;
  if (!arg.help.empty()) notes.push_back(arg.help);
  // Tests whether a default is there, not its text, so an empty one still shows as "[default: ]".
  if (arg.default_value) notes.push_back("[default: " + *arg.default_value + "]");
  if (!arg.accepted.empty()) notes.push_back("[possible values: " + joined(arg.accepted, ", ") + "]");
  return joined(notes, " ");
}

// Compares addresses, so the command must be a reference into the table; a copy of the root would
// not count as the root.
bool is_root(const Command& command) { return &command == &table().root; }

}  // namespace

std::string command_path(const Command& command) {
  return is_root(command) ? kProgram : std::string(kProgram) + " " + command.name;
}

// "[OPTIONS]" needs no condition, as render_help lists -h, --help for every command. Positionals
// keep the table's order.
std::string usage_line(const Command& command) {
  std::string line = "Usage: " + command_path(command) + " [OPTIONS]";
  for (const Arg& arg : command.args)
    if (arg.kind == Kind::Positional) line += " " + arg_text(arg);
  if (is_root(command)) line += " <SUBCOMMAND>";
  return line;
}

std::string render_help(const Command& command, bool long_form) {
  std::string text = long_form && !command.long_help.empty() ? command.long_help : command.summary;
  text += "\n\n" + usage_line(command) + "\n";

  Rows arguments;
  for (const Arg& arg : command.args)
    if (arg.kind == Kind::Positional) arguments.emplace_back(arg_text(arg), arg.help);
  if (!arguments.empty()) text += "\nArguments:\n" + columns(arguments);

  if (is_root(command)) {
    Rows commands;
    // Hidden commands are left out here, though the parser accepts them.
    for (const Command& sub : table().commands) commands.emplace_back(sub.name, sub.summary);
    text += "\nSubcommands:\n" + columns(commands);
  }

  Rows options;
  for (const Arg& arg : command.args) {
    if (arg.kind == Kind::Positional) continue;
    // Four blanks are as wide as "-x, ", so the long names line up.
    std::string left = arg.short_name != 0 ? std::string("-") + arg.short_name + ", " : "    ";
    options.emplace_back(left + arg_text(arg), option_notes(arg));
  }
  // The parser gets its help flags outside the command's arguments, so their row is added by hand.
  // The pointer to the other form appears only with a long_help, without which both forms print
  // the same text.
  std::string help = "Print help";
  if (!command.long_help.empty())
    help += long_form ? " (see a summary with '-h')" : " (see more with '--help')";
  options.emplace_back("-h, --help", help);
  text += "\nOptions:\n" + columns(options);
  return text;
}

}  // namespace velmark::cli
