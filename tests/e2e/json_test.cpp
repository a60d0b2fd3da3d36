// End-to-end tests of --json: each report is run twice over the same
// fixture, as text and as JSON; the document is parsed, written back as the
// text report would write it, and must give exactly the text of the text run.
// Standard error and the exit status must not differ between the two runs.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fixtures.hpp"
#include "harness.hpp"
#include "package_db.hpp"

namespace velmark::test {
namespace {

using nlohmann::json;

// Holds the JSON output to the text output by rebuilding the second from the first. run_both
// produces the pair of runs as a Twin, document or documents parses the JSON half, and the
// renderer for the report turns it into text that the test compares with the other half. The
// renderers also check the exact key set of the objects they read, so an extra field that the text
// has no place for cannot slip in unnoticed. Since rebuilt text cannot reveal a mistake that both
// runs share, some tests also compare with literal documents or raw bytes.
const std::string kReportsFixture =
    std::string(VELMARK_SOURCE_DIR) + "/tests/fixtures/reports/build-constraints.yaml";

// ---------------------------------------------------------------- reading the documents back

// The object's keys, for checking that nothing is missing or extra.
std::set<std::string> keys(const json& object) {
  // A set has no order, so checks made with it accept the keys in any order. Key order is pinned
  // only where a test compares raw output, as for disabled and the empty outdated object.
  std::set<std::string> names;
  for (const auto& [key, value] : object.items()) names.insert(key);
  return names;
}

// A null or a number where a name or version belongs ends the test with an exception instead of
// being printed as text.
std::string text_of(const json& value) { return value.get<std::string>(); }  // throws unless a string

std::string joined(const json& list, const std::string& separator = ", ") {
  std::string out;
  for (const auto& item : list) {
    // The separator goes in only once something has been written: ["a","b"] gives "a, b", and an
    // empty list gives an empty string. Callers with special wording for an empty list must test
    // for it themselves.
    if (!out.empty()) out += separator;
    out += text_of(item);
  }
  return out;
}

// The checks in the renderers are EXPECT_ macros because the ASSERT_ ones need a function that
// returns void. A failed check therefore marks the test as failed and rendering goes on.
std::string maintainers_text(const json& doc) {
  std::string out;
  for (const auto& row : doc) {
    EXPECT_EQ(keys(row), (std::set<std::string>{"section"}));
    out += text_of(row["section"]) + ": Missing github handle\n";
  }
  return out;
}

std::string multiple_text(const json& doc) {
  std::string out;
  for (const auto& row : doc) {
    EXPECT_EQ(keys(row), (std::set<std::string>{"package", "sections"}));
    out += text_of(row["package"]) + ": " + joined(row["sections"]) + "\n";
  }
  return out;
}

std::string disabled_text(const json& doc) {
  std::string out;
  for (const auto& row : doc) {
    EXPECT_EQ(keys(row), (std::set<std::string>{"package", "dependents"}));
    // The parser stores a non-negative integer as unsigned, so this rejects a count written as a
    // string, a fraction or a negative number.
    EXPECT_TRUE(row["dependents"].is_number_unsigned()) << row;
    out += text_of(row["package"]) + " is disabled with " +
           std::to_string(row["dependents"].get<std::uint64_t>()) + " dependents\n";
  }
  return out;
}

std::string grandfather_text(const json& doc) {
  std::string out;
  for (const auto& row : doc) {
    EXPECT_EQ(keys(row), (std::set<std::string>{"package"}));
    out += "        - " + text_of(row["package"]) + "\n";
  }
  return out;
}

std::string affected_text(const json& doc) {
  std::string out;
  for (const auto& row : doc) {
    EXPECT_EQ(keys(row), (std::set<std::string>{"package", "version", "maintainers"}));
    // An empty list is how the document says that nobody maintains the package; the word itself
    // exists only in the text. The row orphan, 3, [] becomes "orphan-3: UNMAINTAINED".
    const std::string who = row["maintainers"].empty() ? "UNMAINTAINED" : joined(row["maintainers"]);
    out += text_of(row["package"]) + "-" + text_of(row["version"]) + ": " + who + "\n";
  }
  return out;
}

// Rows are told apart by "change", and both version keys are present in every kind of row: the
// side that does not exist is null, not left out.
std::string diff_snapshot_text(const json& doc) {
  std::string out;
  for (const auto& row : doc) {
    EXPECT_EQ(keys(row), (std::set<std::string>{"package", "change", "old", "new"}));
    const std::string change = text_of(row["change"]);
    const std::string package = text_of(row["package"]);
    if (change == "removed") {
      EXPECT_TRUE(row["new"].is_null()) << row;
      out += "- " + package + "-" + text_of(row["old"]) + "\n";
    } else if (change == "added") {
      EXPECT_TRUE(row["old"].is_null()) << row;
      out += "+ " + package + "-" + text_of(row["new"]) + "\n";
    } else {
      // Any other word than the three known ones fails here. Both versions must be strings in this
      // branch, since text_of throws on null.
      EXPECT_EQ(change, "changed");
      out += "^ " + package + "-" + text_of(row["old"]) + " -> " + text_of(row["new"]) + "\n";
    }
  }
  return out;
}

std::string outdated_text(const json& doc) {
  EXPECT_EQ(keys(doc), (std::set<std::string>{"disabled_without_version", "noted", "dependencies"}));
  std::string out;
  // These WARN lines belong to the report on standard output, so they are rebuilt from the
  // document, unlike the warnings of package-info. The three lists must be written in this order
  // to match the text.
  for (const auto& p : doc["disabled_without_version"])
    out += "WARN: " + text_of(p) + " is disabled without a noted version\n";
  for (const auto& n : doc["noted"]) {
    EXPECT_EQ(keys(n), (std::set<std::string>{"package", "source", "noted", "latest"}));
    const std::string source = text_of(n["source"]);
    EXPECT_TRUE(source == "auto" || source == "manual") << source;
    out += text_of(n["package"]) + " mismatch, " + source + ": " + text_of(n["noted"]) +
           ", hackage: " + text_of(n["latest"]) + "\n";
  }
  for (const auto& d : doc["dependencies"]) {
    EXPECT_EQ(keys(d), (std::set<std::string>{"package", "snapshot", "latest", "dependents"}));
    // The text shows three dependents and counts the rest; JSON lists all.
    std::string list;
    const auto& dependents = d["dependents"];
    // Stops after three entries but still handles shorter lists, which are written out in full.
    for (std::size_t i = 0; i < dependents.size() && i < 3; ++i) {
      EXPECT_EQ(keys(dependents[i]), (std::set<std::string>{"package", "version"}));
      if (i > 0) list += ", ";
      list += text_of(dependents[i]["package"]) + "-" + text_of(dependents[i]["version"]);
    }
    // Five dependents give three names and " and 2 more"; exactly three give no tail. The size is
    // unsigned, so the subtraction relies on the test before it.
    if (dependents.size() > 3) list += " and " + std::to_string(dependents.size() - 3) + " more";
    out += text_of(d["package"]) + " mismatch, snapshot: " + text_of(d["snapshot"]) +
           ", hackage: " + text_of(d["latest"]) + ", dependents: " + list + "\n";
  }
  return out;
}

// package-info: what goes to standard output, and to standard error apart
// from the WARN lines (those have no place in the document).
struct Streams {
  std::string out;
  std::string err;
};

// Rebuilds both streams for one package. The caller appends the results package by package, since
// one run reports several packages on the same two streams.
Streams package_info_text(const json& doc) {
  Streams s;
  const std::set<std::string> k = keys(doc);
  const std::set<std::string> base = {"package", "hackage_latest", "build_constraints"};
  // A document has one of three shapes: no snapshot keys when the search was skipped, both
  // "nightly" and "lts" when it was made, or "snapshots_error" alone when it failed. Mixtures,
  // such as an error beside one series, match none of the sets.
  std::set<std::string> searched = base, failed = base;
  searched.insert({"nightly", "lts"});
  failed.insert("snapshots_error");
  EXPECT_TRUE(k == base || k == searched || k == failed) << doc;

  s.out += text_of(doc["package"]) + ":\n";
  // The Hackage line goes to standard error whether or not the package was found, so it is
  // compared there and not with the report proper.
  s.err += doc["hackage_latest"].is_null()
               ? "Hackage: Could not find package\n"
               : "Hackage: latest version: " + text_of(doc["hackage_latest"]) + "\n";
  const json& bc = doc["build_constraints"];
  if (bc.is_null()) {
    s.out += "build-constraints: Could not find package\n";
  } else {
    EXPECT_EQ(keys(bc), (std::set<std::string>{"bounds", "maintainers"}));
    s.out += bc["bounds"].empty() ? "build-constraints: bounds: None\n"
                                  : "build-constraints: bounds: " + joined(bc["bounds"]) + "\n";
    s.out += bc["maintainers"].empty()
                 ? "build-constraints: Not present in maintainer sections!\n"
                 : "build-constraints: maintainer sections: " + joined(bc["maintainers"]) + "\n";
  }
  // A document without any snapshot key falls through both branches and adds nothing to either
  // stream.
  if (doc.contains("snapshots_error")) {
    s.err += "ERROR querying tarvel-snapshots: " + text_of(doc["snapshots_error"]) + "\n";
  } else if (doc.contains("nightly")) {
    // Null means the series was searched without finding the package. That message goes to
    // standard error, while a hit goes to standard output.
    if (const json& n = doc["nightly"]; n.is_null()) {
      s.err += "Could not find package in nightly\n";
    } else {
      EXPECT_EQ(keys(n), (std::set<std::string>{"snapshot", "version"}));
      s.out += "nightly: Latest snapshot: " + text_of(n["snapshot"]) +
               "\nnightly: latest version: " + text_of(n["version"]) + "\n";
    }
    if (const json& l = doc["lts"]; l.is_null()) {
      s.err += "Could not find package in LTS\n";
    } else {
      EXPECT_EQ(keys(l), (std::set<std::string>{"snapshot", "version"}));
      s.out += "LTS: latest snapshot " + text_of(l["snapshot"]) +
               "\nLTS: latest version: " + text_of(l["version"]) + "\n";
    }
  }
  return s;
}

// Lets the standard error of a text run be compared with what package_info_text rebuilds. "WARN:
// x\nHackage: y\n" becomes "Hackage: y\n".
std::string without_warnings(const std::string& text) {
  std::string out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // Moves past the newline so that a kept line keeps its ending; a last line without one runs to
    // the end of the text.
    end = end == std::string::npos ? text.size() : end + 1;
    if (text.compare(start, 6, "WARN: ") != 0) out += text.substr(start, end - start);
    start = end;
  }
  return out;
}

// ---------------------------------------------------------------- the two runs

struct Twin {
  RunResult text;
  RunResult json;
};

// Runs the command as text and with --json, and checks what must agree.
Twin run_both(const std::vector<std::string>& args, const RunOptions& options) {
  Twin t{velmark(args, options), {}};
  std::vector<std::string> with_json = args;
  // The option goes right after the subcommand, so args must hold at least that. {"affected",
  // "old.yaml", "new.yaml"} becomes {"affected", "--json", "old.yaml", "new.yaml"}.
  with_json.insert(with_json.begin() + 1, "--json");
  t.json = velmark(with_json, options);
  // The text run must succeed first. Otherwise two runs failing in the same way would agree on
  // status and standard error.
  EXPECT_EQ(t.text.status, 0) << args[0] << ": " << t.text.err;
  EXPECT_EQ(t.json.status, t.text.status) << args[0];
  EXPECT_EQ(t.json.err, t.text.err) << args[0];
  return t;
}

// One document on one line.
json document(const std::string& out) {
  // Needed besides the next check: for empty output find gives npos, and size() - 1 wraps round to
  // the same value, so the two would compare equal.
  EXPECT_FALSE(out.empty());
  // The first newline must also be the last character, which rules out indented JSON, a second
  // document and a missing line end.
  EXPECT_EQ(out.find('\n'), out.size() - 1) << out;
  return json::parse(out);
}

// Each line of standard output a document.
std::vector<json> documents(const std::string& out) {
  // Empty output gives an empty list without a failure, so the caller has to check how many
  // documents it got.
  std::vector<json> docs;
  std::size_t start = 0;
  while (start < out.size()) {
    const std::size_t end = out.find('\n', start);
    EXPECT_NE(end, std::string::npos) << "the last document ends with a newline";
    docs.push_back(json::parse(out.substr(start, end - start)));
    start = end + 1;
  }
  return docs;
}

using Render = std::string (*)(const json&);

// ---------------------------------------------------------------- fixtures

// Section names with what JSON must escape, and with non-ASCII letters.
const std::string kTrickyNames = generated_file(
    "        - needs-quoted < 0 # tried needs-quoted-1.0, but its *library* requires the disabled package: "
    "quoted-dis\n"
    "        - needs-quoted2 < 0 # tried needs-quoted2-2.0.1, but its *executable* requires the disabled "
    "package: "
    "quoted-dis\n",
    "", "",
    "    \"Zoë \\\"Zed\\\" Åström\":\n"
    "        - quoted-lib\n"
    "        - shared\n"
    "    \"Back\\\\slash Crew @back\":\n"
    "        - slashed < 1.2\n"
    "        - shared\n"
    "    \"José 'Pepe' Núñez\":\n"
    "        - shared # 1.0\n"
    "        - tab-lib\n",
    "9.6.4");

// Nothing for any report to find.
const std::string kQuiet =
    generated_file("        []\n", "", "", "    \"Quiet One @quiet\":\n        - calm\n", "9.6.4");

// Each entry is a name and version in one string, such as "orphan-3"; the same suffix and
// source-tree block follow every one.
std::string snapshot_file(const std::vector<std::string>& hackage) {
  std::string out = "resolver:\n  compiler: ghc-9.6.4\npackages:\n";
  for (const auto& h : hackage)
    out += "- hackage: " + h + "@sha256:0abc123,4567\n  source-tree:\n    size: 12\n";
  return out;
}

// Every report runs over every content, so a renderer also meets inputs that were not written for
// its report.
TEST(JsonTest, BuildConstraintsReportsGiveTheTextsRows) {
  struct Report {
    std::string command;
    Render render;
  };
  const Report reports[] = {{"maintainers", maintainers_text},
                            {"multiple", multiple_text},
                            {"disabled", disabled_text},
                            {"grandfather", grandfather_text}};
  for (const std::string& content : {read_file(kReportsFixture), kTrickyNames, kQuiet}) {
    // A fresh directory for each content; the reports then share it, as they run with it as their
    // working directory.
    TempDir dir;
    write_file(dir / "build-constraints.yaml", content);
    for (const auto& report : reports) {
      const Twin t = run_both({report.command}, {.cwd = dir.path()});
      const json doc = document(t.json.out);
      // Fatal, because the renderers loop over whatever they are given, and looping over an object
      // would visit its values as if they were rows.
      ASSERT_TRUE(doc.is_array()) << report.command;
      EXPECT_EQ(report.render(doc), t.text.out) << report.command << "\n" << t.json.out;
      // An empty report must still be a document. Rendering "[]" gives empty text, and comparing
      // the raw output shows that the array itself was printed.
      if (content == kQuiet) {
        EXPECT_EQ(t.json.out, "[]\n") << report.command;
      }
    }
  }
}

// Compares with literals, because the comparison of two runs would pass if both spoiled a name in
// the same way.
TEST(JsonTest, NamesKeepQuotesBackslashesAndLetters) {
  TempDir dir;
  write_file(dir / "build-constraints.yaml", kTrickyNames);
  const auto maintainers = velmark({"maintainers", "--json"}, {.cwd = dir.path()});
  // The expected rows are in name order, with José before Zoë although the fixture has them the
  // other way round. The section with "@back" is absent because it has a handle.
  EXPECT_EQ(json::parse(maintainers.out),
            json::parse(R"([{"section":"José 'Pepe' Núñez"},{"section":"Zoë \"Zed\" Åström"}])"));
  const auto multiple = velmark({"multiple", "--json"}, {.cwd = dir.path()});
  // In these raw strings the backslashes belong to JSON: two of them stand for the single one in
  // the section name.
  EXPECT_EQ(json::parse(multiple.out),
            json::parse(R"([{"package":"shared","sections":["Back\\slash Crew @back","José 'Pepe' Núñez",)"
                        R"("Zoë \"Zed\" Åström"]}])"));
  // Non-ASCII text as UTF-8, not as escapes; counts as numbers.
  EXPECT_NE(maintainers.out.find("Zoë \\\"Zed\\\" Åström"), std::string::npos) << maintainers.out;
  // Raw comparison, so key order, spacing and the unquoted number all count. The two dependents
  // are needs-quoted and needs-quoted2, one through its library and one through its executable.
  EXPECT_EQ(velmark({"disabled", "--json"}, {.cwd = dir.path()}).out,
            "[{\"package\":\"quoted-dis\",\"dependents\":2}]\n");
}

