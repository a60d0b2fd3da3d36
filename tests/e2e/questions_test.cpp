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

struct Checkout {
  TempDir dir;
  Checkout() { write_file(dir / "build-constraints.yaml", kQuestionsFile); }
  RunResult run(const std::vector<std::string>& args) const { return velmark(args, {.cwd = dir.path()}); }
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A cause as the text names it.
std::string cause_text(const json& c) {
  if (c.contains("release")) return c["release"];
  const std::string name = c["package"];
  if (c["state"] == "disabled_by_hand") return name + " (disabled by hand, line " + c["line"].dump() + ")";
  if (c["state"] == "not_disabled") return name + " (not disabled)";
  return name + " (not in build-constraints.yaml)";
}

std::string causes_line(const json& causes) {
  if (causes.empty()) return "root causes: none (a cycle)";
  std::string text = "root causes: ";
  for (std::size_t i = 0; i < causes.size(); ++i) text += (i > 0 ? ", " : "") + cause_text(causes[i]);
  return text;
}

std::string holds_back_line(const json& names) {
  std::string text =
      "holds back " + std::to_string(names.size()) + (names.size() == 1 ? " package" : " packages");
  for (std::size_t i = 0; i < names.size() && i < 10; ++i)
    text += (i > 0 ? ", " : ": ") + names[i].get<std::string>();
  if (names.size() > 10) text += " and " + std::to_string(names.size() - 10) + " more";
  return text;
}

// Every entry line of a why tree, "line N: the K of P-V ...", with the
// entries of the disabled packages shown in full.
void entry_lines(const json& doc, std::vector<std::string>& out) {
  for (const auto& e : doc["entries"]) {
    std::string text = "line " + e["line"].dump() + ": the " + e["component"].get<std::string>() + " of " +
                       doc["package"].get<std::string>() + "-" + e["tried"].get<std::string>() + " requires ";
    const auto& r = e["reason"];
    if (r.contains("disabled_package")) {
      text += "the disabled package: " + r["disabled_package"].get<std::string>();
    } else {
      text += r["dependency"].get<std::string>() + " " + r["bound"].get<std::string>() +
              " and the snapshot contains " + r["dependency"].get<std::string>() + "-" +
              r["snapshot_version"].get<std::string>();
    }
    out.push_back(text);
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
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], causes_line(doc["root_causes"])) << p;
    EXPECT_EQ(lines.back(), holds_back_line(doc["holds_back"])) << p;
    std::vector<std::string> expected;
    entry_lines(doc, expected);
    std::vector<std::string> shown;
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
  EXPECT_EQ(dia["entries"][0]["reason"]["why"]["entries"][0]["reason"]["why"]["package"], "base-d");
  EXPECT_TRUE(dia["entries"][1]["reason"]["why"]["entries"][0]["reason"]["why"].is_null());  // base-d again
  EXPECT_EQ(dia["root_causes"], json::parse(R"([{"package":"base-d","state":"not_in_file","line":null}])"));
  const json cyc = json::parse(docs[1]);
  EXPECT_TRUE(cyc["entries"][0]["reason"]["why"]["entries"][0]["reason"]["why"].is_null());  // the cycle
  EXPECT_EQ(cyc["root_causes"], json::array());
  const json quiet = json::parse(c.run({"why", "--json", "quiet-q"}).out);
  EXPECT_EQ(quiet["entries"][0]["reason"]["why"]["root_causes"],
            json::parse(R"([{"package":"old-hand","state":"disabled_by_hand","line":16}])"));
  EXPECT_EQ(quiet["sections"], json::parse(R"(["Carol Quiet"])"));
  EXPECT_EQ(quiet["disabled"], true);
}

