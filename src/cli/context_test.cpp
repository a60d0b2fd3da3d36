/*
 * Runs whole command lines through parse_args with a faked search and environment, and checks
 * which build-constraints and tarvel-snapshots-path end up in the resulting Opt, or which Exit
 * comes instead. A Fake holds the answers; run wraps them in a Context, which to_opt uses to fill
 * the defaults once the words are parsed. Together the tests pin the order of the sources: the
 * command line, then VELMARK_SNAPSHOTS, then the checkout found, then the plain default.
 */
#include "cli/context.hpp"

#include "cli/parser.hpp"

#include <gtest/gtest.h>

#include <map>

namespace velmark::cli {
namespace {

// A context whose checkout and environment are the test's: `found` none is
// a search that finds nothing.
struct Fake {
  std::optional<util::checkout::Found> found = {};
  std::map<std::string, std::string> variables = {};
  // Counts the calls of find_checkout, so that a test can tell "not searched" from "searched
  // without effect".
  int searches = 0;

  // The lambdas capture `this`, so the Fake must outlive the Context, and a field changed later is
  // seen by the next lookup. change_directory stays empty, which parse_args checks for before it
  // calls it.
  Context context() {
    return Context{.find_checkout = [this]() -> Result<util::checkout::Found> {
                     ++searches;
                     if (found) return *found;
                     return Error(
                         "Could not find build-constraints.yaml in /x or any parent directory; give "
                         "its path with -b");
                   },
                   .variable = [this](const char* name) -> std::optional<std::string> {
                     auto it = variables.find(name);
                     if (it == variables.end() || it->second.empty()) return std::nullopt;
                     return it->second;
                   }};
  }

