// The command line: the command tree and the parsed command `Opt`.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "command/modes.hpp"
#include "error.hpp"

namespace velmark::cli {

using Mode = command::diff_snapshot::Mode;

// The program's name, as the help and the messages write it.
constexpr const char* kProgram = "velmark";

struct Add {
  std::string build_constraints;
  bool dry_run = false;
  std::optional<std::string> report = std::nullopt;  // a file, or "-"; none: standard input
  bool operator==(const Add&) const = default;
};
struct AddLoop {
  std::string build_constraints;
  bool clear = false;
  std::optional<std::string> target = std::nullopt;  // none: today's nightly
  // Where grovik and bromt run: the directory of the file that the search
  // found ("..", "../.."); empty: the working directory.
  std::string tools_directory = {};
  bool operator==(const AddLoop&) const = default;
};
struct Affected {
  std::string build_constraints;
  std::string older;
  std::string newer;
  bool json = false;
  std::string tarvel_snapshots_path;
  bool operator==(const Affected&) const = default;
};
struct Clear {
  std::string build_constraints;
  bool dry_run = false;
  bool operator==(const Clear&) const = default;
};
struct DiffSnapshot {
  std::string older;
  std::string newer;
  Mode mode = Mode::Text;
  std::optional<std::string> ignore_file;
  bool json = false;
  std::string tarvel_snapshots_path;
  bool operator==(const DiffSnapshot&) const = default;
};
struct Causes {
  std::string build_constraints;
  std::optional<std::size_t> top = std::nullopt;
  bool json = false;
  bool dot = false;
  bool releases = false;  // only the releases among the causes
  bool packages = false;  // only the packages
  bool operator==(const Causes&) const = default;
};
struct Disabled {
  std::string build_constraints;
  bool json = false;
  std::optional<std::size_t> top = std::nullopt;
  bool dot = false;
  std::optional<std::string> package = std::nullopt;
  bool operator==(const Disabled&) const = default;
};
struct Grandfather {
  std::string build_constraints;
  bool json = false;
  bool operator==(const Grandfather&) const = default;
};
struct History {
  std::string tarvel_snapshots_path;
  bool json = false;
  std::optional<std::string> since = std::nullopt;  // a snapshot name: only the changes after it
  std::vector<std::string> packages;                // one or more, in argument order
  bool operator==(const History&) const = default;
};
struct Maintainers {
  std::string build_constraints;
  bool json = false;
  bool operator==(const Maintainers&) const = default;
};
struct Multiple {
  std::string build_constraints;
  bool json = false;
  bool operator==(const Multiple&) const = default;
};
// `packages`: the package names of the file, for scripts.
struct Packages {
  std::string build_constraints;
  bool disabled = false;
  bool json = false;
  bool operator==(const Packages&) const = default;
};
// `snapshots`: the snapshot names of the checkout, for scripts.
struct Snapshots {
  std::string tarvel_snapshots_path;
  std::optional<std::string> series = std::nullopt;  // "nightly" or "lts"; none: both
  bool json = false;
  bool operator==(const Snapshots&) const = default;
};
struct Notify {
  std::string build_constraints;
  bool json = false;
  std::optional<std::string> since = std::nullopt;       // a git revision
  std::optional<std::string> since_file = std::nullopt;  // an older file
  std::optional<std::size_t> max_chars = std::nullopt;
  std::vector<std::string> packages = {};  // none: every package
  bool operator==(const Notify&) const = default;
};
struct Changes {
  std::string build_constraints;
  bool json = false;
  std::optional<std::string> since = std::nullopt;  // none: HEAD, unless since_file
  std::optional<std::string> since_file = std::nullopt;
  std::vector<std::string> packages = {};  // none: every package
  bool operator==(const Changes&) const = default;
};
struct Outdated {
  std::string build_constraints;
  std::optional<std::string> ignore_file;
  std::optional<std::string> package_db;
  bool json = false;
  bool operator==(const Outdated&) const = default;
};
struct PackageInfo {
  std::string tarvel_snapshots_path;
  std::string build_constraints;
  bool no_search_snapshots = false;
  std::vector<std::string> packages;  // one or more, in argument order
  std::optional<std::string> package_db;
  bool json = false;
  bool operator==(const PackageInfo&) const = default;
};

struct Site {
  std::string dir;
  std::string build_constraints;
  std::string tarvel_snapshots_path;
  std::size_t pictures = 30;
  std::optional<std::string> since = std::nullopt;
  std::optional<std::string> since_file = std::nullopt;
  bool operator==(const Site&) const = default;
};

struct Why {
  std::string build_constraints;
  bool json = false;
  bool dot = false;
  std::vector<std::string> packages;  // one or more, in argument order
  bool operator==(const Why&) const = default;
};

// `__complete`: the names a shell offers for a word.
struct CompleteNames {
  std::string build_constraints;
  std::string tarvel_snapshots_path;
  std::string kind;
  std::string prefix;
  bool operator==(const CompleteNames&) const = default;
};

using Opt = std::variant<Add, AddLoop, Affected, Causes, Changes, Clear, DiffSnapshot, Disabled, Grandfather,
                         History, Maintainers, Multiple, Notify, Outdated, PackageInfo, Packages, Site,
                         Snapshots, Why, CompleteNames>;

// The root's own options: what the whole run does with them.
struct Global {
  std::string color = "auto";                 // --color: auto, always or never
  std::optional<std::string> directory = {};  // -C DIR: where the run happens
  // -b was given: a directory there gets the hint to give -C instead.
  bool build_constraints_given = false;
};

// A run of the parser that ends in a status instead of a command: help on
// request (status 0, text on stdout), a usage error (status 2, text on
// stderr), or a default that could not be found (status 101, see
// cli/context.hpp). `main` prints it and ends the process.
struct Exit {
  int status = 0;
  std::string out;
  std::string err;
  bool operator==(const Exit&) const = default;
};

using Parsed = std::variant<Opt, Exit>;

// ------------------------------------------------------------ the command table
//
// Every subcommand is one row of `table()` (cli/table.cpp): its name, texts,
// arguments and the function that runs it. The parser, the help, the usage
// errors, the dispatch, the manual page and the shell completions are all
// made from it; adding an option is adding one `Arg`, adding a command is
// its own file in command/, its struct in Opt and its row.

enum class Kind { Flag, Option, Positional };

// How a shell completes the value of an argument.
// Snapshot: the snapshot names that `__complete` lists, and YAML files;
// Package: the package names of build-constraints.yaml.
enum class Complete { Nothing, File, Yaml, Directory, Accepted, Subcommand, Snapshot, Package };

// How a parsed value lands in the command's `Opt`. Invalid: not a count
// from 1 (or not an accepted value); NotWhole: not a number from 0.
enum class Stored { Ok, Missing, Invalid, NotWhole };
// `value` is the value given or defaulted; for a flag, any text when it was
// given. std::nullopt: not given and no default. An argument that repeats
// stores each of its values in turn.
using Store = std::function<Stored(Opt&, const std::optional<std::string>& value)>;

struct Arg {
  Kind kind = Kind::Option;
  // The identifier under which the parser reports the argument and under
  // which its value is asked for: the long name of a named argument.
  std::string id = {};
  char short_name = 0;          // 0: none
  std::string value_name = {};  // "BUILD_CONSTRAINTS"; empty for a flag
  std::optional<std::string> default_value = {};
  std::vector<std::string> accepted = {};  // empty: any value
  // What each accepted value means, in the same order, for the shells that
  // show it beside the value; empty: none.
  std::vector<std::string> accepted_help = {};
  std::string help = {};  // empty: the help shows the argument alone
  bool required = false;  // positional arguments only
  bool repeats = false;   // a positional that takes every remaining word
  Complete complete = Complete::Nothing;
  Store store = {};  // empty: the value goes nowhere (the `help` topic)
};

struct Command {
  std::string name = {};
  std::string summary = {};
  std::string long_help = {};     // shown by `--help` in place of the summary; empty: the summary
  std::vector<Arg> args = {};     // options in the order of the help, positionals in their order
  std::optional<Opt> blank = {};  // the command's Opt before its values are stored
  bool shows_help = false;        // `help [SUBCOMMAND]`: prints the help of the topic
  // What the command reads on standard input ("the report"); empty: nothing. A
  // word the command does not take then gets the hint to redirect it.
  std::string reads_stdin = {};
  // A rule across the command's values: the message of the usage error
  // when they do not go together.
  std::function<std::optional<std::string>(const Opt&)> check = {};
  bool hidden = false;  // for the shells: parsed, but in no help, manual page or completion
  // The function that runs the command on its parsed Opt; empty for `help`.
  std::function<Status(const Opt&)> run = {};
};

struct Table {
  Command root = {};                   // the program: its summary and its own options
  std::vector<Command> commands = {};  // the subcommands, in the order of the help
  // Commands for the shells' completions: parsed like the others, but in no
  // help, manual page or completion.
  std::vector<Command> hidden = {};
};

const Table& table();

// Runs the command that the Opt holds, through its row.
Status run(const Opt& opt, const Global& global = {});

// The subcommand of that name, hidden ones too, or nullptr.
const Command* find_command(std::string_view name);

// The subcommands' names, in the table's order; not the hidden ones.
std::vector<std::string> command_names();

// How an argument is written in help and in messages: "--mode <MODE>",
// "--clear", "<OLDER>", "[SUBCOMMAND]", "<PACKAGE>...".
std::string arg_text(const Arg& arg);

// Everything a user may type to name the command's options, as typed:
// "-b", "--build-constraints", ... and "-h", "--help".
std::vector<std::string> option_words(const Command& command);

// The help of a command as `-h` (short) or `--help` (long) prints it.
std::string render_help(const Command& command, bool long_form);

// "velmark" or "velmark SUBCOMMAND", as the help and the usage errors name it.
std::string command_path(const Command& command);

// "Usage: velmark add [OPTIONS]", the usage line of the help and of a usage error.
std::string usage_line(const Command& command);

// The word as a shell reads it back: as it is when it holds nothing the
// shell would take apart, else in single quotes.
std::string shell_word(const std::string& word);

// "text" and "cabal", exactly; anything else is no mode.
std::optional<Mode> parse_mode(std::string_view text);

}  // namespace velmark::cli