TEST(CuratorQuestionsTest, WhyAnswersEveryPackageAndSuggestsNearNames) {
  Checkout c;
  auto r = c.run({"why", "lib-bb", "shared", "nothing-like-it"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out.starts_with("lib-bb is not in build-constraints.yaml\n\nshared\n")) << r.out;
  EXPECT_TRUE(r.out.ends_with("\n\nnothing-like-it is not in build-constraints.yaml\n")) << r.out;
  EXPECT_EQ(r.err, "Did you mean 'lib-b'?\n");
  auto j = c.run({"why", "--json", "lib-bb"});
  EXPECT_EQ(j.status, 0);
  EXPECT_EQ(json::parse(j.out),
            json::parse(R"({"package":"lib-bb","sections":[],"disabled":false,"entries":[],
                                                "root_causes":[],"holds_back":[]})"));
  EXPECT_EQ(j.err, "Did you mean 'lib-b'?\n");
  auto missing = c.run({"why"});
  EXPECT_EQ(missing.status, 2);
}

// add writes a name that YAML would read as null or a number in double
// quotes; an older file holds it plain. Both name the same package.
TEST(CuratorQuestionsTest, AQuotedNameIsThePackage) {
  const std::string reason = " # tried null-1.0, but its *test-suite* requires the disabled package: dep\n";
  for (const std::string item : {"\"null\"", "null"}) {
    TempDir dir;
    write_file(dir / "build-constraints.yaml",
               generated_file("        []\n", "    - " + item + reason,
                              "    - \"017\" # tried 017-1.0, but its *benchmarks* requires the disabled "
                              "package: null\n"));
    auto r = velmark({"why", "null", "017"}, {.cwd = dir.path()});
    EXPECT_EQ(r.status, 0) << r.err;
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
  for (const std::vector<std::string>& top :
       {std::vector<std::string>{}, std::vector<std::string>{"--top", "3"}}) {
    std::vector<std::string> args = {"causes"};
    args.insert(args.end(), top.begin(), top.end());
    auto text = c.run(args);
    args.push_back("--json");
    auto doc = c.run(args);
    ASSERT_EQ(text.status, 0) << text.err;
    const json rows = json::parse(doc.out);
    const auto lines = lines_of(text.out);
    ASSERT_EQ(lines.size(), rows.size());
    EXPECT_EQ(rows.size(), top.empty() ? 4u : 3u);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const auto& row = rows[i];
      EXPECT_EQ(lines[i], cause_text(row["cause"]) + ": named by " + std::to_string(row["library"].size()) +
                              " library, " + std::to_string(row["test"].size()) + " test-suite and " +
                              std::to_string(row["benchmark"].size()) + " benchmark entries; " +
                              holds_back_line(row["holds_back"]));
    }
  }
  const json rows = json::parse(c.run({"causes", "--json"}).out);
  EXPECT_EQ(rows[0],
            json::parse(R"({"cause":{"release":"aeson-2.2.1.0"},"library":["lib-c"],"test":["tool-t"],
                                     "benchmark":[],"holds_back":["app-a","lib-b","lib-c"]})"));
}

TEST(CuratorQuestionsTest, NotifyJsonGroupsAsTheText) {
  Checkout c;
  auto text = c.run({"notify"});
  auto doc = c.run({"notify", "--json"});
  ASSERT_EQ(text.status, 0) << text.err;
  const json blocks = json::parse(doc.out);
  std::vector<std::string> expected;
  for (const auto& b : blocks) {
    if (!expected.empty()) expected.emplace_back();
    expected.push_back(
        "## " + (b["section"].is_null() ? std::string("No maintainer") : b["section"].get<std::string>()));
    expected.emplace_back();
    for (const auto& e : b["entries"]) {
      std::string item = "- `" + e["package"].get<std::string>() + "` (" + e["component"].get<std::string>() +
                         "): " + e["reason"].get<std::string>();
      if (e["reason"].get<std::string>().starts_with("requires the disabled package: "))
        item += "; " + causes_line(e["root_causes"]);
      expected.push_back(item);
    }
  }
  EXPECT_EQ(lines_of(text.out), expected);
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[1]["handles"], json::parse(R"(["@bob","@bb"])"));
  EXPECT_TRUE(blocks[2]["section"].is_null());
  EXPECT_EQ(blocks[2]["handles"], json::array());
  EXPECT_EQ(blocks[1]["entries"][3],
            json::parse(R"({"package":"tool-t","section":"benchmark","component":"benchmarks",
                            "reason":"requires the disabled package: lib-b","root_causes":[{"release":"aeson-2.2.1.0"}]})"));
}

