// Writes the manual page and the shell completions of velmark from the
// program's own command table (src/cli.cpp) and a template each, so that
// none of them can drift from the program: a subcommand, option or text
// changed in the table changes them all.
//
//   velmark-docgen man|bash|zsh|fish TEMPLATE OUT
//
// A template holds placeholders "@NAME@" that are replaced by what the table
// says; the manual page's template also holds "@NOTES name@" ... "@END@"
// blocks of hand-written roff, placed after the help of that subcommand.
#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "cli.hpp"
#include "util/fs.hpp"
#include "version.hpp"

namespace {

using velmark::cli::Arg;
using velmark::cli::Command;
using velmark::cli::Complete;
using velmark::cli::Kind;
using velmark::cli::table;

struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

using Values = std::map<std::string, std::string>;

std::string joined(const std::vector<std::string>& words, const std::string& separator) {
  std::string text;
  for (const auto& w : words) text += (text.empty() ? "" : separator) + w;
  return text;
}

// Replaces every "@NAME@" of `values`; a placeholder left over is a typo in
// the template or a value this program does not make.
std::string fill(std::string text, const Values& values) {
  for (const auto& [name, value] : values) {
    const std::string key = "@" + name + "@";
    for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
      text.replace(at, key.size(), value);
  }
  for (auto at = text.find('@'); at != std::string::npos; at = text.find('@', at + 1)) {
    const auto end = text.find('@', at + 1);
    const std::string name = end == std::string::npos ? "" : text.substr(at + 1, end - at - 1);
    if (!name.empty() && name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ_") == std::string::npos)
      throw Failure("unknown placeholder @" + name + "@");
  }
  return text;
}

std::vector<const Arg*> named_args(const Command& c) {
  std::vector<const Arg*> named;
  for (const Arg& arg : c.args)
    if (arg.kind != Kind::Positional) named.push_back(&arg);
  return named;
}

// --------------------------------------------------------- manual page

// Text for roff: no request or escape is ever started by the text itself,
// and every hyphen stays an ASCII hyphen that can be copied into a shell.
std::string roff(std::string_view text) {
  std::string out;
  for (char ch : text) {
    switch (ch) {
      case '\\': out += "\\e"; break;
      case '-': out += "\\-"; break;
      case '`': out += "\\(ga"; break;
      case '\'': out += "\\(aq"; break;
      case '"': out += "\\(dq"; break;
      default: out += ch;
    }
  }
  if (!out.empty() && out[0] == '.') out.insert(0, "\\&");
  return out;
}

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
    if (text.empty()) text.push_back(arg->kind == Kind::Flag ? "Off unless given." : "Not given by default.");
    out += "\n" + roff(joined(text, " ")) + "\n";
  }
  return out + ".TP\n" + bold("-h") + ", " + bold("--help") + "\nPrint help.\n";
}

using Notes = std::map<std::string, std::string>;

std::string man_commands(Notes notes) {
  std::string out;
  for (const Command& c : table().commands) {
    out += ".SS \"" + roff(c.name) + "\"\n" + roff_usage(c);
    out += roff_paragraphs(c.long_help.empty() ? c.summary : c.long_help);
    if (auto it = notes.find(c.name); it != notes.end()) {
      out += it->second;
      notes.erase(it);
    }
    std::string arguments;
    for (const Arg& arg : c.args)
      if (arg.kind == Kind::Positional)
        arguments += ".TP\n" + italic(arg.value_name) + (arg.repeats ? roff("...") : "") + "\n" +
                     (arg.help.empty() ? "" : roff(arg.help) + ". ") + (arg.required ? "Required" : "Optional") +
                     (arg.repeats ? ", one or more.\n" : ".\n");
    if (!arguments.empty()) out += ".PP\nArguments:\n" + arguments;
    out += ".PP\nOptions:\n" + roff_options(c);
  }
  // Notes about a subcommand that the program does not have would describe
  // something that is not there.
  if (!notes.empty()) throw Failure("the template has notes for " + notes.begin()->first + ", which is no subcommand");
  return out;
}

std::string man_page(const std::string& tmpl) {
  std::string page;
  Notes notes;
  std::string* note = nullptr;
  std::istringstream in(tmpl);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("@NOTES ", 0) == 0 && line.back() == '@') {
      note = &notes[line.substr(7, line.size() - 8)];
    } else if (line == "@END@") {
      note = nullptr;
    } else {
      (note != nullptr ? *note : page) += line + "\n";
    }
  }
  if (note != nullptr) throw Failure("the template ends inside a @NOTES block");
  std::string synopsis;
  for (const Command& c : table().commands) synopsis += (synopsis.empty() ? "" : ".br\n") + roff_usage(c);
  const auto block = [](std::string text) { return text.substr(0, text.size() - 1); };  // the line ends in the template
  return fill(page, {{"VERSION", std::string(velmark::kVersion)},
                     {"SUMMARY", roff(table().root.summary)},
                     {"SYNOPSIS", block(synopsis)},
                     {"COMMANDS", block(man_commands(notes))},
                     {"OPTIONS", block(roff_options(table().root))}});
}

