/*
 * Checks compare() on small build-constraints.yaml texts built in memory, so neither git nor a
 * file on disk is involved. file_with() lays out a whole file around entry lines made by
 * disabled() and bound(); compared() parses an older and a newer text, runs compare() and hands
 * the result to summary(), which turns it into short strings. The expected strings hold line
 * numbers, so they depend on the exact layout that file_with() writes.
 */
#include "command/changes.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmark::command::changes {
namespace {

std::string file_with(const std::vector<std::string>& library, const std::vector<std::string>& tests = {}) {
  std::string text = "ghc-version: \"9.6.3\"\npackages:\n    \"Ann @ann\":\n        - app\n";
  text += "    \"Library and exe bounds failures\":\n";
  for (const auto& l : library) text += "        - " + l + "\n";
  text += "    # End of Library and exe bounds failures\nskipped-tests:\n    # Test bounds issues\n";
  for (const auto& l : tests) text += "    - " + l + "\n";
  text += "    # End of Test bounds issues\n";
  return text;
}

// `d` is the cause and `k` the component, so changing either makes another entry; changing only
// `v` leaves the same entry with a new tried version.
std::string disabled(const std::string& p, const std::string& v, const std::string& d,
                     const std::string& k = "library") {
  return p + " < 0 # tried " + p + "-" + v + ", but its *" + k + "* requires the disabled package: " + d;
}
// Here `dep` is the cause, while `v`, `b` and `has` are the three values whose difference makes a
// pair changed.
std::string bound(const std::string& p, const std::string& v, const std::string& dep, const std::string& b,
                  const std::string& has) {
  return p + " < 0 # tried " + p + "-" + v + ", but its *library* requires " + dep + " " + b +
         " and the snapshot contains " + dep + "-" + has;
}

// "+P@line", "-P@line", "~P@old>new": what the comparison found, by line.
std::vector<std::string> summary(const Graph& now, const Change& c) {
  // Added come first, then removed, then changed, whatever their lines, so an expected list may
  // put "+a@8" before "~a@7>7".
  std::vector<std::string> out;
  for (Id e : c.added)
    out.push_back("+" + now.name(now.entry(e).package) + "@" + std::to_string(now.entry(e).line));
  // An Id belongs to the graph it came from: removed entries are looked up in `c.before`, added
  // ones in `now`, and a pair needs both.
  for (Id e : c.removed)
    out.push_back("-" + c.before.name(c.before.entry(e).package) + "@" +
                  std::to_string(c.before.entry(e).line));
  for (const Pair& p : c.changed)
    out.push_back("~" + now.name(now.entry(p.after).package) + "@" +
                  std::to_string(c.before.entry(p.before).line) + ">" +
                  std::to_string(now.entry(p.after).line));
  return out;
}

std::vector<std::string> compared(const std::string& before, const std::string& now,
                                  const std::vector<std::string>& packages = {}) {
  auto old_graph = Graph::read_text("old", before);
  auto new_graph = Graph::read_text("new", now);
  EXPECT_TRUE(old_graph && new_graph);
  Change c;
  // compare() takes the older version from `c.before`, so the graph has to be there before the
  // call.
  c.before = std::move(*old_graph);
  compare(*new_graph, c, packages);
  return summary(*new_graph, c);
}

TEST(ChangesCompareTest, EntriesArePairedByPackageSectionComponentAndCause) {
  struct Case {
    const char* what;
    std::string before, now;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"the same entry", file_with({disabled("a", "1.0", "d")}), file_with({disabled("a", "1.0", "d")}), {}},
      {"a new tried version",
       file_with({disabled("a", "1.0", "d")}),
       file_with({disabled("a", "1.1", "d")}),
       {"~a@6>6"}},
      {"a new bound",
       file_with({bound("a", "1.0", "x", "<2", "2.1")}),
       file_with({bound("a", "1.0", "x", "<3", "2.1")}),
       {"~a@6>6"}},
      {"a new snapshot version",
       file_with({bound("a", "1.0", "x", "<2", "2.1")}),
       file_with({bound("a", "1.0", "x", "<2", "2.2")}),
       {"~a@6>6"}},
      {"another disabled package is another cause",
       file_with({disabled("a", "1.0", "d")}),
       file_with({disabled("a", "1.0", "e")}),
       {"+a@6", "-a@6"}},
      {"another component",
       file_with({disabled("a", "1.0", "d")}),
       file_with({disabled("a", "1.0", "d", "executable")}),
       {"+a@6", "-a@6"}},
      {"another section",
       file_with({disabled("a", "1.0", "d")}),
       file_with({}, {"a # tried a-1.0, but its *library* requires the disabled package: d"}),
       {"+a@9", "-a@6"}},
      {"a dependency and a disabled package of one name",
       file_with({bound("a", "1.0", "d", "<2", "2.1")}),
       file_with({disabled("a", "1.0", "d")}),
       {"+a@6", "-a@6"}},
      {"alike entries pair in file order",
       file_with({disabled("a", "1.0", "d"), disabled("a", "2.0", "d")}),
       file_with({disabled("a", "1.0", "d"), disabled("a", "3.0", "d"), disabled("a", "4.0", "d")}),
       {"+a@8", "~a@7>7"}},
      {"an entry not understood is the same line or another",
       file_with({"odd < 0 # broken by hand", disabled("a", "1.0", "d")}),
       file_with({"odd < 0 # broken by hand", "odd < 0 # broken again", disabled("a", "1.0", "d")}),
       {"+odd@7"}},
      {"an entry not understood that changed",
       file_with({"odd < 0 # broken by hand"}),
       file_with({"odd < 0 # broken otherwise"}),
       {"+odd@6", "-odd@6"}},
      {"a cleared file",
       file_with({disabled("a", "1.0", "d"), disabled("b", "1.0", "d")}),
       file_with({}),
       {"-a@6", "-b@7"}},
      {"an empty older version",
       "",
       file_with({disabled("b", "1.0", "d"), disabled("a", "1.0", "d")}),
       {"+b@6", "+a@7"}},
  };
  // `what` names the failing case, and the cases after it still run.
  for (const auto& c : cases) EXPECT_EQ(compared(c.before, c.now), c.expected) << c.what;
}

TEST(ChangesCompareTest, PackagesNarrowTheComparison) {
  const std::string before = file_with({disabled("a", "1.0", "d"), disabled("b", "1.0", "d")});
  const std::string now = file_with({disabled("a", "1.1", "d"), disabled("c", "1.0", "d")});
  EXPECT_EQ(compared(before, now), (std::vector<std::string>{"+c@7", "-b@7", "~a@6>6"}));
  // The filter covers both versions: `b` is only in the older one and `c` only in the newer, yet
  // both are reported, while the change of `a` drops out.
  EXPECT_EQ(compared(before, now, {"b", "c"}), (std::vector<std::string>{"+c@7", "-b@7"}));
  EXPECT_EQ(compared(before, now, {"a"}), (std::vector<std::string>{"~a@6>6"}));
}

}  // namespace
}  // namespace velmark::command::changes
