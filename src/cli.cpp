/*
 * Turns the command line into either the filled options of one subcommand or an exit code with a
 * text to print. One table, built once, describes the commands and their arguments; the CLI11
 * parser, the help, the hints and the stores that fill the options are all driven by it.
 * parse_args builds a parser from the table and feeds it the words; a failed parse goes to
 * from_error, which chooses the message, and a good one passes the checks for flag values, version
 * and help before to_opt stores the values.
 */
#include "cli.hpp"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <set>
#include <utility>

#include "util/suggest.hpp"
#include "util/text.hpp"
#include "version.hpp"

namespace velmark::cli {
namespace {

constexpr const char* kProgram = "velmark";
// The reason given for a value that is not one of an argument's accepted values.
constexpr const char* kNotAccepted = "Matching variant not found";

// One list for both uses: parse_mode looks names up in it and mode_option offers them as the
// accepted values, so a mode added here is parsed, checked and shown in the help together.
constexpr std::pair<const char*, Mode> kModes[] = {{"text", Mode::Text}, {"cabal", Mode::Cabal}};

// ------------------------------------------------------------- the table

// One overload per kind of field in an Opt: a path or text that must be
// there (given or defaulted), an optional path, a flag, a mode.
template <class C>
Store into(std::string C::*field) {
  // The closure holds only the member pointer and works on the Opt it is handed. std::get throws
  // when that Opt holds another command's options, so a command's args and its blank must name the
  // same type.
  return [field](Opt& opt, const std::optional<std::string>& value) {
    if (!value) return Stored::Missing;
    std::get<C>(opt).*field = *value;
    return Stored::Ok;
  };
}

template <class C>
Store into(std::optional<std::string> C::*field) {
  return [field](Opt& opt, const std::optional<std::string>& value) {
    std::get<C>(opt).*field = value;
    return Stored::Ok;
  };
}

template <class C>
Store into(bool C::*field) {
  return [field](Opt& opt, const std::optional<std::string>& value) {
    // Only presence counts: value_of reports "true" for a given flag whatever was written, so
    // "--json=false" would set the field. That is why flag_with_value has to run before the
    // stores.
    std::get<C>(opt).*field = value.has_value();
    return Stored::Ok;
  };
}

template <class C>
Store into(Mode C::*field) {
  return [field](Opt& opt, const std::optional<std::string>& value) {
    if (!value) return Stored::Missing;
    const auto mode = parse_mode(*value);
    if (!mode) return Stored::Invalid;
    std::get<C>(opt).*field = *mode;
    return Stored::Ok;
  };
}

// A count: a whole number from 1.
template <class C>
Store into(std::optional<std::size_t> C::*field) {
  return [field](Opt& opt, const std::optional<std::string>& value) {
    if (!value) return Stored::Ok;
    auto n = parse_u64(*value);
    // Zero is refused like text that is no number; to_opt turns Invalid into the message about a
    // whole number from 1. When the option is absent the field keeps the blank's value.
    if (!n || *n == 0) return Stored::Invalid;
    std::get<C>(opt).*field = static_cast<std::size_t>(*n);
    return Stored::Ok;
  };
}

// Each value of a repeated argument, appended in order.
template <class C>
Store into(std::vector<std::string> C::*field) {
  // to_opt calls this once for each value, and nothing clears the vector first, so the blank has
  // to start out empty.
  return [field](Opt& opt, const std::optional<std::string>& value) {
    if (!value) return Stored::Missing;
    (std::get<C>(opt).*field).push_back(*value);
    return Stored::Ok;
  };
}

// The type of the field picks the overload of into, and with it the treatment of absent and
// malformed values; a field type without an overload does not compile.
template <class C, class T>
Arg option(std::string id, char short_name, std::string value_name, T C::*field,
           std::optional<std::string> default_value, Complete complete) {
  return Arg{.kind = Kind::Option,
             .id = std::move(id),
             .short_name = short_name,
             .value_name = std::move(value_name),
             .default_value = std::move(default_value),
             .complete = complete,
             .store = into(field)};
}

template <class C>
Arg flag(std::string id, char short_name, bool C::*field) {
  return Arg{.kind = Kind::Flag, .id = std::move(id), .short_name = short_name, .store = into(field)};
}

template <class C, class T>
Arg positional(std::string id, std::string value_name, T C::*field, Complete complete) {
  return Arg{.kind = Kind::Positional,
             .id = std::move(id),
             .value_name = std::move(value_name),
             .required = true,
             .complete = complete,
             .store = into(field)};
}

// One or more values, every word that no option takes.
template <class C>
Arg positionals(std::string id, std::string value_name, std::vector<std::string> C::*field,
                Complete complete) {
  Arg arg = positional(std::move(id), std::move(value_name), field, complete);
  // repeats lifts the limit of one value in add_args, makes to_opt store each result, and adds
  // "..." in arg_text.
  arg.repeats = true;
  return arg;
}

template <class C>
Arg optional_positional(std::string id, std::string value_name, std::optional<std::string> C::*field,
                        std::string help) {
  Arg arg = positional(std::move(id), std::move(value_name), field, Complete::Nothing);
  arg.required = false;
  arg.help = std::move(help);
  return arg;
}

template <class C>
Arg build_constraints(std::string C::*field) {
  return option("build-constraints", 'b', "BUILD_CONSTRAINTS", field, "build-constraints.yaml",
                Complete::Yaml);
}

template <class C>
Arg ignore_file(std::optional<std::string> C::*field) {
  return option("ignore-file", 0, "IGNORE_FILE", field, std::nullopt, Complete::File);
}

// Another package database than the build tool's under the home directory.
template <class C>
Arg package_db(std::optional<std::string> C::*field) {
  Arg arg = option("package-db", 0, "PACKAGE_DB", field, std::nullopt, Complete::File);
  // The default is written into the help by hand because no default_value is set: the field stays
  // empty unless the option is given.
  arg.help =
      "The package database to read (default: $VELMARK_PACKAGE_DB, else "
      "$HOME/.bromt/dorrith/dorrith.sqlite3)";
  return arg;
}

// OLDER and NEWER: snapshot files, or snapshot names looked up in the
// snapshots checkout.
template <class C>
Arg snapshot_file(std::string id, std::string value_name, std::string C::*field) {
  Arg arg = positional(std::move(id), std::move(value_name), field, Complete::Yaml);
  arg.help = "A snapshot file or name: nightly-YYYY-MM-DD, lts-X.Y, lts-X, nightly, lts";
  return arg;
}

template <class C>
Arg snapshots_path(std::string C::*field, std::string help = {}) {
  Arg arg = option("tarvel-snapshots-path", 's', "TARVEL_SNAPSHOTS_PATH", field, "../tarvel-snapshots",
                   Complete::Directory);
  arg.help = std::move(help);
  return arg;
}

// Where the snapshot names of OLDER and NEWER are looked up.
template <class C>
Arg names_path(std::string C::*field) {
  return snapshots_path(field, "Where snapshot names are looked up");
}

template <class C>
Arg json_flag(bool C::*field) {
  Arg arg = flag("json", 0, field);
  arg.help = "Print the report as one JSON document";
  return arg;
}

template <class C>
Arg dry_run_flag(bool C::*field) {
  Arg arg = flag("dry-run", 0, field);
  arg.help = "Print the change as a diff instead of writing it";
  return arg;
}

template <class C>
Arg dot_flag(bool C::*field) {
  Arg arg = flag("dot", 0, field);
  arg.help = "Print the graph in Graphviz's DOT language";
  return arg;
}

template <class C>
Arg top_option(std::optional<std::size_t> C::*field, std::string help) {
  Arg arg = option("top", 0, "N", field, std::nullopt, Complete::Nothing);
  arg.help = std::move(help);
  return arg;
}

// The forms of one answer exclude each other; so do the options that only
// one form takes.
template <class C>
std::optional<std::string> one_form(const Opt& opt) {
  const auto& o = std::get<C>(opt);
  if (o.json && o.dot) return "The argument '--json' cannot be used with '--dot'";
  // The requires tests let one template serve commands with different fields: for options without
  // a top or a package, the tests on them are not compiled. A type with a package field needs a
  // top field as well, since the second test reads both.
  if constexpr (requires { o.top; }) {
    if (o.top && o.dot) return "The argument '--top <N>' cannot be used with '--dot'";
  }
  if constexpr (requires { o.package; }) {
    if (o.top && o.package) return "The argument '--top <N>' cannot be used with '[PACKAGE]'";
  }
  return std::nullopt;
}

Arg mode_option() {
  Arg arg = option("mode", 0, "MODE", &DiffSnapshot::mode, "text", Complete::Accepted);
  for (const auto& [name, mode] : kModes) arg.accepted.emplace_back(name);
  return arg;
}

// The order here is the order in the help. For each entry with a blank, the blank's type must be
// the struct whose fields its args name. An argument without a store, such as version, is parsed
// and shown but skipped by to_opt, so something else has to read it; the help entry has no blank
// and is handled through shows_help.
Table make_table() {
  Table t;
  t.root =
      Command{.name = kProgram,
              .summary = "Automates generation of bounds in  build-constraints.yaml",
              .args = {Arg{.kind = Kind::Flag, .id = "version", .short_name = 'V', .help = "Print version"}}};
  t.commands = {
      {.name = "add",
       .summary = "Reads `grovik` bounds failures from from stdin and disabled packages accordingly",
       .args = {build_constraints(&Add::build_constraints), dry_run_flag(&Add::dry_run)},
       .blank = Add{},
       .reads_stdin = "the report"},
      {.name = "add-loop",
       .summary = "Like `add` but runs grovik internally, looping until there are no more bounds failures",
       .long_help =
           "Like `add` but runs grovik internally, looping until there are no more bounds failures.\n"
           "\n"
           "Pass `--clear` to remove all generated bounds (updating anything that is out of date).",
       .args = {build_constraints(&AddLoop::build_constraints), flag("clear", 0, &AddLoop::clear)},
       .blank = AddLoop{}},
      {.name = "affected",
       .summary = "Takes the diff of two snapshots and produces packages + maintainers of any removed "
                  "packages, to be able to ping all affected maintainers",
       .args = {build_constraints(&Affected::build_constraints), json_flag(&Affected::json),
                snapshot_file("older", "OLDER", &Affected::older),
                snapshot_file("newer", "NEWER", &Affected::newer),
                names_path(&Affected::tarvel_snapshots_path)},
       .blank = Affected{}},
      {.name = "causes",
       .summary =
           "Prints the root causes of the generated entries, the one that holds back the most packages first",
       .args = {build_constraints(&Causes::build_constraints),
                top_option(&Causes::top, "Print only the first N"), json_flag(&Causes::json),
                dot_flag(&Causes::dot)},
       .blank = Causes{},
       .check = one_form<Causes>},
      {.name = "clear",
       .summary = "Removes all bounds that were generated by `add` from build-constraints",
       .args = {build_constraints(&Clear::build_constraints), dry_run_flag(&Clear::dry_run)},
       .blank = Clear{}},
      {.name = "diff-snapshot",
       .summary =
           "Produces a diff between two snapshots, showing added, removed, and up/down-graded packages",
       .args = {snapshot_file("older", "OLDER", &DiffSnapshot::older),
                snapshot_file("newer", "NEWER", &DiffSnapshot::newer), mode_option(),
                ignore_file(&DiffSnapshot::ignore_file), json_flag(&DiffSnapshot::json),
                names_path(&DiffSnapshot::tarvel_snapshots_path)},
       .blank = DiffSnapshot{},
       // The Cabal file is for cabal; JSON is a form of the list.
       .check = [](const Opt& opt) -> std::optional<std::string> {
         // The mode defaults to text, so --json alone passes; only a cabal mode that was asked for
         // gives the conflict.
         const auto& o = std::get<DiffSnapshot>(opt);
         if (o.json && o.mode == Mode::Cabal)
           return "The argument '--json' cannot be used with '--mode cabal'";
         return std::nullopt;
       }},
      {.name = "disabled",
       .summary = "Print the number of reverse dependencies that are blocked by disabled packages",
       .args = {build_constraints(&Disabled::build_constraints), json_flag(&Disabled::json),
                top_option(&Disabled::top, "Print only the N largest counts"), dot_flag(&Disabled::dot),
                optional_positional("package", "PACKAGE", &Disabled::package,
                                    "Print what this package holds back, as a tree")},
       .blank = Disabled{},
       .check = one_form<Disabled>},
      {.name = "grandfather",
       .summary = "Prints packages that are mentioned in comments but not elsewhere in a format that can be "
                  "pasted into Grandfathered Dependencies",
       .args = {build_constraints(&Grandfather::build_constraints), json_flag(&Grandfather::json)},
       .blank = Grandfather{}},
      {.name = "history",
       .summary = "Prints every change of a package in the nightly and the LTS snapshots, oldest first",
       .args = {snapshots_path(&History::tarvel_snapshots_path), json_flag(&History::json),
                positional("package", "PACKAGE", &History::package, Complete::Nothing)},
       .blank = History{}},
      {.name = "maintainers",
       .summary = "Prints maintainer sections with missing github handles",
       .args = {build_constraints(&Maintainers::build_constraints), json_flag(&Maintainers::json)},
       .blank = Maintainers{}},
      {.name = "multiple",
       .summary = "Prints packages that are part of multiple maintainer sections",
       .args = {build_constraints(&Multiple::build_constraints), json_flag(&Multiple::json)},
       .blank = Multiple{}},
      {.name = "notify",
       .summary =
           "Prints the generated entries by maintainer section, as Markdown to paste into a GitHub issue",
       .args = {build_constraints(&Notify::build_constraints), json_flag(&Notify::json)},
       .blank = Notify{}},
      {.name = "outdated",
       .summary = "Finds mentioned package versions that are out of date",
       .args = {build_constraints(&Outdated::build_constraints), ignore_file(&Outdated::ignore_file),
                package_db(&Outdated::package_db), json_flag(&Outdated::json)},
       .blank = Outdated{}},
      {.name = "package-info",
       .summary = "Dig out info about a package. The snapshot queries take a lot of time",
       .args = {snapshots_path(&PackageInfo::tarvel_snapshots_path),
                build_constraints(&PackageInfo::build_constraints),
                flag("no-search-snapshots", 'n', &PackageInfo::no_search_snapshots),
                package_db(&PackageInfo::package_db), json_flag(&PackageInfo::json),
                positionals("package", "PACKAGE", &PackageInfo::packages, Complete::Nothing)},
       .blank = PackageInfo{}},
      {.name = "why",
       .summary =
           "Explains why packages are disabled: their entries down to the root causes, and what they hold "
           "back",
       .args = {build_constraints(&Why::build_constraints), json_flag(&Why::json), dot_flag(&Why::dot),
                positionals("package", "PACKAGE", &Why::packages, Complete::Nothing)},
       .blank = Why{},
       .check = one_form<Why>},
      {.name = "help",
       .summary = "Print this message or the help of the given subcommand",
       .args = {Arg{.kind = Kind::Positional,
                    .id = "subcommand",
                    .value_name = "SUBCOMMAND",
                    .complete = Complete::Subcommand}},
       .shows_help = true},
  };
  return t;
}

// ---------------------------------------------------------------- rendering

bool is_root(const Command& command) { return &command == &table().root; }

// The root is recognised by its address, so the command must be the table's own entry: a copy of
// the root would come out as "velmark velmark".
std::string command_path(const Command& command) {
  return is_root(command) ? kProgram : std::string(kProgram) + " " + command.name;
}

std::string usage_line(const Command& command) {
  // Positionals follow in table order; options are only summed up. The entry for disabled gives
  // "Usage: velmark disabled [OPTIONS] [PACKAGE]".
  std::string line = "Usage: " + command_path(command) + " [OPTIONS]";
  for (const Arg& arg : command.args)
    if (arg.kind == Kind::Positional) line += " " + arg_text(arg);
  if (is_root(command)) line += " <SUBCOMMAND>";
  return line;
}

using Rows = std::vector<std::pair<std::string, std::string>>;

// Two aligned columns, indented by two blanks; no trailing blanks.
std::string columns(const Rows& rows) {
  // The first pass finds the widest left cell, so width - left.size() cannot wrap below zero. With
  // "add" and "add-loop" the width is 8, and "add" is followed by 8 - 3 + 2 = 7 blanks. Widths
  // count bytes.
  std::size_t width = 0;
  for (const auto& row : rows) width = std::max(width, row.first.size());
  std::string text;
  for (const auto& [left, right] : rows) {
    text += "  " + left;
    if (!right.empty()) text += std::string(width - left.size() + 2, ' ') + right;
    text += '\n';
  }
  return text;
}

using util::joined;

// The right column of an option's row: its help, default and accepted values.
std::string option_notes(const Arg& arg) {
  // For mode this gives "[default: text] [possible values: text, cabal]"; an argument with none of
  // the three gives an empty string, and columns then leaves out the padding.
  std::vector<std::string> notes;
  if (!arg.help.empty()) notes.push_back(arg.help);
  if (arg.default_value) notes.push_back("[default: " + *arg.default_value + "]");
  if (!arg.accepted.empty()) notes.push_back("[possible values: " + joined(arg.accepted, ", ") + "]");
  return joined(notes, " ");
}

// ------------------------------------------------------------- the parser

// The table's command for a node of the parsed tree.
const Command& command_of(const CLI::App* app) {
  // Only the root has no parent. Other nodes get their names from the table in make_app, so the
  // lookup by name finds the entry they were made from.
  if (app->get_parent() == nullptr) return table().root;
  const Command* command = find_command(app->get_name());
  return command != nullptr ? *command : table().root;
}

CLI::Option* once(CLI::Option* opt) { return opt->multi_option_policy(CLI::MultiOptionPolicy::Throw); }

void add_args(CLI::App* app, const Command& command) {
  for (const Arg& arg : command.args) {
    if (arg.kind == Kind::Positional) {
      // A name without dashes makes a positional. No variable is bound here; the values stay in
      // the parser and are read back by value_of and to_opt.
      CLI::Option* opt = once(app->add_option(arg.id)->type_name(arg.value_name));
      if (arg.required) opt->required();
      if (arg.repeats) opt->expected(1, -1)->allow_extra_args();
      continue;
    }
    std::string names = "--" + arg.id;
    if (arg.short_name != 0) names = std::string("-") + arg.short_name + "," + names;
    // A flag given a value is found after the parse (flag_with_value), so
    // that the error can name it.
    if (arg.kind == Kind::Flag) {
      once(app->add_flag(names));
      continue;
    }
    CLI::Option* opt = once(app->add_option(names)->type_name(arg.value_name));
    // This records only the text: count() stays 0 when the option is absent, and value_of then
    // falls back to it.
    if (arg.default_value) opt->default_str(*arg.default_value);
    if (!arg.accepted.empty()) {
      opt->check(CLI::Validator(
          [accepted = arg.accepted](std::string& v) {
            return std::find(accepted.begin(), accepted.end(), v) != accepted.end()
                       ? std::string()
                       : std::string(kNotAccepted);
          },
          "", arg.id));
    }
  }
}

// get_single_name prefers the long name and gives a positional's plain name, so the table's id
// finds either kind. The pointer belongs to app and dies with it.
const CLI::Option* find(const CLI::App* app, const std::string& id) {
  for (const CLI::Option* opt : app->get_options())
    if (opt->get_single_name() == id) return opt;
  return nullptr;
}

// The value given or defaulted; for a flag that was given, "true".
std::optional<std::string> value_of(const CLI::App* app, const Arg& arg) {
  const CLI::Option* opt = find(app, arg.id);
  if (opt == nullptr) return std::nullopt;
  // Given comes before defaulted: an option given as empty yields an empty string, not its
  // default. diff-snapshot without --mode yields "text", and ignore-file, which has no default,
  // yields nothing.
  if (opt->count() > 0) {
    if (arg.kind == Kind::Flag) return "true";
    return opt->results().empty() ? std::string() : opt->results().front();
  }
  if (!opt->get_default_str().empty()) return opt->get_default_str();
  return std::nullopt;
}

// A lone "-" is no option, by its length; "-5" is one, by its first character.
bool is_option_word(const std::string& word) { return word.size() > 1 && word.front() == '-'; }

// The message, then any hints, each on a line of its own.
Exit usage_error(const Command& command, const std::string& message,
                 const std::vector<std::string>& hints = {}) {
  std::string text = "error: " + message + "\n";
  for (const auto& hint : hints) text += hint + "\n";
  text +=
      "\n" + usage_line(command) + "\n\nFor more information, try '" + command_path(command) + " --help'.\n";
  return Exit{2, "", text};
}

Exit usage_error(const CLI::App* app, const std::string& message,
                 const std::vector<std::string>& hints = {}) {
  return usage_error(command_of(app), message, hints);
}

// "Did you mean 'add-loop'?" when one of the names is near the word.
std::vector<std::string> suggestion(std::string_view word, const std::vector<std::string>& names) {
  if (auto name = util::did_you_mean(word, names)) return {"Did you mean '" + *name + "'?"};
  return {};
}

// The word as a shell reads it back: as it is when it holds nothing the
// shell would take apart, else in single quotes.
std::string shell_word(const std::string& word) {
  // An empty word has to be quoted, as it would vanish from the command otherwise. "report.txt"
  // stays as it is; "my report.txt" holds a blank and is quoted.
  const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("_-+./:,@%=").find(c) != std::string_view::npos;
  });
  return plain ? word : util::shell_quote(word);
}