// ------------------------------------------------------- completions

std::vector<std::string> subcommand_names() {
  std::vector<std::string> names;
  for (const Command& c : table().commands) names.push_back(c.name);
  return names;
}

// "-b|--build-constraints"
std::string aliases(const Arg& arg) {
  return (arg.short_name != 0 ? std::string("-") + arg.short_name + "|" : "") + "--" + arg.id;
}

std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char ch : s) out += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
  return out + "'";
}

// How _velmark_value completes a value.
std::string bash_kind(const Arg& arg) {
  switch (arg.complete) {
    case Complete::Nothing: return "none";
    case Complete::File: return "file";
    case Complete::Yaml: return "yaml";
    case Complete::Directory: return "dir";
    case Complete::Accepted: return "words:" + joined(arg.accepted, " ");
    case Complete::Subcommand: return "words:" + joined(subcommand_names(), " ");
  }
  return "none";
}

std::string bash(const std::string& tmpl) {
  std::string cases;
  for (const Command& c : table().commands) {
    std::vector<std::string> groups, values, positionals;
    std::string value_cases;
    for (const Arg* arg : named_args(c)) {
      groups.push_back(aliases(*arg));
      if (arg->kind != Kind::Option) continue;
      values.push_back(aliases(*arg));
      value_cases += "                " + aliases(*arg) + ") _velmark_value " + shell_quote(bash_kind(*arg)) +
                     "; return ;;\n";
    }
    groups.push_back("-h|--help");
    for (const Arg& arg : c.args)
      if (arg.kind == Kind::Positional) positionals.push_back(shell_quote(bash_kind(arg)));
    cases += "        " + c.name + ")\n";
    cases += "            groups=" + shell_quote(joined(groups, " ")) + "\n";
    cases += "            values=" + shell_quote(joined(values, " ")) + "\n";
    cases += "            positionals=(" + joined(positionals, " ") + ")\n";
    if (!value_cases.empty()) cases += "            case $prev in\n" + value_cases + "            esac\n";
    cases += "            ;;\n";
  }
  std::vector<std::string> root_options;
  for (const Arg* arg : named_args(table().root)) {
    if (arg->short_name != 0) root_options.push_back(std::string("-") + arg->short_name);
    root_options.push_back("--" + arg->id);
  }
  root_options.insert(root_options.end(), {"-h", "--help"});
  return fill(tmpl, {{"VERSION", std::string(velmark::kVersion)},
                     {"ROOT_OPTIONS", joined(root_options, " ")},
                     {"SUBCOMMANDS", joined(subcommand_names(), " ")},
                     {"CASES", cases.substr(0, cases.size() - 1)}});
}

// What zsh and fish show beside an option: its help and its default.
std::string description(const Arg& arg) {
  std::string text = arg.help;
  if (arg.default_value) text += (text.empty() ? "" : " ") + ("(default: " + *arg.default_value + ")");
  return text;
}

// zsh: `_arguments` specifications, one shell word each.

// Inside an option's "[explanation]" a "]" would end it, inside a value's
// message a ":".
std::string zsh_escape(std::string_view text, std::string_view special) {
  std::string out;
  for (char ch : text) {
    if (ch == '\\' || special.find(ch) != std::string_view::npos) out += '\\';
    out += ch;
  }
  return out;
}

std::string zsh_action(const Arg& arg) {
  switch (arg.complete) {
    case Complete::Nothing:
      return " ";
    case Complete::File:
      return "_files";
    case Complete::Yaml:
      return "_files -g \"*.yaml\"";
    case Complete::Directory:
      return "_files -/";
    case Complete::Accepted:
      return "(" + joined(arg.accepted, " ") + ")";
    case Complete::Subcommand:
      return "(" + joined(subcommand_names(), " ") + ")";
  }
  return " ";
}

// "(-b --build-constraints)"{-b+,--build-constraints=}"[...]:BUILD_CONSTRAINTS:_files ..."
// Each option is offered until it is given, as the parser takes it once.
std::string zsh_option(const Arg& arg) {
  const bool value = arg.kind == Kind::Option;
  std::string exclusion = "(--" + arg.id + ")";
  std::string names = "--" + arg.id + (value ? "=" : "");
  if (arg.short_name != 0) {
    const std::string short_name = std::string("-") + arg.short_name;
    exclusion = "(" + short_name + " --" + arg.id + ")";
    names = "{" + short_name + (value ? "+" : "") + "," + names + "}";
  }
  std::string rest;
  if (const std::string text = description(arg); !text.empty()) rest += "[" + zsh_escape(text, "]") + "]";
  if (value) rest += ":" + zsh_escape(arg.value_name, ":") + ":" + zsh_action(arg);
  if (arg.short_name != 0) return shell_quote(exclusion) + names + (rest.empty() ? "" : shell_quote(rest));
  return shell_quote(exclusion + names + rest);
}

