/*
 * Feeds command lines to parse_args and compares what comes back: an Opt holding the chosen
 * subcommand's struct, or an Exit with a status, the text for stdout and the text for stderr. Most
 * cases go through run or exit_of, which put a program path in front and pass no Context, so the
 * plain defaults are expected. The later tests call parse_args directly to read the Global it
 * fills, or to hand it a Context whose callbacks record their order. Help and usage texts are
 * compared literally, so a change of wording or column width shows up here; the root help is read
 * from the source tree.
 */
#include "cli/cli.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "cli/context.hpp"
#include "cli/parser.hpp"
#include "version.hpp"

namespace velmark::cli {
namespace {

// The value expected for the build-constraints path wherever a case gives no -b and no Context
// supplies a found file.
const std::string kBc = "build-constraints.yaml";

// Takes the words by value because it inserts into them; the caller's table entry stays as written
// and can still be printed by joined afterwards.
Parsed run(std::vector<std::string> words) {
  // Element 0 is the program's path, as in argv. The expected usage lines start with plain
  // "velmark", so a message that echoed this path would fail the comparisons.
  words.insert(words.begin(), "/some/where/velmark");
  return parse_args(words);
}

// The brackets keep empty words and words with spaces apart in a failure message: {"add", "-b",
// ""} prints as " [add] [-b] []".
std::string joined(const std::vector<std::string>& words) {
  std::string text;
  for (const auto& w : words) text += " [" + w + "]";
  return text;
}

// For command lines that must end without a command. It reports a failure with ADD_FAILURE because
// the fatal ASSERT_ macros need a function returning void, and this one returns a value.
Exit exit_of(const std::vector<std::string>& words) {
  Parsed p = run(words);
  if (!std::holds_alternative<Exit>(p)) {
    ADD_FAILURE() << "parsed into a command:" << joined(words);
    // Returning an empty Exit avoids the exception std::get would throw on the wrong alternative.
    // The caller's comparison still runs, so one mistake may be reported twice.
    return {};
  }
  return std::get<Exit>(p);
}

// Returns the file byte for byte. If it cannot be opened, the failure names the file and the
// result is an empty string, so the comparison in the calling test usually fails as well.
std::string read_expected(const std::string& name) {
  // The path is built from a macro set at compile time, so the working directory of the test run
  // does not matter. Binary mode keeps line endings unchanged.
  std::ifstream in(std::string(VELMARK_SOURCE_DIR) + "/tests/expected/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Builds the complete stderr text, including the blank lines around the usage and the final
// newline. Hints have no parameter of their own: a caller appends them to the message, one per
// line. A command of "velmark add" ends the text with "try 'velmark add --help'."
std::string usage_error(const std::string& message, const std::string& command, const std::string& usage) {
  return "error: " + message + "\n\nUsage: " + usage + "\n\nFor more information, try '" + command +
         " --help'.\n";
}

TEST(CliTest, ParsesCommandLinesIntoOpt) {
  // The snapshots path expected when neither -s nor a Context provides one. Rows with "-s", "s"
  // expect "s" instead.
  const std::string snapshots = "../tarvel-snapshots";
  // The braces in the rows are positional, so inserting a member in the middle of an option struct
  // shifts the values here. Where the types still convert, the compiler will not object.
  struct Case {
    std::vector<std::string> words;
    Opt expected;
  } cases[] = {
      {{"add"}, Add{kBc}},
      {{"add", "-b", "x.yaml"}, Add{"x.yaml"}},
      {{"add", "-bx.yaml"}, Add{"x.yaml"}},
      {{"add", "--build-constraints", "x.yaml"}, Add{"x.yaml"}},
      {{"add", "--build-constraints=x.yaml"}, Add{"x.yaml"}},
      {{"add", "-b", ""}, Add{""}},
      {{"add", "--build-constraints="}, Add{""}},
      {{"add", "-b", "~/$HOME/*.yaml"}, Add{"~/$HOME/*.yaml"}},
      // The report from a file, or "-" for standard input.
      {{"add", "report.txt"}, Add{kBc, false, "report.txt"}},
      {{"add", "-"}, Add{kBc, false, "-"}},
      {{"add", "--dry-run", "-b", "o.yaml", "Sam's report.txt"}, Add{"o.yaml", true, "Sam's report.txt"}},
      {{"add", "-b", "o.yaml", "--", "-b"}, Add{"o.yaml", false, "-b"}},
      // The root's options after the subcommand are the root's.
      {{"why", "--color=always", "lens"}, Why{kBc, false, false, {"lens"}}},
      {{"why", "lens", "-C", "sub", "--color", "never"}, Why{kBc, false, false, {"lens"}}},
      {{"history", "--", "-C"}, History{snapshots, false, std::nullopt, {"-C"}}},
      {{"add-loop"}, AddLoop{kBc, false}},
      {{"add-loop", "--clear"}, AddLoop{kBc, true}},
      {{"add-loop", "--clear", "-b", "b"}, AddLoop{"b", true}},
      {{"affected", "old", "new"}, Affected{kBc, "old", "new", false, snapshots}},
      {{"affected", "old", "-b", "b", "new"}, Affected{"b", "old", "new", false, snapshots}},
      {{"clear"}, Clear{kBc}},
      {{"clear", "-b", "c"}, Clear{"c"}},
      {{"diff-snapshot", "a", "b"}, DiffSnapshot{"a", "b", Mode::Text, std::nullopt, false, snapshots}},
      {{"diff-snapshot", "--mode", "cabal", "a", "b"},
       DiffSnapshot{"a", "b", Mode::Cabal, std::nullopt, false, snapshots}},
      {{"diff-snapshot", "a", "b", "--mode=text"},
       DiffSnapshot{"a", "b", Mode::Text, std::nullopt, false, snapshots}},
      {{"diff-snapshot", "a", "b", "--ignore-file", "ig"},
       DiffSnapshot{"a", "b", Mode::Text, "ig", false, snapshots}},
      {{"diff-snapshot", "a", "b", "--ignore-file", ""},
       DiffSnapshot{"a", "b", Mode::Text, "", false, snapshots}},
      {{"disabled", "-b", "d"}, Disabled{"d"}},
      {{"disabled", "--top", "3", "--json"}, Disabled{kBc, true, 3}},
      {{"disabled", "--dot", "p"}, Disabled{kBc, false, std::nullopt, true, "p"}},
      {{"causes", "--top=2"}, Causes{kBc, 2}},
      {{"causes", "--dot"}, Causes{kBc, std::nullopt, false, true}},
      {{"notify", "--json"}, Notify{kBc, true}},
      {{"notify", "--since", "HEAD~1", "--max-chars", "65536", "b", "a"},
       Notify{kBc, false, "HEAD~1", std::nullopt, 65536, {"b", "a"}}},
      {{"notify", "--since-file", "old.yaml"}, Notify{kBc, false, std::nullopt, "old.yaml"}},
      {{"changes"}, Changes{kBc}},
      {{"changes", "--since", "v1", "--json", "p"}, Changes{kBc, true, "v1", std::nullopt, {"p"}}},
      {{"changes", "--since-file", "old.yaml", "p", "q"},
       Changes{kBc, false, std::nullopt, "old.yaml", {"p", "q"}}},
      {{"why", "b", "a", "--dot"}, Why{kBc, false, true, {"b", "a"}}},
      {{"affected", "-s", "s", "lts", "nightly"}, Affected{kBc, "lts", "nightly", false, "s"}},
      {{"diff-snapshot", "--tarvel-snapshots-path=s", "lts-1", "lts"},
       DiffSnapshot{"lts-1", "lts", Mode::Text, std::nullopt, false, "s"}},
      {{"grandfather"}, Grandfather{kBc}},
      {{"history", "aeson"}, History{snapshots, false, std::nullopt, {"aeson"}}},
      {{"history", "--json", "-s", "s", "aeson"}, History{"s", true, std::nullopt, {"aeson"}}},
      {{"history", "--", "--json"}, History{snapshots, false, std::nullopt, {"--json"}}},
      {{"history", "--since", "lts~1", "aeson", "lens"},
       History{snapshots, false, "lts~1", {"aeson", "lens"}}},
      {{"packages", "--disabled", "--json"}, Packages{kBc, true, true}},
      {{"snapshots", "--series", "lts", "-s", "s"}, Snapshots{"s", "lts", false}},
      {{"causes", "--releases", "--top", "3", "--dot"}, Causes{kBc, 3, false, true, true, false}},
      {{"maintainers", "-b", "m"}, Maintainers{"m"}},
      {{"multiple"}, Multiple{kBc}},
      {{"outdated"}, Outdated{kBc, std::nullopt, std::nullopt}},
      {{"outdated", "--ignore-file", "ig", "-b", "o"}, Outdated{"o", "ig", std::nullopt}},
      {{"outdated", "--package-db", "p.db"}, Outdated{kBc, std::nullopt, "p.db"}},
      {{"outdated", "--package-db="}, Outdated{kBc, std::nullopt, ""}},
      {{"package-info", "--package-db", "p.db", "aeson"},
       PackageInfo{snapshots, kBc, false, {"aeson"}, "p.db"}},
      {{"package-info", "aeson"}, PackageInfo{snapshots, kBc, false, {"aeson"}, std::nullopt}},
      {{"package-info", "-n", "aeson"}, PackageInfo{snapshots, kBc, true, {"aeson"}, std::nullopt}},
      {{"package-info", "-s", "s", "-b", "b", "--no-search-snapshots", "p"},
       PackageInfo{"s", "b", true, {"p"}, std::nullopt}},
      {{"package-info", "--tarvel-snapshots-path=s", "p"}, PackageInfo{"s", kBc, false, {"p"}, std::nullopt}},
      {{"package-info", "--", "-p"}, PackageInfo{snapshots, kBc, false, {"-p"}, std::nullopt}},
      {{"package-info", "add"}, PackageInfo{snapshots, kBc, false, {"add"}, std::nullopt}},
      // Several packages, in argument order, repeats kept, options between them.
      {{"package-info", "b", "a", "b"}, PackageInfo{snapshots, kBc, false, {"b", "a", "b"}, std::nullopt}},
      {{"package-info", "a", "-n", "b", "-s", "s"}, PackageInfo{"s", kBc, true, {"a", "b"}, std::nullopt}},
      {{"package-info", "--", "a", "-b"}, PackageInfo{snapshots, kBc, false, {"a", "-b"}, std::nullopt}},
  };
  for (const auto& c : cases) {
    Parsed p = run(c.words);
    // Must be fatal, since the std::get<Opt> below would throw on an Exit. The streamed
    // std::get<Exit> is evaluated just on failure, when p does hold an Exit.
    ASSERT_TRUE(std::holds_alternative<Opt>(p)) << joined(c.words) << "\n" << std::get<Exit>(p).err;
    // Variant equality compares the active alternative first, so two subcommands with equal
    // members still differ: Disabled{"d"} is not Clear{"d"}.
    EXPECT_TRUE(std::get<Opt>(p) == c.expected) << joined(c.words);
  }
}

// Checks the start of the message and the presence of a usage line, not the whole text, so that
// cases with hints fit in the same table. The exact text is compared in UsageErrorsGiveHints.
TEST(CliTest, UsageErrorsGoToStderrWithStatus2) {
  // Some rows fix which error wins. "--clear --clear=x" is reported as a value given to a flag,
  // not as a repetition. In "-nb" the n is a flag and b takes a value; nothing follows, so the
  // value is missing, whereas "-bx.yaml" carries its value in the same word.
  struct Case {
    std::vector<std::string> words;
    // Without the "error: " prefix and the newline after it, which the loop adds. That newline
    // makes the match cover the whole first line, so a message with extra words at its end fails.
    std::string message;
  } cases[] = {
      {{"add-loop", "-c"}, "Unknown option '-c'"},
      {{"add-loop", "--clear=false"}, "The argument '--clear' takes no value"},
      {{"package-info", "--no-search-snapshots=1", "p"},
       "The argument '--no-search-snapshots' takes no value"},
      {{"add-loop", "--clear", "--clear=x"}, "The argument '--clear' takes no value"},
      {{"diff-snapshot", "-b", "x", "a", "b"}, "Unknown option '-b'"},
      {{"diff-snapshot", "a", "b", "--mode", "Cabal"},
       "Invalid value 'Cabal' for '--mode <MODE>': Matching variant not found"},
      {{"diff-snapshot", "a", "b", "--mode", "TEXT"},
       "Invalid value 'TEXT' for '--mode <MODE>': Matching variant not found"},
      {{"diff-snapshot", "a", "b", "--mode", " text"},
       "Invalid value ' text' for '--mode <MODE>': Matching variant not found"},
      {{"diff-snapshot", "a", "b", "--mode", ""},
       "Invalid value '' for '--mode <MODE>': Matching variant not found"},
      {{"diff-snapshot", "a", "b", "--mode"},
       "The argument '--mode <MODE>' requires a value but none was supplied"},
      {{"diff-snapshot", "a", "b", "--mode", "text", "--mode", "text"},
       "The argument '--mode <MODE>' was given more than once"},
      {{"affected", "old"}, "The following required argument was not provided: <NEWER>"},
      {{"affected"}, "The following required arguments were not provided: <OLDER>, <NEWER>"},
      {{"affected", "a", "b", "c"}, "Unexpected argument 'c'"},
      {{"package-info"}, "The following required argument was not provided: <PACKAGE>..."},
      {{"package-info", "-n", "-n", "p"}, "The argument '--no-search-snapshots' was given more than once"},
      {{"package-info", "-nn", "p"}, "The argument '--no-search-snapshots' was given more than once"},
      {{"add", "-b"},
       "The argument '--build-constraints <BUILD_CONSTRAINTS>' requires a value but none was supplied"},
      {{"package-info", "-nb"},
       "The argument '--build-constraints <BUILD_CONSTRAINTS>' requires a value but none was supplied"},
      {{"package-info", "p", "-s"},
       "The argument '--tarvel-snapshots-path <TARVEL_SNAPSHOTS_PATH>' requires a value but none was "
       "supplied"},
      {{"add", "-b", "x", "--build-constraints", "y"},
       "The argument '--build-constraints <BUILD_CONSTRAINTS>' was given more than once"},
      {{"add-loop", "--clear", "--clear"}, "The argument '--clear' was given more than once"},
      {{"outdated", "--ignore-file", "a", "--ignore-file", "b"},
       "The argument '--ignore-file <IGNORE_FILE>' was given more than once"},
      {{"add", "report.txt", "clear"}, "Unexpected argument 'clear'"},
      {{"Add"}, "The subcommand 'Add' wasn't recognized"},
      {{"--verbose"}, "Unknown option '--verbose'"},
      {{"help", "nosuch"}, "The subcommand 'nosuch' wasn't recognized"},
      {{"help", "add", "clear"}, "Unexpected argument 'clear'"},
  };
  // The checks inside are non-fatal, so a run reports every failing row rather than stopping at
  // the first.
  for (const auto& c : cases) {
    const Exit e = exit_of(c.words);
    EXPECT_EQ(e.status, 2) << joined(c.words);
    // A usage error must leave stdout empty, so a script that captures the output does not take
    // the message for a report.
    EXPECT_EQ(e.out, "") << joined(c.words);
    // Hints (UsageErrorsGiveHints) may stand between the message and the usage.
    EXPECT_EQ(e.err.rfind("error: " + c.message + "\n", 0), 0u) << joined(c.words) << "\n" << e.err;
    // Searches for the blank line as well as the word "Usage", because hints may come before it
    // but must not run into it.
    EXPECT_NE(e.err.find("\n\nUsage: velmark "), std::string::npos) << joined(c.words) << "\n" << e.err;
  }
}

// Covers --json and --dry-run: which subcommands accept them, that they reach the parsed struct,
// and that some others refuse them.
TEST(CliTest, ScriptingOptionsParse) {
  // These reports share the shape "velmark REPORT --json", with no positional argument needed, so
  // one loop can drive them. The subcommands that need arguments are checked one by one below.
  for (const char* report : {"disabled", "grandfather", "maintainers", "multiple", "outdated"}) {
    Parsed p = run({report, "--json"});
    // Fatal for the same reason as in the table test: the visit below needs an Opt, and std::get
    // would throw if p held an Exit.
    ASSERT_TRUE(std::holds_alternative<Opt>(p)) << report << "\n" << std::get<Exit>(p).err;
    // Visits whichever struct was parsed, so the loop needs no mapping from the report's name to
    // its type.
    std::visit(
        [&](const auto& o) {
          // The generic lambda is compiled for each alternative of Opt, also for those without a
          // json member. The compile-time branch keeps o.json out of those instantiations, which
          // would otherwise not build.
          if constexpr (requires { o.json; }) {
            EXPECT_TRUE(o.json) << report;
          } else {
            // Reached when the word parsed into an alternative that has no json member. Without
            // this branch such a report would pass with nothing checked.
            ADD_FAILURE() << report << " has no --json";
          }
        },
        std::get<Opt>(p));
  }
  // If one of these lines stops parsing, std::get throws and the test fails with an exception
  // instead of a comparison. The flag is tried before the positional arguments here and after them
  // in the next line.
  EXPECT_TRUE(std::get<Affected>(std::get<Opt>(run({"affected", "--json", "o", "n"}))).json);
  EXPECT_TRUE(std::get<PackageInfo>(std::get<Opt>(run({"package-info", "p", "--json"}))).json);
  EXPECT_FALSE(std::get<PackageInfo>(std::get<Opt>(run({"package-info", "p"}))).json);
  // Naming the default mode explicitly beside --json is accepted. It is "--mode cabal" that
  // conflicts with --json, as a row in UsageErrorsGiveHints expects.
  const auto diff =
      std::get<DiffSnapshot>(std::get<Opt>(run({"diff-snapshot", "--json", "a", "b", "--mode", "text"})));
  EXPECT_TRUE(diff.json);
  EXPECT_EQ(diff.mode, Mode::Text);
  // A lone --dry-run must set the flag and leave the report unset; it must not be taken for the
  // report's name.
  EXPECT_EQ(std::get<Add>(std::get<Opt>(run({"add", "--dry-run"}))), (Add{"build-constraints.yaml", true}));
  EXPECT_EQ(std::get<Clear>(std::get<Opt>(run({"clear", "-b", "x", "--dry-run"}))), (Clear{"x", true}));
  // The counterpart to the line above: without the option the flag is false, so a member that was
  // stuck at true would be noticed.
  EXPECT_FALSE(std::get<Clear>(std::get<Opt>(run({"clear"}))).dry_run);
  // Only where they mean something.
  EXPECT_EQ(exit_of({"add-loop", "--json"}).status, 2);
  // add and clear take --dry-run, add-loop does not. Accepting it there would let a user believe
  // that nothing is written.
  EXPECT_EQ(exit_of({"add-loop", "--dry-run"}).status, 2);
  EXPECT_EQ(exit_of({"add", "--json"}).status, 2);
}

// The expected text is built from kVersion, so a new version number needs no change here.
TEST(CliTest, VersionComesFromTheProject) {
  // The members are status, stdout and stderr in that order: asking for the version succeeds and
  // writes nothing to stderr.
  const Exit version{0, "velmark " + std::string(kVersion) + "\n", ""};
  EXPECT_EQ(exit_of({"--version"}), version);
  EXPECT_EQ(exit_of({"-V"}), version);
  // The version wins as soon as the root sees it, even with a subcommand behind it: add is not
  // parsed into a command.
  EXPECT_EQ(exit_of({"-V", "add"}), version);
  EXPECT_EQ(exit_of({"add", "-V"}).status, 2);  // the root's, not the subcommands'
}

// Compares the entire stderr text. An empty list of hints therefore means that no hint may appear,
// which the looser test above cannot show. A subcommand suggests its own options: "maintainers
// --colour" expects no hint although the root has --color.
TEST(CliTest, UsageErrorsGiveHints) {
  struct Case {
    std::vector<std::string> words;
    // Short spellings are reported under the long name: both "-V=1" and "--version=1" complain
    // about '--version', and "-h=" about '--help'. An unknown option is quoted as typed with its
    // value, as in '--jsno=1', while the hint names just '--json'.
    std::string message;
    // Printed in this order, one line each, directly under the message. The line of possible
    // values is indented and comes before the "Did you mean" line.
    std::vector<std::string> hints;
    // The command whose help is recommended, which is the one that rejected the words: a wrong
    // name after "help" points to "velmark help", not to "velmark".
    std::string command;
    // Kept apart from the command because it carries the argument names as well: "velmark
    // affected" has the usage "velmark affected [OPTIONS] <OLDER> <NEWER>".
    std::string usage;
  } cases[] = {
      {{"add-lop"},
       "The subcommand 'add-lop' wasn't recognized",
       {"Did you mean 'add-loop'?"},
       "velmark",
       "velmark [OPTIONS] <SUBCOMMAND>"},
      {{"mult"},
       "The subcommand 'mult' wasn't recognized",
       {"Did you mean 'multiple'?"},
       "velmark",
       "velmark [OPTIONS] <SUBCOMMAND>"},
      {{"frobnicate"},
       "The subcommand 'frobnicate' wasn't recognized",
       {},
       "velmark",
       "velmark [OPTIONS] <SUBCOMMAND>"},
      {{"help", "disabeld"},
       "The subcommand 'disabeld' wasn't recognized",
       {"Did you mean 'disabled'?"},
       "velmark help",
       "velmark help [OPTIONS] [SUBCOMMAND]"},
      {{"--verison"},
       "Unknown option '--verison'",
       {"Did you mean '--version'?"},
       "velmark",
       "velmark [OPTIONS] <SUBCOMMAND>"},
      {{"add", "--build-constraint", "x"},
       "Unknown option '--build-constraint'",
       {"Did you mean '--build-constraints'?"},
       "velmark add",
       "velmark add [OPTIONS] [REPORT]"},
      {{"maintainers", "--jsno=1"},
       "Unknown option '--jsno=1'",
       {"Did you mean '--json'?"},
       "velmark maintainers",
       "velmark maintainers [OPTIONS]"},
      {{"maintainers", "--colour"},
       "Unknown option '--colour'",
       {},
       "velmark maintainers",
       "velmark maintainers [OPTIONS]"},
      // add takes one report.
      {{"add", "report.txt", "more.txt"},
       "Unexpected argument 'more.txt'",
       {},
       "velmark add",
       "velmark add [OPTIONS] [REPORT]"},
      {{"affected", "a", "b", "c"},
       "Unexpected argument 'c'",
       {},
       "velmark affected",
       "velmark affected [OPTIONS] <OLDER> <NEWER>"},
      {{"add", "report.txt", "--build-constraints=", "extra.txt"},
       "Unexpected argument 'extra.txt'",
       {},
       "velmark add",
       "velmark add [OPTIONS] [REPORT]"},
      // After "--" a surplus word is an argument of the subcommand, whatever it
      // looks like, and wherever the parser left it.
      {{"affected", "--", "A", "B", "extra"},
       "Unexpected argument 'extra'",
       {},
       "velmark affected",
       "velmark affected [OPTIONS] <OLDER> <NEWER>"},
      {{"affected", "A", "B", "--", "extra"},
       "Unexpected argument 'extra'",
       {},
       "velmark affected",
       "velmark affected [OPTIONS] <OLDER> <NEWER>"},
      {{"affected", "--", "A", "B", "--json"},
       "Unexpected argument '--json'",
       {},
       "velmark affected",
       "velmark affected [OPTIONS] <OLDER> <NEWER>"},
      {{"affected", "--", "A"},
       "The following required argument was not provided: <NEWER>",
       {},
       "velmark affected",
       "velmark affected [OPTIONS] <OLDER> <NEWER>"},
      {{"add", "-b", "o.yaml", "--", "-", "report.txt"},
       "Unexpected argument 'report.txt'",
       {},
       "velmark add",
       "velmark add [OPTIONS] [REPORT]"},
      // Flags take no value, the help and the version as every other.
      {{"--version=1"},
       "The argument '--version' takes no value",
       {},
       "velmark",
       "velmark [OPTIONS] <SUBCOMMAND>"},
      {{"-V=1"}, "The argument '--version' takes no value", {}, "velmark", "velmark [OPTIONS] <SUBCOMMAND>"},
      {{"--help=x"}, "The argument '--help' takes no value", {}, "velmark", "velmark [OPTIONS] <SUBCOMMAND>"},
      {{"add", "--help=x"},
       "The argument '--help' takes no value",
       {},
       "velmark add",
       "velmark add [OPTIONS] [REPORT]"},
      {{"add", "-h="},
       "The argument '--help' takes no value",
       {},
       "velmark add",
       "velmark add [OPTIONS] [REPORT]"},
      {{"package-info", "-n=1", "p"},
       "The argument '--no-search-snapshots' takes no value",
       {},
       "velmark package-info",
       "velmark package-info [OPTIONS] <PACKAGE>..."},
      {{"diff-snapshot", "a", "b", "--mode", "Cabal"},
       "Invalid value 'Cabal' for '--mode <MODE>': Matching variant not found",
       {"  [possible values: text, cabal]", "Did you mean 'cabal'?"},
       "velmark diff-snapshot",
       "velmark diff-snapshot [OPTIONS] <OLDER> <NEWER>"},
      {{"diff-snapshot", "a", "b", "--mode", "json"},
       "Invalid value 'json' for '--mode <MODE>': Matching variant not found",
       {"  [possible values: text, cabal]"},
       "velmark diff-snapshot",
       "velmark diff-snapshot [OPTIONS] <OLDER> <NEWER>"},
      {{"diff-snapshot", "a", "b", "--mode", "cabal", "--json"},
       "The argument '--json' cannot be used with '--mode cabal'",
       {},
       "velmark diff-snapshot",
       "velmark diff-snapshot [OPTIONS] <OLDER> <NEWER>"},
  };
  for (const auto& c : cases) {
    std::string message = c.message;
    // For {"add-lop"} this gives "The subcommand 'add-lop' wasn't recognized", a newline and "Did
    // you mean 'add-loop'?". usage_error then adds the prefix, the blank line and the usage.
    for (const auto& hint : c.hints) message += "\n" + hint;
    // Comparing the whole Exit also checks that the status is 2 and stdout is empty.
    EXPECT_EQ(exit_of(c.words), (Exit{2, "", usage_error(message, c.command, c.usage)})) << joined(c.words);
  }
}

// Spells out three complete texts without the table: one from a subcommand, one from the root and
// one from help, each of which must show its own usage line.
TEST(CliTest, UsageErrorShowsTheUsageLineOfItsCommandAndAHint) {
  EXPECT_EQ(exit_of({"affected", "old"}).err,
            usage_error("The following required argument was not provided: <NEWER>", "velmark affected",
                        "velmark affected [OPTIONS] <OLDER> <NEWER>"));
  // "nosuch" resembles no command closely enough, so the full comparison also demands that no
  // suggestion is printed.
  EXPECT_EQ(exit_of({"nosuch"}).err, usage_error("The subcommand 'nosuch' wasn't recognized", "velmark",
                                                 "velmark [OPTIONS] <SUBCOMMAND>"));
  EXPECT_EQ(exit_of({"help", "nosuch"}).err,
            usage_error("The subcommand 'nosuch' wasn't recognized", "velmark help",
                        "velmark help [OPTIONS] [SUBCOMMAND]"));
}

// The root's help lists every command: it is one of the expected files that
// scripts/regen-expected rewrites when a command is added.
std::string root_help() { return read_expected("help/velmark.txt"); }

// An empty command line counts as an error, hence status 2 and stderr, but the reader gets the
// full help instead of a usage message. The same text goes to stdout with status 0 when it is
// asked for.
TEST(CliTest, NoSubcommandPrintsTheRootHelpOnStderr) { EXPECT_EQ(exit_of({}), (Exit{2, "", root_help()})); }

// Covers the root's help in its three spellings, then a subcommand's help compared literally, then
// the other ways to reach that same text.
TEST(CliTest, HelpOnRequestGoesToStdoutWithStatus0) {
  for (const auto& words : std::vector<std::vector<std::string>>{{"help"}, {"-h"}, {"--help"}})
    EXPECT_EQ(exit_of(words), (Exit{0, root_help(), ""})) << joined(words);

  // The layout is part of the expectation. The description column starts two spaces after the
  // longest option, here "--build-constraints <BUILD_CONSTRAINTS>", so adding a longer option to
  // add moves every line of this block. Options without a short form are indented to line up with
  // the others.
  EXPECT_EQ(
      exit_of({"help", "add"}),
      (Exit{
          0,
          "Reads `grovik` bounds failures from from stdin and disabled packages accordingly\n"
          "\n"
          "Usage: velmark add [OPTIONS] [REPORT]\n"
          "\n"
          "Arguments:\n"
          "  [REPORT]  The report to read, - for standard input [default: standard input]\n"
          "\n"
          "Options:\n"
          "  -b, --build-constraints <BUILD_CONSTRAINTS>  [default: build-constraints.yaml]\n"
          "      --dry-run                                Print the change as a diff instead of writing it\n"
          "  -h, --help                                   Print help\n",
          ""}));
  // The text was fixed just above, so it is enough that the other spellings return an equal Exit.
  EXPECT_EQ(exit_of({"help", "add"}), exit_of({"add", "-h"}));
  // For add the short and the long help are the same, because it has no further paragraph to show.
  // add-loop, tested next, does differ.
  EXPECT_EQ(exit_of({"help", "add"}), exit_of({"add", "--help"}));
  // Help wins over missing positional arguments.
  EXPECT_EQ(exit_of({"affected", "-h"}).status, 0);
}

// A command with a longer description has two helps: -h prints the summary, --help the full text.
// Each one's help line points to the other form.
TEST(CliTest, AddLoopHasAShortAndALongHelp) {
  // The part both forms share. It stops before the -h line because that line is worded differently
  // in each, and it starts at "Usage:" because the description above differs too.
  const std::string options =
      "Usage: velmark add-loop [OPTIONS]\n"
      "\n"
      "Options:\n"
      "  -b, --build-constraints <BUILD_CONSTRAINTS>  [default: build-constraints.yaml]\n"
      "      --clear\n"
      "      --target <TARGET>                        The nightly to check, nightly-YYYY-MM-DD (default: "
      "today's, in UTC)\n";
  // The summary is the first sentence without its full stop, followed by one blank line and the
  // usage.
  EXPECT_EQ(exit_of({"add-loop", "-h"}),
            (Exit{0,
                  "Like `add` but runs grovik internally, looping until there are no more bounds failures\n"
                  "\n" +
                      options +
                      "  -h, --help                                   Print help (see more with '--help')\n",
                  ""}));
  // The long form keeps the full stop and adds the second paragraph between the summary and the
  // usage.
  const Exit long_help{
      0,
      "Like `add` but runs grovik internally, looping until there are no more bounds failures.\n"
      "\n"
      "Pass `--clear` to remove all generated bounds (updating anything that is out of date).\n"
      "\n" +
          options + "  -h, --help                                   Print help (see a summary with '-h')\n",
      ""};
  EXPECT_EQ(exit_of({"add-loop", "--help"}), long_help);
  // "help add-loop" must give the long form, the same as --help and not the same as -h.
  EXPECT_EQ(exit_of({"help", "add-loop"}), long_help);
}

// Compares stdout alone for three commands, which together show positional arguments with and
// without a description, a list of possible values, and defaults in brackets.
TEST(CliTest, HelpListsValueNamesAndDefaults) {
  // A default in brackets comes before the possible values. The -s option has a description here
  // but none under history and package-info, so the text belongs to the command and not to the
  // option's name.
  EXPECT_EQ(
      exit_of({"diff-snapshot", "-h"}).out,
      "Produces a diff between two snapshots, showing added, removed, and up/down-graded packages\n"
      "\n"
      "Usage: velmark diff-snapshot [OPTIONS] <OLDER> <NEWER>\n"
      "\n"
      "Arguments:\n"
      "  <OLDER>  A snapshot file or name: nightly-YYYY-MM-DD, lts-X.Y, lts-X, nightly, lts; NAME~N: N "
      "before it\n"
      "  <NEWER>  A snapshot file or name: nightly-YYYY-MM-DD, lts-X.Y, lts-X, nightly, lts; NAME~N: N "
      "before it\n"
      "\n"
      "Options:\n"
      "      --mode <MODE>                                    [default: text] [possible values: text, "
      "cabal]\n"
      "      --ignore-file <IGNORE_FILE>\n"
      "      --json                                           Print the report as one JSON document\n"
      "  -s, --tarvel-snapshots-path <TARVEL_SNAPSHOTS_PATH>  Where snapshot names are looked up [default: "
      "../tarvel-snapshots]\n"
      "  -h, --help                                           Print help\n");
  // An argument that may be repeated is written <PACKAGE>... in both the usage and the argument
  // list. It has no description, so its line ends right after the name.
  EXPECT_EQ(
      exit_of({"history", "-h"}).out,
      "Prints every change of packages in the nightly and the LTS snapshots, oldest first\n"
      "\n"
      "Usage: velmark history [OPTIONS] <PACKAGE>...\n"
      "\n"
      "Arguments:\n"
      "  <PACKAGE>...\n"
      "\n"
      "Options:\n"
      "  -s, --tarvel-snapshots-path <TARVEL_SNAPSHOTS_PATH>  [default: ../tarvel-snapshots]\n"
      "      --json                                           Print the report as JSON, one document per "
      "package, one per line\n"
      "      --since <SNAPSHOT>                               Only the changes after this snapshot (a "
      "name, NAME~N, or a file), in its series\n"
      "  -h, --help                                           Print help\n");
  // Asked with --help, yet the last line is the plain "Print help", since this command has a
  // single form. The default of --package-db is shown with its variable names unexpanded, so the
  // text is the same in any environment.
  EXPECT_EQ(exit_of({"package-info", "--help"}).out,
            "Dig out info about a package. The snapshot queries take a lot of time\n"
            "\n"
            "Usage: velmark package-info [OPTIONS] <PACKAGE>...\n"
            "\n"
            "Arguments:\n"
            "  <PACKAGE>...\n"
            "\n"
            "Options:\n"
            "  -s, --tarvel-snapshots-path <TARVEL_SNAPSHOTS_PATH>  [default: ../tarvel-snapshots]\n"
            "  -b, --build-constraints <BUILD_CONSTRAINTS>          [default: build-constraints.yaml]\n"
            "  -n, --no-search-snapshots\n"
            "      --package-db <PACKAGE_DB>                        The package database to read (default: "
            "$VELMARK_PACKAGE_DB, else $HOME/.bromt/dorrith/dorrith.sqlite3)\n"
            "      --json                                           Print the report as one JSON document\n"
            "  -h, --help                                           Print help\n");
}

// parse_mode does no trimming, no case folding and no prefix matching; what it does not know
// becomes nullopt, which the command line turns into the "Matching variant not found" error.
TEST(CliTest, ModeIsAnExactMatch) {
  EXPECT_EQ(parse_mode("text"), Mode::Text);
  EXPECT_EQ(parse_mode("cabal"), Mode::Cabal);
  // "cabals" guards against accepting a word that merely starts with a valid mode, and the empty
  // string against treating a missing value as the default.
  for (const char* text : {"Text", "TEXT", " text", "text ", "", "Cabal", "cabals"})
    EXPECT_EQ(parse_mode(text), std::nullopt) << text;
}

}  // namespace
}  // namespace velmark::cli

namespace velmark::cli {
namespace {

// Three topics in one test: the hidden __complete subcommand, the --target of add-loop, and the
// --color value stored in Global. The words are passed to parse_args directly, so each list begins
// with the program's name.
TEST(CliTest, TheShellsSubcommandTheTargetAndTheColour) {
  // After "--" the words are positional: "snapshot" becomes the kind and "-x" the prefix. The -s
  // before it is still read as an option.
  EXPECT_EQ(std::get<Opt>(parse_args({"velmark", "__complete", "-s", "snaps", "--", "snapshot", "-x"})),
            Opt(CompleteNames{.build_constraints = "build-constraints.yaml",
                              .tarvel_snapshots_path = "snaps",
                              .kind = "snapshot",
                              .prefix = "-x"}));
  // The word being completed is the prefix, whatever it looks like.
  for (const std::string prefix : {"--", "-", "-x", "--mode", "--help"}) {
    // Places the prefix last in three settings: with no options, after a short -b, and after a
    // root option followed by the long option.
    for (const auto& words : std::vector<std::vector<std::string>>{
             {"velmark", "__complete", "package", prefix},
             {"velmark", "__complete", "-b", "bc.yaml", "package", prefix},
             {"velmark", "--color", "never", "__complete", "--build-constraints", "bc.yaml", "package",
              prefix},
         }) {
      const auto parsed = parse_args(words);
      ASSERT_TRUE(std::holds_alternative<Opt>(parsed)) << prefix << ": " << std::get<Exit>(parsed).err;
      // A reference into parsed, so it must not outlive this pass of the loop.
      const auto& names = std::get<CompleteNames>(std::get<Opt>(parsed));
      EXPECT_EQ(names.kind, "package") << prefix;
      // A prefix such as "--help" must arrive unchanged. If it were read as an option, the shell
      // would receive a help text in place of the names to complete.
      EXPECT_EQ(names.prefix, prefix) << prefix;
    }
  }
  // Both the kind and the prefix are required, so a lone kind is a usage error; the next line
  // shows that a third word is one as well.
  EXPECT_EQ(std::get<Exit>(parse_args({"velmark", "__complete", "package"})).status, 2);
  EXPECT_EQ(std::get<Exit>(parse_args({"velmark", "__complete", "package", "a", "b"})).status, 2);
  // The target is expected back as the same string that was given. The case after this one leaves
  // --target out, and the member keeps its default.
  EXPECT_EQ(std::get<Opt>(parse_args({"velmark", "add-loop", "--target", "nightly-2024-02-29"})),
            Opt(AddLoop{.build_constraints = "build-constraints.yaml", .target = "nightly-2024-02-29"}));
  EXPECT_EQ(std::get<Opt>(parse_args({"velmark", "add-loop"})),
            Opt(AddLoop{.build_constraints = "build-constraints.yaml"}));
  // Hidden: in no list of names.
  const auto names = command_names();
  // The hidden command is missing from the list of names, but the lookup below must still find it,
  // or it could not be run at all.
  EXPECT_EQ(std::find(names.begin(), names.end(), "__complete"), names.end());
  ASSERT_NE(find_command("__complete"), nullptr);

  // Pairs a command line with the colour that must be in force after parsing. With no --color that
  // is "auto".
  for (const auto& [words, color] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"velmark", "clear"}, "auto"},
           {{"velmark", "--color=always", "clear"}, "always"},
           {{"velmark", "--color", "never", "clear"}, "never"},
           // Given so far, it holds for the usage error too.
           {{"velmark", "--color=never", "clear", "--nope"}, "never"},
           // After the subcommand as before it; after "--" it is an argument.
           {{"velmark", "clear", "--color=always"}, "always"},
           {{"velmark", "why", "lens", "--color", "never"}, "never"},
           {{"velmark", "history", "--", "--color=never"}, "auto"},
       }) {
    // A new Global for each row, so a colour from the row before cannot hide a missing one. The
    // parse result is dropped on purpose: the row with --nope ends in a usage error and must still
    // have set the colour.
    Global global;
    (void)parse_args(words, nullptr, &global);
    EXPECT_EQ(global.color, color) << words.size();
  }
}

// The root's options may follow a subcommand, so no subcommand has an
// option of the same name.
TEST(CliTest, NoSubcommandNamesAnOptionOfTheRoot) {
  // The words by which the root's options are called. A subcommand reusing one would be ambiguous,
  // since "clear --color=always" must reach the root.
  std::vector<std::string> root = option_words(table().root);
  // Subcommands answer -h and --help with their own text, so these two names are shared by design
  // and taken out before the comparison. The version option stays in the list.
  std::erase(root, "-h");
  std::erase(root, "--help");
  for (const auto* list : {&table().commands, &table().hidden})
    for (const Command& command : *list)
      for (const std::string& word : option_words(command))
        EXPECT_EQ(std::find(root.begin(), root.end(), word), root.end()) << command.name << " " << word;
}

// -C DIR, before or after the subcommand: the run changes there before any
// default is looked up, and a directory it cannot enter stops it.
TEST(CliTest, TheDirectoryToRunInComesFirst) {
  // Covers the directory before the subcommand, attached to the short option after it, and in the
  // long form with "=".
  for (const auto& words : std::vector<std::vector<std::string>>{
           {"velmark", "-C", "sub", "maintainers"},
           {"velmark", "maintainers", "-Csub"},
           {"velmark", "maintainers", "--directory=sub"},
       }) {
    // Both callbacks append to this one list, so it shows their order relative to each other. The
    // lambdas capture it by reference, and it is declared first so that it outlives them.
    std::vector<std::string> steps;
    // Stands in for the real search. Because variable reports nothing set, the result does not
    // depend on the machine's environment or directories.
    Context context{.find_checkout = [&steps]() -> Result<util::checkout::Found> {
                      steps.push_back("find");
                      return util::checkout::Found{"../build-constraints.yaml", "../../tarvel-snapshots"};
                    },
                    .variable = [](const char*) { return std::optional<std::string>(); },
                    .change_directory = [&steps](const std::string& dir) -> Status {
                      steps.push_back("cd " + dir);
                      return Status::Ok();
                    }};
    Global global;
    const Parsed p = parse_args(words, &context, &global);
    ASSERT_TRUE(std::holds_alternative<Opt>(p)) << joined(words) << std::get<Exit>(p).err;
    // The path is the one the stubbed search returned, not the plain "build-constraints.yaml":
    // with a Context, a default that was not given comes from there.
    EXPECT_EQ(std::get<Opt>(p), Opt(Maintainers{"../build-constraints.yaml"})) << joined(words);
    // Exactly one change of directory and one search, in this order. Searching first would find
    // the checkout around the starting directory instead of the one around "sub".
    EXPECT_EQ(steps, (std::vector<std::string>{"cd sub", "find"})) << joined(words);
    EXPECT_EQ(global.directory, "sub") << joined(words);
  }
  // The search fails with a text of its own. If it ran despite the refused change, "not looked
  // for" could appear in the error and the comparison below would fail.
  Context refused{.find_checkout = []() -> Result<util::checkout::Found> { return Error("not looked for"); },
                  .variable = [](const char*) { return std::optional<std::string>(); },
                  .change_directory = [](const std::string&) -> Status { return Error("Could not change"); }};
  // Failing to enter the directory is not a usage error: the status is 101, and stderr holds the
  // bare message without "error: " or a usage line.
  EXPECT_EQ(std::get<Exit>(parse_args({"velmark", "clear", "-C", "x"}, &refused)),
            (Exit{101, "", "Could not change\n"}));
  // A -C without its directory is a usage error wherever it stands.
  EXPECT_EQ(exit_of({"clear", "-C"}).status, 2);
}

}  // namespace
}  // namespace velmark::cli