// The hints for a word that the command did not take.
std::vector<std::string> unexpected_hints(const Command& command, const std::string& word) {
  // Long options are compared without their value, so "--tpo=3" is matched as "--tpo". For add, a
  // surplus word report.txt gives "add reads the report from standard input: velmark add <
  // report.txt".
  if (word.starts_with("--")) {
    std::vector<std::string> long_names;
    for (auto& w : option_words(command))
      if (w.starts_with("--")) long_names.push_back(std::move(w));
    return suggestion(std::string_view(word).substr(0, word.find('=')), long_names);
  }
  // Input that comes on standard input, not as a file name.
  if (!is_option_word(word) && !command.reads_stdin.empty())
    return {command.name + " reads " + command.reads_stdin +
            " from standard input: " + command_path(command) + " < " + shell_word(word)};
  return {};
}

// The entry's own errors are reported at the root.
Exit root_error(const std::string& message) { return usage_error(table().root, message); }

// The chain of selected commands from the root down.
std::vector<const CLI::App*> selected_chain(const CLI::App& root) {
  // Starts with the root, so back() is valid even when no subcommand was found; then the root
  // itself is the last element. Also used after a failed parse, when the chain goes as deep as the
  // parser got.
  std::vector<const CLI::App*> chain{&root};
  while (!chain.back()->get_subcommands().empty()) chain.push_back(chain.back()->get_subcommands().front());
  return chain;
}

