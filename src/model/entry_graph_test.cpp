/*
 * Checks the entry graph at two levels. The first tests feed single lines to the parsers, which
 * separate entries in the written form from lines that merely name a package. The later ones write
 * a whole file to a temporary directory, read it into a Graph and question that. Names are turned
 * into ids on the way in, and ids and causes back into text on the way out, so the expectations
 * stay readable and do not depend on how ids are numbered. Many expectations hold line numbers, so
 * inserting a line into a fixture shifts them.
 */
#include "model/entry_graph.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "fixtures.hpp"
#include "harness.hpp"
#include "model/build_constraints.hpp"
#include "questions_fixture.hpp"

namespace velmark::entry_graph {
namespace {

// The directory lives only as long as this call, so the returned graph has to answer from memory;
// a query that went back to the file would have no fixture to read.
Graph read(const std::string& content) {
  test::TempDir dir;
  test::write_file(dir / "build-constraints.yaml", content);
  auto g = Graph::read(dir / "build-constraints.yaml");
  EXPECT_TRUE(g.ok()) << (g.ok() ? "" : g.error().full());
  return std::move(g).value();
}

// An unknown name records a failure and yields id 0, so the test goes on with whichever package
// has that id; later failures in the same test may just follow from this one.
Id id(const Graph& g, const std::string& name) {
  auto found = g.find(name);
  EXPECT_TRUE(found.has_value()) << name;
  return found.value_or(0);
}

// Keeps the order of the ids, so comparing the result also checks the order the graph promises:
// list order for a section, name order for holds_back.
std::vector<std::string> names(const Graph& g, const std::vector<Id>& ids) {
  std::vector<std::string> out;
  out.reserve(ids.size());
  for (Id i : ids) out.push_back(g.name(i));
  return out;
}

// Uses cause_text rather than cause_name, so an expectation covers the state and line number of a
// cause as well as its name.
std::vector<std::string> causes(const Graph& g, const std::vector<Cause>& cs) {
  std::vector<std::string> out;
  out.reserve(cs.size());
  for (Cause c : cs) out.push_back(g.cause_text(c));
  return out;
}

TEST(EntryGraphTest, ParsesBothReasonsOfTheLinesAddWrites) {
  auto dep = parse_entry(
      "        - foo-bar < 0 # tried foo-bar-1.2.3, but its *library* requires baz >=1.0 && <1.1 and the "
      "snapshot contains baz-2.0");
  ASSERT_TRUE(dep.has_value());
  // The bound itself holds blanks and "&&", and ends where " and the snapshot contains" begins.
  // The hyphen in foo-bar belongs to the name: foo-bar-1.2.3 gives package foo-bar and version
  // 1.2.3.
  EXPECT_EQ(*dep, (EntryLine{"foo-bar", "1.2.3", "library",
                             "requires baz >=1.0 && <1.1 and the snapshot contains baz-2.0", false, "baz",
                             ">=1.0 && <1.1", "2.0"}));
  auto disabled = parse_entry(
      "    - foo-bar # tried foo-bar-1.2.3, but its *test-suite* requires the disabled package: qux");
  ASSERT_TRUE(disabled.has_value());
  // This form has no "< 0" after the name. With names_package true the target is a package, so
  // bound and version stay empty.
  EXPECT_EQ(*disabled, (EntryLine{"foo-bar", "1.2.3", "test-suite", "requires the disabled package: qux",
                                  true, "qux", "", ""}));
  // A name in double quotes (as add writes one that YAML would read as
  // null, a boolean or a number) is the name.
  auto quoted =
      parse_entry("    - \"null\" # tried null-1.0, but its *benchmarks* requires the disabled package: qux");
  ASSERT_TRUE(quoted.has_value());
  EXPECT_EQ(quoted->package, "null");
  // Other forms are no entries: hand-written notes, a release of another
  // package than the one required, a tried word without a version.
  for (const char* line : {
           "        - foo < 0 # compilation failure",
           "        - foo < 0 # tried foo-1.0, but its *library* requires baz <1 and the snapshot contains "
           "qux-2.0",
           "        - foo < 0 # tried foo, but its *library* requires the disabled package: bar",
           "        []",
       }) {
    EXPECT_FALSE(parse_entry(line).has_value()) << line;
  }
}

TEST(EntryGraphTest, ALineNotUnderstoodKeepsItsPackageAndComment) {
  struct Case {
    std::string line;
    // Holds nullopt where the line names no package, which differs from a package with an empty
    // comment, as for "plain".
    std::optional<NotUnderstood> odd;
  } cases[] = {
      {"        - foo < 0 # compilation failure", NotUnderstood{"foo", "# compilation failure"}},
      {"    - \"null\" # tried null-1.0, but", NotUnderstood{"null", "# tried null-1.0, but"}},
      {"        - plain < 0", NotUnderstood{"plain", ""}},
      {"        - a#b # x", NotUnderstood{"a#b", "# x"}},
      // Comment lines, the empty list and a dash alone name no package.
      {"        # - foo < 0 # moved by hand", std::nullopt},
      {"        []", std::nullopt},
      {"        -", std::nullopt},
      {"        - # x", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto odd = parse_not_understood(c.line);
    // Must stop the test on a mismatch, since both optionals are dereferenced below; once they
    // agree, checking one of them for a value is enough.
    ASSERT_EQ(odd.has_value(), c.odd.has_value()) << c.line;
    if (!odd) continue;
    EXPECT_EQ(odd->package, c.odd->package) << c.line;
    EXPECT_EQ(odd->comment, c.odd->comment) << c.line;
  }
}

TEST(EntryGraphTest, AnEntryNotUnderstoodIsARootCauseOfItsOwn) {
  auto g = read(test::generated_file(
      "        # - gone < 0 # moved by hand\n"
      "        - odd < 0 # tried odd-1.0, but its *library* requires x >=1 and the snapshot contains `x`-2\n"
      "        - top < 0 # tried top-1.0, but its *library* requires the disabled package: odd\n"));
  ASSERT_EQ(g.entries().size(), 2u);
  EXPECT_FALSE(g.find("gone").has_value());
  const Entry& odd = g.entry(0);
  EXPECT_FALSE(odd.understood);
  EXPECT_EQ(odd.line, 7u);
  EXPECT_EQ(causes(g, g.package_root_causes(id(g, "top"))),
            std::vector<std::string>{"odd (reason not understood, line 7)"});
  EXPECT_TRUE(g.disabled(id(g, "odd")));
  // The cause here is the entry, not the package odd, so odd itself counts as held back, followed
  // by top, whose library entry names odd. Asking with the package id would start one step further
  // up.
  EXPECT_EQ(names(g, g.holds_back(g.own_cause(0))), (std::vector<std::string>{"odd", "top"}));
}

TEST(EntryGraphTest, EntriesKeepTheirSectionLineAndTarget) {
  Graph g = read(test::kQuestionsFile);
  ASSERT_EQ(g.entries().size(), 13u);
  const Id tool = id(g, "tool-t");
  // Stops the test on a wrong count, because the entries at 0 and 1 are indexed below.
  ASSERT_EQ(g.entries_of(tool).size(), 2u);
  const Entry& test = g.entry(g.entries_of(tool)[0]);
  EXPECT_EQ(test.section, GeneratedSection::Test);
  EXPECT_EQ(test.line, 37u);
  EXPECT_EQ(test.component, "test-suite");
  // An entry's target is an index into one of two tables, chosen by names_package: here a release
  // id, and for the benchmark entry below a package id to be looked up with name().
  EXPECT_EQ(g.releases()[test.target].name, "aeson-2.2.1.0");
  const Entry& bench = g.entry(g.entries_of(tool)[1]);
  EXPECT_EQ(bench.section, GeneratedSection::Benchmark);
  EXPECT_EQ(bench.line, 42u);
  EXPECT_EQ(g.name(bench.target), "lib-b");
  // Test and benchmark entries do not disable and hold nothing back.
  EXPECT_FALSE(g.disabled(tool));
  // The benchmark entry of tool-t names lib-b as well, yet app-a alone is held back, since
  // holds_back follows library entries.
  EXPECT_EQ(names(g, g.holds_back(id(g, "lib-b"))), (std::vector<std::string>{"app-a"}));
}

TEST(EntryGraphTest, StatesOfThePackagesAtTheTopOfAChain) {
  Graph g = read(test::kQuestionsFile);
  EXPECT_EQ(g.disabled_by_hand(id(g, "old-hand")), std::optional<std::size_t>(16));
  EXPECT_EQ(g.state(id(g, "old-hand")), State::DisabledByHand);
  // A noted version with "< 0" disables by hand too.
  EXPECT_EQ(g.disabled_by_hand(id(g, "legacy")), std::optional<std::size_t>(19));
  EXPECT_EQ(g.state(id(g, "gone")), State::NotInFile);
  // The state leaves library entries out of account: quiet-q is listed and no line disables it by
  // hand, so it is NotDisabled here although disabled() is true for it below.
  EXPECT_EQ(g.state(id(g, "quiet-q")), State::NotDisabled);
  EXPECT_TRUE(g.disabled(id(g, "quiet-q")));  // through its library entry
  // Sections in file order, each with its handles.
  EXPECT_EQ(g.sections()[1].name, "Bob Birch @bob @bb");
  EXPECT_EQ(g.sections()[1].handles, (std::vector<std::string>{"@bob", "@bb"}));
  EXPECT_TRUE(g.sections()[2].handles.empty());
  EXPECT_EQ(g.sections_of(id(g, "shared")).size(), 3u);  // two maintainers and the library section
}

TEST(EntryGraphTest, RootCausesFollowChainsDownToAReleaseOrThePackageAtTheTop) {
  Graph g = read(test::kQuestionsFile);
  struct Case {
    const char* package;
    std::vector<std::string> causes;
  };
  for (const Case& c : std::vector<Case>{
           {"app-a", {"aeson-2.2.1.0"}},  // app-a -> lib-b -> lib-c -> the release
           {"lib-c", {"aeson-2.2.1.0"}},
           {"quiet-q", {"old-hand (disabled by hand, line 16)"}},
           {"shared", {"gone (not in build-constraints.yaml)"}},
           {"dia-top", {"base-d (not in build-constraints.yaml)"}},  // both sides of the diamond, once
           {"tool-t", {"aeson-2.2.1.0"}},                            // the test entry and the benchmark one
           {"cyc-x", {}},                                            // a cycle that nothing explains
           {"old-hand", {"old-hand (disabled by hand, line 16)"}},
           {"lib-b", {"aeson-2.2.1.0"}},
       }) {
    // A package with library entries is replaced by what those come down to, so lib-b never shows
    // up as a cause of app-a. old-hand has no entry and is therefore its own cause.
    EXPECT_EQ(causes(g, g.package_root_causes(id(g, c.package))), c.causes) << c.package;
  }
}

TEST(EntryGraphTest, HoldsBackDistinctPackagesAndEndsInACycle) {
  Graph g = read(test::kQuestionsFile);
  struct Case {
    const char* package;
    std::vector<std::string> held;
  };
  for (const Case& c : std::vector<Case>{
           {"lib-c", {"app-a", "lib-b"}},
           {"base-d", {"dia-l", "dia-r", "dia-top"}},  // dia-top through two routes, once
           {"cyc-x", {"cyc-y"}},                       // not itself
           {"old-hand", {"quiet-q"}},
           {"app-a", {}},
       }) {
    EXPECT_EQ(names(g, g.holds_back(id(g, c.package))), c.held) << c.package;
  }
  // A release cause takes the id from the target of lib-c's entry. Starting from the release
  // includes lib-c itself, whereas starting from the package lib-c, as in the table above, gives
  // just app-a and lib-b.
  Cause release{true, g.entry(g.entries_of(id(g, "lib-c"))[0]).target};
  EXPECT_EQ(names(g, g.holds_back(release)), (std::vector<std::string>{"app-a", "lib-b", "lib-c"}));
}

// The sections come from the lines of the editor's pass; they are the
// sections of the YAML model, in file order, each package once.
TEST(EntryGraphTest, SectionsAreTheYamlModels) {
  // Covers the spellings a line-based reader could get wrong: double-quoted, single-quoted and
  // plain keys with their escapes, an empty list on the key's line and on the next, a repeated
  // package, bounds and comments after names, and a list under another top-level key, which must
  // not become a section.
  const std::string tricky = R"(# A comment before everything.
ghc-version: "9.2.5"
packages:
  # A comment between sections.
  "Dana \"D\" Doe @dana":
    - alpha # a comment
    - beta < 1.2
    - alpha
    # - commented-out
  'Eve O''Neil @eve @e2':
    - gamma >= 2 && < 3
  Plain Name @plain:
    - delta
  "Grandfathered dependencies": []
  "Removed packages":
    []
  Last:
    - epsilon_x
other-key:
  - not-a-package
)";
  for (const std::string& file : {std::string(test::kQuestionsFile), tricky}) {
    Graph g = read(file);
    test::TempDir dir;
    test::write_file(dir / "b.yaml", file);
    auto model = build_constraints::parse(dir / "b.yaml");
    ASSERT_TRUE(model.ok()) << model.error().full();
    std::map<std::string, std::vector<std::string>> expected, got;
    for (const auto& [key, entries] : model->packages) {
      auto& list = expected[key.name];
      // The model keeps repeated packages while the graph lists each once, so later repeats are
      // dropped: alpha, beta, alpha becomes alpha, beta.
      for (const auto& e : entries)
        if (std::find(list.begin(), list.end(), e.package.name) == list.end()) list.push_back(e.package.name);
    }
    for (const auto& s : g.sections()) got[s.name] = names(g, s.packages);
    EXPECT_EQ(got, expected);
    // The maps are sorted by name and would merge sections of equal name, so the count is compared
    // separately; the indexed checks below cover file order.
    EXPECT_EQ(g.sections().size(), model->packages.size());
  }
  Graph g = read(tricky);
  EXPECT_EQ(g.sections()[0].name, "Dana \"D\" Doe @dana");
  EXPECT_EQ(g.sections()[1].handles, (std::vector<std::string>{"@eve", "@e2"}));
  EXPECT_EQ(g.sections()[2].name, "Plain Name @plain");
  EXPECT_FALSE(g.sections()[3].maintainer);
}

TEST(EntryGraphTest, ALongChainNeedsNoDeepRecursion) {
  // The opening line here and the closing line after the loop have to equal the library section's
  // markers to the blank, because split_sections compares whole lines.
  std::string file = "ghc-version: \"9.2.5\"\npackages:\n    \"Library and exe bounds failures\":\n";
  const int n = 50000;
  // Starts at 1 so that p0 is named but has no entry of its own. That gives 49999 entries: p1
  // requires p0, and so on up to p49999, which requires p49998.
  for (int k = 1; k < n; ++k) {
    file += fmt::format(
        "        - p{0} < 0 # tried p{0}-1.0, but its *library* requires the disabled package: p{1}\n", k,
        k - 1);
  }
  file += "    # End of Library and exe bounds failures\n";
  Graph g = read(file);
  // Asks from the far end, so the answer has to come through all 49999 links; a search taking one
  // stack frame per package could exhaust the stack here.
  EXPECT_EQ(causes(g, g.package_root_causes(id(g, fmt::format("p{}", n - 1)))),
            (std::vector<std::string>{"p0 (not in build-constraints.yaml)"}));
  // The same chain walked upwards: p0 holds back p1 to p49999, which is n - 1 packages, itself not
  // counted.
  EXPECT_EQ(g.holds_back(id(g, "p0")).size(), static_cast<std::size_t>(n - 1));
}

}  // namespace
}  // namespace velmark::entry_graph
