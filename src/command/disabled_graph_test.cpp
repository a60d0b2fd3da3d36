/*
 * Checks the parsing of cause lines, the counting of dependency paths, the naming of cycles and
 * the reading of the library section. Most tests build records by hand, pass them through `counts`
 * and `report::text`, and compare the resulting output and warnings as text, so a change of
 * wording or order fails them. One test also calls `build_graph` and `count_dependents` directly
 * to see which packages stay without a count, and the last reads its records from a file.
 */
#include "command/disabled_graph.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "harness.hpp"

namespace velmark::command::disabled {
namespace {

// Every record gets version 1.0, the version that `line` writes too, so a record read from
// `line("foo", "bar")` equals `rec("foo", "bar")`.
DisabledTransitively rec(const std::string& dependent, const std::string& requires_) {
  return {VersionedPackage{Package(dependent), Version({1, 0})}, Package(requires_)};
}

// The text has no newline at its end; callers that put it in a file add one.
std::string line(const std::string& dependent, const std::string& requires_) {
  return fmt::format("        - {} < 0 # tried {}-1.0, but its *library* requires the disabled package: {}",
                     dependent, dependent, requires_);
}

// The text `disabled` prints: the report for standard output, and the
// warning line for standard error (empty when no package depends on a cycle).
struct Report {
  std::string out;
  std::string err;
};

// An error from `counts` is handed back rather than failing the test, so that the overflow test
// can look at its message.
Result<Report> report(const std::vector<DisabledTransitively>& records) {
  auto r = counts(records);
  if (!r) return r.error();
  report::Output o;
  report::text(*r, o);
  return Report{o.out_text(), o.err_text()};
}

Report report_of(const std::vector<DisabledTransitively>& records) {
  auto r = report(records);
  // The streamed message is evaluated only when the expectation fails, so `error()` is not called
  // on a good result.
  EXPECT_TRUE(r.ok()) << r.error().message();
  // `EXPECT_TRUE` lets the test go on after a failure, hence the empty report instead of
  // dereferencing an error.
  return r.ok() ? *r : Report{};
}

TEST(DisabledTest, ParsesTheLinesOfTheLibrarySection) {
  auto r = parse_disabled_transitviely(
      "        - foo < 0 # tried foo-1.2.3, but its *library* requires the disabled package: bar");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, (DisabledTransitively{VersionedPackage{Package("foo"), Version({1, 2, 3})}, Package("bar")}));

  // An executable counts like a library. The tried name itself holds a hyphen, so `my-tool-0.4`
  // has to split before the version, and the trailing `# note` must not end up in the required
  // name.
  auto exe = parse_disabled_transitviely(
      "        - my-tool < 0 # tried my-tool-0.4, but its *executable* requires the disabled package: "
      "old-lib # note");
  ASSERT_TRUE(exe.has_value());
  EXPECT_EQ(exe->dependent.package, Package("my-tool"));
  EXPECT_EQ(exe->dependent.version, Version({0, 4}));
  EXPECT_EQ(exe->requires_, Package("old-lib"));

  // The quotes around the name belong to the YAML entry; the parsed package is the bare name, as
  // in the tried part.
  auto quoted = parse_disabled_transitviely(
      "        - \"true\" < 0 # tried true-1.0, but its *library* requires the disabled package: bar");
  ASSERT_TRUE(quoted.has_value());
  EXPECT_EQ(quoted->dependent.package, Package("true"));