std::string unexpected(const std::string& word) {
  if (is_option_word(word)) return "Unknown option '" + word + "'";
  return "Unexpected argument '" + word + "'";
}

// `--version` (or `-V`) at the root, whatever else was given.
std::optional<Exit> version_request(const CLI::App& root) {
  // With --version alone the parse fails for want of a subcommand, so from_error asks here as well
  // as parse_args.
  const CLI::Option* version = root.get_option_no_throw("--version");
  if (version == nullptr || version->count() == 0) return std::nullopt;
  return Exit{0, std::string(kProgram) + " " + std::string(kVersion) + "\n", ""};
}

// A flag takes no value; the parser keeps what was written after "=" as
// its result instead of "true".
std::optional<Exit> flag_with_value(const std::vector<const CLI::App*>& chain) {
  for (const CLI::App* app : chain)
    for (const Arg& arg : command_of(app).args) {
      if (arg.kind != Kind::Flag) continue;
      const CLI::Option* opt = find(app, arg.id);
      if (opt == nullptr) continue;
      // "--json=yes" leaves "yes" and is refused; "--json=true" looks the same as a bare "--json"
      // and passes.
      for (const std::string& result : opt->results())
        if (result != "true") return usage_error(app, "The argument '" + arg_text(arg) + "' takes no value");
    }
  return std::nullopt;
}

