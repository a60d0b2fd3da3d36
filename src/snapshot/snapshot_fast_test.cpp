/*
 * Checks a fast snapshot scan against the full reader, which serves as the reference for what a
 * text means. Seeded random snapshots, randomly damaged copies of them and a table of hand-written
 * texts go through one agreement check, which lets the scan decline a text but never differ on one
 * it accepts. The helpers beneath the scan are compared with their own references: the portable
 * mask, an RE2 pattern and Version::parse. The last tests put texts in real files and compare the
 * file reader's packages, searches and errors with parse_snapshot or with fixed messages, reusing
 * one Reader so that state left from an earlier file would show.
 */
#include "snapshot/snapshot_fast.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <re2/re2.h>

#include "harness.hpp"
#include "model/types.hpp"
#include "snapshot/snapshot.hpp"

namespace velmark::snapshot {
namespace {

using test::TempDir;
using test::write_file;

// "name version" per item, for comparing the two readers.
std::vector<std::string> listing(const std::vector<SnapshotPackage>& packages) {
  std::vector<std::string> out;
  out.reserve(packages.size());
  // The version goes through to_string() rather than being copied from the file, so both overloads
  // print the same form: a version written as 00000000000000000000001 is listed as "1".
  for (const auto& p : packages) out.push_back(p.hackage.package.name + " " + p.hackage.version.to_string());
  return out;
}

std::vector<std::string> listing(const std::vector<fast::Item>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) {
    // An Item holds the version as raw text, so it is parsed here to reach the form the other
    // overload prints. Text that does not parse becomes an "INVALID" entry, which then shows up as
    // a readable mismatch in the comparison.
    auto v = Version::parse(i.version);
    out.push_back(std::string(i.package) + " " + (v ? v->to_string() : "INVALID " + std::string(i.version)));
  }
  return out;
}

// What the full reader makes of a text: its packages or its error.
std::string full_reading(std::string_view text) {
  auto full = parse_snapshot(text);
  // Errors and listings share one string type, so a caller can compare the outcome with an
  // expected listing in a single check; a failure cannot pass for a package list because of its
  // prefix.
  if (!full) return "error: " + full.error().full();
  std::string out;
  for (const auto& line : listing(full->packages)) out += line + "\n";
  return out;
}

// The property the fast scan must keep: when it accepts a text, the full
// reader accepts it too, with the same items in the same order; the search
// entries accept exactly the same texts and find the first item of a name,
// and the last of its later ones.
void expect_agreement(std::string_view text, bool& accepted) {
  std::vector<fast::Item> items;
  // `accepted` is set before the first assertion, so the caller's flag is meaningful even when a
  // later ASSERT leaves this function early.
  accepted = fast::scan(text, items);
  std::optional<fast::Item> first;
  // The middle item is probed, index 20 of 40 for example, so a search usually has items before
  // and after it to pass over. Its name may also occur earlier in the list, which is why the
  // expected item is looked up below instead of being taken as this one. The view points into
  // `text`.
  std::string_view probe = accepted && !items.empty() ? items[items.size() / 2].package : "absent";
  bool searched = fast::scan_for(text, probe, first);
  // Checked for declined texts too: a search must not answer for a text that the scan refuses,
  // even if the wanted name was already seen.
  ASSERT_EQ(searched, accepted) << text;
  std::optional<fast::Item> first_again, later;
  ASSERT_EQ(fast::scan_for(text, probe, first_again, later), accepted) << text;
  if (!accepted) return;
  auto full = parse_snapshot(text);
  // From here on the scan has claimed certainty, so an error from the full reader is a failure of
  // the property, not an alternative result.
  ASSERT_TRUE(full.ok()) << "the fast scan accepted what the full reader refuses: " << full.error().full()
                         << "\n--- text:\n"
                         << text;
  ASSERT_EQ(listing(items), listing(full->packages)) << text;
  const fast::Item* expected = nullptr;
  for (const auto& i : items) {
    if (i.package == probe) {
      expected = &i;
      break;
    }
  }
  ASSERT_EQ(first.has_value(), expected != nullptr) << text;
  if (expected != nullptr) {
    // Addresses are compared, not characters: two items with the same name would be equal as text,
    // and only the position within the scanned text tells the first from a later one.
    EXPECT_EQ(first->package.data(), expected->package.data());
    EXPECT_EQ(first->version, expected->version);
  }
  ASSERT_EQ(first_again.has_value(), first.has_value()) << text;
  if (first) {
    EXPECT_EQ(first_again->package.data(), first->package.data());
  }
  const fast::Item* last = nullptr;
  for (const auto& i : items) {
    // Excluding `expected` by address leaves `last` null when the name occurs once. For the names
    // b, a, a, a and the probe a, `expected` is index 1 and `last` ends at index 3.
    if (i.package == probe && &i != expected) last = &i;
  }
  ASSERT_EQ(later.has_value(), last != nullptr) << text;
  if (last != nullptr) {
    EXPECT_EQ(later->version.data(), last->version.data());
  }
}

// Snapshot files of the layout the curation tool publishes, with the
// variations the fast scan must take: the list indented or not, nested
// mappings, comments, blank lines, trailing spaces, other top-level keys
// before and after the list.
class Generator {
 public:
  // All random choices come from this one engine, so a seed fixes the whole run for a given
  // standard library. Adding or removing a draw anywhere shifts the texts generated after it.
  explicit Generator(std::uint32_t seed) : rng_(seed) {}

