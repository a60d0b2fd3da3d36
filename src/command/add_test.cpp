/*
 * Drives the path from report text to merged section lines on strings held in memory: header and
 * package lines are parsed, a walk goes over the report line by line with a check callback,
 * entries are grouped under their header, rendered as YAML list items, and merged into a section's
 * existing lines. The tests share no state and can run in any order. The expected strings fix the
 * exact output, down to indentation, quoting and the wording after the comment sign, so a change
 * in rendering shows up here first. One test also holds the plain-name check against the real YAML
 * reader.
 */
#include "command/add.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "model/yaml.hpp"

namespace velmark::command::add {
namespace {

// Flattens a header into one string, so that one comparison covers the kind, the name and the
// version.
std::string describe(const Header& h) {
  if (const auto* v = std::get_if<Header::Versioned>(&h.value)) {
    return "versioned " + v->package.name + " " + v->version.to_string();
  }
  // std::get throws if the variant holds neither kind, so a third alternative in Header would fail
  // the test here instead of passing as a missing package.
  return "missing " + std::get<Header::Missing>(h.value).package.name;
}

TEST(ReportLineTest, PackageLines) {
  // In the first case the name keeps its own hyphen, as foo-bar-1.2.3 splits into foo-bar and
  // 1.2.3, the bound loses its parentheses, and the maintainer note is dropped. The rejected lines
  // lack the full stop after the bound, have a ticked box, or start with a space.
  struct Case {
    const char* line;
    const char* expected;  // "package|version|bound|component", or nullptr for no package line
  } cases[] = {
      {"- [ ] foo-bar-1.2.3 (>=1.0 && <1.1). Maintainer note. Used by: library",
       "foo-bar|1.2.3|>=1.0 && <1.1|library"},
      {"- [ ] foo-1.0 (>=1). Used by: benchmark", "foo|1.0|>=1|benchmark"},
      {"- [ ] foo-1.0 (>=1)Used by: library", nullptr},
      {"- [ ] foo-1.0 (>=1). Used by: library, test-suite", "foo|1.0|>=1|library, test-suite"},
      {"- [x] foo-1.0 (>=1). Used by: library", nullptr},
      {" - [ ] foo-1.0 (>=1). Used by: library", nullptr},
      {"- [ ] _x-1.0 (>=1). Used by: library", "_x|1.0|>=1|library"},
  };
  for (const auto& c : cases) {
    // Two layers come back: the outer one says whether parsing failed, the inner one whether the
    // line is a package line at all. A line of another shape is a success that holds nothing,
    // hence the check of ok() even for the rejected cases.
    auto r = parse_package_with_component(c.line);
    ASSERT_TRUE(r.ok()) << c.line;
    if (!c.expected) {
      EXPECT_FALSE(r->has_value()) << c.line;
      continue;
    }
    ASSERT_TRUE(r->has_value()) << c.line;
    const auto& p = **r;
    EXPECT_EQ(p.package.name + "|" + p.version.to_string() + "|" + p.bound.text + "|" + p.component,
              c.expected);
  }
}

TEST(ReportLineTest, Headers) {
  auto v = parse_header_versioned("baz-2.0 (latest) is out of bounds for:");
  // The order of the two tests matters: the optional inside may be looked at once the result is
  // known to hold no error.
  ASSERT_TRUE(v.ok() && v->has_value());
  EXPECT_EQ(describe(**v), "versioned baz 2.0");
  auto hyphenated = parse_header_versioned("foo-bar-1.2 (latest) is out of bounds for:");
  ASSERT_TRUE(hyphenated.ok() && hyphenated->has_value());
  EXPECT_EQ(describe(**hyphenated), "versioned foo-bar 1.2");
  // This parser returns a bare optional, without the error layer of the versioned one: it reads no
  // version, so no number can be out of range.
  auto m = parse_header_missing("qux (not present) depended on by:");
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(describe(*m), "missing qux");
  EXPECT_FALSE(parse_header_missing("qux depended on by:").has_value());
  EXPECT_FALSE(parse_header_versioned("baz-2.0 is out of bounds for: x")->has_value());
}

// The line has the right shape, but its version has twenty digits and exceeds the largest unsigned
// 64-bit value, 18446744073709551615. That must come back as an error; an empty result would pass
// the line off as some other kind.
TEST(ReportLineTest, VersionTooLargeIsAnError) {
  auto r = parse_header_versioned("baz-99999999999999999999 (latest) is out of bounds for:");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(),
            "Could not parse 99999999999999999999 in capture group version, error: number too "
            "large to fit in target type");
}

// Section and header vary independently. The library section indents by eight spaces and puts "<
// 0" after the name, the test section indents by four and writes the bare name. A versioned header
// ends the text with the bound and the snapshot's release, a missing one with the disabled
// package.
TEST(EntryLineTest, LinesPerKindAndHeader) {
  Entry e{Package("foo-bar"), *Version::parse("1.2.3"), Bound{">=1.0 && <1.1"}, "library"};
  Header versioned{Header::Versioned{Package("baz"), *Version::parse("2.0")}};
  Header missing{Header::Missing{Package("qux")}};
  EXPECT_EQ(entry_line(GeneratedSection::LibraryAndExe, versioned, e),
            "        - foo-bar < 0 # tried foo-bar-1.2.3, but its *library* requires baz >=1.0 && "
            "<1.1 and the snapshot contains baz-2.0");
  // The word between asterisks comes from the entry's component, not from the section, so both are
  // changed together here.
  e.component = "test-suite";
  EXPECT_EQ(entry_line(GeneratedSection::Test, missing, e),
            "    - foo-bar # tried foo-bar-1.2.3, but its *test-suite* requires the disabled "
            "package: qux");
}

TEST(WalkTest, TheCheckSeesEachLineOfTheReportProperBeforeItIsRead) {
  // The check must be spared the text before the start line, the start line itself and the blank
  // line after it, which leaves indexes 3 to 5.
  const std::vector<std::string> lines = {"before",
                                          std::string(kStartLine),
                                          " \t",
                                          "dep-2.0 (latest) is out of bounds for:",
                                          "- [ ] a-1.0 (<2). n. Used by: library",
                                          "- [ ] b-1.0 (<2). n. Used by: library"};
  std::vector<std::string> seen;
  auto walked = walk(lines, nullptr, [&seen](std::string_view line) {
    // Recorded before the refusal, so the refused line itself is among those seen.
    seen.emplace_back(line);
    if (line.find("b-1.0") != std::string_view::npos) return Status(Error("refused"));
    return Status::Ok();
  });
  ASSERT_FALSE(walked.ok());
  EXPECT_EQ(walked.error().message(), "refused");
  EXPECT_EQ(seen, (std::vector<std::string>{lines[3], lines[4], lines[5]}));
  // A line that the walk cannot read, before the refused one, stops it first.
  auto unhandled = walk({std::string(kStartLine), "what", "later"}, nullptr, [](std::string_view line) {
    // The check lets "what" pass, so the error below comes from reading that line, and "later",
    // which would be refused, is not reached.
    return line == "later" ? Status(Error("refused")) : Status::Ok();
  });
  ASSERT_FALSE(unhandled.ok());
  EXPECT_EQ(unhandled.error().message(), "Unhandled: \"what\"");
}

TEST(GroupingTest, SameHeaderTwiceIsOneGroupInReportOrder) {
  // Inserting under a, b and a again gives two groups: a with x and z, then b with y. The second
  // insert for a joins the existing group and does not open a third, and a keeps the place of its
  // first appearance.
  Grouping g;
  Header a{Header::Missing{Package("a")}};
  Header b{Header::Versioned{Package("b"), *Version::parse("1")}};
  g.insert(a, Entry{Package("x"), *Version::parse("1"), Bound{"b"}, "library"});
  g.insert(b, Entry{Package("y"), *Version::parse("1"), Bound{"b"}, "library"});
  g.insert(a, Entry{Package("z"), *Version::parse("1"), Bound{"b"}, "library"});
  ASSERT_EQ(g.groups().size(), 2u);
  EXPECT_EQ(g.groups()[0].second.size(), 2u);
  EXPECT_EQ(g.groups()[0].second[1].package.name, "z");
}

// The check agrees with the YAML reader: a name passes exactly when both
// entry lines that add writes read back with the name as it is.
TEST(PlainScalarTest, AgreesWithTheYamlReader) {
  for (std::string_view name : {"foo",   "foo-bar", "1abc", "_x", "^x", "\\x", "-x", "?x", ":x", "[evil",
                                "]evil", "`evil",   "{x",   "}x", "&x", "*x",  "!x", "|x", ">x", "'x",
                                "\"x",   "%x",      "@x",   ",x", "#x", "x:",  "-",  "?",  ":"}) {
    // Reads the text as a YAML list and returns its first item. A parse failure, a root that is no
    // list, an empty list and an item that is no scalar all give nullopt, which equals no name and
    // so counts as not reading back.
    auto item = [](const std::string& text) -> std::optional<std::string> {
      auto doc = yaml::Document::parse(text);
      if (!doc || !doc->root().is_sequence()) return std::nullopt;
      // The body returns in its first pass; the loop is just a way to reach the first item.
      for (yaml::Node n : doc->root().as_sequence()) {
        if (!n.is_scalar()) return std::nullopt;
        return n.as_string();
      }
      return std::nullopt;
    };
    // For foo the two texts must read as "foo < 0" and "foo", with the comment dropped. For "x:"
    // the item becomes a mapping, so nothing is returned and the check has to reject the name.
    const std::string n(name);
    const bool reads_back =
        item("- " + n + " < 0 # tried\n") == n + " < 0" && item("- " + n + " # tried\n") == n;
    EXPECT_EQ(reads_as_plain_scalar(name), reads_back) << name;
  }
}

TEST(EntryLineTest, NamesThatYamlReadsOtherwiseStandInQuotesAlone) {
  Header missing{Header::Missing{Package("qux")}};
  // Bare null is a null value in YAML, so the test section, where the name is the whole scalar,
  // needs the quotes. The comment keeps the name unquoted.
  Entry e{Package("null"), *Version::parse("1.0"), Bound{">=1"}, "test-suite"};
  EXPECT_EQ(entry_line(GeneratedSection::Test, missing, e),
            "    - \"null\" # tried null-1.0, but its *test-suite* requires the disabled package: qux");
  // With "< 0" behind it the scalar is the string "null < 0", which YAML does not take for a null,
  // so no quotes are written.
  e.component = "library";
  EXPECT_EQ(entry_line(GeneratedSection::LibraryAndExe, missing, e),
            "        - null < 0 # tried null-1.0, but its *library* requires the disabled package: qux");
}

// An entry is present in either form of its name: files written before
// names were quoted hold the plain one, and a curator may quote by hand.
TEST(MergeTest, TheQuotedAndThePlainFormAreOneLine) {
  const std::string quoted = "    - \"null\" # tried null-1.0, but its *test-suite* requires x";
  const std::string plain = "    - null # tried null-1.0, but its *test-suite* requires x";
  const std::string single = "    - 'null' # tried null-1.0, but its *test-suite* requires x";
  const std::string other = "    - zz # tried zz-1.0, but its *test-suite* requires x";
  // Each new line counts either as written or as present, so two equal quoted lines against an
  // existing single-quoted one give 0 and 2. In the last case the existing name holds a backslash
  // inside its quotes; it is not reduced to a plain form, so the new null line is written.
  struct Case {
    const char* name;
    std::vector<std::string> current, new_lines;
    std::size_t written, present;
  } cases[] = {
      {"quoted new, plain there", {plain, other}, {quoted}, 0, 1},
      {"plain new, quoted there", {quoted, other}, {plain}, 0, 1},
      {"quoted new, single-quoted there", {single, other}, {quoted}, 0, 1},
      {"out of order", {other, plain}, {quoted}, 0, 1},
      {"out of order, quoted there", {other, single}, {quoted, quoted}, 0, 2},
      {"another package", {other}, {quoted}, 1, 0},
      {"an escape is no name",
       {"    - \"nu\\ll\" # tried null-1.0, but its *test-suite* requires x"},
       {plain},
       1,
       0},
  };
  for (const auto& c : cases) {
    Merged m = merge(GeneratedSection::Test, c.current, c.new_lines);
    EXPECT_EQ(m.written, c.written) << c.name;
    EXPECT_EQ(m.present, c.present) << c.name;
    // Existing lines are neither dropped nor replaced by their other form: the section grows by
    // exactly the written lines.
    EXPECT_EQ(m.lines.size(), c.current.size() + c.written) << c.name;
  }
}

// Of two forms of one new entry the first is written, whichever way the
// section is looked through.
TEST(MergeTest, OfTwoFormsOfANewEntryTheFirstIsWritten) {
  const std::string quoted = "    - \"no\" # tried no-1.0, but its *test-suite* requires x";
  const std::string single = "    - 'no' # tried no-1.0, but its *test-suite* requires x";
  const std::string a = "    - a # tried a-1.0, but its *test-suite* requires x";
  const std::string z = "    - z # tried z-1.0, but its *test-suite* requires x";
  // One section is in order and the other is not, and both orders of the two forms are tried,
  // since the outcome must not depend on either.
  for (const auto& current : {std::vector<std::string>{a, z}, std::vector<std::string>{z, a}}) {
    for (const auto& [first, second] : {std::pair{quoted, single}, std::pair{single, quoted}}) {
      Merged m = merge(GeneratedSection::Test, current, {first, second});
      EXPECT_EQ(m.written, 1u);
      EXPECT_EQ(m.present, 1u);
      std::vector<std::string> lines = {first, a, z};
      if (current.front() == z) lines = {first, z, a};  // a section out of order is sorted whole
      // Both quote characters sort before the letters, so the new line ends up at the front.
      std::sort(lines.begin(), lines.end());
      EXPECT_EQ(m.lines, lines) << first;
    }
  }
  // The plain form exists just for a name that stands in closed quotes of either kind. A line that
  // is plain already, or whose quote is never closed, gives nullopt.
  EXPECT_EQ(plain_form(quoted), "    - no # tried no-1.0, but its *test-suite* requires x");
  EXPECT_EQ(plain_form(single), "    - no # tried no-1.0, but its *test-suite* requires x");
  EXPECT_EQ(plain_form(a), std::nullopt);
  EXPECT_EQ(plain_form("    - \"no"), std::nullopt);
}

TEST(MergeTest, SortsLeavesOutWhatIsThereAndCounts) {
  // In the first case aaa is written once, while bbb, already there, and the repeated aaa count as
  // present, which gives 1 and 2. An empty library section becomes an explicit empty list, "[]",
  // while an empty benchmark section stays without lines.
  struct Case {
    GeneratedSection section;
    std::vector<std::string> current, new_lines, lines;
    std::size_t written, present;
  } cases[] = {
      {GeneratedSection::LibraryAndExe,
       {"  - zzz", "  - bbb"},
       {"  - aaa", "  - bbb", "  - aaa"},
       {"  - aaa", "  - bbb", "  - zzz"},
       1,
       2},
      // Lines the section already held twice stay: only new lines are left out.
      {GeneratedSection::Test, {"  - t", "  - t"}, {"  - t", "  - s"}, {"  - s", "  - t", "  - t"}, 1, 1},
      {GeneratedSection::LibraryAndExe, {}, {}, {"        []"}, 0, 0},
      {GeneratedSection::Benchmark, {}, {}, {}, 0, 0},
  };
  for (const auto& c : cases) {
    Merged m = merge(c.section, c.current, c.new_lines);
    EXPECT_EQ(m.lines, c.lines);
    EXPECT_EQ(m.written, c.written);
    EXPECT_EQ(m.present, c.present);
  }
}

// The lines put in, each once and sorted, for a caller that needs them (the
// loop guard of add-loop): the same whether the section is in order or not.
TEST(MergeTest, TheAddedLinesAreThoseThatWentIn) {
  // Against bbb and ddd, the lines aaa and one ccc go in, while bbb and the second ccc count as
  // present: two written, two present.
  const std::vector<std::string> new_lines = {"  - ccc", "  - bbb", "  - aaa", "  - ccc"};
  for (const std::vector<std::string>& current :
       {std::vector<std::string>{"  - bbb", "  - ddd"}, std::vector<std::string>{"  - ddd", "  - bbb"}}) {
    const MergedViews m =
        merge_views(GeneratedSection::LibraryAndExe, {current.begin(), current.end()}, new_lines);
    EXPECT_EQ(std::vector<std::string>(m.added.begin(), m.added.end()),
              (std::vector<std::string>{"  - aaa", "  - ccc"}))
        << current[0];
    EXPECT_EQ(m.written, 2U);
    EXPECT_EQ(m.present, 2U);
  }
}

}  // namespace
}  // namespace velmark::command::add
