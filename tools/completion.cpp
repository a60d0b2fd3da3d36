/*
 * Turns the command table into three completion scripts, one builder per shell. bash(), zsh() and
 * fish() walk the table's commands, render options and positionals as text blocks in that shell's
 * syntax, and hand the blocks to fill(), which puts them in place of the template's placeholders.
 * How a value is completed comes from its Complete kind, translated by bash_kind, zsh_action and
 * fish_values, so a new kind needs a case in all three. forwarded() supplies the same option list
 * to the three scripts.
 */
#include "completion.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

#include "generator.hpp"
#include "util/text.hpp"
#include "version.hpp"

namespace velmark::docgen {
namespace {

using cli::Arg;
using cli::Command;
using cli::command_names;
using cli::Complete;
using cli::Kind;
using cli::table;
using util::joined;
using util::shell_quote;

// "-b|--build-constraints"
std::string aliases(const Arg& arg) {
  // A short_name of 0 means the argument has only its long form. The std::string around "-" is
  // needed because adding a char to a literal would move the pointer instead of appending. In bash
  // the "|" separates alternatives of a case pattern, so the result can stand before ")"
  // unchanged.
  return (arg.short_name != 0 ? std::string("-") + arg.short_name + "|" : "") + "--" + arg.id;
}

// The options of the command line that `__complete` takes over from it (-b,
// -s): as separate words, and as "--name=value" words.
struct Forward {
  std::vector<std::string> separate;
  std::vector<std::string> joined;
};

// -C DIR of the root too, which the program takes after the subcommand as
// well: the names are those of DIR.
Forward forwarded() {
  const Command* names = cli::find_command("__complete");
  // A table without this command stops the generator, since the pointer is dereferenced right
  // after.
  if (names == nullptr) throw Failure("the command table has no __complete");
  std::vector<const Arg*> args = named_args(*names);
  for (const Arg* arg : named_args(table().root))
    if (arg->complete == Complete::Directory) args.push_back(arg);
  Forward f;
  for (const Arg* arg : args) {
    // Flags have no value to hand on, so they are skipped whichever of the two commands they came
    // from.
    if (arg->kind != Kind::Option) continue;
    if (arg->short_name != 0) f.separate.push_back(std::string("-") + arg->short_name);
    f.separate.push_back("--" + arg->id);
    // The trailing * is a shell pattern for the attached value: --build-constraints=x matches
    // --build-constraints=*.
    f.joined.push_back("--" + arg->id + "=*");
  }
  return f;
}

// The root's options that take their value as the next word, as typed
// ("--color"): bash and fish find the subcommand past that word.
std::string root_value_options() {
  // An option with both names adds two words, such as "-b --build-constraints"; a flag adds none,
  // because the word after it is not its value.
  std::vector<std::string> words;
  for (const Arg* arg : named_args(table().root)) {
    if (arg->kind != Kind::Option) continue;
    if (arg->short_name != 0) words.push_back(std::string("-") + arg->short_name);
    words.push_back("--" + arg->id);
  }
  return joined(words, " ");
}

// How _velmark_value completes a value.
std::string bash_kind(const Arg& arg) {
  // After "words:" come the candidates themselves, separated by spaces, so a candidate with a
  // space in it would look like two. The switch has no default, which lets a compiler that warns
  // about unhandled enumerators point at a new kind.
  switch (arg.complete) {
    case Complete::Nothing:
      return "none";
    case Complete::File:
      return "file";
    case Complete::Yaml:
      return "yaml";
    case Complete::Directory:
      return "dir";
    case Complete::Accepted:
      return "words:" + joined(arg.accepted, " ");
    case Complete::Subcommand:
      return "words:" + joined(command_names(), " ");
    case Complete::Snapshot:
      return "snapshot";
    case Complete::Package:
      return "package";
  }
  return "none";
}

}  // namespace

std::string bash(const std::string& tmpl) {
  std::string cases;
  for (const Command& c : table().commands) {
    std::vector<std::string> groups, values, positionals;
    std::string value_cases;
    for (const Arg* arg : named_args(c)) {
      groups.push_back(aliases(*arg));
      if (arg->kind != Kind::Option) continue;
      values.push_back(aliases(*arg));
      // One branch of the case on $prev: for a YAML option, the pattern -b|--build-constraints
      // calls _velmark_value with yaml and returns before anything else is offered.
      value_cases += "                " + aliases(*arg) + ") _velmark_value " + shell_quote(bash_kind(*arg)) +
                     "; return ;;\n";
    }
    // Help is added by hand, and to the groups alone, as it takes no value.
    groups.push_back("-h|--help");
    bool repeats = false;
    for (const Arg& arg : c.args) {
      if (arg.kind != Kind::Positional) continue;
      positionals.push_back(shell_quote(bash_kind(arg)));
      // Overwritten by each positional, so the last one decides: a repeating positional has to
      // come last in its command.
      repeats = arg.repeats;
    }
    cases += "        " + c.name + ")\n";
    cases += "            groups=" + shell_quote(joined(groups, " ")) + "\n";
    cases += "            values=" + shell_quote(joined(values, " ")) + "\n";
    // The elements were quoted one by one above, so a kind such as "words:a b" stays a single
    // array element and the index in the array is the position of the argument.
    cases += "            positionals=(" + joined(positionals, " ") + ")\n";
    if (repeats) cases += "            repeats=1\n";
    if (!value_cases.empty()) cases += "            case $prev in\n" + value_cases + "            esac\n";
    cases += "            ;;\n";
  }
  std::string root_values;
  for (const Arg* arg : named_args(table().root)) {
    if (arg->kind != Kind::Option) continue;
    root_values +=
        "        " + aliases(*arg) + ") _velmark_value " + shell_quote(bash_kind(*arg)) + "; return ;;\n";
  }
  const Forward forward = forwarded();
  // substr(0, size() - 1) drops the last newline of a block, as the template supplies the line end
  // after the placeholder. For an empty block size() - 1 wraps around to npos and substr returns
  // the empty string.
  return fill(tmpl, {{"VERSION", std::string(velmark::kVersion)},
                     {"FORWARD", joined(forward.separate, "|")},
                     {"FORWARD_JOINED", joined(forward.joined, "|")},
                     {"ROOT_VALUES", root_values.substr(0, root_values.size() - 1)},
                     {"ROOT_OPTIONS", joined(cli::option_words(table().root), " ")},
                     {"ROOT_VALUE_OPTIONS", root_value_options()},
                     {"SUBCOMMANDS", joined(command_names(), " ")},
                     {"CASES", cases.substr(0, cases.size() - 1)}});
}

namespace {

// What zsh and fish show beside an option: its help and its default.
std::string description(const Arg& arg) {
  std::string text = arg.help;
  // The help "Output format" with the default "text" gives "Output format (default: text)". With
  // neither the result is empty, and the callers then leave the explanation out.
  if (arg.default_value) text += (text.empty() ? "" : " ") + ("(default: " + *arg.default_value + ")");
  return text;
}

// zsh: one `_arguments` word per option, each quoted for the shell.

// Inside an option's "[explanation]" a "]" would end it, inside a value's
// message a ":".
std::string zsh_escape(std::string_view text, std::string_view special) {
  std::string out;
  for (char ch : text) {
    // The backslash is escaped whatever `special` holds; otherwise one already in the text would
    // be read as escaping the character after it. With "]" as special, a]b becomes a\]b.
    if (ch == '\\' || special.find(ch) != std::string_view::npos) out += '\\';
    out += ch;
  }
  return out;
}

std::string zsh_action(const Arg& arg) {
  // The result is the last field of an _arguments spec. A lone space stands for a value that is
  // expected but has no candidates; parentheses enclose a fixed list of words, split at spaces.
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
      return "(" + joined(command_names(), " ") + ")";
    case Complete::Snapshot:
      return "_velmark_names snapshot";
    case Complete::Package:
      return "_velmark_names package";
  }
  return " ";
}

// "(-b --build-constraints)"{-b+,--build-constraints=}"[...]:BUILD_CONSTRAINTS:_files ..."
// Each option is offered until it is given, as the parser takes it once.
std::string zsh_option(const Arg& arg) {
  const bool value = arg.kind == Kind::Option;
  std::string exclusion = "(--" + arg.id + ")";
  // For an option with a value, "=" after the long name and "+" after the short one let _arguments
  // take the value attached or as the next word.
  std::string names = "--" + arg.id + (value ? "=" : "");
  if (arg.short_name != 0) {
    const std::string short_name = std::string("-") + arg.short_name;
    exclusion = "(" + short_name + " --" + arg.id + ")";
    names = "{" + short_name + (value ? "+" : "") + "," + names + "}";
  }
  std::string rest;
  if (const std::string text = description(arg); !text.empty()) rest += "[" + zsh_escape(text, "]") + "]";
  if (value) rest += ":" + zsh_escape(arg.value_name, ":") + ":" + zsh_action(arg);
  // The braces have to stay outside the quotes: the shell expands them to two specs, one per name,
  // with the same exclusion and explanation. Without a short name there is nothing to expand, and
  // the whole spec is quoted as one word.
  if (arg.short_name != 0) return shell_quote(exclusion) + names + (rest.empty() ? "" : shell_quote(rest));
  return shell_quote(exclusion + names + rest);
}

std::vector<std::string> zsh_specs(const Command& c) {
  std::vector<std::string> specs;
  for (const Arg* arg : named_args(c)) specs.push_back(zsh_option(*arg));
  // The exclusion "- *" covers options and positionals alike, so nothing more is offered once help
  // is given.
  specs.push_back("'(- *)'{-h,--help}'[Print help]'");
  int position = 0;
  for (const Arg& arg : c.args) {
    if (arg.kind != Kind::Positional) continue;
    // Only a positional that does not repeat uses up a number. A required FILE completed by files
    // gives 1:FILE:_files, an optional one after it 2::FILE:_files, and a required repeating one
    // *:FILE:_files.
    const std::string where = arg.repeats ? "*" : std::to_string(++position);
    specs.push_back(shell_quote(where + (arg.required ? ":" : "::") + zsh_escape(arg.value_name, ":") + ":" +
                                zsh_action(arg)));
  }
  return specs;
}

}  // namespace

