// The command table: every subcommand with its texts, arguments and the
// fields of its Opt that they store into.
#include "cli/cli.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <utility>

#include <fmt/format.h>
#include <re2/re2.h>

#include "command/commands.hpp"
#include "model/types.hpp"
#include "util/io.hpp"
#include "util/text.hpp"

namespace velmark::cli {
namespace {

// Builds the command table and does everything that reads it: looking commands up, running them
// and spelling their arguments. Each row is written against its own options struct C, and every
// argument in it carries a store that writes one text value into a field of C inside an Opt.
// make_row then wraps the typed check and run into functions on Opt, so that commands of different
// types fit in one vector. table() builds all of this on its first call and the lookups share the
// result. run() calls no check, so values must be stored and checked before it.
constexpr std::pair<const char*, Mode> kModes[] = {{"text", Mode::Text}, {"cabal", Mode::Cabal}};

// ------------------------------------------------------------- the table

// One overload per kind of field in an Opt: a path or text that must be
// there (given or defaulted), an optional path, a flag, a mode.
template <class C>
Store into(std::string C::*field) {
  // The lambda captures only the member pointer, not an object, so one store in the static table
  // serves whichever Opt is passed to it.
  return [field](Opt& opt, const std::optional<std::string>& value) {
    // Missing is for an argument that was neither given nor defaulted. An empty text is still a
    // value and gets stored, so a command that cannot take one has to refuse it in its check, as
    // `site` does for DIR.
    if (!value) return Stored::Missing;
    // std::get throws std::bad_variant_access when the Opt holds another command's struct. A store
    // may therefore run only on an Opt that already holds C, which is what the command's `blank`
    // provides.
    std::get<C>(opt).*field = *value;
    return Stored::Ok;
  };
}

// Absence is a valid answer here, so this store never reports Missing. It assigns the whole
// optional, which means that a call without a value also clears whatever the field held before.
template <class C>
Store into(std::optional<std::string> C::*field) {
  return [field](Opt& opt, const std::optional<std::string>& value) {
    std::get<C>(opt).*field = value;
    return Stored::Ok;
  };
}

// A flag is true when a value is present at all; the text of the value is not looked at, so even
// an empty text or "false" would turn it on.
template <class C>
Store into(bool C::*field) {
  return [field](Opt& opt, const std::optional<std::string>& value) {
    std::get<C>(opt).*field = value.has_value();
    return Stored::Ok;
  };
}

// Text becomes a Mode through parse_mode, whose comparison is exact: "cabal" is stored as
// Mode::Cabal, while "TEXT" gives Invalid and leaves the field as it was.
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
    // No value leaves the field untouched, unlike the optional text above, which is overwritten
    // with nothing. The field then keeps what the blank struct had.
    if (!value) return Stored::Ok;
    auto n = parse_u64(*value);
    // Zero is refused together with text that does not parse: "3" stores 3, "0" gives Invalid.
    // Commands that receive the count can rely on it being at least 1 when it is set.
    if (!n || *n == 0) return Stored::Invalid;
    std::get<C>(opt).*field = static_cast<std::size_t>(*n);
    return Stored::Ok;
  };
}

// A number from 0.
template <class C>
Store into(std::size_t C::*field) {
  return [field](Opt& opt, const std::optional<std::string>& value) {
    // The field is a plain number with no state for "not given", so an absent value has to be
    // reported. An argument stored this way needs a default or must be required.
    if (!value) return Stored::Missing;
    auto n = parse_u64(*value);
    // A separate result from Invalid, so that the caller can word the two failures differently.
    // Zero passes here, in contrast to the optional count.
    if (!n) return Stored::NotWhole;
    std::get<C>(opt).*field = static_cast<std::size_t>(*n);
    return Stored::Ok;
  };
}

// Each value of a repeated argument, appended in order.
template <class C>
Store into(std::vector<std::string> C::*field) {
  return [field](Opt& opt, const std::optional<std::string>& value) {
    // A call without a value is Missing and appends nothing. One call adds one word, so storing
    // the words "a" and "b" takes two calls, and calling again for the same Opt adds to the list
    // instead of replacing it.
    if (!value) return Stored::Missing;
    (std::get<C>(opt).*field).push_back(*value);
    return Stored::Ok;
  };
}

// An argument of the command whose options C holds: the row of C takes
// only these, so an argument that stores into another command's field does
// not compile.
template <class C>
struct ArgOf : Arg {};

// A row of the table as it is written: the command's texts, its arguments,
// the rule across its values and the function that runs it, all on C.
template <class C>
struct Row {
  // Rows are written with designated initializers, which C++ accepts only in declaration order.
  // Moving a field here means reordering it in the rows that name it, and a new field needs a
  // default unless every row sets it.
  std::string name;
  std::string summary;
  std::string long_help = {};
  // The element type carries C, so the compiler rejects a helper called with a member pointer of
  // another struct. The order of the list is also the order of the positionals: OLDER is listed
  // before NEWER.
  std::vector<ArgOf<C>> args = {};
  std::string reads_stdin = {};
  // Looks at the values together once they are stored, and returns the message that refuses them,
  // or nothing when they fit. Left empty, the command has no such rule.
  std::function<std::optional<std::string>(const C&)> check = {};
  // A hidden command goes into a list of its own in make_table: it can still be found and run, but
  // command_names leaves it out.
  bool hidden = false;
  // The only field besides the texts without a default: a row is meant to name the function that
  // does the work. It receives the typed struct, so no row has to unpack the variant itself.
  std::function<Status(const C&)> run;
};

