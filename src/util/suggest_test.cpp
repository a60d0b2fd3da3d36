#include "util/suggest.hpp"

#include <gtest/gtest.h>
#include <algorithm>
#include <string>
#include <vector>

namespace velmark::util {
namespace {

TEST(SuggestTest, EditDistance) {
  struct Case {
    std::string a, b;
    std::size_t d;
  };
  for (const Case& k : {Case{"", "", 0}, Case{"", "abc", 3}, Case{"add", "add", 0}, Case{"ad", "add", 1},
                        Case{"adx", "add", 1}, Case{"add-lopo", "add-loop", 2}, Case{"kitten", "sitting", 3},
                        Case{"abc", "", 3}}) {
    EXPECT_EQ(edit_distance(k.a, k.b), k.d) << k.a << " " << k.b;
    EXPECT_EQ(edit_distance(k.b, k.a), k.d) << k.b << " " << k.a;
  }
}

TEST(SuggestTest, EditDistanceWithinALimitIsTheDistanceOrOneMore) {
  // Every pair of short words over a small alphabet, in both cases.
  std::vector<std::string> words = {""};
  for (std::size_t length = 1; length <= 4; ++length) {
    std::vector<std::string> longer;
    for (const auto& w : words)
      if (w.size() == length - 1)
        for (char c : std::string("abA")) longer.push_back(w + c);
    words.insert(words.end(), longer.begin(), longer.end());
  }
  auto lower = [](std::string w) {
    for (char& c : w) c = c == 'A' ? 'a' : c;
    return w;
  };
  for (const auto& a : words) {
    for (const auto& b : words) {
      for (std::size_t limit = 0; limit <= 3; ++limit) {
        EXPECT_EQ(edit_distance_within(a, b, limit), std::min(edit_distance(a, b), limit + 1))
            << a << " " << b << " " << limit;
        EXPECT_EQ(edit_distance_within(a, b, limit, Case::Ignored),
                  std::min(edit_distance(lower(a), lower(b)), limit + 1))
            << a << " " << b << " " << limit;
      }
    }
  }
}

TEST(SuggestTest, DidYouMean) {
  const std::vector<std::string> commands = {"add",           "add-loop", "affected",     "clear",
                                             "diff-snapshot", "disabled", "grandfather",  "maintainers",
                                             "multiple",      "outdated", "package-info", "help"};
  struct Case {
    std::string word;
    std::optional<std::string> suggestion;
  };
  for (const Case& k : {
           Case{"add-lop", "add-loop"},
           Case{"add-lopo", "add-loop"},
           Case{"ad", "add"},  // nearer to add than to add-loop
           Case{"disabeld", "disabled"},
           Case{"mult", "multiple"},  // a prefix of exactly one
           Case{"package", "package-info"},
           Case{"di", std::nullopt},  // a prefix of two; "add" is 2 away, all of its length
           Case{"adl", "add"},
           Case{"add-l", "add-loop"},  // typed past "add", and the start of add-loop alone
           Case{"add-", "add-loop"},
           Case{"addd", "add"},  // past "add" too, but the start of no name
           Case{"frobnicate", std::nullopt},
           Case{"add", std::nullopt},  // a real name needs no suggestion
           Case{"", std::nullopt},
       }) {
    EXPECT_EQ(did_you_mean(k.word, commands), k.suggestion) << k.word;
  }
  const std::vector<std::string> options = {"--build-constraints", "--json", "--help"};
  EXPECT_EQ(did_you_mean("--jsn", options), "--json");
  EXPECT_EQ(did_you_mean("--build", options), "--build-constraints");
  EXPECT_EQ(did_you_mean("--", options), std::nullopt);
}

}  // namespace
}  // namespace velmark::util

namespace velmark::util {
namespace {

TEST(SuggestTest, PackageHint) {
  const std::vector<std::string> known = {"Cabal", "aeson", "cabal-install", "game-ansi", "lens", "text"};
  struct Case {
    std::string word;
    std::optional<std::string> hint;
  };
  for (const Case& k : {
           Case{"cabal", "Did you mean 'Cabal'?"},  // case first, before the nearer-looking cabal-install
           Case{"AESON", "Did you mean 'aeson'?"},
           Case{"aesn", "Did you mean 'aeson'?"},
           Case{"lense", "Did you mean 'lens'?"},
           Case{"game-ansi-0.3.2.3.0",
                "'game-ansi-0.3.2.3.0' is a package with its version; did you mean "
                "'game-ansi'?"},
           Case{"lens-5", "'lens-5' is a package with its version; did you mean 'lens'?"},
           Case{"lens-", "Did you mean 'lens'?"},  // no version: only near
           Case{"unknown-1.0", std::nullopt},      // its name is not known
           Case{"aeson", std::nullopt},            // known
           Case{"xy", std::nullopt},               // near nothing
           Case{"t", std::nullopt},
       }) {
    EXPECT_EQ(package_hint(k.word, known), k.hint) << k.word;
  }
}

}  // namespace
}  // namespace velmark::util