  // Whole on purpose: a generator of random layouts: one branch per layout.
  // NOLINTNEXTLINE(readability-function-cognitive-complexity)
  std::string snapshot() {
    std::string out;
    if (chance(0.7))
      out +=
          "# Snapshot nightly-2022-07-05, written by the curation tool.\n# Comment: any text, even "
          "\"quotes\" & # marks\n";
    if (chance(0.2)) out += "resolver:\n  compiler: ghc-9.2.5\n";
    if (chance(0.1)) out += "name: my-snapshot\n";
    out += chance(0.1) ? "packages:   \n" : "packages:\n";
    // The list sits at column 0 in about half of the files, otherwise 1, 2 or 4 columns in. One
    // prefix serves the whole file, because items of a block sequence must share their column.
    std::string p = chance(0.5) ? "" : std::string(static_cast<std::size_t>(pick({2, 4, 1})), ' ');
    // Between 1 and 40 items; never none, since a `packages` key without a list is declined and
    // the first test demands acceptance.
    int count = 1 + static_cast<int>(rng_() % 40);
    for (int i = 0; i < count; ++i) {
      if (chance(0.05)) out += "\n";
      // The indent of 0 to 5 spaces is drawn without regard to `p`, because a comment line may
      // stand at any column without ending the list.
      if (chance(0.05)) out += std::string(rng_() % 6, ' ') + "# between items\n";
      std::string dash = p + (chance(0.95) ? "- " : "-   ");
      // Further keys of an item must line up with the first key after the dash. With two spaces of
      // prefix and "-   " the dash text is 6 wide, so `inner` is 6 spaces.
      std::string inner(dash.size(), ' ');
      std::string hackage = "hackage: " + value() + (chance(0.05) ? "  " : "");
      if (chance(0.85)) {
        out += dash + hackage + "\n";
        if (chance(0.8)) out += source_tree(inner);
      } else {
        // Here `hackage` comes after a nested mapping, so the scan has to return from the deeper
        // level to the item's own column before it meets the key it needs.
        out += dash + "source-tree:\n";
        out += source_tree_body(inner + "  ");
        out += inner + hackage + "\n";
      }
      if (chance(0.05)) out += inner + "note: kept for " + name() + "\n";
    }
    if (chance(0.6)) {
      out += "flags:\n";
      for (int i = 0, n = 1 + static_cast<int>(rng_() % 4); i < n; ++i) {
        out += "  " + name() + ":\n";
        out += "    developer: " + std::string(chance(0.5) ? "true" : "false") + "\n";
        if (chance(0.5)) out += "    fast: false\n";
      }
    }
    if (chance(0.4)) out += "hidden:\n  " + name() + ": true\n  " + name() + ": false\n";
    if (chance(0.3)) out += "drop-packages:\n- " + name() + "\n- " + name() + "\n";
    if (chance(0.3)) out += "ghc-options:\n  " + name() + ":\n  - O2\n";
    // `resolver` may already have been written before the list, so about one file in ten has it
    // twice. That must stay acceptable: only a repeated `packages` or `hackage` makes the scan
    // decline.
    if (chance(0.5)) out += "resolver:\n  compiler: ghc-9.2.5\n";
    // Each branch above ends its output with a line feed, so the character removed is always that
    // one and no value is cut short.
    if (chance(0.1)) out.pop_back();  // no final line feed
    return out;
  }

