/*
 * Builds the manual page in two steps: man_page() first splits the template into the page itself
 * and the notes for subcommands, then fills the page with roff rendered from the command table.
 * man_commands() writes one section per subcommand and puts its notes between the help and the
 * arguments. Text from the table passes through roff() once, directly or by way of bold() and
 * italic(), while notes are roff already and are copied as they stand.
 */
#include "man_page.hpp"

#include <map>
#include <sstream>
#include <string_view>
#include <vector>

#include "generator.hpp"
#include "util/text.hpp"
#include "version.hpp"

namespace velmark::docgen {
namespace {

using cli::Arg;
using cli::Command;
using cli::Kind;
using cli::table;
using util::joined;

// Text for roff: no request or escape is ever started by the text itself,
// and every hyphen stays an ASCII hyphen that can be copied into a shell.
std::string roff(std::string_view text) {
  std::string out;
  for (char ch : text) {
    switch (ch) {
      case '\\':
        out += "\\e";
        break;
      case '-':
        out += "\\-";
        break;
      case '`':
        out += "\\(ga";
        break;
      case '\'':
        out += "\\(aq";
        break;
      case '"':
        out += "\\(dq";
        break;
      default:
        out += ch;
    }
  }
  // A dot starts a request only at the beginning of a line, so the first character alone is
  // checked and the text has to be a single line. "..." becomes \&...; a leading ' has already
  // become \(aq.
  if (!out.empty() && out[0] == '.') out.insert(0, "\\&");
  return out;
}

// \fR returns to the roman font, not to the font before it, so bold and italic do not nest. The
// result contains escapes and must not go through roff() again.
std::string bold(std::string_view text) { return "\\fB" + roff(text) + "\\fR"; }
std::string italic(std::string_view text) { return "\\fI" + roff(text) + "\\fR"; }

std::string roff_usage(const Command& c) {
  std::string out = bold("velmark") + " " + bold(c.name) + " [" + italic("OPTIONS") + "]";
  for (const Arg& arg : c.args) {
    if (arg.kind != Kind::Positional) continue;
    out += " " + (arg.required ? italic(arg.value_name) : "[" + italic(arg.value_name) + "]");
    if (arg.repeats) out += roff("...");
  }
  return out + "\n";
}

// Lines of text, an empty line between paragraphs.
std::string roff_paragraphs(const std::string& text) {
  std::string out;
  bool in_paragraph = false;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) {
      in_paragraph = false;
      continue;
    }
    // A paragraph opens at its first line of text, so several empty lines in a row count as one:
    // "a", two empty lines and "b" give .PP, a, .PP, b.
    if (!in_paragraph) out += ".PP\n";
    in_paragraph = true;
    out += roff(line) + "\n";
  }
  return out;
}

std::string roff_options(const Command& c) {
  std::string out;
  for (const Arg* arg : named_args(c)) {
    out += ".TP\n";
    if (arg->short_name != 0) out += bold(std::string("-") + arg->short_name) + ", ";
    out += bold("--" + arg->id);
    if (arg->kind == Kind::Option) out += " " + italic(arg->value_name);
    std::vector<std::string> text;
    if (!arg->help.empty()) text.push_back(arg->help + ".");
    if (!arg->accepted.empty()) text.push_back("One of: " + joined(arg->accepted, ", ") + ".");
    if (arg->default_value) text.push_back("Default: " + *arg->default_value + ".");
    // .TP takes the next line as the tag and the text after it as the body, so an option the table
    // says nothing about still needs a sentence here.
    if (text.empty()) text.push_back(arg->kind == Kind::Flag ? "Off unless given." : "Not given by default.");
    out += "\n" + roff(joined(text, " ")) + "\n";
  }
  return out + ".TP\n" + bold("-h") + ", " + bold("--help") + "\nPrint help.\n";
}

// The positional arguments of a command, each with its help and whether it
// is required; nothing for a command without them.
std::string roff_arguments(const Command& c) {
  std::string arguments;
  for (const Arg& arg : c.args) {
    if (arg.kind != Kind::Positional) continue;
    // With the help "Files to read", a required repeating argument reads "Files to read. Required,
    // one or more."
    arguments += ".TP\n" + italic(arg.value_name) + (arg.repeats ? roff("...") : "") + "\n" +
                 (arg.help.empty() ? "" : roff(arg.help) + ". ") + (arg.required ? "Required" : "Optional") +
                 (arg.repeats ? ", one or more.\n" : ".\n");
  }
  return arguments.empty() ? "" : ".PP\nArguments:\n" + arguments;
}

using Notes = std::map<std::string, std::string>;

// Takes its own copy of the notes, because entries are erased as they are used; the ones left
// after the loop belong to no subcommand.
std::string man_commands(Notes notes) {
  std::string out;
  for (const Command& c : table().commands) {
    out += ".SS \"" + roff(c.name) + "\"\n" + roff_usage(c);
    out += roff_paragraphs(c.long_help.empty() ? c.summary : c.long_help);
    if (auto it = notes.find(c.name); it != notes.end()) {
      out += it->second;
      notes.erase(it);
    }
    out += roff_arguments(c);
    out += ".PP\nOptions:\n" + roff_options(c);
  }
  // Notes about a subcommand that the program does not have would describe
  // something that is not there.
  if (!notes.empty())
    throw Failure("the template has notes for " + notes.begin()->first + ", which is no subcommand");
  return out;
}

}  // namespace

std::string man_page(const std::string& tmpl) {
  std::string page;
  Notes notes;
  std::string* note = nullptr;
  std::istringstream in(tmpl);
  for (std::string line; std::getline(in, line);) {
    // In "@NOTES diff@" the name starts after 7 characters, and 12 - 8 leaves 4 of them, "diff".
    // An empty line fails the prefix test first, so back() is not reached for it.
    if (line.rfind("@NOTES ", 0) == 0 && line.back() == '@') {
      // A second block for the same name appends to the first. The pointer stays valid while more
      // names are added, since std::map does not move its elements.
      note = &notes[line.substr(7, line.size() - 8)];
    } else if (line == "@END@") {
      note = nullptr;
    } else {
      (note != nullptr ? *note : page) += line + "\n";
    }
  }
  if (note != nullptr) throw Failure("the template ends inside a @NOTES block");
  std::string synopsis;
  // Without .br between them roff would run the usage lines together into one paragraph.
  for (const Command& c : table().commands) synopsis += (synopsis.empty() ? "" : ".br\n") + roff_usage(c);
  const auto block = [](const std::string& text) {
    return text.substr(0, text.size() - 1);
  };  // the line ends in the template
  // fill() takes the names in alphabetical order, so COMMANDS goes in first and a @VERSION@ inside
  // a notes block is still replaced.
  return fill(page, {{"VERSION", std::string(velmark::kVersion)},
                     {"SUMMARY", roff(table().root.summary)},
                     {"SYNOPSIS", block(synopsis)},
                     {"COMMANDS", block(man_commands(notes))},
                     {"OPTIONS", block(roff_options(table().root))}});
}

}  // namespace velmark::docgen