  // The parser skips the first word as the program's path, so a name has to stand in front of the
  // test's words.
  Parsed run(std::vector<std::string> words) {
    words.insert(words.begin(), "velmark");
    const Context c = context();
    return parse_args(words, &c);
  }
};

// Seen from /w/co/a/b with the checkout at /w/co: two levels up is the file,
// /w/co/build-constraints.yaml, and three levels up the snapshots beside the checkout,
// /w/tarvel-snapshots. The directory and both refusal messages keep their defaults.
const util::checkout::Found kTwoUp{"../../build-constraints.yaml", "../../../tarvel-snapshots"};

TEST(CliContextTest, TheCheckoutFoundGivesBothDefaults) {
  Fake fake{.found = kTwoUp};
  PackageInfo info;
  info.tarvel_snapshots_path = kTwoUp.snapshots;
  info.build_constraints = kTwoUp.build_constraints;
  info.packages = {"aeson"};
  EXPECT_EQ(fake.run({"package-info", "aeson"}), Parsed(Opt(info)));
  EXPECT_EQ(fake.run({"add"}), Parsed(Opt(Add{.build_constraints = kTwoUp.build_constraints})));
  EXPECT_EQ(fake.run({"affected", "a", "b"}),
            Parsed(Opt(Affected{.build_constraints = kTwoUp.build_constraints,
                                .older = "a",
                                .newer = "b",
                                .tarvel_snapshots_path = kTwoUp.snapshots})));
  // Commands without -b take the snapshots beside a checkout around them.
  EXPECT_EQ(fake.run({"history", "aeson"}),
            Parsed(Opt(History{.tarvel_snapshots_path = kTwoUp.snapshots, .packages = {"aeson"}})));
  DiffSnapshot diff;
  diff.older = "a";
  diff.newer = "b";
  diff.tarvel_snapshots_path = kTwoUp.snapshots;
  EXPECT_EQ(fake.run({"diff-snapshot", "a", "b"}), Parsed(Opt(diff)));
}

TEST(CliContextTest, WhatTheCommandLineGivesWins) {
  Fake fake{.found = kTwoUp, .variables = {{"VELMARK_SNAPSHOTS", "/env/snaps"}}};
  struct Case {
    std::vector<std::string> words;
    std::string build_constraints;
    std::string snapshots;
  };
  // The third row gives an empty value on purpose: it is split into the option's name and an empty
  // word, so the option counts as given and the variable must not replace it. The fourth shows
  // that -b does not keep the variable from being used.
  for (const Case& k : std::vector<Case>{
           {{"package-info", "p"}, kTwoUp.build_constraints, "/env/snaps"},
           {{"package-info", "-s", "given", "p"}, kTwoUp.build_constraints, "given"},
           {{"package-info", "--tarvel-snapshots-path=", "p"}, kTwoUp.build_constraints, ""},
           {{"package-info", "-b", "bc.yaml", "p"}, "bc.yaml", "/env/snaps"},
           {{"package-info", "-b", "bc.yaml", "-s", "given", "p"}, "bc.yaml", "given"},
       }) {
    auto parsed = fake.run(k.words);
    ASSERT_TRUE(std::holds_alternative<Opt>(parsed)) << k.words[2];
    const auto& o = std::get<PackageInfo>(std::get<Opt>(parsed));
    EXPECT_EQ(o.build_constraints, k.build_constraints) << k.words[2];
    EXPECT_EQ(o.tarvel_snapshots_path, k.snapshots) << k.words[2];
  }

  // -b given: the snapshots are where they always were, nothing is searched.
  Fake plain{.found = kTwoUp};
  auto given = plain.run({"package-info", "-b", "bc.yaml", "p"});
  EXPECT_EQ(std::get<PackageInfo>(std::get<Opt>(given)).tarvel_snapshots_path, "../tarvel-snapshots");
  EXPECT_EQ(plain.searches, 0);
  // An empty variable counts as unset.
  Fake empty{.found = kTwoUp, .variables = {{"VELMARK_SNAPSHOTS", ""}}};
  EXPECT_EQ(std::get<History>(std::get<Opt>(empty.run({"history", "p"}))).tarvel_snapshots_path,
            kTwoUp.snapshots);
}

TEST(CliContextTest, NoCheckoutFound) {
  Fake fake;
  // A command that reads build-constraints.yaml cannot go on.
  for (const std::string command : {"add", "clear", "disabled", "outdated", "maintainers"}) {
    // to_opt turns a failed fill into status 101 and ends the message with a newline; a usage
    // error has status 2.
    EXPECT_EQ(
        fake.run({command}),
        Parsed(Exit{101, "",
                    "Could not find build-constraints.yaml in /x or any parent directory; give its path "
                    "with -b\n"}))
        << command;
  }
  // One that needs it only for snapshot names keeps the plain default.
  EXPECT_EQ(
      std::get<DiffSnapshot>(std::get<Opt>(fake.run({"diff-snapshot", "a", "b"}))).tarvel_snapshots_path,
      "../tarvel-snapshots");
  fake.variables["VELMARK_SNAPSHOTS"] = "/env/snaps";
  EXPECT_EQ(std::get<History>(std::get<Opt>(fake.run({"history", "p"}))).tarvel_snapshots_path, "/env/snaps");
  // Help and usage errors come before any search.
  const int before = fake.searches;
  // For both, the parse throws and parse_args returns from its catch block, before to_opt could
  // use the context.
  EXPECT_EQ(std::get<Exit>(fake.run({"add", "--help"})).status, 0);
  EXPECT_EQ(std::get<Exit>(fake.run({"add", "--nope"})).status, 2);
  EXPECT_EQ(fake.searches, before);
}

TEST(CliContextTest, AFileOrSnapshotsThatMayNotBeTakenStopTheCommand) {
  const std::string refused = "build-constraints.yaml found in /x belongs to nobody, not to you; ...";
  const std::string snapshots_refused = "tarvel-snapshots found in / belongs to nobody, not to you; ...";
  // Found's fourth field refuses the file and its fifth the snapshots. A message that is not empty
  // is what marks the refusal, and it becomes the error text as it stands.
  Fake file{.found = util::checkout::Found{kTwoUp.build_constraints, kTwoUp.snapshots, "../..", refused}};
  for (const std::string command : {"add", "add-loop", "maintainers"})
    EXPECT_EQ(file.run({command}), Parsed(Exit{101, "", refused + "\n"})) << command;
  // With -b the refused file is not needed, so its message must not stop the command.
  EXPECT_EQ(std::get<Opt>(file.run({"maintainers", "-b", "bc.yaml"})),
            Opt(Maintainers{.build_constraints = "bc.yaml"}));
  // Snapshot names need no file: only the snapshots count.
  EXPECT_EQ(std::get<History>(std::get<Opt>(file.run({"history", "p"}))).tarvel_snapshots_path,
            kTwoUp.snapshots);

  // Here the file may be taken and only the snapshots are refused, so whether a command fails
  // depends on whether it needs a snapshots path from the search.
  Fake snapshots{.found = util::checkout::Found{kTwoUp.build_constraints, kTwoUp.snapshots, "../..", "",
                                                snapshots_refused}};
  for (const auto& words : std::vector<std::vector<std::string>>{{"package-info", "p"}, {"history", "p"}})
    EXPECT_EQ(snapshots.run(words), Parsed(Exit{101, "", snapshots_refused + "\n"})) << words[0];
  // maintainers takes no snapshots path, so the refusal does not concern it.
  EXPECT_EQ(std::get<Opt>(snapshots.run({"maintainers"})),
            Opt(Maintainers{.build_constraints = kTwoUp.build_constraints}));
  EXPECT_EQ(
      std::get<History>(std::get<Opt>(snapshots.run({"history", "-s", "s", "p"}))).tarvel_snapshots_path,
      "s");
  // The variable comes before the checkout's snapshots, so the run that failed above now succeeds.
  snapshots.variables["VELMARK_SNAPSHOTS"] = "/env/snaps";
  EXPECT_EQ(std::get<History>(std::get<Opt>(snapshots.run({"history", "p"}))).tarvel_snapshots_path,
            "/env/snaps");

  // The shells' command gets no paths to look at, and no failure.
  Fake both{.found = util::checkout::Found{kTwoUp.build_constraints, kTwoUp.snapshots, "../..", refused,
                                           snapshots_refused}};
  // A hidden command gets a lenient copy of the context: each refused path is cleared along with
  // its message, so fill_defaults sees empty paths and nothing to report.
  EXPECT_EQ(std::get<Opt>(both.run({"__complete", "package", "a"})),
            Opt(CompleteNames{
                .build_constraints = "", .tarvel_snapshots_path = "", .kind = "package", .prefix = "a"}));
}

TEST(CliContextTest, AddLoopRunsItsToolsBesideTheFileFound) {
  Fake fake{.found = kTwoUp};
  // Set on the Fake's own copy, since the shared kTwoUp names no directory.
  fake.found->directory = "../..";
  EXPECT_EQ(std::get<Opt>(fake.run({"add-loop"})),
            Opt(AddLoop{.build_constraints = kTwoUp.build_constraints, .tools_directory = "../.."}));
  // The same path as the search finds, but given with -b: tools_directory then keeps its default,
  // because it follows the search and not the path.
  EXPECT_EQ(std::get<Opt>(fake.run({"add-loop", "-b", "../../build-constraints.yaml"})),
            Opt(AddLoop{.build_constraints = "../../build-constraints.yaml"}));
}

}  // namespace
}  // namespace velmark::cli