  std::uint32_t next() { return static_cast<std::uint32_t>(rng_()); }
  bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng_) < p; }

 private:
  template <class T>
  T pick(std::initializer_list<T> options) {
    // The list must not be empty, as its size is the divisor. The element is returned by value, so
    // nothing refers to the temporary list after the call.
    return options.begin()[rng_() % options.size()];
  }

  std::string name() {
    // Some words contain digits and "unix-compat" contains a dash, so the end of a name cannot be
    // found by taking the first dash or the first digit.
    static const char* words[] = {"aeson", "text", "short", "lens",       "base16",
                                  "http2", "x509", "q",     "unix-compat"};
    std::string n = words[rng_() % std::size(words)];
    for (int i = 0, k = static_cast<int>(rng_() % 3); i < k; ++i)
      n += std::string("-") + words[rng_() % std::size(words)];
    return n;
  }

  std::string version() {
    std::string v;
    for (int i = 0, k = 1 + static_cast<int>(rng_() % 4); i < k; ++i) {
      if (i) v += '.';
      if (chance(0.02)) {
        // This is 2^64 - 1; one more is refused, as the table of cases below shows.
        v += "18446744073709551615";  // the largest piece
      } else if (chance(0.02)) {
        // A limit on the number of digits would wrongly refuse this piece: it is longer than the
        // largest one, yet its value is 7.
        v += "000000000000000000000000007";  // long but small
      } else {
        v += std::to_string(rng_() % (chance(0.8) ? 20 : 100000));
      }
    }
    return v;
  }

  std::string hex(std::size_t n) {
    std::string h;
    for (std::size_t i = 0; i < n; ++i) h += "0123456789abcdef"[rng_() % 16];
    return h;
  }

  std::string value() {
    std::string n = name();
    // No space follows this colon, so it does not end a key and the scalar goes on, as in
    // "text:odd-1.2@sha256:...".
    if (chance(0.02)) n += ":odd";   // a colon inside a plain scalar
    if (chance(0.02)) n = "x " + n;  // a space inside
    // One value in ten gets a digest of 1 to 20 digits instead of 64, because the pattern asks for
    // at least one character and fixes no length.
    return n + "-" + version() + "@sha256:" + hex(chance(0.9) ? 64 : 1 + rng_() % 20) + "," +
           std::to_string(rng_() % 100000);
  }

  std::string source_tree_body(const std::string& indent) {
    return indent + "sha256: " + hex(64) + "\n" + indent + "size: " + std::to_string(rng_() % 300000) + "\n";
  }

  std::string source_tree(const std::string& inner) {
    // The body is placed two columns deeper than `source-tree`; at the same column its keys would
    // belong to the item itself.
    return inner + "source-tree:\n" + source_tree_body(inner + "  ");
  }

  std::mt19937 rng_;
};