// The parser runs out of words when an option lacks its value. Parsed again
// with one more word that only that option can take, the option that took it
// is the one without a value.
const Arg* option_without_value(std::vector<std::string> words) {
  // The word does not start with a dash, so an option waiting for a value takes it, and its
  // control byte keeps it apart from words people type.
  static const std::string kEnd = "\x01(no value)";
  words.push_back(kEnd);
  std::reverse(words.begin(), words.end());
  // A parser of its own, as the first one still holds the results of the failed parse.
  const auto app = make_app();
  try {
    // Whether this parse fails does not matter, only where the added word ended up. For "add
    // --build-constraints" it is the result of that option.
    app->parse(words);
  } catch (const CLI::Error&) {
  }
  for (const CLI::App* a : selected_chain(*app))
    for (const Arg& arg : command_of(a).args) {
      // Options only: a positional may take the word too, which says nothing about a missing
      // value.
      const CLI::Option* opt = arg.kind == Kind::Option ? find(a, arg.id) : nullptr;
      if (opt != nullptr &&
          std::find(opt->results().begin(), opt->results().end(), kEnd) != opt->results().end())
        return &arg;
    }
  // The word went to no option. A pointer returned above leads into the table, so it outlives this
  // parser.
  return nullptr;
}

// The order of the tests is the order of precedence: help, then version, then words left over,
// then flags with a value, and last the kinds of parse error. "why --json=yes" lacks its package
// too, but the flag is what gets reported.
Exit from_error(const CLI::App& root, const CLI::ParseError& e, const std::vector<std::string>& words) {
  const auto chain = selected_chain(root);
  const CLI::App* app = chain.back();
  const Command& command = command_of(app);

  // --help throws the first kind and -h the second; both are answers, not errors, so they exit
  // with 0.
  if (dynamic_cast<const CLI::CallForAllHelp*>(&e) != nullptr) return Exit{0, render_help(command, true), ""};
  if (dynamic_cast<const CLI::CallForHelp*>(&e) != nullptr) return Exit{0, render_help(command, false), ""};
  if (auto version = version_request(root)) return *version;

  // Words that no command took: an unknown option, a surplus argument, or
  // (at the root) a subcommand that does not exist.
  for (const CLI::App* a : chain) {
    // The argument false keeps the search to this level, so a word is reported with the usage of
    // the command that left it over. The root is looked at first, and only the first word found is
    // reported.
    const auto left = a->remaining(false);
    if (left.empty()) continue;
    const std::string& word = left.front();
    // A plain word left at the root before a subcommand was found is an unknown subcommand; a word
    // with a dash, as in "velmark -x", is reported as an unknown option.
    if (a == &root && root.get_subcommands().empty() && !is_option_word(word))
      return usage_error(a, "The subcommand '" + word + "' wasn't recognized",
                         suggestion(word, command_names()));
    return usage_error(a, unexpected(word), unexpected_hints(command_of(a), word));
  }
  if (auto exit = flag_with_value(chain)) return *exit;

  // Reached by a bare "velmark": the short help, but with code 2 and as error text.
  if (app == &root) return Exit{2, "", render_help(table().root, false)};

  if (dynamic_cast<const CLI::RequiredError*>(&e) != nullptr) {
    std::vector<std::string> missing;
    // The missing arguments are gathered, not just the first one: diff-snapshot without arguments
    // names both OLDER and NEWER.
    for (const Arg& arg : command.args) {
      const CLI::Option* opt = find(app, arg.id);
      if (arg.kind == Kind::Positional && arg.required && opt != nullptr && opt->count() == 0)
        missing.push_back(arg_text(arg));
    }
    if (missing.size() == 1)
      return usage_error(app, "The following required argument was not provided: " + missing[0]);
    if (!missing.empty())
      return usage_error(app, "The following required arguments were not provided: " + joined(missing, ", "));
  }

  if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) != nullptr) {
    for (const Arg& arg : command.args) {
      const CLI::Option* opt = find(app, arg.id);
      if (opt != nullptr && opt->count() > 1)
        return usage_error(app, "The argument '" + arg_text(arg) + "' was given more than once");
    }
    // This parses the words a second time, so it is left until the count test has found nothing.
    // When it finds no option either, the library's own message at the end is used.
    if (const Arg* arg = option_without_value(words))
      return usage_error(app, "The argument '" + arg_text(*arg) + "' requires a value but none was supplied");
  }

  // The accepted test is repeated to find the argument that failed. Counts carry no validator, so
  // "--top x" is not seen here but refused in to_opt.
  if (dynamic_cast<const CLI::ValidationError*>(&e) != nullptr) {
    for (const Arg& arg : command.args) {
      const CLI::Option* opt = find(app, arg.id);
      if (arg.accepted.empty() || opt == nullptr || opt->count() == 0) continue;
      const std::string& given = opt->results().front();
      if (std::find(arg.accepted.begin(), arg.accepted.end(), given) == arg.accepted.end()) {
        std::vector<std::string> hints = {"  [possible values: " + joined(arg.accepted, ", ") + "]"};
        for (auto& hint : suggestion(given, arg.accepted)) hints.push_back(std::move(hint));
        return usage_error(app, "Invalid value '" + given + "' for '" + arg_text(arg) + "': " + kNotAccepted,
                           hints);
      }
    }
  }

  return usage_error(app, e.what());
}

