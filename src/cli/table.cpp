// The command table: every subcommand with its texts, arguments and the
// fields of its Opt that they store into.
#include "cli/cli.hpp"

#include <chrono>
#include <utility>

#include <fmt/format.h>
#include <re2/re2.h>

#include "model/types.hpp"

namespace velmark::cli {
namespace {

constexpr std::pair<const char*, Mode> kModes[] = {{"text", Mode::Text}, {"cabal", Mode::Cabal}};

// ------------------------------------------------------------- the table

// One overload per kind of field in an Opt: a path or text that must be
// there (given or defaulted), an optional path, a flag, a mode.
template <class C>
Store into(std::string C::*field) {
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
    if (!n || *n == 0) return Stored::Invalid;
    std::get<C>(opt).*field = static_cast<std::size_t>(*n);
    return Stored::Ok;
  };
}

// Each value of a repeated argument, appended in order.
template <class C>
Store into(std::vector<std::string> C::*field) {
  return [field](Opt& opt, const std::optional<std::string>& value) {
    if (!value) return Stored::Missing;
    (std::get<C>(opt).*field).push_back(*value);
    return Stored::Ok;
  };
}

// NOLINTBEGIN(performance-unnecessary-value-param): each parameter is moved into the
// result; clang-tidy 14 misses a move into a designated initializer.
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
// NOLINTEND(performance-unnecessary-value-param)

// One or more values, every word that no option takes.
template <class C>
Arg positionals(std::string id, std::string value_name, std::vector<std::string> C::*field,
                Complete complete) {
  Arg arg = positional(std::move(id), std::move(value_name), field, complete);
  arg.repeats = true;
  return arg;
}

// A package name that may be left out; completed from build-constraints.yaml.
template <class C>
Arg optional_positional(std::string id, std::string value_name, std::optional<std::string> C::*field,
                        std::string help) {
  Arg arg = positional(std::move(id), std::move(value_name), field, Complete::Package);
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
  arg.help =
      "The package database to read (default: $VELMARK_PACKAGE_DB, else "
      "$HOME/.bromt/dorrith/dorrith.sqlite3)";
  return arg;
}

// OLDER and NEWER: snapshot files, or snapshot names looked up in the
// snapshots checkout.
template <class C>
Arg snapshot_file(std::string id, std::string value_name, std::string C::*field) {
  Arg arg = positional(std::move(id), std::move(value_name), field, Complete::Snapshot);
  arg.help = "A snapshot file or name: nightly-YYYY-MM-DD, lts-X.Y, lts-X, nightly, lts; NAME~N: N before it";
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
Arg json_flag(bool C::*field, const char* help = "Print the report as one JSON document") {
  Arg arg = flag("json", 0, field);
  arg.help = help;
  return arg;
}

template <class C>
Arg dry_run_flag(bool C::*field) {
  Arg arg = flag("dry-run", 0, field);
  arg.help = "Print the change as a diff instead of writing it";
  return arg;
}

// "nightly-YYYY-MM-DD", the month and the day with or without their zeros;
// none for another form.
std::optional<std::chrono::year_month_day> target_day(const std::string& text) {
  static const RE2 pattern(R"(nightly-(\d{4})-(\d{1,2})-(\d{1,2}))");
  int year = 0;
  unsigned month = 0, day = 0;
  if (!RE2::FullMatch(text, pattern, &year, &month, &day)) return std::nullopt;
  return std::chrono::year_month_day{std::chrono::year{year}, std::chrono::month{month},
                                     std::chrono::day{day}};
}

// The target as grovik takes it, zero-padded; a value that names no day is
// kept as given, for the check to refuse.
Store target_store() {
  return [](Opt& opt, const std::optional<std::string>& value) {
    auto& target = std::get<AddLoop>(opt).target;
    target = value;
    const auto day = value ? target_day(*value) : std::nullopt;
    if (day && day->ok()) {
      target = fmt::format("nightly-{:04}-{:02}-{:02}", static_cast<int>(day->year()),
                           static_cast<unsigned>(day->month()), static_cast<unsigned>(day->day()));
    }
    return Stored::Ok;
  };
}

// Why a target is refused: the day it names that the calendar lacks.
std::optional<std::string> target_check(const Opt& opt) {
  const auto& target = std::get<AddLoop>(opt).target;
  if (!target) return std::nullopt;
  const std::string refused = "Invalid value '" + *target + "' for '--target <TARGET>': ";
  const auto day = target_day(*target);
  if (!day) return refused + "a nightly name, nightly-YYYY-MM-DD";
  if (day->ok()) return std::nullopt;
  const int year = static_cast<int>(day->year());
  const unsigned month = static_cast<unsigned>(day->month());
  if (!day->month().ok()) return refused + fmt::format("{} has no month {}", year, month);
  static constexpr const char* kMonths[] = {"January",   "February", "March",    "April",
                                            "May",       "June",     "July",     "August",
                                            "September", "October",  "November", "December"};
  return refused +
         fmt::format("{} {} has no day {}", kMonths[month - 1], year, static_cast<unsigned>(day->day()));
}

// The nightly that add-loop's tools check.
Arg target_option() {
  Arg arg = option("target", 0, "TARGET", &AddLoop::target, std::nullopt, Complete::Nothing);
  arg.help = "The nightly to check, nightly-YYYY-MM-DD (default: today's, in UTC)";
  arg.store = target_store();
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
  if constexpr (requires { o.releases; }) {
    if (o.releases && o.packages) return "The argument '--releases' cannot be used with '--packages'";
  }
  if constexpr (requires { o.package; }) {
    if (o.top && o.package) return "The argument '--top <N>' cannot be used with '[PACKAGE]'";
  }
  return std::nullopt;
}

// The snapshot after which `history` shows changes, in its series.
Arg since_option() {
  Arg arg = option("since", 0, "SNAPSHOT", &History::since, std::nullopt, Complete::Snapshot);
  arg.help = "Only the changes after this snapshot (a name, NAME~N, or a file), in its series";
  return arg;
}

Arg series_option() {
  Arg arg = option("series", 0, "SERIES", &Snapshots::series, std::nullopt, Complete::Accepted);
  arg.accepted = {"nightly", "lts"};
  arg.help = "Only the snapshots of this series";
  return arg;
}

Arg described(Arg arg, std::string help) {
  arg.help = std::move(help);
  return arg;
}

Arg mode_option() {
  Arg arg = option("mode", 0, "MODE", &DiffSnapshot::mode, "text", Complete::Accepted);
  for (const auto& [name, mode] : kModes) arg.accepted.emplace_back(name);
  return arg;
}

Table make_table() {
  Table t;
  t.root = Command{
      .name = kProgram,
      .summary = "Automates generation of bounds in  build-constraints.yaml",
      .args = {
          Arg{.kind = Kind::Flag, .id = "version", .short_name = 'V', .help = "Print version"},
          Arg{.kind = Kind::Option,
              .id = "color",
              .value_name = "WHEN",
              .default_value = "auto",
              .accepted = {"auto", "always", "never"},
              .help = "When to colour the output; auto: on a terminal, unless NO_COLOR is set or TERM=dumb",
              .complete = Complete::Accepted}}};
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
       .args = {build_constraints(&AddLoop::build_constraints), flag("clear", 0, &AddLoop::clear),
                target_option()},
       .blank = AddLoop{},
       .check = target_check},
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
                top_option(&Causes::top, "Print only the first N; with --dot, their picture"),
                described(flag("releases", 0, &Causes::releases), "Print only the releases"),
                described(flag("packages", 0, &Causes::packages),
                          "Print only the packages (disabled by hand, or not in the file)"),
                json_flag(&Causes::json), dot_flag(&Causes::dot)},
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
         const auto& o = std::get<DiffSnapshot>(opt);
         if (o.json && o.mode == Mode::Cabal)
           return "The argument '--json' cannot be used with '--mode cabal'";
         return std::nullopt;
       }},
      {.name = "disabled",
       .summary = "Print the number of reverse dependencies that are blocked by disabled packages",
       .args = {build_constraints(&Disabled::build_constraints), json_flag(&Disabled::json),
                top_option(&Disabled::top,
                           "Print only the N largest counts, largest first; with --dot, their picture"),
                dot_flag(&Disabled::dot),
                optional_positional("package", "PACKAGE", &Disabled::package,
                                    "Print what this package or release holds back, as a tree")},
       .blank = Disabled{},
       .check = one_form<Disabled>},
      {.name = "grandfather",
       .summary = "Prints packages that are mentioned in comments but not elsewhere in a format that can be "
                  "pasted into Grandfathered Dependencies",
       .args = {build_constraints(&Grandfather::build_constraints), json_flag(&Grandfather::json)},
       .blank = Grandfather{}},
      {.name = "history",
       .summary = "Prints every change of packages in the nightly and the LTS snapshots, oldest first",
       .args = {snapshots_path(&History::tarvel_snapshots_path),
                json_flag(&History::json, "Print the report as JSON, one document per package, one per line"),
                since_option(), positionals("package", "PACKAGE", &History::packages, Complete::Package)},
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
                positionals("package", "PACKAGE", &PackageInfo::packages, Complete::Package)},
       .blank = PackageInfo{}},
      {.name = "packages",
       .summary =
           "Prints every package that a section lists or that has an entry, one per line, in byte order",
       .args = {build_constraints(&Packages::build_constraints),
                described(flag("disabled", 0, &Packages::disabled),
                          "Only the packages with a library entry (< 0), generated or written by hand"),
                json_flag(&Packages::json, "Print the names as one JSON array")},
       .blank = Packages{}},
      {.name = "snapshots",
       .summary = "Prints every snapshot name of the checkout, newest first, nightly then LTS",
       .args = {snapshots_path(&Snapshots::tarvel_snapshots_path), series_option(),
                json_flag(&Snapshots::json,
                          "Print the snapshots as one JSON array of name, series and path")},
       .blank = Snapshots{}},
      {.name = "why",
       .summary =
           "Explains why packages are disabled: their entries down to the root causes, and what they hold "
           "back",
       .args = {build_constraints(&Why::build_constraints),
                json_flag(&Why::json, "Print the report as JSON, one document per package, one per line"),
                dot_flag(&Why::dot), positionals("package", "PACKAGE", &Why::packages, Complete::Package)},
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
  // `__complete <kind> <prefix>`: the shells ask it for the names to offer,
  // with the -b and -s already on their command line.
  t.hidden = {
      {.name = "__complete",
       .summary = "Prints the snapshot or package names that start with the prefix, for a shell",
       .args = {build_constraints(&CompleteNames::build_constraints),
                snapshots_path(&CompleteNames::tarvel_snapshots_path),
                positional("kind", "KIND", &CompleteNames::kind, Complete::Nothing),
                positional("prefix", "PREFIX", &CompleteNames::prefix, Complete::Nothing)},
       .blank = CompleteNames{}},
  };
  return t;
}

}  // namespace

const Table& table() {
  static const Table t = make_table();
  return t;
}

const Command* find_command(std::string_view name) {
  for (const Command& command : table().commands)
    if (command.name == name) return &command;
  for (const Command& command : table().hidden)
    if (command.name == name) return &command;
  return nullptr;
}

std::vector<std::string> command_names() {
  std::vector<std::string> names;
  for (const Command& command : table().commands) names.push_back(command.name);
  return names;
}

std::string arg_text(const Arg& arg) {
  if (arg.kind == Kind::Positional) {
    return (arg.required ? "<" + arg.value_name + ">" : "[" + arg.value_name + "]") +
           (arg.repeats ? "..." : "");
  }
  std::string text = "--" + arg.id;
  if (arg.kind == Kind::Option) text += " <" + arg.value_name + ">";
  return text;
}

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

std::optional<Mode> parse_mode(std::string_view text) {
  for (const auto& [name, mode] : kModes)
    if (text == name) return mode;
  return std::nullopt;
}

}  // namespace velmark::cli