// A mutated copy: text inserted, removed or replaced at random places, lines
// duplicated, dropped, swapped or moved sideways.
// Whole on purpose: one branch per kind of mutation.
// NOLINTNEXTLINE(readability-function-cognitive-complexity)
std::string mutate(std::string text, Generator& g) {
  // Kept as a dense table: one string per line would hide the set of tokens.
  // clang-format off
  static const char* tokens[] = {
      "\"", "'", "\t", "\r", "#", " #", ": ", ":", "&a ", "*a", "!!str ", "[", "]", "{", "}", "|", ">", ",",
      "---\n", "...\n", "--- ", "%YAML 1.1\n", "\xEF\xBB\xBF", "\xC3\xA9", "\xFF", "-", "- ", "?", "? ", " ",
      "\n", "  ", "   ", "@", ".", "0", "A", "hackage: a-1@sha256:0,1\n", "packages:\n", "  ", "\x7F",
      "" /* a NUL byte */, "~", "null", "@sha256:", "-1.", "..", "\n- ", "\n  ", "\n    x: y\n"};
  // clang-format on
  auto lines_of = [](const std::string& t) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // The bound is inclusive so that a text ending in a line feed yields a final empty line: "a\n"
    // gives "a" and "", which join() turns back into "a\n". Even an empty text gives one line, so
    // the modulo by lines.size() below never divides by zero.
    while (start <= t.size()) {
      auto nl = t.find('\n', start);
      if (nl == std::string::npos) {
        lines.push_back(t.substr(start));
        break;
      }
      lines.push_back(t.substr(start, nl - start));
      start = nl + 1;
    }
    return lines;
  };
  auto join = [](const std::vector<std::string>& lines) {
    std::string t;
    for (std::size_t i = 0; i < lines.size(); ++i) t += (i ? "\n" : "") + lines[i];
    return t;
  };
  // One to three mutations are made, each working on the result of the one before, so the damage
  // can combine.
  for (int m = 0, k = 1 + static_cast<int>(g.next() % 3); m < k; ++m) {
    // The position may equal the size: insert then appends, erase removes nothing, and the
    // replacing case has to check for it.
    std::size_t at = text.empty() ? 0 : g.next() % (text.size() + 1);
    // Two of the eight outcomes insert a token, one erases, one overwrites a byte, and the
    // remaining four go to the line edits in the default branch.
    switch (g.next() % 8) {
      case 0:
      case 1: {
        std::string token = tokens[g.next() % std::size(tokens)];
        // A string built from a C string stops before the first NUL, so a NUL byte cannot come
        // straight from the table. An empty token stands for it and is built here by count.
        if (token.empty()) token = std::string(1, '\0');
        text.insert(at, token);
        break;
      }
      case 2:
        text.erase(at, 1 + g.next() % 8);
        break;
      case 3:
        if (at < text.size()) text[at] = static_cast<char>(g.next() % 256);
        break;
      default: {
        auto lines = lines_of(text);
        std::size_t i = g.next() % lines.size(), j = g.next() % lines.size();
        switch (g.next() % 5) {
          case 0:
            // The inserted value is an element of the same vector; std::vector::insert is required
            // to cope with that, so no copy is needed first.
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(i), lines[i]);
            break;
          case 1:
            lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
            if (lines.empty()) lines.emplace_back();
            break;
          case 2:
            std::swap(lines[i], lines[j]);
            break;
          case 3:
            lines[i].insert(0, 1 + g.next() % 3, ' ');
            break;
          default:
            // Only leading spaces are removed: with one space and a draw of 3, one goes. A line of
            // spaces alone gives npos from the search, so the draw decides, and erase stops at the
            // end of the line.
            lines[i].erase(0, std::min<std::size_t>(lines[i].find_first_not_of(' '), 1 + g.next() % 3));
            break;
        }
        text = join(lines);
        break;
      }
    }
  }
  return text;
}

TEST(SnapshotFastTest, GeneratedFilesTakeTheFastPathAndAgree) {
  Generator g(20221231);
  for (int i = 0; i < 500; ++i) {
    std::string text = g.snapshot();
    bool accepted = false;
    // An ASSERT inside the helper returns from the helper only. This wrapper ends the test as
    // well, so the loop does not run on after a disagreement.
    ASSERT_NO_FATAL_FAILURE(expect_agreement(text, accepted));
    // Agreement alone is not enough here, because a scan that declined everything would satisfy
    // it. These layouts must really take the fast path.
    ASSERT_TRUE(accepted) << "the fast scan declined a file of the published layout:\n" << text;
  }
}

TEST(SnapshotFastTest, MutatedFilesNeverDisagree) {
  Generator g(7);
  // Without these flags the test would pass even if all the mutants fell on one side: all
  // declined, which compares no items, or all accepted, which shows no damage being noticed.
  bool some_accepted = false, some_declined = false;
  for (int i = 0; i < 20000; ++i) {
    std::string text = mutate(g.snapshot(), g);
    bool accepted = false;
    ASSERT_NO_FATAL_FAILURE(expect_agreement(text, accepted));
    (accepted ? some_accepted : some_declined) = true;
  }
  // Both sides of the property were exercised.
  EXPECT_TRUE(some_accepted);
  EXPECT_TRUE(some_declined);
}

struct Case {
  const char* text;
  const char* items;  // what the fast scan gives, "name version" lines; nullptr: it declines
};