TEST(JsonTest, CycleWarningStaysOnStandardError) {
  TempDir dir;
  write_file(dir / "build-constraints.yaml",
             "packages:\n"
             "    \"Library and exe bounds failures\":\n"
             "        - a < 0 # tried a-1.0, but its *library* requires the disabled package: b\n"
             "        - b < 0 # tried b-1.0, but its *library* requires the disabled package: a\n"
             "        - c < 0 # tried c-1.0, but its *library* requires the disabled package: d\n"
             "    # End of Library and exe bounds failures\n");
  const Twin t = run_both({"disabled"}, {.cwd = dir.path()});
  // run_both has already required equal standard error in both runs; this makes sure that the
  // warning is really there. Only a and b name each other; c points at d, which is outside the
  // cycle.
  EXPECT_NE(t.json.err.find("WARN: dependency cycle among: a, b"), std::string::npos) << t.json.err;
  EXPECT_EQ(disabled_text(document(t.json.out)), t.text.out);
}

TEST(JsonTest, SnapshotReportsGiveTheTextsRows) {
  TempDir dir;
  write_file(dir / "build-constraints.yaml", kTrickyNames);
  // Against new.yaml, shared, quoted-lib, orphan and slashed are gone, text and zlib have other
  // versions, lens is new and same-1.0 is untouched. The version of zlib goes down, from 0.6.2 to
  // 0.6.1.
  write_file(dir / "old.yaml", snapshot_file({"shared-1.0", "quoted-lib-0.1.0", "orphan-3", "text-1.2.4.1",
                                              "same-1.0", "zlib-0.6.2", "slashed-1.1"}));
  write_file(dir / "new.yaml", snapshot_file({"text-2.0", "same-1.0", "zlib-0.6.1", "lens-5.0"}));
  write_file(dir / "same.yaml", snapshot_file({"same-1.0"}));
  write_file(dir / "ignore.txt", "lens\ntext\n");
  struct Case {
    std::vector<std::string> args;
    Render render;
  };
  // Swapping the two files turns removals into additions, and "--mode text" shows that naming the
  // mode is allowed with --json. The ignore file names lens and text, one added and one changed
  // package.
  const Case cases[] = {
      {{"affected", "old.yaml", "new.yaml"}, affected_text},
      {{"affected", "same.yaml", "same.yaml"}, affected_text},
      {{"diff-snapshot", "old.yaml", "new.yaml"}, diff_snapshot_text},
      {{"diff-snapshot", "old.yaml", "new.yaml", "--ignore-file", "ignore.txt"}, diff_snapshot_text},
      {{"diff-snapshot", "new.yaml", "old.yaml", "--mode", "text"}, diff_snapshot_text},
      {{"diff-snapshot", "same.yaml", "same.yaml"}, diff_snapshot_text},
  };
  for (const auto& c : cases) {
    const Twin t = run_both(c.args, {.cwd = dir.path()});
    const json doc = document(t.json.out);
    EXPECT_EQ(c.render(doc), t.text.out) << c.args[0] << " " << c.args[1] << "\n" << t.json.out;
    // The first file name is enough to recognise the cases that compare a snapshot with itself.
    if (c.args[1] == "same.yaml") {
      EXPECT_EQ(t.json.out, "[]\n");
    }
  }
  // The removed package that no section lists, and one with quoted sections.
  const auto affected = velmark({"affected", "--json", "old.yaml", "new.yaml"}, {.cwd = dir.path()});
  // Arrays compare by position, so this also fixes the row order: orphan comes first although
  // old.yaml lists it third.
  EXPECT_EQ(json::parse(affected.out)[0],
            json::parse(R"({"package":"orphan","version":"3","maintainers":[]})"));
  // Searches the raw text, so the escaped quotes and the UTF-8 letters are checked as printed. The
  // list with this one section belongs to quoted-lib; shared is in three sections.
  EXPECT_NE(affected.out.find(R"("maintainers":["Zoë \"Zed\" Åström"])"), std::string::npos) << affected.out;
}