// The value options' long names, as written on the command line.
std::set<std::string> long_value_options() {
  // Taken from all commands together, because parser_words runs before it is known which one is
  // selected.
  std::set<std::string> names;
  auto add = [&names](const Command& command) {
    for (const Arg& arg : command.args)
      if (arg.kind == Kind::Option) names.insert("--" + arg.id);
  };
  add(table().root);
  for (const Command& command : table().commands) add(command);
  return names;
}

// The words after the program's path. "--name=" with nothing after the sign
// is an empty value; the parser would take the next word instead.
std::vector<std::string> parser_words(const std::vector<std::string>& args) {
  static const auto options = long_value_options();
  std::vector<std::string> words;
  bool options_end = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") options_end = true;
    // "--ignore-file=" becomes "--ignore-file" and an empty word. Untouched are "--top=5", which
    // does not end in the sign, "--json=", which is a flag, and "--build-constraints=a=", since
    // what precedes the last sign is no option name. After "--" words are passed on as they are.
    if (!options_end && !arg.empty() && arg.back() == '=' &&
        options.count(arg.substr(0, arg.size() - 1)) > 0) {
      words.push_back(arg.substr(0, arg.size() - 1));
      words.emplace_back();
    } else {
      words.push_back(arg);
    }
  }
  return words;
}