std::string zsh(const std::string& tmpl) {
  std::string subcommands;
  std::string cases;
  const std::string indent(24, ' ');
  for (const Command& c : table().commands) {
    subcommands += "        " + shell_quote(c.name + ":" + c.summary) + "\n";
    cases += "                " + c.name + ")\n";
    // The specs go on lines of their own, joined by backslash continuations. The last one gets no
    // backslash, so that "&& ret=0 ;;" closes the call and the branch.
    cases += "                    _arguments -S \\\n" + indent + joined(zsh_specs(c), " \\\n" + indent) +
             " && ret=0 ;;\n";
  }
  std::string root;
  for (const std::string& spec : zsh_specs(table().root)) root += "        " + spec + " \\\n";
  const Forward forward = forwarded();
  // ROOT_SPECS loses just its newline: the backslash after the last spec stays, so the template's
  // next line continues the same command.
  return fill(tmpl, {{"VERSION", std::string(velmark::kVersion)},
                     {"FORWARD", joined(forward.separate, "|")},
                     {"FORWARD_JOINED", joined(forward.joined, "|")},
                     {"SUBCOMMANDS", subcommands.substr(0, subcommands.size() - 1)},
                     {"ROOT_SPECS", root.substr(0, root.size() - 1)},
                     {"CASES", cases.substr(0, cases.size() - 1)}});
}