TEST(JsonTest, CabalModeHasNoJsonForm) {
  TempDir dir;
  write_file(dir / "old.yaml", snapshot_file({"a-1"}));
  // Covers --json before and after the mode, and both spellings of the option. The message is
  // expected to say '--mode cabal' even for "--mode=cabal".
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"diff-snapshot", "--json", "--mode", "cabal", "old.yaml", "old.yaml"},
           {"diff-snapshot", "old.yaml", "old.yaml", "--mode=cabal", "--json"}}) {
    const auto r = velmark(args, {.cwd = dir.path()});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    // rfind with position 0 can match only at the start, so this tests a prefix and leaves open
    // what follows the first line.
    EXPECT_EQ(r.err.rfind("error: The argument '--json' cannot be used with '--mode cabal'\n", 0), 0u)
        << r.err;
  }
}

// Five packages are held back by dep, more than the three that the text names, so the shortened
// list is exercised. foo-bar and broken carry no version in their comments; the "9.6" in the
// second belongs to ghc and must not be taken for one.
const std::string kOutdated =
    "ghc-version: \"9.6.3\"\n"
    "packages:\n"
    "    \"Zoë \\\"Zed\\\" Åström\":\n"
    "        - aeson < 0 # 2.0.3.0\n"
    "        - text-short # 0.1.5\n"
    "        - foo-bar < 0 # compilation failure\n"
    "        - vector # 0.13.0.0\n"
    "        - ignored-pkg # 1.0\n"
    "        - broken < 0 # build failure with ghc 9.6\n"
    "    \"Library and exe bounds failures\":\n"
    "        - a1 < 0 # tried a1-1.0, but its *library* does not support: dep-1.0\n"
    "        - a2 < 0 # tried a2-1.0, but its *library* does not support: dep-1.0\n"
    "        - a3 < 0 # tried a3-2.0, but its *library* does not support: dep-1.0\n"
    "        - a4 < 0 # tried a4-0.1, but its *library* does not support: dep-1.0\n"
    "        - a5 < 0 # tried a5-3, but its *executable* does not support: dep-1.0\n"
    "        - foo < 0 # tried foo-1.0, but its *library* does not support: small-dep-0.1\n"
    "        - http-client < 0 # tried http-client-0.7.15, but its *library* requires the disabled package: "
    "tls\n"
    "    # End of Library and exe bounds failures\n";