Parsed help_topic(const CLI::App* help, const Command& command) {
  const CLI::Option* topic = nullptr;
  for (const Arg& arg : command.args)
    if (arg.kind == Kind::Positional) topic = find(help, arg.id);
  if (topic == nullptr || topic->count() == 0) return Exit{0, render_help(table().root, false), ""};
  const std::string& name = topic->results().front();
  if (const Command* named = find_command(name)) return Exit{0, render_help(*named, true), ""};
  return usage_error(help, "The subcommand '" + name + "' wasn't recognized",
                     suggestion(name, command_names()));
}

}  // namespace

const Table& table() {
  // Built on the first call and kept at one address until the program ends; is_root and the
  // Command and Arg pointers handed out rely on that.
  static const Table t = make_table();
  return t;
}

const Command* find_command(std::string_view name) {
  for (const Command& command : table().commands)
    if (command.name == name) return &command;
  return nullptr;
}

std::vector<std::string> command_names() {
  std::vector<std::string> names;
  for (const Command& command : table().commands) names.push_back(command.name);
  return names;
}

// Help and error messages share this form: "--mode" with its MODE in angle brackets, a bare
// "--json", PACKAGE in square brackets when optional and followed by "..." when it repeats.
std::string arg_text(const Arg& arg) {
  if (arg.kind == Kind::Positional) {
    return (arg.required ? "<" + arg.value_name + ">" : "[" + arg.value_name + "]") +
           (arg.repeats ? "..." : "");
  }
  std::string text = "--" + arg.id;
  if (arg.kind == Kind::Option) text += " <" + arg.value_name + ">";
  return text;
}