// Erases C from a row. The wrapped functions unpack the Opt with std::get<C>, so they may be
// called only with an Opt that holds C; run() guarantees this by comparing the index of `blank`
// with that of the Opt.
template <class C>
Command make_row(Row<C> row) {
  // Building a vector of Arg from ArgOf<C> copies just the base part of each element. Nothing is
  // lost, because ArgOf adds no members; a field added to it would be dropped here without a
  // warning. `blank` is a default-constructed C, and its index in the variant is what ties the
  // command to its alternative of Opt.
  Command command{.name = std::move(row.name),
                  .summary = std::move(row.summary),
                  .long_help = std::move(row.long_help),
                  .args = std::vector<Arg>(row.args.begin(), row.args.end()),
                  .blank = C{},
                  .reads_stdin = std::move(row.reads_stdin),
                  .hidden = row.hidden,
                  .run = [run = std::move(row.run)](const Opt& opt) { return run(std::get<C>(opt)); }};
  // Wrapped only when the row has a check. A lambda around an empty std::function would make
  // command.check look set, and calling it would throw std::bad_function_call.
  if (row.check)
    command.check = [check = std::move(row.check)](const Opt& opt) { return check(std::get<C>(opt)); };
  return command;
}

// NOLINTBEGIN(performance-unnecessary-value-param): each parameter is moved into the
// result; clang-tidy 14 misses a move into a designated initializer.
template <class C, class T>
ArgOf<C> option(std::string id, char short_name, std::string value_name, T C::*field,
                std::optional<std::string> default_value, Complete complete) {
  // The type of the member pointer selects the `into` overload, and with it what happens to a
  // missing or malformed value. A helper that leaves default_value empty should therefore point at
  // an optional field, since a plain text, number or mode reports Missing without a value.
  return {Arg{.kind = Kind::Option,
              .id = std::move(id),
              .short_name = short_name,
              .value_name = std::move(value_name),
              .default_value = std::move(default_value),
              .complete = complete,
              .store = into(field)}};
}

template <class C>
ArgOf<C> flag(std::string id, char short_name, bool C::*field) {
  // It has neither a value name nor a default, and the overload taken is the one for bool, which
  // looks only at whether a value is present.
  return {Arg{.kind = Kind::Flag, .id = std::move(id), .short_name = short_name, .store = into(field)}};
}

template <class C, class T>
ArgOf<C> positional(std::string id, std::string value_name, T C::*field, Complete complete) {
  // Positionals start out required; the optional variants below build on this helper and then
  // clear `required`. It sets no default, so a plain field has to be filled from the command line.
  return {Arg{.kind = Kind::Positional,
              .id = std::move(id),
              .value_name = std::move(value_name),
              .required = true,
              .complete = complete,
              .store = into(field)}};
}
// NOLINTEND(performance-unnecessary-value-param)

// One or more values, every word that no option takes.
template <class C>
ArgOf<C> positionals(std::string id, std::string value_name, std::vector<std::string> C::*field,
                     Complete complete) {
  // The vector field selects the appending store, which is what makes `repeats` work: with a store
  // that assigns, each further word would overwrite the last. `required` stays true, so at least
  // one word is expected.
  ArgOf<C> arg = positional(std::move(id), std::move(value_name), field, complete);
  arg.repeats = true;
  return arg;
}

// A package name that may be left out; completed from build-constraints.yaml.
template <class C>
ArgOf<C> optional_positional(std::string id, std::string value_name, std::optional<std::string> C::*field,
                             const std::string& help) {
  // The field is an optional text, whose store accepts absence, so clearing `required` below is
  // enough to make leaving it out valid. Completion is set to package names; report_file changes
  // it afterwards.
  ArgOf<C> arg = positional(std::move(id), std::move(value_name), field, Complete::Package);
  arg.required = false;
  arg.help = help;
  return arg;
}

// The default guarantees a value for the plain text field, whose store would otherwise report
// Missing. Commands thus receive a path whether or not -b was typed; whether it was typed is kept
// apart, in Global, where run() reads it.
template <class C>
ArgOf<C> build_constraints(std::string C::*field) {
  return option("build-constraints", 'b', "BUILD_CONSTRAINTS", field, "build-constraints.yaml",
                Complete::Yaml);
}

// It has no default: a command gets an empty optional when the option is left out, and so can tell
// "no file" from a file that was named.
template <class C>
ArgOf<C> ignore_file(std::optional<std::string> C::*field) {
  return option("ignore-file", 0, "IGNORE_FILE", field, std::nullopt, Complete::File);
}

// Another package database than the build tool's under the home directory.
template <class C>
ArgOf<C> package_db(std::optional<std::string> C::*field) {
  // No default_value is set, although the help names one: the command receives an empty optional,
  // so that it can tell a path that was given from the fallback.
  ArgOf<C> arg = option("package-db", 0, "PACKAGE_DB", field, std::nullopt, Complete::File);
  arg.help =
      "The package database to read (default: $VELMARK_PACKAGE_DB, else "
      "$HOME/.bromt/dorrith/dorrith.sqlite3)";
  return arg;
}

// OLDER and NEWER: snapshot files, or snapshot names looked up in the
// snapshots checkout.
template <class C>
ArgOf<C> snapshot_file(std::string id, std::string value_name, std::string C::*field) {
  // The text is stored as typed, be it a path or a name. Telling the two apart and resolving forms
  // such as NAME~N is left to the command, which is why commands with these arguments also take
  // the snapshots path.
  ArgOf<C> arg = positional(std::move(id), std::move(value_name), field, Complete::Snapshot);
  arg.help = "A snapshot file or name: nightly-YYYY-MM-DD, lts-X.Y, lts-X, nightly, lts; NAME~N: N before it";
  return arg;
}

// The default is a relative path, so what it points to depends on the directory the program runs
// in. `help` may stay empty; names_path passes a text because there the checkout serves only to
// look names up.
template <class C>
ArgOf<C> snapshots_path(std::string C::*field, const std::string& help = {}) {
  ArgOf<C> arg = option("tarvel-snapshots-path", 's', "TARVEL_SNAPSHOTS_PATH", field, "../tarvel-snapshots",
                        Complete::Directory);
  arg.help = help;
  return arg;
}

// Where the snapshot names of OLDER and NEWER are looked up.
template <class C>
ArgOf<C> names_path(std::string C::*field) {
  return snapshots_path(field, "Where snapshot names are looked up");
}