TEST(JsonTest, OutdatedListsEveryDependent) {
  TempDir dir;
  // An empty directory serves as HOME, so files in the real home directory cannot change the
  // result.
  TempDir home;
  write_file(dir / "build-constraints.yaml", kOutdated);
  // This ignore file gives name and version, 1.1 being the one in the database, whereas the one
  // for diff-snapshot holds bare names.
  write_file(dir / "ignore.txt", "ignored-pkg-1.1\n");
  PackageDb(dir / "packages.sqlite3")
      .add("aeson", "2.2.1.0")
      .add("text-short", "0.1.6")
      .add("vector", "0.13.0.0")
      .add("ignored-pkg", "1.1")
      .add("dep", "2.0")
      .add("small-dep", "0.2")
      .add("http-client", "0.7.17");
  const RunOptions options{.cwd = dir.path(), .env = {{"HOME", home.path()}}};
  // The ignore file concerns only ignored-pkg, so the checks on dep and on the disabled packages
  // hold in both rounds.
  for (const auto& extra : std::vector<std::vector<std::string>>{{}, {"--ignore-file", "ignore.txt"}}) {
    std::vector<std::string> args = {"outdated", "--package-db", "packages.sqlite3"};
    args.insert(args.end(), extra.begin(), extra.end());
    const Twin t = run_both(args, options);
    const json doc = document(t.json.out);
    EXPECT_EQ(outdated_text(doc), t.text.out) << t.json.out;
    // The full count must be in the document, as the rebuilt text would show only three names and
    // a number. Index 0 relies on dep coming before small-dep.
    EXPECT_EQ(doc["dependencies"][0]["dependents"].size(), 5u) << t.json.out;
    // The expected order is that of the constraints file, not alphabetical.
    EXPECT_EQ(doc["disabled_without_version"], json::parse(R"(["foo-bar","broken"])"));
  }

  // Nothing to report: the object with empty lists.
  write_file(dir / "build-constraints.yaml", kQuiet);
  const Twin quiet = run_both({"outdated", "--package-db", "packages.sqlite3"}, options);
  EXPECT_EQ(quiet.json.out, "{\"disabled_without_version\":[],\"noted\":[],\"dependencies\":[]}\n");
  EXPECT_EQ(outdated_text(document(quiet.json.out)), quiet.text.out);
}