// The tree of the text, read back from the JSON document.
void tree_lines(const json& nodes, const std::string& prefix, std::vector<std::string>& out) {
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const bool last = i + 1 == nodes.size();
    const auto& n = nodes[i];
    std::string text = n["package"].get<std::string>();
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
    std::vector<std::string> expected = {std::string(p) + " holds back " +
                                         std::to_string(d["holds_back"].size()) +
                                         (d["holds_back"].size() == 1 ? " package" : " packages")};
    tree_lines(d["tree"], "", expected);
    EXPECT_EQ(lines_of(text.out), expected) << p;
  }
  const json lib_c = json::parse(c.run({"disabled", "--json", "lib-c"}).out);
  EXPECT_EQ(lib_c, json::parse(R"({"package":"lib-c","holds_back":["app-a","lib-b"],"tree":[
      {"package":"lib-b","component":"library","line":29,"held_back":[
        {"package":"app-a","component":"library","line":22,"held_back":[]}]}]})"));
}

TEST(CuratorQuestionsTest, DisabledTopKeepsTheLargestCountsInTheirOrder) {
  Checkout c;
  auto all = c.run({"disabled"});
  ASSERT_EQ(all.status, 0) << all.err;
  const auto lines = lines_of(all.out);
  ASSERT_GE(lines.size(), 3u);
  auto top = c.run({"disabled", "--top", "2"});
  EXPECT_EQ(top.status, 0);
  EXPECT_EQ(top.err, all.err);  // the warning about the cycle stays
  EXPECT_EQ(lines_of(top.out), std::vector<std::string>(lines.end() - 2, lines.end()));
  EXPECT_EQ(c.run({"disabled", "--top", "100"}).out, all.out);
  auto j = c.run({"disabled", "--top", "1", "--json"});
  EXPECT_EQ(json::parse(j.out).size(), 1u);
}

TEST(CuratorQuestionsTest, UsageErrors) {
  Checkout c;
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
           {{"causes", "--top", "2", "--dot"},
            "error: The argument '--top <N>' cannot be used with '--dot'\n"},
           {{"disabled", "--top", "2", "lib-c"},
            "error: The argument '--top <N>' cannot be used with '[PACKAGE]'\n"},
           {{"notify", "extra"}, "error: Unexpected argument 'extra'\n"},
       }) {
    auto r = c.run(k.args);
    EXPECT_EQ(r.status, 2) << k.args[0];
    EXPECT_TRUE(r.err.starts_with(k.message)) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

// dot reads the picture and draws it: the picture is valid DOT.
void expect_dot_accepts(const std::string& picture, const std::string& what) {
  auto drawn = run({"dot", "-Tsvg"}, {.stdin_data = picture});
  EXPECT_EQ(drawn.status, 0) << what << ": " << drawn.err << picture;
  EXPECT_EQ(drawn.err, "") << what;
  EXPECT_NE(drawn.out.find("<svg"), std::string::npos) << what;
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
    ASSERT_EQ(r.status, 0) << what << r.err;
    EXPECT_TRUE(r.out.starts_with("digraph velmark {\n")) << what;
    expect_dot_accepts(r.out, what);
  }
}

TEST(CuratorQuestionsTest, DotDrawsEachKindOfNodeApart) {
  Checkout c;
  auto r = c.run({"causes", "--dot"});
  ASSERT_EQ(r.status, 0) << r.err;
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
  const json* node = &doc["tree"];
  int depth = 0;
  while (!node->empty()) {
    node = &(*node)[0]["held_back"];
    ++depth;
  }
  EXPECT_EQ(depth, n - 1);
  auto picture = velmark({"why", "--dot", "p" + std::to_string(n - 1)}, {.cwd = dir.path()});
  ASSERT_EQ(picture.status, 0) << picture.err;
  EXPECT_EQ(std::count(picture.out.begin(), picture.out.end(), '\n'), 3 + n + (n - 1) + 1);
}

}  // namespace
}  // namespace velmark::test