// Commands whose JSON is not one document pass their own help: `history` and `why` print one
// document per package, one per line.
template <class C>
ArgOf<C> json_flag(bool C::*field, const char* help = "Print the report as one JSON document") {
  ArgOf<C> arg = flag("json", 0, field);
  arg.help = help;
  return arg;
}

// The flag only stores a bool; write_mode turns it into the HandleMode that the editing commands
// `add` and `clear` take.
template <class C>
ArgOf<C> dry_run_flag(bool C::*field) {
  ArgOf<C> arg = flag("dry-run", 0, field);
  arg.help = "Print the change as a diff instead of writing it";
  return arg;
}

// REPORT of add: a file to read the report from, "-" for standard input.
template <class C>
ArgOf<C> report_file(std::optional<std::string> C::*field) {
  // The optional text lets read_report_from treat "left out" and "-" alike. Completion is changed
  // below, because optional_positional offers package names and this argument is a file.
  ArgOf<C> arg = optional_positional("report", "REPORT", field,
                                     "The report to read, - for standard input [default: standard input]");
  arg.complete = Complete::File;
  return arg;
}

// The report of add comes on standard input: a file named on the command
// line (a pipe such as <(grovik ...) too) takes its place there.
Status read_report_from(const std::optional<std::string>& report) {
  // With nothing to open, descriptor 0 stays as the process got it, so a pipe into the program
  // keeps working.
  if (!report || *report == "-") return Status::Ok();
  // O_CLOEXEC keeps this extra descriptor out of any program started later. The duplicate made by
  // dup2 does not inherit the flag, so the report remains open as standard input across an exec.
  const int fd = ::open(report->c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return Error(
        fmt::format("Could not read the report {}: {}", util::quoted(*report), util::system_text(errno)));
  // dup2 closes the old standard input and puts the report in its place for the rest of the
  // process. It must happen before anything reads standard input, since data already buffered from
  // the old one would not be replaced.
  const bool moved = ::dup2(fd, STDIN_FILENO) == STDIN_FILENO;
  // Saved before close, which may set errno itself and hide why dup2 failed.
  const int error = errno;
  ::close(fd);
  if (!moved)
    return Error(
        fmt::format("Could not read the report {}: {}", util::quoted(*report), util::system_text(error)));
  return Status::Ok();
}

// "nightly-YYYY-MM-DD", the month and the day with or without their zeros;
// none for another form.
std::optional<std::chrono::year_month_day> target_day(const std::string& text) {
  // Compiled once, on the first call. FullMatch ties the pattern to the whole text, so
  // "nightly-2024-03-07x" does not match.
  static const RE2 pattern(R"(nightly-(\d{4})-(\d{1,2})-(\d{1,2}))");
  int year = 0;
  unsigned month = 0, day = 0;
  if (!RE2::FullMatch(text, pattern, &year, &month, &day)) return std::nullopt;
  // The result may be a day that does not exist: "nightly-2023-2-30" matches the pattern and
  // yields a value whose ok() is false. Callers must test ok(), and they use the difference: no
  // value means a wrong form, a value that is not ok means a wrong date.
  return std::chrono::year_month_day{std::chrono::year{year}, std::chrono::month{month},
                                     std::chrono::day{day}};
}

// The target as grovik takes it, zero-padded; a value that names no day is
// kept as given, for the check to refuse.
Store target_store() {
  return [](Opt& opt, const std::optional<std::string>& value) {
    // The value is stored as given first and replaced only if it names a real day.
    // "nightly-2024-3-7" becomes "nightly-2024-03-07", while "nightly-2024-13-1" stays as typed,
    // so that the message of target_check quotes what the user wrote.
    auto& target = std::get<AddLoop>(opt).target;
    target = value;
    const auto day = value ? target_day(*value) : std::nullopt;
    if (day && day->ok()) {
      target = fmt::format("nightly-{:04}-{:02}-{:02}", static_cast<int>(day->year()),
                           static_cast<unsigned>(day->month()), static_cast<unsigned>(day->day()));
    }
    // A bad target is no failure here, since a Stored result has no room for the reason.
    // target_check must run afterwards to refuse it.
    return Stored::Ok;
  };
}

// Why a target is refused: the day it names that the calendar lacks.
std::optional<std::string> target_check(const AddLoop& o) {
  // Parses the stored text again, because the Opt keeps the target as text only.
  // "nightly-2024-13-1" ends in "2024 has no month 13", and "nightly-2023-2-29" in "February 2023
  // has no day 29".
  if (!o.target) return std::nullopt;
  const std::string refused = "Invalid value '" + *o.target + "' for '--target <TARGET>': ";
  const auto day = target_day(*o.target);
  if (!day) return refused + "a nightly name, nightly-YYYY-MM-DD";
  if (day->ok()) return std::nullopt;
  const int year = static_cast<int>(day->year());
  const auto month = static_cast<unsigned>(day->month());
  // Must come before the month's name is looked up: month 0 or 13 would index outside kMonths.
  // Four digits always make a valid year, so once the month is ok too, the day is what is wrong.
  if (!day->month().ok()) return refused + fmt::format("{} has no month {}", year, month);
  static constexpr const char* kMonths[] = {"January",   "February", "March",    "April",
                                            "May",       "June",     "July",     "August",
                                            "September", "October",  "November", "December"};
  return refused +
         fmt::format("{} {} has no day {}", kMonths[month - 1], year, static_cast<unsigned>(day->day()));
}

// The nightly that add-loop's tools check.
ArgOf<AddLoop> target_option() {
  // option() installs the plain store for an optional text; it is replaced below by the one that
  // pads the date. The field is the same, so the check and the command still read AddLoop::target.
  ArgOf<AddLoop> arg = option("target", 0, "TARGET", &AddLoop::target, std::nullopt, Complete::Nothing);
  arg.help = "The nightly to check, nightly-YYYY-MM-DD (default: today's, in UTC)";
  arg.store = target_store();
  return arg;
}

// Shared by the commands that can draw their report. Each of them uses one_form as its check,
// which refuses this flag together with --json.
template <class C>
ArgOf<C> dot_flag(bool C::*field) {
  ArgOf<C> arg = flag("dot", 0, field);
  arg.help = "Print the graph in Graphviz's DOT language";
  return arg;
}

// The count is optional and at least 1 when set, through the store for counts. The help is a
// parameter because N counts different things: root causes in `causes`, the largest counts in
// `disabled`.
template <class C>
ArgOf<C> top_option(std::optional<std::size_t> C::*field, const std::string& help) {
  ArgOf<C> arg = option("top", 0, "N", field, std::nullopt, Complete::Nothing);
  arg.help = help;
  return arg;
}

// A count given as N, for an option of another name than --top.
template <class C>
ArgOf<C> count_option(std::string id, std::optional<std::size_t> C::*field, const std::string& help) {
  // Same store as --top, so 0 is refused here as well.
  ArgOf<C> arg = option(std::move(id), 0, "N", field, std::nullopt, Complete::Nothing);
  arg.help = help;
  return arg;
}

// Package names that may be left out; completed from build-constraints.yaml.
template <class C>
ArgOf<C> optional_positionals(std::string id, std::string value_name, std::vector<std::string> C::*field,
                              const std::string& help) {
  // Completion is fixed to package names. Only `required` is relaxed; the store still appends word
  // by word, and with no words the list stays empty, which the commands using it take to mean
  // every package.
  ArgOf<C> arg = positionals(std::move(id), std::move(value_name), field, Complete::Package);
  arg.required = false;
  arg.help = help;
  return arg;
}

// The older version of the file that `changes` and `notify` compare with.
template <class C>
ArgOf<C> since_option(std::optional<std::string> C::*field, const std::string& help) {
  // Nothing is filled in when the option is left out, although some help texts name a default
  // revision. The empty optional lets one_since see that --since was not typed, so --since-file
  // alone is not taken for a conflict.
  ArgOf<C> arg = option("since", 0, "REV", field, std::nullopt, Complete::Nothing);
  arg.help = help;
  return arg;
}

// The other way to name the older version, refused beside --since by one_since. Its help suits
// `changes` and `notify`; `site` replaces it through described().
template <class C>
ArgOf<C> since_file_option(std::optional<std::string> C::*field) {
  ArgOf<C> arg = option("since-file", 0, "FILE", field, std::nullopt, Complete::Yaml);
  arg.help = "Compare with this older build-constraints file instead";
  return arg;
}

// A revision and a file are two answers to one question; parts are of the
// Markdown only.
template <class C>
std::optional<std::string> one_since(const C& o) {
  // Both fields are optionals, so this asks whether the options were given, not what they hold.
  // With either one alone, or neither, the check goes on.
  if (o.since && o.since_file)
    return "The argument '--since <REV>' cannot be used with '--since-file <FILE>'";
  // Compiled only for a struct that has a max_chars field. The test depends on C, so for other
  // structs the block is discarded and they need no `json` field either. Renaming max_chars would
  // switch the rule off without a compile error.
  if constexpr (requires { o.max_chars; }) {
    if (o.max_chars && o.json) return "The argument '--max-chars <N>' cannot be used with '--json'";
  }
  return std::nullopt;
}

// The forms of one answer exclude each other; so do the options that only
// one form takes.
template <class C>
std::optional<std::string> one_form(const C& o) {
  // Every struct checked here needs both fields, so this rule is not optional as the next two are.
  // The first conflict found is the one reported.
  if (o.json && o.dot) return "The argument '--json' cannot be used with '--dot'";
  // As in one_since, the rules below exist only for structs with the named field. `releases`
  // belongs to `causes`, where `packages` is a flag too; in `why`, `packages` is the list of
  // names, and testing it as a condition would not compile.
  if constexpr (requires { o.releases; }) {
    if (o.releases && o.packages) return "The argument '--releases' cannot be used with '--packages'";
  }
  // For `disabled`: a single package is answered with a tree, and a list of the N largest counts
  // has no meaning there. The name must be exactly `package`; a struct with only `packages` skips
  // this rule.
  if constexpr (requires { o.package; }) {
    if (o.top && o.package) return "The argument '--top <N>' cannot be used with '[PACKAGE]'";
  }
  return std::nullopt;
}

// The snapshot after which `history` shows changes, in its series.
ArgOf<History> since_option() {
  // An overload without parameters, apart from the template above that takes a git revision. Here
  // the value is a snapshot, so completion offers snapshot names.
  ArgOf<History> arg = option("since", 0, "SNAPSHOT", &History::since, std::nullopt, Complete::Snapshot);
  arg.help = "Only the changes after this snapshot (a name, NAME~N, or a file), in its series";
  return arg;
}

// The store for an optional text takes whatever it is given, so the two names in `accepted` are
// the only statement in this table of which values are valid. Without the option the field stays
// empty and no series is singled out.
ArgOf<Snapshots> series_option() {
  ArgOf<Snapshots> arg = option("series", 0, "SERIES", &Snapshots::series, std::nullopt, Complete::Accepted);
  arg.accepted = {"nightly", "lts"};
  arg.help = "Only the snapshots of this series";
  return arg;
}

// Takes the argument by value and returns the changed copy, so it can wrap a helper call right
// inside a row's list. It replaces any help that the helper had set.
template <class C>
ArgOf<C> described(ArgOf<C> arg, const std::string& help) {
  arg.help = help;
  return arg;
}

// The accepted words come from kModes, the array that parse_mode searches, so the two cannot drift
// apart. The help texts are matched by position: "text" is first, "cabal" second. A new mode needs
// its text added at the same place. The default goes in as text, like a typed value.
ArgOf<DiffSnapshot> mode_option() {
  ArgOf<DiffSnapshot> arg = option("mode", 0, "MODE", &DiffSnapshot::mode, "text", Complete::Accepted);
  for (const auto& [name, mode] : kModes) arg.accepted.emplace_back(name);
  arg.accepted_help = {"The changes as a list", "The new versions as the dependencies of a Cabal file"};
  return arg;
}

// ------------------------------------------------------------- the rows

// What the commands take from the flags.
command::Format format(bool json) { return json ? command::Format::Json : command::Format::Text; }
// Turns the bool of --dry-run into the named mode, so that a bare true or false is not passed on
// to the editing commands.
HandleMode write_mode(bool dry_run) { return dry_run ? HandleMode::DryRun : HandleMode::Write; }

// Every alternative of Opt has exactly one row, the specialisation of its
// struct; one without a row does not compile.
template <class C>
Command row() {
  // The condition depends on C, so it fails only when this general template is instantiated, not
  // when it is merely read. rows() instantiates row<C> for each alternative of Opt, and the
  // specialisations must be declared before that point to be chosen.
  static_assert(sizeof(C) == 0, "a command of Opt without its row in the command table");
  return {};
}

template <>
Command row<Add>() {
  return make_row<Add>(
      {.name = "add",
       .summary = "Reads `grovik` bounds failures from from stdin and disabled packages accordingly",
       .args = {build_constraints(&Add::build_constraints), dry_run_flag(&Add::dry_run),
                report_file(&Add::report)},
       .run = [](const Add& o) -> Status {
         // The report reaches add through standard input, not as a parameter, so the redirection
         // has to succeed first. On failure the command ends here and the constraints file has not
         // been touched.
         if (auto s = read_report_from(o.report); !s) return s;
         return command::add::add(o.build_constraints, write_mode(o.dry_run));
       }});
}

template <>
Command row<AddLoop>() {
  return make_row<AddLoop>(
      {.name = "add-loop",
       .summary = "Like `add` but runs grovik internally, looping until there are no more bounds failures",
       .long_help =
           "Like `add` but runs grovik internally, looping until there are no more bounds failures.\n"
           "\n"
           "Pass `--clear` to remove all generated bounds (updating anything that is out of date).",
       .args = {build_constraints(&AddLoop::build_constraints), flag("clear", 0, &AddLoop::clear),
                target_option()},
       .check = target_check,
       .run = [](const AddLoop& o) {
         // tools_directory is not set by an argument of this row; it holds what the blank struct
         // has or what other code put there before run.
         return command::add_loop::add_loop(o.build_constraints, o.clear, o.target, o.tools_directory);
       }});
}

template <>
Command row<Affected>() {
  return make_row<Affected>(
      {.name = "affected",
       .summary = "Takes the diff of two snapshots and produces packages + maintainers of any removed "
                  "packages, to be able to ping all affected maintainers",
       .args = {build_constraints(&Affected::build_constraints), json_flag(&Affected::json),
                snapshot_file("older", "OLDER", &Affected::older),
                snapshot_file("newer", "NEWER", &Affected::newer),
                names_path(&Affected::tarvel_snapshots_path)},
       .run = [](const Affected& o) {
         return command::affected::affected(o.build_constraints, o.older, o.newer, o.tarvel_snapshots_path,
                                            format(o.json));
       }});
}

template <>
Command row<Causes>() {
  return make_row<Causes>(
      {.name = "causes",
       .summary =
           "Prints the root causes of the generated entries, the one that holds back the most packages first",
       .args = {build_constraints(&Causes::build_constraints),
                top_option(&Causes::top, "Print only the first N; with --dot, their picture"),
                described(flag("releases", 0, &Causes::releases), "Print only the releases"),
                described(flag("packages", 0, &Causes::packages),
                          "Print only the packages (disabled by hand, or not in the file)"),
                json_flag(&Causes::json), dot_flag(&Causes::dot)},
       .check = one_form<Causes>,
       .run = [](const Causes& o) {
         using command::causes::Only;
         // --releases is tested first, but the order does not matter for a checked command line,
         // because one_form refuses both flags together. Without either, everything is printed.
         const Only only = o.releases ? Only::Releases : o.packages ? Only::Packages : Only::All;
         return command::causes::causes(o.build_constraints, o.top, format(o.json), o.dot, only);
       }});
}

template <>
Command row<Changes>() {
  return make_row<Changes>(
      {.name = "changes",
       .summary = "Prints the generated entries added, removed and changed since a git revision or an older "
                  "file",
       .long_help =
           "Prints the generated entries added, removed and changed since a git revision or an older file.\n"
           "\n"
           "The older version is the file as it was in REV (`--since`, HEAD by default: right after `add`, "
           "what the add did), read with git from the checkout the file is in, or another file "
           "(`--since-file`). An entry is the same entry in both when its package, section, component and "
           "cause are; it changed when its tried version, bound or snapshot version did.",
       .args = {build_constraints(&Changes::build_constraints),
                since_option(&Changes::since, "The git revision to compare with (default: HEAD)"),
                since_file_option(&Changes::since_file), json_flag(&Changes::json),
                optional_positionals("package", "PACKAGE", &Changes::packages,
                                     "Compare only the entries of these packages")},
       .check = one_since<Changes>,
       .run = [](const Changes& o) {
         // since and since_file are both passed on as optionals; one_since has made sure that at
         // most one is set. With neither, the command itself chooses the revision to compare with.
         return command::changes::changes(o.build_constraints, o.since, o.since_file, o.packages,
                                          format(o.json));
       }});
}

template <>
Command row<Clear>() {
  return make_row<Clear>(
      {.name = "clear",
       .summary = "Removes all bounds that were generated by `add` from build-constraints",
       .args = {build_constraints(&Clear::build_constraints), dry_run_flag(&Clear::dry_run)},
       .run = [](const Clear& o) { return command::clear(o.build_constraints, write_mode(o.dry_run)); }});
}

template <>
Command row<DiffSnapshot>() {
  return make_row<DiffSnapshot>(
      {.name = "diff-snapshot",
       .summary =
           "Produces a diff between two snapshots, showing added, removed, and up/down-graded packages",
       .args = {snapshot_file("older", "OLDER", &DiffSnapshot::older),
                snapshot_file("newer", "NEWER", &DiffSnapshot::newer), mode_option(),
                ignore_file(&DiffSnapshot::ignore_file), json_flag(&DiffSnapshot::json),
                names_path(&DiffSnapshot::tarvel_snapshots_path)},
       // The Cabal file is for cabal; JSON is a form of the list.
       .check = [](const DiffSnapshot& o) -> std::optional<std::string> {
         // The stored Mode is tested, not whether --mode was typed: `--json --mode text` passes,
         // as does --json alone, because the default mode is text.
         if (o.json && o.mode == Mode::Cabal)
           return "The argument '--json' cannot be used with '--mode cabal'";
         return std::nullopt;
       },
       .run =
           [](const DiffSnapshot& o) {
             return command::diff_snapshot::diff_snapshot(o.older, o.newer, o.mode, o.ignore_file,
                                                          o.tarvel_snapshots_path, format(o.json));
           }});
}

template <>
Command row<Disabled>() {
  return make_row<Disabled>(
      {.name = "disabled",
       .summary = "Print the number of reverse dependencies that are blocked by disabled packages",
       .args = {build_constraints(&Disabled::build_constraints), json_flag(&Disabled::json),
                top_option(&Disabled::top,
                           "Print only the N largest counts, largest first; with --dot, their picture"),
                dot_flag(&Disabled::dot),
                optional_positional("package", "PACKAGE", &Disabled::package,
                                    "Print what this package or release holds back, as a tree")},
       .check = one_form<Disabled>,
       .run = [](const Disabled& o) {
         // The braces fill the command's parameter struct by position: package, top, dot. one_form
         // has already excluded top together with package, and --dot together with --json.
         return command::disabled::disabled(o.build_constraints, {o.package, o.top, o.dot}, format(o.json));
       }});
}

template <>
Command row<Grandfather>() {
  return make_row<Grandfather>(
      {.name = "grandfather",
       .summary = "Prints packages that are mentioned in comments but not elsewhere in a format that can be "
                  "pasted into Grandfathered Dependencies",
       .args = {build_constraints(&Grandfather::build_constraints), json_flag(&Grandfather::json)},
       .run = [](const Grandfather& o) {
         return command::grandfather::grandfather(o.build_constraints, format(o.json));
       }});
}

template <>
Command row<History>() {
  return make_row<History>(
      {.name = "history",
       .summary = "Prints every change of packages in the nightly and the LTS snapshots, oldest first",
       .args = {snapshots_path(&History::tarvel_snapshots_path),
                json_flag(&History::json, "Print the report as JSON, one document per package, one per line"),
                since_option(), positionals("package", "PACKAGE", &History::packages, Complete::Package)},
       .run = [](const History& o) {
         // At least one package is required by the row, so the list is not empty for a command
         // line that was parsed. `since` is empty when the whole series is wanted.
         return command::history::history(o.tarvel_snapshots_path, o.packages, format(o.json), o.since);
       }});
}

template <>
Command row<Maintainers>() {
  return make_row<Maintainers>(
      {.name = "maintainers",
       .summary = "Prints maintainer sections with missing github handles",
       .args = {build_constraints(&Maintainers::build_constraints), json_flag(&Maintainers::json)},
       .run = [](const Maintainers& o) {
         return command::maintainers::maintainers(o.build_constraints, format(o.json));
       }});
}

template <>
Command row<Multiple>() {
  return make_row<Multiple>(
      {.name = "multiple",
       .summary = "Prints packages that are part of multiple maintainer sections",
       .args = {build_constraints(&Multiple::build_constraints), json_flag(&Multiple::json)},
       .run = [](const Multiple& o) {
         return command::multiple::multiple(o.build_constraints, format(o.json));
       }});
}

template <>
Command row<Notify>() {
  return make_row<Notify>(
      {.name = "notify",
       .summary =
           "Prints the generated entries by maintainer section, as Markdown to paste into a GitHub issue",
       .long_help =
           "Prints the generated entries by maintainer section, as Markdown to paste into a GitHub issue.\n"
           "\n"
           "Every entry is told: under each maintainer section that lists its package (sections without a "
           "GitHub handle after those with one), or under \"No maintainer\". `--since` keeps the entries "
           "that `changes` shows as added or changed, PACKAGE those of the packages named, and "
           "`--max-chars` cuts the Markdown into parts that each fit an issue or a comment.",
       .args = {build_constraints(&Notify::build_constraints), json_flag(&Notify::json),
                since_option(&Notify::since,
                             "Tell only the entries added or changed since this git revision"),
                since_file_option(&Notify::since_file),
                count_option("max-chars", &Notify::max_chars,
                             "Cut the Markdown into parts of at most N characters, at block boundaries"),
                optional_positionals("package", "PACKAGE", &Notify::packages,
                                     "Tell only the entries of these packages")},
       .check = one_since<Notify>,
       .run = [](const Notify& o) {
         // Filled by position: since, since_file, packages, max_chars. An empty package list and
         // an empty optional each mean that the entries are not narrowed in that respect.
         return command::notify::notify(o.build_constraints, {o.since, o.since_file, o.packages, o.max_chars},
                                        format(o.json));
       }});
}

template <>
Command row<Outdated>() {
  return make_row<Outdated>(
      {.name = "outdated",
       .summary = "Finds mentioned package versions that are out of date",
       .args = {build_constraints(&Outdated::build_constraints), ignore_file(&Outdated::ignore_file),
                package_db(&Outdated::package_db), json_flag(&Outdated::json)},
       .run = [](const Outdated& o) {
         return command::outdated::outdated(o.build_constraints, o.ignore_file, o.package_db, format(o.json));
       }});
}

template <>
Command row<PackageInfo>() {
  return make_row<PackageInfo>(
      {.name = "package-info",
       .summary = "Dig out info about a package. The snapshot queries take a lot of time",
       .args = {snapshots_path(&PackageInfo::tarvel_snapshots_path),
                build_constraints(&PackageInfo::build_constraints),
                flag("no-search-snapshots", 'n', &PackageInfo::no_search_snapshots),
                package_db(&PackageInfo::package_db), json_flag(&PackageInfo::json),
                positionals("package", "PACKAGE", &PackageInfo::packages, Complete::Package)},
       .run = [](const PackageInfo& o) {
         return command::package_info::package_info(o.tarvel_snapshots_path, o.no_search_snapshots,
                                                    o.build_constraints, o.packages, o.package_db,
                                                    format(o.json));
       }});
}

template <>
Command row<Site>() {
  // These four arguments are built before the row because each needs a help text of its own, set
  // after or around the helper call.
  auto since = since_option(&Site::since,
                            "Show the change of the generated entries since this git revision (default: "
                            "HEAD~1 in a git checkout)");
  auto since_file = described(since_file_option(&Site::since_file),
                              "Show the change since this older build-constraints.yaml instead");
  // The default is the text "30", in the same form as a typed number, since default_value holds
  // text. Zero has a meaning here, no pictures at all, unlike the counts of --top and --max-chars.
  auto pictures = option("pictures", 0, "N", &Site::pictures, "30", Complete::Nothing);
  pictures.help = "Draw the N root causes that hold back the most with Graphviz's dot (0: none)";
  auto dir = positional("dir", "DIR", &Site::dir, Complete::Directory);
  dir.help = "The site's directory: absent, empty, or a site that velmark wrote";
  return make_row<Site>(
      {.name = "site",
       .summary =
           "Writes a static site of the generated entries for maintainers: per maintainer, package and "
           "root cause",
       .args = {build_constraints(&Site::build_constraints), snapshots_path(&Site::tarvel_snapshots_path),
                since, since_file, pictures, dir},
       .check = [](const Site& o) -> std::optional<std::string> {
         // The shared rule comes first, so a conflict between --since and --since-file is reported
         // before an empty DIR. one_since returns nothing when the two options agree, and only
         // then does the check go on.
         if (auto message = one_since(o)) return message;
         // An empty word would be the working directory, named by nobody.
         if (o.dir.empty()) return "DIR is empty; name the site's directory";
         return std::nullopt;
       },
       .run =
           [](const Site& o) {
             // Designated initializers, so paths of the same type cannot be swapped unnoticed:
             // dir, build_constraints and tarvel_snapshots_path are all plain texts.
             return command::site::site({.dir = o.dir,
                                         .build_constraints = o.build_constraints,
                                         .tarvel_snapshots_path = o.tarvel_snapshots_path,
                                         .pictures = o.pictures,
                                         .since = o.since,
                                         .since_file = o.since_file});
           }});
}

template <>
Command row<Packages>() {
  return make_row<Packages>(
      {.name = "packages",
       .summary =
           "Prints every package that a section lists or that has an entry, one per line, in byte order",
       .args = {build_constraints(&Packages::build_constraints),
                described(flag("disabled", 0, &Packages::disabled),
                          "Only the packages with a library entry (< 0), generated or written by hand"),
                json_flag(&Packages::json, "Print the names as one JSON array")},
       .run = [](const Packages& o) {
         return command::packages::packages(o.build_constraints, o.disabled, format(o.json));
       }});
}

template <>
Command row<Snapshots>() {
  return make_row<Snapshots>(
      {.name = "snapshots",
       .summary = "Prints every snapshot name of the checkout, newest first, nightly then LTS",
       .args = {snapshots_path(&Snapshots::tarvel_snapshots_path), series_option(),
                json_flag(&Snapshots::json,
                          "Print the snapshots as one JSON array of name, series and path")},
       .run = [](const Snapshots& o) {
         return command::snapshots::snapshots(o.tarvel_snapshots_path, o.series, format(o.json));
       }});
}

template <>
Command row<Why>() {
  return make_row<Why>(
      {.name = "why",
       .summary =
           "Explains why packages are disabled: their entries down to the root causes, and what they hold "
           "back",
       .args = {build_constraints(&Why::build_constraints),
                json_flag(&Why::json, "Print the report as JSON, one document per package, one per line"),
                dot_flag(&Why::dot), positionals("package", "PACKAGE", &Why::packages, Complete::Package)},
       .check = one_form<Why>,
       .run = [](const Why& o) {
         return command::why::why(o.build_constraints, o.packages, format(o.json), o.dot);
       }});
}

// `__complete <kind> <prefix>`: the shells ask it for the names to offer,
// with the -b and -s already on their command line.
template <>
Command row<CompleteNames>() {
  // Both positionals are required, so a shell has to pass a prefix even when nothing has been
  // typed yet; an empty word counts as a value and is stored. The two path options let the names
  // come from the files that the user's own command line points to.
  return make_row<CompleteNames>(
      {.name = "__complete",
       .summary = "Prints the snapshot or package names that start with the prefix, for a shell",
       .args = {build_constraints(&CompleteNames::build_constraints),
                snapshots_path(&CompleteNames::tarvel_snapshots_path),
                positional("kind", "KIND", &CompleteNames::kind, Complete::Nothing),
                positional("prefix", "PREFIX", &CompleteNames::prefix, Complete::Nothing)},
       .hidden = true,
       .run = [](const CompleteNames& o) {
         return command::complete::complete(o.kind, o.prefix, o.build_constraints, o.tarvel_snapshots_path);
       }});
}

Command root_row() {
  // The root has no `blank`, no `run` and no stores: its options do not belong to an Opt, and
  // parse_args hands them out through Global. As in mode_option, the accepted words and their help
  // texts are matched by position, so "auto", "always" and "never" must keep the order of the
  // three texts.
  return Command{
      .name = kProgram,
      .summary = "Automates generation of bounds in  build-constraints.yaml",
      .args = {
          Arg{.kind = Kind::Flag, .id = "version", .short_name = 'V', .help = "Print version"},
          Arg{.kind = Kind::Option,
              .id = "directory",
              .short_name = 'C',
              .value_name = "DIR",
              .help =
                  "Run as if started in DIR: relative paths and the search for build-constraints.yaml start "
                  "there",
              .complete = Complete::Directory},
          Arg{.kind = Kind::Option,
              .id = "color",
              .value_name = "WHEN",
              .default_value = "auto",
              .accepted = {"auto", "always", "never"},
              .accepted_help = {"On a terminal, unless NO_COLOR is set or TERM=dumb",
                                "Also in a pipe or a file", "Never"},
              .help = "When to colour the output; auto: on a terminal, unless NO_COLOR is set or TERM=dumb",
              .complete = Complete::Accepted}}};
}

// `help [SUBCOMMAND]`, the last of the list; it runs nothing.
Command help_row() {
  // With neither `blank` nor `run`, this entry is passed over by run(); `shows_help` marks it
  // instead. It is no alternative of Opt, so rows() does not produce it and make_table adds it by
  // hand.
  return Command{.name = "help",
                 .summary = "Print this message or the help of the given subcommand",
                 .args = {Arg{.kind = Kind::Positional,
                              .id = "subcommand",
                              .value_name = "SUBCOMMAND",
                              .complete = Complete::Subcommand}},
                 .shows_help = true};
}

// The rows in the order of Opt, which is the order of the help.
template <class... C>
std::vector<Command> rows(const std::variant<C...>* /*order*/) {
  // The pointer is there only to deduce the alternatives C... and is never dereferenced, so a null
  // one will do. Inside braces the calls are evaluated from left to right, which keeps the rows in
  // the order of the variant.
  return {row<C>()...};
}

// Sorts the rows into visible and hidden ones without changing their order within each list.
// `help` is pushed after the loop so that it comes last among the visible commands.
Table make_table() {
  Table t;
  t.root = root_row();
  for (Command& command : rows(static_cast<const Opt*>(nullptr)))
    (command.hidden ? t.hidden : t.commands).push_back(std::move(command));
  t.commands.push_back(help_row());
  return t;
}

}  // namespace