// The accepted values also pin where the name ends. In "a-1.2-3@sha256:0,1" the version class has
// no dash, so "1.2-3" cannot be a version and the split moves to the last dash, giving "a-1.2" and
// "3".
TEST(SnapshotFastTest, WhatTheFastScanTakes) {
  for (
      const Case& c : std::initializer_list<Case>{
          {"packages:\n- hackage: a-1@sha256:0abc,12\n", "a 1\n"},
          {"packages:\n  - hackage: a-b-1.2@sha256:0abc,12\n  - hackage: c-3@sha256:0,1\n", "a-b 1.2\nc 3\n"},
          {"# top\n\npackages:   \n- hackage: a-1@sha256:0,1   \n  # inside\n# at the left\n\n"
           "- hackage: b-2@sha256:0,1\n",
           "a 1\nb 2\n"},
          {"packages:\n- source-tree:\n    sha256: ff\n    size: 1\n  hackage: a-1@sha256:0,1\n  extra: x\n",
           "a 1\n"},
          {"packages:\n-   hackage: a-1@sha256:0,1\n    source-tree:\n       deep:\n       - x\n       - y\n",
           "a 1\n"},
          {"flags:\n  a:\n    b: true\npackages:\n- hackage: a-1@sha256:0,1\nflags:\n  c: d\n", "a 1\n"},
          {"packages:\n- hackage: a-1@sha256:0,1\n  hackage2: x\n  sub:\n  - a: 1\n    b: 2\n  - c\n",
           "a 1\n"},
          {"packages:\n- hackage: a:b c-1.0@sha256:0,1", "a:b c 1.0\n"},
          {"packages:\n- hackage: a-00000000000000000000001@sha256:0,1\n", "a 1\n"},
          {"packages:\n- hackage: a-18446744073709551615.0@sha256:0,1\n", "a 18446744073709551615.0\n"},
          {"packages:\n- hackage: a-1.2-3@sha256:0,1\n", "a-1.2 3\n"},
          {"packages:\n- hackage: a@b-1@sha256:0,1\n", "a@b 1\n"},
          {"packages:\n- hackage: a-1@sha256:0,1\n  source-tree:\n", "a 1\n"},
          // A name listed three times: the search finds the first and the last.
          {"packages:\n- hackage: b-1@sha256:0,1\n- hackage: a-1@sha256:0,1\n- hackage: a-2@sha256:0,1\n"
           "- hackage: a-3@sha256:0,1\n",
           "b 1\na 1\na 2\na 3\n"},
          // Left to the full reader.
          {"packages:\n- hackage: \"a-1@sha256:0,1\"\n", nullptr},
          {"packages:\n- hackage: 'a-1@sha256:0,1'\n", nullptr},
          {"packages: [{hackage: a-1@sha256:0,1}]\n", nullptr},
          {"packages:\n- {hackage: a-1@sha256:0,1}\n", nullptr},
          {"packages: &p\n- hackage: a-1@sha256:0,1\n", nullptr},
          {"packages:\n- hackage: &h a-1@sha256:0,1\n", nullptr},
          {"packages:\n- hackage: !!str a-1@sha256:0,1\n", nullptr},
          {"packages:\n- hackage: a-1@sha256:0,1\n\t\n", nullptr},
          {"packages:\n- hackage: a-1@sha256:0,1\r\n", nullptr},
          {"\xEF\xBB\xBFpackages:\n- hackage: a-1@sha256:0,1\n", nullptr},
          {"packages:\n- hackage: \xC3\xA9-1@sha256:0,1\n", nullptr},
          {"%YAML 1.1\n---\npackages:\n- hackage: a-1@sha256:0,1\n", nullptr},
          {"---\npackages:\n- hackage: a-1@sha256:0,1\n", nullptr},
          {"packages:\n- hackage: a-1@sha256:0,1\n...\n", nullptr},
          {"packages:\n- hackage: a-1@sha256:0,1\n   b\n", nullptr},  // continues the scalar
          {"packages:\n- hackage:\n    a-1@sha256:0,1\n", nullptr},
          {"packages:\n- hackage: |\n    a-1@sha256:0,1\n", nullptr},
          {"packages:\n- hackage: a-1@sha256:0,1 # note\n", nullptr},
          {"packages:\n- hackage: a-1@sha256:0,1\n  hackage: b-1@sha256:0,1\n", nullptr},
          {"packages:\n- hackage: a-1@sha256:0,1\npackages:\n- hackage: b-1@sha256:0,1\n", nullptr},
          {"packages:\n- source-tree: x\n", nullptr},
          {"flags: {}\n", nullptr},
          {"packages:\n", nullptr},
          {"packages:\nflags: x\n", nullptr},
          {"", nullptr},
          {"# only a comment\n", nullptr},
          {"packages:\n- hackage: a-1@sha256:0ABC,12\n", nullptr},
          {"packages:\n- hackage: a-1..2@sha256:0,1\n", nullptr},
          {"packages:\n- hackage: a-18446744073709551616@sha256:0,1\n", nullptr},
          {"packages:\n- hackage: -1@sha256:0,1\n", nullptr},
          {"packages:\n- hackage: a-1@sha256:,1\n", nullptr},
          {"packages:\n- a\n", nullptr},
          {"packages:\n-\n  hackage: a-1@sha256:0,1\n", nullptr},
          {"packages:\n- - hackage: a-1@sha256:0,1\n", nullptr},
          {"  packages:\n  - hackage: a-1@sha256:0,1\n", nullptr},
          {"packages:\n - hackage: a-1@sha256:0,1\n  - hackage: b-1@sha256:0,1\n", nullptr},
          {"packages:\n- hackage: a-1@sha256:0,1\n  b: c: d\n", nullptr},
          {"packages:\n- hackage: a-1@sha256:0,1\n  b: c:\n", nullptr},
          {"packages:\n- hackage: a-1@sha256:0,1\n  ? b\n", nullptr},
          {"packages:\n- hackage: a-1@sha256:0,1\n  b: -c\n", nullptr},
      }) {
    SCOPED_TRACE(c.text);
    std::vector<fast::Item> items;
    bool accepted = fast::scan(c.text, items);
    // A null `items` asks only that the scan declines. Whether the full reader then takes or
    // refuses the text is not checked here.
    EXPECT_EQ(accepted, c.items != nullptr);
    if (accepted && c.items != nullptr) {
      std::string got;
      for (const auto& line : listing(items)) got += line + "\n";
      EXPECT_EQ(got, c.items);
      // Confirms that the expected lines in the table are what the full reader gives too, so a
      // wrong expectation cannot be met by an equally wrong scan.
      EXPECT_EQ(full_reading(c.text), got);
    }
    bool ignored = false;
    // Run for declined texts as well, so that both search entries are held to the same decision as
    // the scan.
    expect_agreement(c.text, ignored);
  }
}

