// End-to-end tests of the curator's questions: why, causes, notify and
// disabled PACKAGE, their JSON read back and compared with the text, and
// their pictures drawn by Graphviz's dot.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures.hpp"
#include "harness.hpp"
#include "questions_fixture.hpp"

namespace velmark::test {
namespace {

using nlohmann::json;

// run leaves the status to the caller, since several tests expect 1 or 2.
struct Checkout {
  TempDir dir;
  Checkout() { write_file(dir / "build-constraints.yaml", kQuestionsFile); }
  RunResult run(const std::vector<std::string>& args) const { return velmark(args, {.cwd = dir.path()}); }
};

// getline drops the newline and adds no empty line after the last one: "a\n\nb\n" gives "a", ""
// and "b", and an empty text gives no lines. Blank lines between blocks are thus kept and
// compared.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A cause as the text names it.
std::string cause_text(const json& c) {
  // A release has no package or state, so it must return before those keys are read; operator[] on
  // a const json requires the key to exist.
  if (c.contains("release")) return c["release"];
  const std::string name = c["package"];
  if (c["state"] == "disabled_by_hand") return name + " (disabled by hand, line " + c["line"].dump() + ")";
  if (c["state"] == "not_disabled") return name + " (not disabled)";
  // What remains is the state not_in_file: an entry names the package, but the file neither lists
  // nor disables it.
  return name + " (not in build-constraints.yaml)";
}

// Rebuilds the text's "root causes" line from the JSON array. An empty array stands for a cycle,
// where following the reasons leads back to a package already on the path and never to an end.
std::string causes_line(const json& causes) {
  if (causes.empty()) return "root causes: none (a cycle)";
  std::string text = "root causes: ";
  for (std::size_t i = 0; i < causes.size(); ++i) text += (i > 0 ? ", " : "") + cause_text(causes[i]);
  return text;
}

// Rebuilds the text's "holds back" line, which names at most ten packages. Twelve names give
// "holds back 12 packages: ", the first ten, then " and 2 more"; no names give "holds back 0
// packages" without a colon.
std::string holds_back_line(const json& names) {
  std::string text =
      "holds back " + std::to_string(names.size()) + (names.size() == 1 ? " package" : " packages");
  for (std::size_t i = 0; i < names.size() && i < 10; ++i)
    text += (i > 0 ? ", " : ": ") + names[i].get<std::string>();
  if (names.size() > 10) text += " and " + std::to_string(names.size() - 10) + " more";
  return text;
}

// dot reads the picture and draws it: the picture is valid DOT.
void expect_dot_accepts(const std::string& picture, const std::string& what) {
  auto drawn = run({"dot", "-Tsvg"}, {.stdin_data = picture});
  EXPECT_EQ(drawn.status, 0) << what << ": " << drawn.err << picture;
  // dot can warn on standard error and still exit with 0, so its silence is checked as well.
  EXPECT_EQ(drawn.err, "") << what;
  EXPECT_NE(drawn.out.find("<svg"), std::string::npos) << what;
}

// Every entry line of a why tree, "line N: the K of P-V ...", with the
// entries of the disabled packages shown in full.
void entry_lines(const json& doc, std::vector<std::string>& out) {
  // Depth first: an entry's line comes before the lines of the package that it leads to, which is
  // the order of the text read from top to bottom.
  for (const auto& e : doc["entries"]) {
    std::string text = "line " + e["line"].dump() + ": the " + e["component"].get<std::string>() + " of " +
                       doc["package"].get<std::string>() + "-" + e["tried"].get<std::string>() + " requires ";
    const auto& r = e["reason"];
    // A reason has one of two shapes: a disabled package, or a dependency with its bound and the
    // snapshot's version.
    if (r.contains("disabled_package")) {
      text += "the disabled package: " + r["disabled_package"].get<std::string>();
    } else {
      text += r["dependency"].get<std::string>() + " " + r["bound"].get<std::string>() +
              " and the snapshot contains " + r["dependency"].get<std::string>() + "-" +
              r["snapshot_version"].get<std::string>();
    }
    out.push_back(text);
    // why is null for a package already shown or for a cycle, and a reason with a bound need not
    // have the key. Both cases end the recursion.
    if (r.contains("why") && !r["why"].is_null()) entry_lines(r["why"], out);
  }
}

// The text's lines without the tree's drawing.
std::vector<std::string> undrawn(const std::string& text) {
  std::vector<std::string> out;
  for (const auto& line : lines_of(text)) {
    std::size_t start = 0;
    while (true) {
      auto rest = line.substr(start);
      if (rest.starts_with("├── ") || rest.starts_with("└── ") || rest.starts_with("│   ")) {
        start += std::string("├── ").size();
      } else if (rest.starts_with("    ")) {
        start += 4;
      } else {
        break;
      }
    }
    out.push_back(line.substr(start));
  }
  return out;
}

// Asks the same question twice, once as text and once as JSON, then rebuilds the text's lines from
// the JSON. A change to the wording of the text therefore needs the same change in the helpers
// above.
TEST(CuratorQuestionsTest, WhyJsonSaysWhatTheTextSays) {
  Checkout c;
  const std::vector<std::string> packages = {"app-a",    "dia-top", "cyc-x",  "tool-t",
                                             "old-hand", "shared",  "quiet-q"};
  for (const auto& p : packages) {
    auto text = c.run({"why", p});
    auto doc_run = c.run({"why", "--json", p});
    ASSERT_EQ(text.status, 0) << text.err;
    ASSERT_EQ(doc_run.status, 0) << doc_run.err;
    const json doc = json::parse(doc_run.out);
    EXPECT_EQ(doc["package"], p);
    const auto lines = undrawn(text.out);
    // The last two lines are read by index next; with fewer than two, size() - 2 would wrap
    // around.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], causes_line(doc["root_causes"])) << p;
    EXPECT_EQ(lines.back(), holds_back_line(doc["holds_back"])) << p;
    std::vector<std::string> expected;
    entry_lines(doc, expected);
    std::vector<std::string> shown;
    // Keeps the entry lines alone. Package names and "listed in" lines have no counterpart in
    // entry_lines.
    for (const auto& l : lines)
      if (l.starts_with("line ")) shown.push_back(l);
    EXPECT_EQ(shown, expected) << p;
  }
}

TEST(CuratorQuestionsTest, WhyJsonNullsAPackageShownBeforeAndACycle) {
  Checkout c;
  auto r = c.run({"why", "--json", "dia-top", "cyc-x"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto docs = lines_of(r.out);
  ASSERT_EQ(docs.size(), 2u);  // one document per package, one per line
  const json dia = json::parse(docs[0]);
  // dia-top reaches base-d by two paths, through dia-l and through dia-r. The first path carries
  // base-d's document and the second carries null.
  EXPECT_EQ(dia["entries"][0]["reason"]["why"]["entries"][0]["reason"]["why"]["package"], "base-d");
  EXPECT_TRUE(dia["entries"][1]["reason"]["why"]["entries"][0]["reason"]["why"].is_null());  // base-d again
  // base-d appears once among the root causes although two paths lead to it.
  EXPECT_EQ(dia["root_causes"], json::parse(R"([{"package":"base-d","state":"not_in_file","line":null}])"));
  // Two steps from cyc-x lead back to cyc-x, so the inner why is null. No path reaches an end, and
  // the root causes are an empty array rather than null.
  const json cyc = json::parse(docs[1]);
  EXPECT_TRUE(cyc["entries"][0]["reason"]["why"]["entries"][0]["reason"]["why"].is_null());  // the cycle
  EXPECT_EQ(cyc["root_causes"], json::array());
  const json quiet = json::parse(c.run({"why", "--json", "quiet-q"}).out);
  // The nested document carries root causes of its own, not just the outermost one.
  EXPECT_EQ(quiet["entries"][0]["reason"]["why"]["root_causes"],
            json::parse(R"([{"package":"old-hand","state":"disabled_by_hand","line":16}])"));
  EXPECT_EQ(quiet["sections"], json::parse(R"(["Carol Quiet"])"));
  EXPECT_EQ(quiet["disabled"], true);
}

TEST(CuratorQuestionsTest, WhyAnswersEveryPackageAndSuggestsNearNames) {
  Checkout c;
  // Every name answered; status 1, as git's, for the names the file lacks.
  auto r = c.run({"why", "lib-bb", "shared", "nothing-like-it"});
  // One unknown name is enough for status 1, even though shared is answered in full between the
  // two unknown ones.
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out.starts_with("lib-bb is not in build-constraints.yaml\n\nshared\n")) << r.out;
  EXPECT_TRUE(r.out.ends_with("\n\nnothing-like-it is not in build-constraints.yaml\n")) << r.out;
  // In the text form the "is not in" sentence is part of the answer on standard output, which
  // leaves just the suggestion here. nothing-like-it is near no known name and gets none.
  EXPECT_EQ(r.err, "Did you mean 'lib-b'?\n");
  auto j = c.run({"why", "--json", "lib-bb"});
  EXPECT_EQ(j.status, 1);
  // An unknown name still gets a whole document, with empty arrays in place of null, so a reader
  // of the JSON needs no special case.
  EXPECT_EQ(json::parse(j.out),
            json::parse(R"({"package":"lib-bb","sections":[],"disabled":false,"entries":[],
                                                "root_causes":[],"holds_back":[]})"));
  // Standard output must stay pure JSON, so the sentence moves to standard error, ahead of the
  // suggestion.
  EXPECT_EQ(j.err, "lib-bb is not in build-constraints.yaml\nDid you mean 'lib-b'?\n");
  auto missing = c.run({"why"});
  // No name at all is a usage error, status 2, as distinct from the 1 of an unknown name.
  EXPECT_EQ(missing.status, 2);
  // Known names: a package listed but not disabled, a cause in no section, a release.
  for (const std::vector<std::string>& known :
       std::vector<std::vector<std::string>>{{"why", "lib-b", "gone", "aeson-2.2.1.0"},
                                             {"why", "--json", "legacy"},
                                             {"why", "--dot", "quiet-q", "aeson-2.2.1.0"},
                                             {"disabled", "gone"},
                                             {"disabled", "--json", "aeson-2.2.1.0"},
                                             {"disabled", "--dot", "lib-c"}}) {
    EXPECT_EQ(c.run(known).status, 0) << known[1];
  }
  // In the first two cases app-a is known and the name after it is not, so the position of the
  // unknown name does not hide it.
  for (const std::vector<std::string>& unknown :
       std::vector<std::vector<std::string>>{{"why", "--dot", "app-a", "nothing"},
                                             {"why", "--json", "app-a", "aeson-2.2.1.1"},
                                             {"disabled", "lib-bb"},
                                             {"disabled", "--json", "nothing"},
                                             {"disabled", "--dot", "nothing"}}) {
    auto u = c.run(unknown);
    EXPECT_EQ(u.status, 1) << unknown.back() << u.err;
    EXPECT_FALSE(u.out.empty()) << unknown.back();  // answered all the same
  }
}

// A release that entries name is an answer of its own: the entries that name
// it, and what it holds back.
TEST(CuratorQuestionsTest, AReleaseIsAnswered) {
  Checkout c;
  auto why = c.run({"why", "aeson-2.2.1.0"});
  ASSERT_EQ(why.status, 0) << why.err;
  // This tree runs the other way from a package's: below the release come the entries that name
  // it, and below those the packages that they hold back. The count is 3 and leaves out tool-t,
  // whose entry is for a test-suite.
  EXPECT_EQ(why.out,
            "aeson-2.2.1.0\n"
            "├── line 30: the library of lib-c-3.1 requires aeson >=1.5 && <2.2 and the snapshot contains "
            "aeson-2.2.1.0\n"
            "│   └── lib-b (library, line 29)\n"
            "│       └── app-a (library, line 22)\n"
            "└── line 37: the test-suite of tool-t-0.2 requires aeson <2.1 and the snapshot contains "
            "aeson-2.2.1.0\n"
            "holds back 3 packages: app-a, lib-b, lib-c\n");
  EXPECT_EQ(why.err, "");
  auto doc = c.run({"why", "--json", "aeson-2.2.1.0"});
  ASSERT_EQ(doc.status, 0) << doc.err;
  // tool-t is present among the entries with an empty held_back, yet absent from holds_back:
  // naming a release and being held back by it are separate things.
  EXPECT_EQ(json::parse(doc.out), json::parse(R"({"release":"aeson-2.2.1.0","dependency":"aeson",
      "snapshot_version":"2.2.1.0","entries":[
        {"package":"lib-c","section":"library","line":30,"tried":"3.1","component":"library",
         "bound":">=1.5 && <2.2","held_back":[
           {"package":"lib-b","component":"library","line":29,"held_back":[
             {"package":"app-a","component":"library","line":22,"held_back":[]}]}]},
        {"package":"tool-t","section":"test","line":37,"tried":"0.2","component":"test-suite",
         "bound":"<2.1","held_back":[]}],
      "holds_back":["app-a","lib-b","lib-c"]})"));

  // disabled counts and draws it as it does a package: library entries only.
  auto held = c.run({"disabled", "aeson-2.2.1.0"});
  ASSERT_EQ(held.status, 0) << held.err;
  EXPECT_EQ(held.out,
            "aeson-2.2.1.0 holds back 3 packages\n"
            "└── lib-c (library, line 30)\n"
            "    └── lib-b (library, line 29)\n"
            "        └── app-a (library, line 22)\n");
  EXPECT_EQ(json::parse(c.run({"disabled", "--json", "aeson-2.2.1.0"}).out)["release"], "aeson-2.2.1.0");
  auto picture = c.run({"why", "--dot", "aeson-2.2.1.0"});
  // Arrows point from the blocked package to what blocks it. The prefix of a node's id, "p:" for a
  // package and "r:" for a release, keeps the two kinds apart whatever their labels.
  EXPECT_NE(picture.out.find(R"("p:tool-t" -> "r:aeson-2.2.1.0" [label="test-suite"];)"), std::string::npos)
      << picture.out;
  EXPECT_NE(picture.out.find(R"("p:app-a" -> "p:lib-b" [label="library"];)"), std::string::npos)
      << picture.out;

  // A name with a version that no entry names keeps the hint.
  auto other = c.run({"why", "lib-c-3.1"});
  EXPECT_EQ(other.status, 1);
  EXPECT_EQ(other.err, "'lib-c-3.1' is a package with its version; did you mean 'lib-c'?\n");
  // A release near the one typed.
  auto typo = c.run({"disabled", "aeson-2.2.1.1"});
  EXPECT_EQ(typo.status, 1);
  // Suggestions draw on the releases that entries name as well as on packages.
  EXPECT_EQ(typo.err, "aeson-2.2.1.1 is not in build-constraints.yaml\nDid you mean 'aeson-2.2.1.0'?\n");
}

// Status 1 alone would not say which name, nor why: each unknown name is
// named on standard error, whatever the form of the answer.
TEST(CuratorQuestionsTest, AnUnknownNameIsSaidInEveryForm) {
  Checkout c;
  const std::vector<std::vector<std::string>> runs = {
      {"disabled", "nothing-like-it"},          {"disabled", "--json", "nothing-like-it"},
      {"disabled", "--dot", "nothing-like-it"}, {"why", "--json", "nothing-like-it"},
      {"why", "--dot", "nothing-like-it"},
  };
  for (const auto& args : runs) {
    auto r = c.run(args);
    EXPECT_EQ(r.status, 1) << args[1];
    // Compared whole, so the sentence appears once and no suggestion follows: the name is near
    // nothing in the file.
    EXPECT_EQ(r.err, "nothing-like-it is not in build-constraints.yaml\n") << args[1];
  }
}

TEST(CuratorQuestionsTest, CausesOfOneKind) {
  Checkout c;
  // Returns the causes of one kind as the text names them, in the order of the answer. The parsed
  // document is itself the range of the loop and so lives until the loop ends.
  auto causes_of = [&](const std::string& kind) {
    std::vector<std::string> names;
    for (const auto& row : json::parse(c.run({"causes", "--json", kind}).out))
      names.push_back(cause_text(row["cause"]));
    return names;
  };
  EXPECT_EQ(causes_of("--releases"), std::vector<std::string>{"aeson-2.2.1.0"});
  // One release and three packages make up the four causes that the command lists without a
  // filter. gone and old-hand follow base-d, which holds back more.
  EXPECT_EQ(causes_of("--packages"), (std::vector<std::string>{"base-d (not in build-constraints.yaml)",
                                                               "gone (not in build-constraints.yaml)",
                                                               "old-hand (disabled by hand, line 16)"}));
  auto text = c.run({"causes", "--packages", "--top", "1"});
  EXPECT_EQ(
      text.out,
      "base-d (not in build-constraints.yaml): named by 2 library, 0 test-suite and 0 benchmark entries; "
      "holds back 3 packages: dia-l, dia-r, dia-top\n");
}

// The picture of the largest only: each with the entries that name it
// directly, and the packages behind those folded into one node.
TEST(CuratorQuestionsTest, TopWithDotDrawsTheLargestAndFoldsWhatIsDeeper) {
  Checkout c;
  auto r = c.run({"causes", "--dot", "--top", "1"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "digraph velmark {\n  rankdir=LR;\n  node [shape=box];\n"
            "  \"r:aeson-2.2.1.0\" [label=\"aeson-2.2.1.0\", shape=ellipse];\n"
            "  \"p:lib-c\" [label=\"lib-c\"];\n"
            "  \"p:tool-t\" [label=\"tool-t (not disabled)\", style=rounded];\n"
            "  \"m:r:aeson-2.2.1.0\" [label=\"+2 more\", shape=plaintext];\n"
            "  \"p:lib-c\" -> \"r:aeson-2.2.1.0\" [label=\"library\"];\n"
            "  \"p:tool-t\" -> \"r:aeson-2.2.1.0\" [label=\"test-suite\"];\n"
            "  \"m:r:aeson-2.2.1.0\" -> \"r:aeson-2.2.1.0\" [style=dashed];\n"
            "}\n");
  expect_dot_accepts(r.out, "causes --dot --top 1");
  auto d = c.run({"disabled", "--dot", "--top", "2"});
  ASSERT_EQ(d.status, 0) << d.err;
  // The two largest are base-d and lib-c. base-d has dia-l and dia-r directly and dia-top behind
  // them, hence "+1 more"; lib-b names lib-c directly.
  for (const char* line : {R"("p:dia-l" -> "p:base-d" [label="library"];)",
                           R"("m:p:base-d" [label="+1 more", shape=plaintext];)",
                           R"("p:lib-b" -> "p:lib-c" [label="library"];)"}) {
    EXPECT_NE(d.out.find(line), std::string::npos) << line << "\n" << d.out;
  }
  EXPECT_EQ(d.out.find("tool-t"), std::string::npos) << d.out;  // a benchmark entry holds nothing back
  expect_dot_accepts(d.out, "disabled --dot --top 2");

  // An entry not understood is a cause of its own: drawn only among the largest.
  std::string odd = kQuestionsFile;
  const std::string marker = "    # End of Library and exe bounds failures\n";
  // Inserted just before the end marker, so the entry belongs to the library section. If the
  // fixture lost that marker, find would return npos and insert would throw.
  odd.insert(odd.find(marker), "        - odd-o < 0 # something else\n");
  write_file(c.dir / "odd.yaml", odd);
  auto top = c.run({"causes", "--dot", "--top", "1", "-b", "odd.yaml"});
  // The new entry holds back odd-o alone, which cannot displace the release with its 3, so the
  // picture stays the same to the byte.
  EXPECT_EQ(top.out, r.out);
  auto all = c.run({"causes", "--dot", "--top", "10", "-b", "odd.yaml"});
  // With room for all causes the entry gets a node of its own, keyed by its line, 33, and not by a
  // package.
  EXPECT_NE(all.out.find(R"("p:odd-o" -> "u:33")"), std::string::npos) << all.out;
  // An entry that is not understood is neither a package nor a release, so the filter leaves it
  // out. The outputs can be equal because old-hand's line, 16, lies above the insertion and does
  // not move.
  EXPECT_EQ(c.run({"causes", "--packages", "-b", "odd.yaml"}).out, c.run({"causes", "--packages"}).out);
  expect_dot_accepts(all.out, "causes --dot --top 10, an entry not understood");
}

// add writes a name that YAML would read as null or a number in double
// quotes; an older file holds it plain. Both name the same package.
TEST(CuratorQuestionsTest, AQuotedNameIsThePackage) {
  const std::string reason = " # tried null-1.0, but its *test-suite* requires the disabled package: dep\n";
  // Both spellings take up one line, so the line numbers expected below hold for either.
  for (const std::string item : {"\"null\"", "null"}) {
    TempDir dir;
    write_file(dir / "build-constraints.yaml",
               generated_file("        []\n", "    - " + item + reason,
                              "    - \"017\" # tried 017-1.0, but its *benchmarks* requires the disabled "
                              "package: null\n"));
    auto r = velmark({"why", "null", "017"}, {.cwd = dir.path()});
    EXPECT_EQ(r.status, 0) << r.err;
    // The escaped bytes are the UTF-8 form of the tree's corner and dashes. For 017 the tree goes
    // on from null to dep, but the root cause is null: its one entry is for a test-suite, which
    // does not make the package itself disabled. For the same reason both packages hold back 0.
    EXPECT_EQ(
        r.out,
        "null (not in build-constraints.yaml)\n"
        "\xe2\x94\x94\xe2\x94\x80\xe2\x94\x80 line 10: the test-suite of null-1.0 requires the disabled "
        "package: dep\n"
        "    \xe2\x94\x94\xe2\x94\x80\xe2\x94\x80 dep (not in build-constraints.yaml)\n"
        "root causes: dep (not in build-constraints.yaml)\n"
        "holds back 0 packages\n"
        "\n"
        "017 (not in build-constraints.yaml)\n"
        "\xe2\x94\x94\xe2\x94\x80\xe2\x94\x80 line 14: the benchmarks of 017-1.0 requires the disabled "
        "package: null\n"
        "    \xe2\x94\x94\xe2\x94\x80\xe2\x94\x80 null (not in build-constraints.yaml)\n"
        "        \xe2\x94\x94\xe2\x94\x80\xe2\x94\x80 line 10: the test-suite of null-1.0 requires the "
        "disabled package: dep\n"
        "            \xe2\x94\x94\xe2\x94\x80\xe2\x94\x80 dep (not in build-constraints.yaml)\n"
        "root causes: null (not in build-constraints.yaml)\n"
        "holds back 0 packages\n")
        << item;
    EXPECT_EQ(r.err, "") << item;
  }
}

TEST(CuratorQuestionsTest, CausesJsonSaysWhatTheTextSays) {
  Checkout c;
  // Runs once without a limit and once with --top 3, to show that the limit cuts text and JSON
  // alike.
  for (const std::vector<std::string>& top :
       {std::vector<std::string>{}, std::vector<std::string>{"--top", "3"}}) {
    std::vector<std::string> args = {"causes"};
    args.insert(args.end(), top.begin(), top.end());
    auto text = c.run(args);
    // Added after the text run, so both runs share the same selection.
    args.push_back("--json");
    auto doc = c.run(args);
    ASSERT_EQ(text.status, 0) << text.err;
    const json rows = json::parse(doc.out);
    const auto lines = lines_of(text.out);
    ASSERT_EQ(lines.size(), rows.size());
    // The fixture has four causes. The fixed numbers keep the loop below from passing on two empty
    // answers.
    EXPECT_EQ(rows.size(), top.empty() ? 4u : 3u);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const auto& row = rows[i];
      // The JSON lists the packages behind each number, and the text prints just how many there
      // are: one name in library and one in test read as "1 library, 1 test-suite and 0 benchmark
      // entries".
      EXPECT_EQ(lines[i], cause_text(row["cause"]) + ": named by " + std::to_string(row["library"].size()) +
                              " library, " + std::to_string(row["test"].size()) + " test-suite and " +
                              std::to_string(row["benchmark"].size()) + " benchmark entries; " +
                              holds_back_line(row["holds_back"]));
    }
  }
  const json rows = json::parse(c.run({"causes", "--json"}).out);
  // Pins one row in full, since the comparison above would not notice names that are wrong in
  // number-preserving ways.
  EXPECT_EQ(rows[0],
            json::parse(R"({"cause":{"release":"aeson-2.2.1.0"},"library":["lib-c"],"test":["tool-t"],
                                     "benchmark":[],"holds_back":["app-a","lib-b","lib-c"]})"));
}

// Rebuilds the whole Markdown from the JSON blocks, blank lines included, so the grouping and the
// order must match as well as the words.
TEST(CuratorQuestionsTest, NotifyJsonGroupsAsTheText) {
  Checkout c;
  auto text = c.run({"notify"});
  auto doc = c.run({"notify", "--json"});
  ASSERT_EQ(text.status, 0) << text.err;
  const json blocks = json::parse(doc.out);
  std::vector<std::string> expected;
  for (const auto& b : blocks) {
    // A blank line goes between blocks but not before the first, when expected is still empty.
    if (!expected.empty()) expected.emplace_back();
    std::string heading = "## No maintainer";
    // A null section is the block of packages without a maintainer. A named section with no
    // handles is a different case and keeps its name, with a note after it.
    if (!b["section"].is_null())
      heading = "## " + b["section"].get<std::string>() + (b["handles"].empty() ? " (no GitHub handle)" : "");
    expected.push_back(heading);
    expected.emplace_back();
    for (const auto& e : b["entries"]) {
      std::string item = "- `" + e["package"].get<std::string>() + "` (" + e["component"].get<std::string>() +
                         "): " + e["reason"].get<std::string>();
      // A reason with a version bound already names its cause; one that names a disabled package
      // needs the walk to its root causes.
      if (e["reason"].get<std::string>().starts_with("requires the disabled package: "))
        item += "; " + causes_line(e["root_causes"]);
      expected.push_back(item);
    }
  }
  EXPECT_EQ(lines_of(text.out), expected);
  ASSERT_EQ(blocks.size(), 4u);
  EXPECT_EQ(blocks[1]["handles"], json::parse(R"(["@bob","@bb"])"));
  EXPECT_EQ(blocks[2]["section"], "Carol Quiet");
  EXPECT_EQ(blocks[2]["handles"], json::array());
  // The handles are empty here just as for Carol Quiet, so it is the null section that tells the
  // two apart.
  EXPECT_TRUE(blocks[3]["section"].is_null());
  EXPECT_EQ(blocks[3]["handles"], json::array());
  EXPECT_EQ(blocks[1]["entries"][3],
            json::parse(R"({"package":"tool-t","section":"benchmark","component":"benchmarks",
                            "reason":"requires the disabled package: lib-b","root_causes":[{"release":"aeson-2.2.1.0"}]})"));
}

// The tree of the text, read back from the JSON document.
void tree_lines(const json& nodes, const std::string& prefix, std::vector<std::string>& out) {
  // prefix holds the drawing for the levels above. A node's children extend it by a bar if
  // siblings still follow and by spaces if the node is the last one.
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const bool last = i + 1 == nodes.size();
    const auto& n = nodes[i];
    std::string text = n["package"].get<std::string>();
    // null and an empty array differ: null marks a package whose subtree is not repeated, while an
    // empty array is a package that holds nothing back and is printed with its component and line.
    if (n["held_back"].is_null()) {
      text += " (*)";  // or a cycle; the fixture's trees show which
    } else {
      text += " (" + n["component"].get<std::string>() + ", line " + n["line"].dump() + ")";
    }
    out.push_back(prefix + (last ? "└── " : "├── ") + text);
    if (!n["held_back"].is_null()) tree_lines(n["held_back"], prefix + (last ? "    " : "│   "), out);
  }
}

TEST(CuratorQuestionsTest, DisabledPackageJsonIsTheTree) {
  Checkout c;
  for (const char* p : {"base-d", "lib-c", "old-hand", "gone"}) {
    auto text = c.run({"disabled", p});
    auto doc = c.run({"disabled", "--json", p});
    ASSERT_EQ(text.status, 0) << text.err;
    const json d = json::parse(doc.out);
    // The heading is made from holds_back, and the lines under it from tree, so the two parts of
    // the document are checked against one text.
    std::vector<std::string> expected = {std::string(p) + " holds back " +
                                         std::to_string(d["holds_back"].size()) +
                                         (d["holds_back"].size() == 1 ? " package" : " packages")};
    tree_lines(d["tree"], "", expected);
    EXPECT_EQ(lines_of(text.out), expected) << p;
  }
  const json lib_c = json::parse(c.run({"disabled", "--json", "lib-c"}).out);
  // tool-t is not under lib-b although its benchmarks entry names it, because the tree follows
  // library entries.
  EXPECT_EQ(lib_c, json::parse(R"({"package":"lib-c","holds_back":["app-a","lib-b"],"tree":[
      {"package":"lib-b","component":"library","line":29,"held_back":[
        {"package":"app-a","component":"library","line":22,"held_back":[]}]}]})"));
}

TEST(CuratorQuestionsTest, DisabledTopPrintsTheLargestCountsFirst) {
  Checkout c;
  auto all = c.run({"disabled"});
  ASSERT_EQ(all.status, 0) << all.err;
  const auto lines = lines_of(all.out);
  // The last two lines are taken through rbegin() + 2 below, which needs that many to exist.
  ASSERT_GE(lines.size(), 3u);
  auto top = c.run({"disabled", "--top", "2"});
  EXPECT_EQ(top.status, 0);
  EXPECT_EQ(top.err, all.err);  // the warning about the cycle stays
  // Reversing works because the two largest counts, 4 and 2, differ from each other and from the
  // rest. Among tied counts the order is by name, and a plain reversal could disagree.
  EXPECT_EQ(lines_of(top.out), std::vector<std::string>(lines.rbegin(), lines.rbegin() + 2));
  // Ties by name, after the larger counts; without --top, smallest first.
  EXPECT_EQ(c.run({"disabled", "--top", "100"}).out,
            "base-d is disabled with 4 dependents\n"
            "lib-c is disabled with 2 dependents\n"
            "dia-l is disabled with 1 dependents\n"
            "dia-r is disabled with 1 dependents\n"
            "gone is disabled with 1 dependents\n"
            "lib-b is disabled with 1 dependents\n"
            "old-hand is disabled with 1 dependents\n");
  auto j = c.run({"disabled", "--top", "1", "--json"});
  // --top limits the JSON form too.
  EXPECT_EQ(json::parse(j.out).size(), 1u);
}

TEST(CuratorQuestionsTest, UsageErrors) {
  Checkout c;
  // message is the beginning of standard error, not the whole of it. The last case relies on this,
  // as it stops before the smallest N that works, which depends on the fixture.
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  for (const Case& k : std::vector<Case>{
           {{"why", "--json", "--dot", "a"}, "error: The argument '--json' cannot be used with '--dot'\n"},
           {{"causes", "--top", "0"},
            "error: Invalid value '0' for '--top <N>': expected a whole number from 1\n"},
           {{"causes", "--top", "x"},
            "error: Invalid value 'x' for '--top <N>': expected a whole number from 1\n"},
           {{"causes", "--releases", "--packages"},
            "error: The argument '--releases' cannot be used with '--packages'\n"},
           {{"disabled", "--top", "2", "lib-c"},
            "error: The argument '--top <N>' cannot be used with '[PACKAGE]'\n"},
           {{"notify", "--since", "HEAD", "--since-file", "old.yaml"},
            "error: The argument '--since <REV>' cannot be used with '--since-file <FILE>'\n"},
           {{"changes", "--since", "HEAD", "--since-file", "old.yaml"},
            "error: The argument '--since <REV>' cannot be used with '--since-file <FILE>'\n"},
           {{"notify", "--json", "--max-chars", "100"},
            "error: The argument '--max-chars <N>' cannot be used with '--json'\n"},
           {{"notify", "--max-chars", "0"},
            "error: Invalid value '0' for '--max-chars <N>': expected a whole number from 1\n"},
           {{"notify", "--max-chars", "20"},
            "error: Invalid value '20' for '--max-chars <N>': the longest heading with one entry does not "
            "fit; "
            "the smallest N that works is "},
       }) {
    auto r = c.run(k.args);
    // A wrong command line gives 2, which keeps it apart from the 1 of an unknown name.
    EXPECT_EQ(r.status, 2) << k.args[0];
    EXPECT_TRUE(r.err.starts_with(k.message)) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

TEST(CuratorQuestionsTest, DotAcceptsEveryPicture) {
  Checkout c;
  // Names that DOT would read otherwise: quotes and backslashes.
  write_file(
      c.dir / "odd.yaml",
      "ghc-version: \"9.2.5\"\npackages:\n    \"Odd \\\"One\\\" @odd\":\n        - 'odd\"name'\n"
      "    \"Library and exe bounds failures\":\n"
      "        - odd\"name < 0 # tried odd\"name-1.0, but its *library* requires the disabled package: "
      "back\\slash\n"
      "    # End of Library and exe bounds failures\n");
  // The cases with "nothing" check that an unknown name still yields a picture that dot can read,
  // alone or next to known packages.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"why", "--dot", "app-a"},
           {"why", "--dot", "dia-top", "cyc-x", "tool-t", "quiet-q", "nothing"},
           {"causes", "--dot"},
           {"disabled", "--dot"},
           {"disabled", "--dot", "base-d"},
           {"disabled", "--dot", "cyc-x"},
           {"disabled", "--dot", "nothing"},
           {"causes", "--dot", "-b", "odd.yaml"},
       }) {
    auto r = c.run(args);
    std::string what;
    for (const auto& a : args) what += a + " ";
    // "nothing" comes last wherever it is used, so the last argument decides the expected status.
    ASSERT_EQ(r.status, args.back() == "nothing" ? 1 : 0) << what << r.err;
    EXPECT_TRUE(r.out.starts_with("digraph velmark {\n")) << what;
    expect_dot_accepts(r.out, what);
  }
}

TEST(CuratorQuestionsTest, DotDrawsEachKindOfNodeApart) {
  Checkout c;
  auto r = c.run({"causes", "--dot"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The delimiter x is needed where a label ends in a parenthesis: the sequence )" inside it would
  // close a plain raw string early.
  for (const char* node : {
           R"("r:aeson-2.2.1.0" [label="aeson-2.2.1.0", shape=ellipse];)",
           R"x("p:old-hand" [label="old-hand (disabled by hand, line 16)", style=dashed];)x",
           R"x("p:gone" [label="gone (not in build-constraints.yaml)", style=dotted];)x",
           R"x("p:app-a" [label="app-a"];)x",
           R"("p:app-a" -> "p:lib-b" [label="library"];)",
           R"("p:tool-t" -> "p:lib-b" [label="benchmarks"];)",
       }) {
    EXPECT_NE(r.out.find(node), std::string::npos) << node << "\n" << r.out;
  }
  // What base-d holds back, and nothing else.
  auto held = c.run({"disabled", "--dot", "base-d"});
  // Nodes are listed in the order in which the edges first mention them: the first edge brings
  // dia-l and base-d, the second dia-r, the third dia-top. Comparing the whole output shows that
  // nothing from other causes is drawn.
  EXPECT_EQ(held.out,
            "digraph velmark {\n  rankdir=LR;\n  node [shape=box];\n"
            "  \"p:dia-l\" [label=\"dia-l\"];\n"
            "  \"p:base-d\" [label=\"base-d (not in build-constraints.yaml)\", style=dotted];\n"
            "  \"p:dia-r\" [label=\"dia-r\"];\n"
            "  \"p:dia-top\" [label=\"dia-top\"];\n"
            "  \"p:dia-l\" -> \"p:base-d\" [label=\"library\"];\n"
            "  \"p:dia-r\" -> \"p:base-d\" [label=\"library\"];\n"
            "  \"p:dia-top\" -> \"p:dia-l\" [label=\"library\"];\n"
            "  \"p:dia-top\" -> \"p:dia-r\" [label=\"library\"];\n"
            "}\n");
}

// A chain of 20,000 disabled packages: the tree of what its first one holds
// back is 20,000 levels deep, in JSON as in DOT.
TEST(CuratorQuestionsTest, ALongChainIsAnsweredWhole) {
  TempDir dir;
  std::string file = "ghc-version: \"9.2.5\"\npackages:\n    \"Library and exe bounds failures\":\n";
  const int n = 20000;
  // Starts at 1 because p0 has no entry of its own and is just named by p1's. The file therefore
  // holds 19,999 entries, each naming the package before it.
  for (int k = 1; k < n; ++k) {
    file += "        - p" + std::to_string(k) + " < 0 # tried p" + std::to_string(k) +
            "-1.0, but its *library* requires the disabled package: p" + std::to_string(k - 1) + "\n";
  }
  file += "    # End of Library and exe bounds failures\n";
  write_file(dir / "build-constraints.yaml", file);
  auto r = velmark({"disabled", "--json", "p0"}, {.cwd = dir.path()});
  ASSERT_EQ(r.status, 0) << r.err;
  const json doc = json::parse(r.out);
  EXPECT_EQ(doc["holds_back"].size(), static_cast<std::size_t>(n - 1));
  // Walks down with a pointer in a loop, not by recursion, so the test itself needs no deep stack.
  // The pointer stays valid because doc is not changed.
  const json* node = &doc["tree"];
  int depth = 0;
  // The array is empty below p19999, which nothing names. Each level above has exactly one child,
  // so index 0 follows the whole chain.
  while (!node->empty()) {
    node = &(*node)[0]["held_back"];
    ++depth;
  }
  EXPECT_EQ(depth, n - 1);
  // Asked from the other end: p19999 reaches every package down to p0, so the picture must hold
  // the full chain.
  auto picture = velmark({"why", "--dot", "p" + std::to_string(n - 1)}, {.cwd = dir.path()});
  ASSERT_EQ(picture.status, 0) << picture.err;
  // Three opening lines, one line for each of the 20,000 nodes, 19,999 edges and the closing
  // brace: 40,003 newlines.
  EXPECT_EQ(std::count(picture.out.begin(), picture.out.end(), '\n'), 3 + n + (n - 1) + 1);
}

}  // namespace
}  // namespace velmark::test