namespace {

// fish: one `complete` line per subcommand and per option.

std::string fish_quote(std::string_view text) {
  std::string out = "'";
  for (char ch : text) {
    if (ch == '\\' || ch == '\'') out += '\\';
    out += ch;
  }
  return out + "'";
}

// The accepted values, each with what it means where the table says so:
// "text\t'The changes as a list' cabal\t'...'".
std::string fish_accepted(const Arg& arg) {
  // Without exactly one help text per value the indexes below would not pair up, so the plain
  // values are offered instead.
  if (arg.accepted_help.size() != arg.accepted.size()) return joined(arg.accepted, " ");
  std::vector<std::string> words;
  for (std::size_t i = 0; i < arg.accepted.size(); ++i)
    words.push_back(arg.accepted[i] + "\\t" + shell_quote(arg.accepted_help[i]));
  return joined(words, " ");
}

// The arguments of `complete` that say how a value is completed.
std::string fish_values(const Arg& arg) {
  // A result that is not empty starts with a space, so callers append it straight to a line. The
  // command substitutions sit inside single quotes, which delays them until a completion is asked
  // for instead of running them as the script loads.
  switch (arg.complete) {
    case Complete::Nothing:
      return "";
    case Complete::File:
    case Complete::Yaml:
      return " -F";
    case Complete::Directory:
      return " -a '(__velmark_directories)'";
    case Complete::Accepted:
      return " -a " + fish_quote(fish_accepted(arg));
    case Complete::Subcommand:
      return " -a " + fish_quote(joined(command_names(), " "));
    // The names in velmark's order, newest snapshot first; YAML files too.
    case Complete::Snapshot:
      return " -F -k -a '(__velmark_names snapshot)'";
    case Complete::Package:
      return " -k -a '(__velmark_names package)'";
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
    // -r: a value follows; -x: one that is no file name (a snapshot may be).
    if (arg->kind == Kind::Option) {
      const bool file = arg->complete == Complete::File || arg->complete == Complete::Yaml ||
                        arg->complete == Complete::Snapshot;
      line += (file ? " -r" : " -x") + fish_values(*arg);
    }
    if (const std::string text = description(*arg); !text.empty()) line += " -d " + fish_quote(text);
    lines.push_back(line);
  }
  lines.push_back(head + " -s h -l help -d 'Print help'");
  for (const Arg& arg : c.args) {
    // A positional with nothing to complete would leave a `complete` line that has a condition and
    // no candidates.
    if (arg.kind != Kind::Positional || arg.complete == Complete::Nothing) continue;
    const std::string line = head + fish_values(arg);
    // The line does not say which position it is for, so two positionals of the same kind, say two
    // snapshots, give identical lines; one is enough.
    if (std::find(lines.begin(), lines.end(), line) == lines.end()) lines.push_back(line);
  }
  return joined(lines, "\n") + "\n";
}

}  // namespace