TEST(SnapshotFastTest, SpecialMasksAgree) {
  std::mt19937 rng(1);
  std::string block(64, ' ');
  for (int i = 0; i < 20000; ++i) {
    // Odd rounds use any byte value. Even rounds draw from eight bytes, mostly special ones,
    // including both neighbours of the printable range, 0x1F and 0x7F, and 0x80, which is negative
    // where char is signed.
    for (char& c : block) c = i % 2 ? static_cast<char>(rng() % 256) : " \n:#a\x7F\x80\x1F"[rng() % 8];
    ASSERT_EQ(fast::detail::special_mask(block.data()), fast::detail::special_mask_portable(block.data()));
  }
  // The loop above would also pass if both forms numbered their bits backwards or ignored a byte.
  // Known bytes at positions 0 and 63 must set exactly bits 0 and 63, which ties the order to the
  // address.
  block.assign(64, 'a');
  block[0] = '\n';
  block[63] = '#';
  EXPECT_EQ(fast::detail::special_mask_portable(block.data()), 1u | (std::uint64_t{1} << 63));
}

TEST(SnapshotFastTest, HackageMatcherAgreesWithThePattern) {
  // The fragments below are ASCII, so \p{Nd} can match only 0-9 here, and RE2 serves as the
  // reference for both the verdict and the two groups.
  static const RE2 re("^(.+?)-([.\\p{Nd}]+)@sha256:[\\p{Nd}a-z]+,\\p{Nd}+$", RE2::Quiet);
  std::mt19937 rng(3);
  static const char* parts[] = {"a",      "b-",
                                "-",      "1",
                                "2.",     ".",
                                "@",      "@sha256:",
                                "sha256", ":",
                                "0f",     "Z",
                                ",",      "9",
                                " ",      "x-1@sha256:0,1",
                                "-1.2",   "@sha256:ab,12",
                                "--",     "1..2"};
  for (int i = 0; i < 200000; ++i) {
    std::string v;
    // Joining 1 to 8 fragments gives near misses as well as matches. "b-", "-1.2" and
    // "@sha256:ab,12" make "b--1.2@sha256:ab,12", whose groups are "b-" and "1.2": the shorter
    // name "b" would leave "-1.2", which the version group cannot match.
    for (int k = 0, n = 1 + static_cast<int>(rng() % 8); k < n; ++k) v += parts[rng() % std::size(parts)];
    re2::StringPiece g1, g2;
    bool expected = RE2::PartialMatch(v, re, &g1, &g2);
    std::string_view p, ver;
    ASSERT_EQ(fast::detail::match_hackage(v, p, ver), expected) << v;
    if (expected) {
      ASSERT_EQ(p, std::string_view(g1.data(), g1.size())) << v;
      ASSERT_EQ(ver, std::string_view(g2.data(), g2.size())) << v;
    }
  }
}

