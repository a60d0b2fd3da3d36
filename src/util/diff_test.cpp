#include "util/diff.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmark::util::diff {
namespace {

// Applies a unified diff to `old_text`, checking every context and removed
// line against it.
// Whole on purpose: a small patch program for the test, one branch per kind of line.
// NOLINTNEXTLINE(readability-function-cognitive-complexity)
std::string apply_patch(const std::string& old_text, const std::string& patch) {
  const auto old_lines = split_keeping_ends(old_text);
  const auto patch_lines = split_keeping_ends(patch);
  std::string out;
  std::size_t next_old = 0;
  std::size_t p = 2;  // after the two file lines
  while (p < patch_lines.size()) {
    const std::string header(patch_lines[p++]);
    std::size_t start = 0, count = 1;
    EXPECT_GE(std::sscanf(header.c_str(), "@@ -%zu,%zu", &start, &count), 1) << header;
    const std::size_t first = count == 0 ? start : start - 1;
    EXPECT_GE(first, next_old) << header;
    while (next_old < first) out += old_lines.at(next_old++);
    // The hunk's lines; "\ No newline" takes the "\n" off the line before.
    std::vector<std::pair<char, std::string>> lines;
    while (p < patch_lines.size() && !patch_lines[p].starts_with("@@")) {
      const std::string_view l = patch_lines[p++];
      if (l == "\\ No newline at end of file\n") {
        EXPECT_FALSE(lines.empty());
        if (!lines.empty()) lines.back().second.pop_back();
      } else {
        lines.emplace_back(l[0], std::string(l.substr(1)));
      }
    }
    for (const auto& [mark, text] : lines) {
      if (mark == ' ' || mark == '-') {
        EXPECT_EQ(text, old_lines.at(next_old)) << header;
        ++next_old;
      }
      if (mark == ' ' || mark == '+') out += text;
    }
  }
  while (next_old < old_lines.size()) out += old_lines[next_old++];
  return out;
}

std::size_t lcs(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
  std::vector<std::vector<std::size_t>> t(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = a.size(); i-- > 0;)
    for (std::size_t j = b.size(); j-- > 0;)
      t[i][j] = a[i] == b[j] ? t[i + 1][j + 1] + 1 : std::max(t[i + 1][j], t[i][j + 1]);
  return t[0][0];
}

TEST(DiffTest, EqualTextsGiveNothing) {
  EXPECT_EQ(unified("", "", "f"), "");
  EXPECT_EQ(unified("a\nb\n", "a\nb\n", "f"), "");
}

// Each expected text is what `diff -u --label a/x --label b/x` writes.
TEST(DiffTest, WritesWhatDiffWrites) {
  struct Case {
    std::string old_text, new_text, patch;
  };
  const Case cases[] = {
      {"a\nb\nc\nd\ne\nf\ng\nh\ni\nj\nk\nl\nm\n", "a\nB\nc\nd\ne\nf\ng\nh\ni\nj\nk\nl\nm\nn",
       "--- a/x\n+++ b/x\n"
       "@@ -1,5 +1,5 @@\n a\n-b\n+B\n c\n d\n e\n"
       "@@ -11,3 +11,4 @@\n k\n l\n m\n+n\n\\ No newline at end of file\n"},
      {"", "x\n", "--- a/x\n+++ b/x\n@@ -0,0 +1 @@\n+x\n"},
      {"x\n", "", "--- a/x\n+++ b/x\n@@ -1 +0,0 @@\n-x\n"},
      {"a\nb\nc\nd\ne\nf\ng\nh\ni\nj\n", "a\nb\nc\nd\ne\nX\nf\ng\nh\ni\nj\n",
       "--- a/x\n+++ b/x\n@@ -3,6 +3,7 @@\n c\n d\n e\n+X\n f\n g\n h\n"},
      // Changes six lines apart share one hunk; seven apart do not.
      {"1\n2\n3\n4\n5\n6\n7\n8\n", "A\n2\n3\n4\n5\n6\n7\nB\n",
       "--- a/x\n+++ b/x\n@@ -1,8 +1,8 @@\n-1\n+A\n 2\n 3\n 4\n 5\n 6\n 7\n-8\n+B\n"},
      {"1\n2\n3\n4\n5\n6\n7\n8\n9\n", "A\n2\n3\n4\n5\n6\n7\n8\nB\n",
       "--- a/x\n+++ b/x\n@@ -1,4 +1,4 @@\n-1\n+A\n 2\n 3\n 4\n@@ -6,4 +6,4 @@\n 6\n 7\n 8\n-9\n+B\n"},
      // Only the last line's "\n" differs.
      {"a\nb", "a\nb\n", "--- a/x\n+++ b/x\n@@ -1,2 +1,2 @@\n a\n-b\n\\ No newline at end of file\n+b\n"},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(unified(k.old_text, k.new_text, "x"), k.patch) << k.old_text << "\n->\n" << k.new_text;
  }
}

TEST(DiffTest, PathIsWrittenAsGiven) {
  EXPECT_EQ(unified("a\n", "b\n", "dir/build-constraints.yaml"),
            "--- a/dir/build-constraints.yaml\n+++ b/dir/build-constraints.yaml\n@@ -1 +1 @@\n-a\n+b\n");
}

// Names as git writes them, so that git apply and patch(1) read them whole.
TEST(DiffTest, PathsThatGitQuotesAreQuotedAsGitQuotesThem) {
  struct Case {
    std::string path;
    std::string names;
  };
  for (const Case& k : {
           Case{"t\tab/x", "--- \"a/t\\tab/x\"\n+++ \"b/t\\tab/x\"\n"},
           Case{"nl\nx/x", "--- \"a/nl\\nx/x\"\n+++ \"b/nl\\nx/x\"\n"},
           Case{"q\"uote\\x", "--- \"a/q\\\"uote\\\\x\"\n+++ \"b/q\\\"uote\\\\x\"\n"},
           Case{"c\001d\x7f/x", "--- \"a/c\\001d\\177/x\"\n+++ \"b/c\\001d\\177/x\"\n"},
           Case{"my set/x", "--- a/my set/x\t\n+++ b/my set/x\t\n"},
           Case{"caf\xc3\xa9/x", "--- a/caf\xc3\xa9/x\n+++ b/caf\xc3\xa9/x\n"},
       }) {
    EXPECT_EQ(unified("a\n", "b\n", k.path), k.names + "@@ -1 +1 @@\n-a\n+b\n") << k.path;
  }
}

// Random texts over a small alphabet: the diff turns the old text into the
// new one, and its edit script is a shortest one.
TEST(DiffTest, RandomTextsRoundTripWithShortestScripts) {
  std::mt19937 rng(12345);
  for (int round = 0; round < 2000; ++round) {
    auto make = [&] {
      std::string text;
      const int n = static_cast<int>(rng() % 14);
      for (int i = 0; i < n; ++i) text += std::string(1, static_cast<char>('a' + rng() % 4)) + "\n";
      if (!text.empty() && rng() % 5 == 0) text.pop_back();
      return text;
    };
    const std::string a = make(), b = make();
    const auto la = split_keeping_ends(a), lb = split_keeping_ends(b);
    const auto script = edit_script(la, lb);
    const auto changes = static_cast<std::size_t>(std::count_if(
        script.begin(), script.end(), [](const Edit& e) { return e.kind != Edit::Kind::Keep; }));
    ASSERT_EQ(changes, la.size() + lb.size() - 2 * lcs(la, lb)) << a << "\n->\n" << b;
    for (std::size_t context : {0u, 1u, 3u}) {
      const std::string patch = unified(a, b, "x", context);
      ASSERT_EQ(apply_patch(a, patch), b) << a << "\n->\n" << b << "\n" << patch;
    }
  }
}

// Past the cost limit the search splits where it got furthest: the script is
// still one that turns the old text into the new one.
TEST(DiffTest, CostLimitStillGivesAValidScript) {
  std::mt19937 rng(777);
  bool longer = false;
  for (int round = 0; round < 500; ++round) {
    auto make = [&] {
      std::string text;
      const int n = static_cast<int>(rng() % 40);
      for (int i = 0; i < n; ++i) text += std::string(1, static_cast<char>('a' + rng() % 5)) + "\n";
      return text;
    };
    const std::string a = make(), b = make();
    const auto la = split_keeping_ends(a), lb = split_keeping_ends(b);
    for (long limit : {1L, 2L, 5L}) {
      const auto script = edit_script(la, lb, limit);
      std::string rebuilt;
      std::size_t next_old = 0, next_new = 0;
      std::size_t changes = 0;
      for (const Edit& e : script) {
        if (e.kind != Edit::Kind::Insert) {
          ASSERT_EQ(e.old_line, next_old++);
        }
        if (e.kind != Edit::Kind::Delete) {
          ASSERT_EQ(e.new_line, next_new++);
          rebuilt += lb[e.new_line];
        }
        if (e.kind == Edit::Kind::Keep) {
          ASSERT_EQ(la[e.old_line], lb[e.new_line]);
        } else {
          ++changes;
        }
      }
      ASSERT_EQ(next_old, la.size());
      ASSERT_EQ(rebuilt, b) << a << "\n->\n" << b << "\nlimit " << limit;
      if (changes > la.size() + lb.size() - 2 * lcs(la, lb)) longer = true;
    }
  }
  // The limit did cut searches short: some scripts are not the shortest.
  EXPECT_TRUE(longer);
}

// Within one change the deletions come before the insertions, as diff writes
// them.
TEST(DiffTest, DeletionsBeforeInsertionsInOneChange) {
  EXPECT_EQ(unified("k\nx\ny\nk\n", "k\nP\nQ\nk\n", "x"),
            "--- a/x\n+++ b/x\n@@ -1,4 +1,4 @@\n k\n-x\n-y\n+P\n+Q\n k\n");
  EXPECT_EQ(unified("h\na\nb\nc\nt\n", "h\nX\nb\nY\nt\n", "x"),
            "--- a/x\n+++ b/x\n@@ -1,5 +1,5 @@\n h\n-a\n+X\n b\n-c\n+Y\n t\n");
}

// What clear and add do to a large file: one block taken out, or lines put in
// among sorted ones; both are found without a search over the whole file.
TEST(DiffTest, LargeBlockAndScatteredInsertions) {
  std::string head, block, rest;
  for (int i = 0; i < 200000; ++i) head += "keep " + std::to_string(i) + "\n";
  for (int i = 0; i < 100000; ++i) block += "gone " + std::to_string(i) + "\n";
  for (int i = 0; i < 1000; ++i) rest += "tail " + std::to_string(i) + "\n";
  const std::string cleared = unified(head + block + rest, head + rest, "x");
  EXPECT_TRUE(cleared.starts_with("--- a/x\n+++ b/x\n@@ -199998,100006 +199998,6 @@\n keep 199997\n"))
      << cleared.substr(0, 80);
  EXPECT_EQ(apply_patch(head + block + rest, cleared), head + rest);

  std::string sorted, with_new;
  for (int i = 0; i < 300000; ++i) {
    sorted += "line " + std::to_string(i) + "\n";
    with_new += "line " + std::to_string(i) + "\n";
    if (i % 100 == 50) with_new += "new " + std::to_string(i) + "\n";
  }
  EXPECT_EQ(apply_patch(sorted, unified(sorted, with_new, "x")), with_new);
}

// A large diff is handed over in several pieces, each of whole lines, that
// together are the diff; equal texts give none.
TEST(DiffTest, PiecesAreWholeLinesOfTheDiff) {
  std::string a, b;
  for (int i = 0; i < 100000; ++i) {
    a += "line " + std::to_string(i) + "\n";
    if (i % 3 != 0) b += "line " + std::to_string(i) + "\n";
  }
  std::vector<std::string> pieces;
  unified(a, b, "x", [&pieces](std::string_view piece) { pieces.emplace_back(piece); });
  EXPECT_GT(pieces.size(), 1u);
  std::string joined;
  for (const auto& piece : pieces) {
    EXPECT_TRUE(piece.ends_with("\n"));
    joined += piece;
  }
  // One hunk, cut into pieces between its lines.
  EXPECT_TRUE(
      joined.starts_with("--- a/x\n+++ b/x\n@@ -1,100000 +1,66666 @@\n-line 0\n line 1\n line 2\n-line 3\n"))
      << joined.substr(0, 60);
  EXPECT_EQ(apply_patch(a, joined), b);

  bool called = false;
  unified(a, a, "x", [&called](std::string_view) { called = true; });
  EXPECT_FALSE(called);
}

TEST(DiffTest, LargeFileWithScatteredChanges) {
  std::string a, b;
  for (int i = 0; i < 50000; ++i) {
    a += "line " + std::to_string(i) + "\n";
    if (i % 5000 != 0) b += "line " + std::to_string(i) + "\n";
    if (i % 7000 == 0) b += "new " + std::to_string(i) + "\n";
  }
  const std::string patch = unified(a, b, "x");
  EXPECT_EQ(apply_patch(a, patch), b);
}

}  // namespace
}  // namespace velmark::util::diff