namespace {

// A -b that names a directory was most likely meant as the place to run in:
// the failure says how to ask for that.
Status with_directory_hint(Status s, const Opt& opt) {
  // A success is passed through untouched, and so is every failure below that does not match; the
  // hint is only ever added to the end of an existing message.
  if (s) return s;
  return std::visit(
      [&s](const auto& o) -> Status {
        // Some commands, such as `history`, take no constraints file. The test is made at compile
        // time for each alternative, so their structs need no such field.
        if constexpr (requires { o.build_constraints; }) {
          struct stat st {};
          // The two conditions complement each other: the message must end with the system's text
          // for EISDIR, and the path given must be a directory right now. The text alone could
          // concern another file, and a directory alone could accompany an unrelated failure.
          if (s.error().full().ends_with(util::system_text(EISDIR)) &&
              ::stat(o.build_constraints.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            return Error(s.error().full() + " (to run in " + o.build_constraints + ", give -C " +
                         shell_word(o.build_constraints) + ")");
        }
        return s;
      },
      opt);
}

}  // namespace

// The table is built on the first call, and C++ makes that initialization happen once even with
// several threads. It is constant and lives until the program ends, so references and pointers
// into it, such as those from find_command, stay valid.
const Table& table() {
  static const Table t = make_table();
  return t;
}

// Compares whole names, so an abbreviation finds nothing. Visible commands are searched first,
// then hidden ones; "help" is found, the root is not. The pointer refers into the table and must
// not be freed; it is null for an unknown name.
const Command* find_command(std::string_view name) {
  for (const Command& command : table().commands)
    if (command.name == name) return &command;
  for (const Command& command : table().hidden)
    if (command.name == name) return &command;
  return nullptr;
}

// Finds the command whose blank has the same alternative as the Opt. The tests for `run` and
// `blank` come first because `help` has neither. The directory hint is added only when the
// constraints path was given, since advice about -b would puzzle a user who never typed it.
Status run(const Opt& opt, const Global& global) {
  for (const auto* list : {&table().commands, &table().hidden})
    for (const Command& command : *list)
      if (command.run && command.blank && command.blank->index() == opt.index())
        return global.build_constraints_given ? with_directory_hint(command.run(opt), opt) : command.run(opt);
  return Error("No command runs this command line");  // every alternative has its row
}

// Returns copies of the visible names in the order of the help, with "help" last; hidden commands
// such as `__complete` are left out.
std::vector<std::string> command_names() {
  std::vector<std::string> names;
  for (const Command& command : table().commands) names.push_back(command.name);
  return names;
}

// Spells an argument as usage lines show it: a required, repeated PACKAGE gives "<PACKAGE>...", an
// optional one "[PACKAGE]", the option since "--since <REV>" and the flag json "--json". The
// checks above write the same forms by hand, so a change of the style here has to be made there
// too.
std::string arg_text(const Arg& arg) {
  if (arg.kind == Kind::Positional) {
    return (arg.required ? "<" + arg.value_name + ">" : "[" + arg.value_name + "]") +
           (arg.repeats ? "..." : "");
  }
  std::string text = "--" + arg.id;
  if (arg.kind == Kind::Option) text += " <" + arg.value_name + ">";
  return text;
}

// Lists the words a shell can offer for options. For `clear` that is -b, --build-constraints,
// --dry-run, -h, --help. A short name of 0 means that there is none. The help option is appended
// because no row lists it among its arguments.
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

// The search is exact and case-sensitive, so "cabal" is found and "Cabal" is not. No match returns
// nothing, which the store for modes turns into Invalid.
std::optional<Mode> parse_mode(std::string_view text) {
  for (const auto& [name, mode] : kModes)
    if (text == name) return mode;
  return std::nullopt;
}

}  // namespace velmark::cli