TEST(SnapshotFastTest, VersionCheckAgreesWithVersionParse) {
  std::mt19937 rng(5);
  static const char* parts[] = {"0", "1",  ".",    "18446744073709551615", "18446744073709551616",
                                "9", "00", "12345"};
  for (int i = 0; i < 100000; ++i) {
    std::string v;
    // Zero fragments are possible, so the empty text is covered. Joined digits also cross the
    // limit in both ways: "1" before 18446744073709551615 makes it too large, while "00" before it
    // leaves its value unchanged.
    for (int k = 0, n = static_cast<int>(rng() % 7); k < n; ++k) v += parts[rng() % std::size(parts)];
    ASSERT_EQ(fast::detail::valid_version(v), Version::parse(v).ok()) << v;
  }
}

// The reader over files: the same packages, the same errors and the same
// search results as the full reader, whichever path a file takes.
TEST(SnapshotFastTest, ReaderAgreesWithTheFullReaderOnFiles) {
  TempDir dir;
  Generator g(11);
  // The same reader and the same path serve all rounds while the content changes, so an answer
  // kept from an earlier round would be caught.
  Reader reader;
  for (int i = 0; i < 300; ++i) {
    std::string text = g.snapshot();
    // Even rounds keep the published layout, which the scan accepts; odd rounds are damaged and
    // may need the full reader. The expectations are the same for both.
    if (i % 2) text = mutate(text, g);
    std::string path = dir / "s.yaml";
    write_file(path, text);
    auto full = parse_snapshot(text);
    auto read = reader.read(path);
    ASSERT_EQ(read.ok(), full.ok()) << text;
    if (!full.ok()) {
      ASSERT_EQ(read.error().full(), full.error().full()) << text;
      auto found = reader.find(path, Package("absent"));
      ASSERT_FALSE(found.ok());
      ASSERT_EQ(found.error().full(), full.error().full());
      continue;
    }
    ASSERT_EQ(listing(read->packages), listing(full->packages)) << text;
    for (const auto& p : full->packages) {
      auto found = reader.find(path, p.hackage.package);
      ASSERT_TRUE(found.ok()) << text;
      ASSERT_TRUE(found->has_value()) << text;
      // The first item of that name.
      for (const auto& q : full->packages) {
        // A name can occur several times with different versions, and find() must give the first.
        // The expected version is therefore searched from the start instead of being taken from
        // `p`.
        if (q.hackage.package == p.hackage.package) {
          ASSERT_EQ(**found, q.hackage.version);
          break;
        }
      }
    }
    auto absent = reader.find(path, Package("absent"));
    // A package that is not listed is a successful search with an empty result; an error is kept
    // for files that cannot be read or parsed.
    ASSERT_TRUE(absent.ok());
    EXPECT_FALSE(absent->has_value());

    // Many packages in one reading: each answer is find()'s, repeats too.
    std::vector<Package> wanted{Package("absent")};
    for (std::size_t k = 0; k < full->packages.size(); k += 3)
      wanted.push_back(full->packages[k].hackage.package);
    // The last package is asked for twice, and the answers are compared by index, so find_each
    // must give one answer per request, in request order, without merging repeats.
    wanted.push_back(wanted.back());
    auto each = reader.find_each(path, wanted);
    ASSERT_TRUE(each.ok()) << text;
    ASSERT_EQ(each->size(), wanted.size());
    for (std::size_t k = 0; k < wanted.size(); ++k) {
      auto one = reader.find(path, wanted[k]);
      ASSERT_TRUE(one.ok());
      ASSERT_EQ((*each)[k], *one) << wanted[k].name << "\n" << text;
    }
  }
}