std::vector<std::string> zsh_specs(const Command& c) {
  std::vector<std::string> specs;
  for (const Arg* arg : named_args(c)) specs.push_back(zsh_option(*arg));
  specs.push_back("'(- *)'{-h,--help}'[Print help]'");
  int position = 0;
  for (const Arg& arg : c.args) {
    if (arg.kind != Kind::Positional) continue;
    const std::string where = arg.repeats ? "*" : std::to_string(++position);
    specs.push_back(
        shell_quote(where + (arg.required ? ":" : "::") + zsh_escape(arg.value_name, ":") + ":" + zsh_action(arg)));
  }
  return specs;
}

std::string zsh(const std::string& tmpl) {
  std::string subcommands;
  std::string cases;
  const std::string indent(24, ' ');
  for (const Command& c : table().commands) {
    subcommands += "        " + shell_quote(c.name + ":" + c.summary) + "\n";
    cases += "                " + c.name + ")\n";
    cases += "                    _arguments -S \\\n" + indent + joined(zsh_specs(c), " \\\n" + indent) +
             " && ret=0 ;;\n";
  }
  std::string root;
  for (const std::string& spec : zsh_specs(table().root)) root += "        " + spec + " \\\n";
  return fill(tmpl, {{"VERSION", std::string(velmark::kVersion)},
                     {"SUBCOMMANDS", subcommands.substr(0, subcommands.size() - 1)},
                     {"ROOT_SPECS", root.substr(0, root.size() - 1)},
                     {"CASES", cases.substr(0, cases.size() - 1)}});
}

// fish: one `complete` line per subcommand and per option.

std::string fish_quote(std::string_view text) {
  std::string out = "'";
  for (char ch : text) {
    if (ch == '\\' || ch == '\'') out += '\\';
    out += ch;
  }
  return out + "'";
}

// The arguments of `complete` that say how a value is completed.
std::string fish_values(const Arg& arg) {
  switch (arg.complete) {
    case Complete::Nothing:
      return "";
    case Complete::File:
    case Complete::Yaml:
      return " -F";
    case Complete::Directory:
      return " -a '(__velmark_directories)'";
    case Complete::Accepted:
      return " -a " + fish_quote(joined(arg.accepted, " "));
    case Complete::Subcommand:
      return " -a " + fish_quote(joined(subcommand_names(), " "));
  }
  return "";
}

std::string fish_lines(const Command& c, const std::string& condition) {
  const std::string head = "complete -c velmark -n " + fish_quote(condition);
  std::vector<std::string> lines;
  for (const Arg* arg : named_args(c)) {
    std::string line = head;
    if (arg->short_name != 0) line += std::string(" -s ") + arg->short_name;
    line += " -l " + arg->id;
    // -r: a value follows; -x: one that is no file name.
    if (arg->kind == Kind::Option) {
      const bool file = arg->complete == Complete::File || arg->complete == Complete::Yaml;
      line += (file ? " -r" : " -x") + fish_values(*arg);
    }
    if (const std::string text = description(*arg); !text.empty()) line += " -d " + fish_quote(text);
    lines.push_back(line);
  }
  lines.push_back(head + " -s h -l help -d 'Print help'");
  for (const Arg& arg : c.args) {
    if (arg.kind != Kind::Positional || arg.complete == Complete::Nothing) continue;
    const std::string line = head + fish_values(arg);
    if (std::find(lines.begin(), lines.end(), line) == lines.end()) lines.push_back(line);
  }
  return joined(lines, "\n") + "\n";
}

std::string fish(const std::string& tmpl) {
  std::string subcommands;
  for (const Command& c : table().commands)
    subcommands += "complete -c velmark -n 'not __velmark_subcommand' -a " + fish_quote(c.name) + " -d " +
                   fish_quote(c.summary) + "\n";
  std::string options = fish_lines(table().root, "not __velmark_subcommand");
  for (const Command& c : table().commands) options += "\n" + fish_lines(c, "__velmark_using " + c.name);
  return fill(tmpl, {{"VERSION", std::string(velmark::kVersion)},
                     {"SUBCOMMANDS", subcommands.substr(0, subcommands.size() - 1)},
                     {"OPTIONS", options.substr(0, options.size() - 1)}});
}

// ------------------------------------------------------------------ main

std::string read_all(const std::string& path) {
  auto text = velmark::util::fs::read_file(path);
  if (!text) throw Failure("cannot read " + path + ": " + text.error().full());
  return std::move(*text);
}

}  // namespace

int main(int argc, char** argv) {
  const std::map<std::string, std::string (*)(const std::string&)> kinds = {
      {"man", man_page}, {"bash", bash}, {"zsh", zsh}, {"fish", fish}};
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