TEST(JsonTest, PackageInfoOneDocumentPerPackageForEveryOutcome) {
  TempDir dir;
  write_file(dir / "build-constraints.yaml",
             "ghc-version: \"9.2.5\"\n"
             "packages:\n"
             "    \"Abandoned packages\":\n"
             "        - aeson < 3\n"
             "    \"Zoë \\\"Zed\\\" Back\\\\slash\":\n"
             "        - aeson < 2.2\n"
             "        - nightly-only\n"
             "    \"Library and exe bounds failures\":\n"
             "        []\n"
             "    # End of Library and exe bounds failures\n");
  // The numbers make text order and numeric order differ: "10" sorts before "9" as text, but 19.10
  // is the later release. The nightlies of months 9 and 10 do the same for dates.
  write_file(dir / "snaps/lts/19/9.yaml", snapshot_file({"aeson-1.5.6.0", "dropped-0.9"}));
  write_file(dir / "snaps/lts/19/10.yaml", snapshot_file({"text-2.0", "aeson-2.0.3.0"}));
  write_file(dir / "snaps/nightly/2022/9/30.yaml", snapshot_file({"aeson-2.0.3.0", "dropped-1.0"}));
  write_file(dir / "snaps/nightly/2022/10/1.yaml", snapshot_file({"nightly-only-0.1", "aeson-2.1.0.0"}));
  write_file(dir / "only-nightly/nightly/2022/10/1.yaml", snapshot_file({"aeson-2.1.0.0"}));
  // Written by hand, without the resolver block and the suffix that snapshot_file adds, to be the
  // file that fails to parse.
  write_file(dir / "broken/lts/20/0.yaml", "packages:\n- hackage: aeson-2.0.3.0\n");
  write_file(dir / "broken/nightly/2022/10/1.yaml", snapshot_file({"aeson-2.1.0.0"}));
  PackageDb(dir / "packages.sqlite3").add("aeson", "2.0.3.0").add("aeson", "2.1.0.0");
  const RunOptions options{.cwd = dir.path()};

  struct Case {
    std::vector<std::string> args;
    std::vector<std::set<std::string>> keys;  // per document
  };
  // "found" means that the snapshots were searched, not that the package is in them: nowhere
  // expects these keys too, with null values.
  const std::set<std::string> found = {"package", "hackage_latest", "build_constraints", "nightly", "lts"};
  const std::set<std::string> skipped = {"package", "hackage_latest", "build_constraints"};
  const std::set<std::string> failed = {"package", "hackage_latest", "build_constraints", "snapshots_error"};
  const Case cases[] = {
      // Everywhere; only in old snapshots; one series only; nowhere at all.
      {{"-s", "snaps", "aeson", "dropped", "nightly-only", "nowhere"}, {found, found, found, found}},
      {{"-n", "-s", "missing", "aeson", "nowhere"}, {skipped, skipped}},
      {{"-s", "broken", "aeson"}, {failed}},
      {{"-s", "only-nightly", "aeson"}, {found}},  // with the warning about LTS files
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"package-info", "--package-db", "packages.sqlite3"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Twin t = run_both(args, options);
    const std::vector<json> docs = documents(t.json.out);
    // Fatal, because the loop below indexes c.keys by document and would run past its end if there
    // were more documents than expected.
    ASSERT_EQ(docs.size(), c.keys.size()) << t.json.out;
    Streams rendered;
    for (std::size_t i = 0; i < docs.size(); ++i) {
      EXPECT_EQ(keys(docs[i]), c.keys[i]) << docs[i];
      const Streams s = package_info_text(docs[i]);
      rendered.out += s.out;
      rendered.err += s.err;
    }
    EXPECT_EQ(rendered.out, t.text.out) << t.json.out;
    // Warnings are removed from the text run only here; run_both has already compared the complete
    // standard error of the two runs, warnings included.
    EXPECT_EQ(rendered.err, without_warnings(t.text.err)) << t.json.out;
  }

  const auto aeson = velmark(
      {"package-info", "--json", "--package-db", "packages.sqlite3", "-s", "snaps", "aeson"}, options);
  // Key order does not matter in this comparison, but the order inside the lists does. "Abandoned
  // packages" comes last although it is the first section in the file, and its bound "< 3" follows
  // "< 2.2".
  EXPECT_EQ(
      json::parse(aeson.out),
      json::parse(
          R"({"package":"aeson","hackage_latest":"2.1.0.0",)"
          R"("build_constraints":{"bounds":["< 2.2","< 3"],"maintainers":["Zoë \"Zed\" Back\\slash","Abandoned packages"]},)"
          R"("nightly":{"snapshot":"nightly-2022-10-01","version":"2.1.0.0"},)"
          R"("lts":{"snapshot":"lts-19.10","version":"2.0.3.0"}})"));
  const auto nowhere = velmark(
      {"package-info", "--json", "--package-db", "packages.sqlite3", "-s", "snaps", "nowhere"}, options);
  // A package that is found nowhere still gets a complete document, with null for each part that
  // was looked up.
  EXPECT_EQ(
      json::parse(nowhere.out),
      json::parse(
          R"({"package":"nowhere","hackage_latest":null,"build_constraints":null,"nightly":null,"lts":null})"));
  const auto broken = velmark(
      {"package-info", "--json", "--package-db", "packages.sqlite3", "-s", "broken", "aeson"}, options);
  // The nightly that lists aeson was read, but an LTS file was not: neither
  // series is given, only the error, as the text and the README have it.
  EXPECT_EQ(
      json::parse(broken.out),
      json::parse(
          R"({"package":"aeson","hackage_latest":"2.1.0.0",)"
          R"("build_constraints":{"bounds":["< 2.2","< 3"],"maintainers":["Zoë \"Zed\" Back\\slash","Abandoned packages"]},)"
          R"("snapshots_error":"ERROR parsing snapshot broken/lts/20/0.yaml"})"));
  // An unreadable snapshot is reported inside the document and does not make the command fail.
  EXPECT_EQ(broken.status, 0);
}

}  // namespace
}  // namespace velmark::test