TEST(SnapshotFastTest, FindEachRefusesABrokenFileWithTheReadersError) {
  TempDir dir;
  Reader reader;
  write_file(dir / "s.yaml", "packages:\n- hackage: a-1@sha256:0,1\n- hackage: b-1@sha256:0ABC,1\n");
  auto broken = reader.find_each(dir / "s.yaml", std::vector{Package("a"), Package("b")});
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().full(),
            "invalid value: b-1@sha256:0ABC,1, expected Invalid PackageVersionWithSha at line 3 column 12");
  auto missing = reader.find_each(dir / "missing.yaml", std::vector{Package("a"), Package("b")});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().full(), "No such file or directory");
}

TEST(SnapshotFastTest, BrokenFileIsReportedEvenWhenThePackageComesFirst) {
  TempDir dir;
  write_file(dir / "s.yaml", "packages:\n- hackage: a-1@sha256:0,1\n- hackage: b-1@sha256:0ABC,1\n");
  Reader reader;
  // The wanted package is valid and stands before the broken item, so a search that stopped at its
  // first hit would miss the error. The rest of the file has to be checked before an answer is
  // given.
  auto found = reader.find(dir / "s.yaml", Package("a"));
  ASSERT_FALSE(found.ok());
  EXPECT_EQ(found.error().full(),
            "invalid value: b-1@sha256:0ABC,1, expected Invalid PackageVersionWithSha at line 3 column 12");
}

TEST(SnapshotFastTest, ReaderErrorsOfTheSystem) {
  TempDir dir;
  Reader reader;
  auto missing = reader.read(dir / "missing.yaml");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().full(), "No such file or directory");
  auto directory = reader.find(dir.path(), Package("a"));
  ASSERT_FALSE(directory.ok());
  EXPECT_EQ(directory.error().full(), "Is a directory");
  // Permission bits do not stop root from reading, so under root the expected failure would not
  // occur and this part is skipped.
  if (::geteuid() != 0) {
    write_file(dir / "locked.yaml", "packages:\n- hackage: a-1@sha256:0,1\n");
    ::chmod((dir / "locked.yaml").c_str(), 0);
    auto locked = reader.read(dir / "locked.yaml");
    ASSERT_FALSE(locked.ok());
    EXPECT_EQ(locked.error().full(), "Permission denied");
  }
}

// One buffer for every file: it grows to the largest and a smaller file read
// after a larger one shows nothing of it.
TEST(SnapshotFastTest, OneBufferGrowsToTheLargestFile) {
  TempDir dir;
  std::string big = "packages:\n";
  // These lines come to 148900 bytes with the header: 5000 times 26 fixed characters, 18890 digits
  // for the numbers and 10 for "packages:\n".
  for (int i = 0; i < 5000; ++i) big += "- hackage: p" + std::to_string(i) + "-1@sha256:0,1\n";
  write_file(dir / "big.yaml", big);
  write_file(dir / "small.yaml", "packages:\n- hackage: q-2@sha256:0,1\n");
  write_file(dir / "empty.yaml", "");
  Reader reader;
  auto b = reader.read(dir / "big.yaml");
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(b->packages.size(), 5000u);
  std::size_t capacity = reader.capacity();
  EXPECT_GE(capacity, big.size());
  // The buffer may exceed the largest file by at most 64 KiB, so its capacity must lie between
  // 148900 and 214436 bytes; growth by doubling could break this.
  EXPECT_LE(capacity, big.size() + 65536);
  auto s = reader.read(dir / "small.yaml");
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(listing(s->packages), std::vector<std::string>{"q 2"});
  // p4999 is the last item of the big file, read earlier into the same buffer. Finding it here
  // would mean that the search ran past the end of the small file.
  auto found = reader.find(dir / "small.yaml", Package("p4999"));
  ASSERT_TRUE(found.ok());
  EXPECT_FALSE(found->has_value());
  auto e = reader.read(dir / "empty.yaml");
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.error().full(), "invalid type: null, expected struct SnapshotYaml at line 1 column 1");
  // Neither the smaller file nor the empty one may shrink or regrow the buffer.
  EXPECT_EQ(reader.capacity(), capacity);
}

}  // namespace
}  // namespace velmark::snapshot