// The help options are added by hand because the table does not hold them; the parser gets them in
// make_app. The entry for clear gives -b, --build-constraints, --dry-run, -h, --help.
std::vector<std::string> option_words(const Command& command) {
  std::vector<std::string> words;
  for (const Arg& arg : command.args) {
    if (arg.kind == Kind::Positional) continue;
    if (arg.short_name != 0) words.push_back(std::string("-") + arg.short_name);
    words.push_back("--" + arg.id);
  }
  words.insert(words.end(), {"-h", "--help"});
  return words;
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
    for (const Command& sub : table().commands) commands.emplace_back(sub.name, sub.summary);
    text += "\nSubcommands:\n" + columns(commands);
  }

  Rows options;
  for (const Arg& arg : command.args) {
    if (arg.kind == Kind::Positional) continue;
    // Four blanks are as wide as "-b, ", so long names line up whether or not there is a short
    // one.
    std::string left = arg.short_name != 0 ? std::string("-") + arg.short_name + ", " : "    ";
    options.emplace_back(left + arg_text(arg), option_notes(arg));
  }
  std::string help = "Print help";
  // Pointing to the other form makes sense only when it differs, as for add-loop, the entry with a
  // long_help.
  if (!command.long_help.empty())
    help += long_form ? " (see a summary with '-h')" : " (see more with '--help')";
  options.emplace_back("-h, --help", help);
  text += "\nOptions:\n" + columns(options);
  return text;
}