  // Each of these differs from the accepted form in one way: another cause, no tried version, no
  // `< 0`, an empty version component, or no entry at all.
  for (std::string other : {
           // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one line, split to fit
           "        - foo < 0 # tried foo-1.2.3, but its *library* requires bar >=1 && <1.1 and the "
           "snapshot contains bar-1.2",
           "        - foo < 0 # compilation failure",
           "        - foo # tried foo-1.2.3, but its *library* requires the disabled package: bar",
           "        - foo < 0 # tried foo-1..2, but its *library* requires the disabled package: bar",
           "        []",
       }) {
    EXPECT_FALSE(parse_disabled_transitviely(other).has_value()) << other;
  }
}

// A count sums (dependent's count + 1) over the dependents. In the diamond, d gives b and c 1
// each, so a gets (1 + 1) + (1 + 1) = 4.
TEST(DisabledTest, CountsPathsInCountThenNameOrder) {
  EXPECT_EQ(report_of({rec("foo", "bar"), rec("baz", "bar")}).out, "bar is disabled with 2 dependents\n");
  // foo gets 1 from qux; bar gets 1 + 1 from foo and 0 + 1 from baz, 3 in all. The smaller count
  // comes first, although bar precedes foo by name.
  EXPECT_EQ(report_of({rec("foo", "bar"), rec("baz", "bar"), rec("qux", "foo")}).out,
            "foo is disabled with 1 dependents\n"
            "bar is disabled with 3 dependents\n");
  // Equal counts in name order; a package only held back is never printed.
  EXPECT_EQ(report_of({rec("x", "zeta"), rec("y", "alpha")}).out,
            "alpha is disabled with 1 dependents\n"
            "zeta is disabled with 1 dependents\n");
  // Paths, not packages: a diamond counts d twice, a repeated line twice.
  EXPECT_EQ(
      report_of({rec("b", "a"), rec("c", "a"), rec("d", "b"), rec("d", "c"), rec("e", "f"), rec("e", "f")})
          .out,
      "b is disabled with 1 dependents\n"
      "c is disabled with 1 dependents\n"
      "f is disabled with 2 dependents\n"
      "a is disabled with 4 dependents\n");
  EXPECT_EQ(report_of({}).out, "");
}

TEST(DisabledTest, CyclesAreLeftOutWithOneWarning) {
  // a and b hold each other back; d's count needs a's; c and y are fine.
  Report r = report_of(
      {rec("a", "b"), rec("b", "a"), rec("c", "a"), rec("a", "d"), rec("x", "y"), rec("self", "self")});
  // y gets 0 + 1 from x. A package without a count appears in the warnings only, and self, which
  // requires itself, is a cycle of one.
  EXPECT_EQ(r.out, "y is disabled with 1 dependents\n");
  EXPECT_EQ(r.err,
            "WARN: dependency cycle among: a, b, self\n"
            "WARN: held back by the cycle: d\n");

  Graph graph = build_graph({rec("a", "b"), rec("b", "a"), rec("c", "a")});
  auto uncounted = count_dependents(graph);
  ASSERT_TRUE(uncounted.ok());
  EXPECT_EQ(*uncounted, (std::vector<Package>{Package("a"), Package("b")}));
  // `operator[]` would add an entry without a count for an absent package, so this also shows that
  // c has an entry with its count set to 0.
  EXPECT_EQ(graph[Package("c")].count, 0u);
  EXPECT_FALSE(graph[Package("a")].count.has_value());
}

// Only the packages on a cycle are named as such: not those between two
// cycles, nor a long chain that waits for one.
TEST(DisabledTest, PackagesHeldBackByACycleAreNamedApart) {
  // a waits for top and top for p, so top lies on a path from one cycle to the other without being
  // on either.
  std::vector<DisabledTransitively> records = {rec("a", "b"),   rec("b", "a"), rec("a", "top"),
                                               rec("top", "p"), rec("p", "q"), rec("q", "p")};
  EXPECT_EQ(report_of(records).err,
            "WARN: dependency cycle among: a, b, p, q\n"
            "WARN: held back by the cycle: top\n");
  // Three components: a cycle of three, a cycle of two, and one of one.
  EXPECT_EQ(report_of({rec("x", "y"), rec("y", "z"), rec("z", "x"), rec("y", "u"), rec("u", "v"),
                       rec("v", "u"), rec("w", "w")})
                .err,
            "WARN: dependency cycle among: u, v, w, x, y, z\n");
  std::vector<DisabledTransitively> chain = {rec("c0", "c1"), rec("c1", "c0")};
  // Only c1 is uncounted among these dependents, and it feeds h00001; c2 and later have a count of
  // 0.
  for (int i = 1; i < 20000; ++i) chain.push_back(rec(fmt::format("c{}", i), fmt::format("h{:05}", i)));
  // Each h adds to the next one's count, so the missing count of h00001 spreads to h19999. The
  // zero padding makes name order follow the chain.
  for (int i = 1; i + 1 < 20000; ++i)
    chain.push_back(rec(fmt::format("h{:05}", i), fmt::format("h{:05}", i + 1)));
  const Report r = report_of(chain);
  EXPECT_TRUE(
      r.err.starts_with("WARN: dependency cycle among: c0, c1\nWARN: held back by the cycle: h00001, "))
      << r.err.substr(0, 200);
  // The h packages have no count, and c2 onwards hold nothing back, so no line is left to print.
  EXPECT_EQ(r.out, "");
}

TEST(DisabledTest, LongChainEnds) {
  // p00000 is held back by p00001, which is held back by p00002, ...
  const int n = 20000;
  std::vector<DisabledTransitively> records;
  // 20000 packages make 19999 records, and package number i ends up with count i: p00001 has 0 +
  // 1, p00002 has 1 + 1.
  for (int i = 0; i + 1 < n; ++i)
    records.push_back(rec(fmt::format("p{:05}", i), fmt::format("p{:05}", i + 1)));
  Report r = report_of(records);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(
      r.out.starts_with("p00001 is disabled with 1 dependents\np00002 is disabled with 2 dependents\n"));
  EXPECT_TRUE(r.out.ends_with("p19999 is disabled with 19999 dependents\n"));
}

TEST(DisabledTest, OverflowNamesThePackage) {
  // Every level is held back twice by the one before: 2^(i+1) - 2 paths.
  std::vector<DisabledTransitively> records;
  // Each level's count is 2 * (previous + 1): 0, 2, 6, 14. p063 reaches 2^64 - 2 and still fits,
  // while p064 would need 2^65 - 2, so the error names it although the chain runs on to p070.
  for (int i = 0; i < 70; ++i) {
    records.push_back(rec(fmt::format("p{:03}", i), fmt::format("p{:03}", i + 1)));
    records.push_back(rec(fmt::format("p{:03}", i), fmt::format("p{:03}", i + 1)));
  }
  auto r = report(records);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(
      r.error().message(),
      "Could not count the packages that p064 holds back: more than 18446744073709551615 dependency paths");
  // One level less still fits.
  records.resize(std::size_t{2} * 63);
  // The 126 records kept are those of the first 63 rounds, the last of which links p062 to p063.
  auto fits = report(records);
  ASSERT_TRUE(fits.ok());
  EXPECT_TRUE(fits->out.ends_with("p063 is disabled with 18446744073709551614 dependents\n"));
}

TEST(DisabledTest, ReadsOnlyTheLibrarySection) {
  test::TempDir dir;
  const std::string path = dir / "build-constraints.yaml";
  // The entries hand, t and b have the same form as the wanted ones, so only the section they
  // stand in keeps them out. The junk line inside the library section is passed over without an
  // error.
  test::write_file(path,
                   "packages:\n"
                   "    \"Alice @alice\":\n" +
                       line("hand", "written") + "\n" + "    \"Library and exe bounds failures\":\n" +
                       line("foo", "bar") + "\n" + "        - junk line\n" + line("baz", "bar") + "\n" +
                       "    # End of Library and exe bounds failures\n"
                       "skipped-tests:\n"
                       "    # Test bounds issues\n" +
                       line("t", "bar") + "\n" +
                       "    # End of Test bounds issues\n"
                       "    # Benchmark bounds issues\n" +
                       line("b", "bar") + "\n" + "    # End of Benchmark bounds issues\n");
  const std::string before = test::read_file(path);
  auto records = read_disabled_transitively(path);
  ASSERT_TRUE(records.ok()) << records.error().message();
  EXPECT_EQ(*records, (std::vector<DisabledTransitively>{rec("foo", "bar"), rec("baz", "bar")}));
  EXPECT_EQ(test::read_file(path), before);
}

}  // namespace
}  // namespace velmark::command::disabled