std::string fish(const std::string& tmpl) {
  std::string subcommands;
  for (const Command& c : table().commands)
    subcommands += "complete -c velmark -n 'not __velmark_subcommand' -a " + fish_quote(c.name) + " -d " +
                   fish_quote(c.summary) + "\n";
  std::string options = fish_lines(table().root, "not __velmark_subcommand");
  // fish_lines() ends with a newline, so the one put in front here makes an empty line between
  // commands.
  for (const Command& c : table().commands) options += "\n" + fish_lines(c, "__velmark_using " + c.name);
  const Forward forward = forwarded();
  std::vector<std::string> joined_patterns;
  // Unquoted, fish would expand the * of a pattern as a file wildcard. The lists are separated by
  // spaces here, where bash and zsh get "|".
  for (const auto& pattern : forward.joined) joined_patterns.push_back(fish_quote(pattern));
  return fill(tmpl, {{"VERSION", std::string(velmark::kVersion)},
                     {"FORWARD", joined(forward.separate, " ")},
                     {"FORWARD_JOINED", joined(joined_patterns, " ")},
                     {"ROOT_VALUE_OPTIONS", root_value_options()},
                     {"SUBCOMMANDS", subcommands.substr(0, subcommands.size() - 1)},
                     {"OPTIONS", options.substr(0, options.size() - 1)}});
}

}  // namespace velmark::docgen