std::optional<Mode> parse_mode(std::string_view text) {
  for (const auto& [name, mode] : kModes)
    if (text == name) return mode;
  return std::nullopt;
}

// Each call gives a fresh parser, because a CLI11 app keeps the results of its parse; the table is
// shared.
std::unique_ptr<CLI::App> make_app() {
  const Table& t = table();
  auto app = std::make_unique<CLI::App>(t.root.summary, kProgram);
  // Subcommands copy these when they are created.
  app->set_help_flag("-h", "Print help");
  // Registered as the other kind of help, so that -h and --help raise different exceptions and
  // from_error can choose the short or the long form.
  app->set_help_all_flag("--help", "Print help");
  app->require_subcommand(1);
  add_args(app.get(), t.root);
  for (const Command& command : t.commands)
    add_args(app->add_subcommand(command.name, command.summary), command);
  return app;
}

Parsed to_opt(const CLI::App& root) {
  const auto selected = root.get_subcommands();
  if (selected.empty()) return root_error("A subcommand is required but one was not provided.");
  const CLI::App* sub = selected.front();
  const Command* command = find_command(sub->get_name());
  // The help command has no blank and would end here; parse_args answers it before.
  if (command == nullptr || !command->blank)
    return root_error("The subcommand '" + sub->get_name() + "' wasn't recognized");
  // A copy, so that the table's blank stays as it is. It also sets which options type the variant
  // holds, which the stores rely on.
  Opt opt = *command->blank;
  for (const Arg& arg : command->args) {
    if (!arg.store) continue;
    if (arg.repeats) {
      // The store is called once per value, in the order given. With no value at all, control
      // falls through to the single call below, whose empty value yields Missing.
      const CLI::Option* given = find(sub, arg.id);
      if (given != nullptr && given->count() > 0) {
        for (const std::string& value : given->results()) arg.store(opt, value);
        continue;
      }
    }
    const auto value = value_of(sub, arg);
    // The store is called for absent arguments too, since it decides whether that is an error.
    // "--top 0" comes back Invalid and, having no accepted list, gives the message that a whole
    // number from 1 was expected.
    switch (arg.store(opt, value)) {
      case Stored::Ok:
        break;
      case Stored::Missing:
        return root_error("The following required argument was not provided: " + arg.id);
      case Stored::Invalid:
        // Accepted values are checked by the parser; what is left are counts.
        if (arg.accepted.empty())
          return usage_error(*command, "Invalid value '" + value.value_or("") + "' for '" + arg_text(arg) +
                                           "': expected a whole number from 1");
        return root_error("Invalid value for " + arg.id + ": " + kNotAccepted);
    }
  }
  // Comes last, because it compares fields with each other and needs them all stored, defaults
  // included.
  if (command->check) {
    if (auto message = command->check(opt)) return usage_error(*command, *message);
  }
  return opt;
}

Parsed parse_args(const std::vector<std::string>& args) {
  const auto app = make_app();
  const auto words = parser_words(args);
  try {
    std::vector<std::string> reversed(words.rbegin(), words.rend());  // the parser takes them last first
    app->parse(reversed);
  } catch (const CLI::ParseError& e) {
    return from_error(*app, e, words);
  }
  const auto chain = selected_chain(*app);
  // Needed here as well as in from_error: the parser itself accepts a flag with a value, so such a
  // command line can parse well.
  if (auto exit = flag_with_value(chain)) return *exit;
  if (auto version = version_request(*app)) return *version;
  if (const Command& command = command_of(chain.back()); command.shows_help)
    return help_topic(chain.back(), command);
  return to_opt(*app);
}

}  // namespace velmark::cli
