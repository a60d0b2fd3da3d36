/*
 * Checks the naming functions against tables of inputs and exact results. Slugs are tested one by
 * one and then as a list, where earlier results decide later ones; file names are passed on to the
 * link function, as the pages do.
 */
#include "command/site_names.hpp"

#include <gtest/gtest.h>

namespace velmark::command::site {
namespace {

// In "Zoë Ünal" the two bytes of "ë", the space and the two bytes of "Ü" form one run, hence
// "zo-nal".
TEST(SiteNamesTest, SlugsAreLowerCaseWithOneDashPerRunOfOtherCharacters) {
  const std::pair<std::string, std::string> cases[] = {
      {"alice", "alice"},
      {"Carol Quiet", "carol-quiet"},
      {"  Jane  O'Doe, Jr. ", "jane-o-doe-jr"},
      {"Zoë Ünal", "zo-nal"},
      {"R2-D2", "r2-d2"},
      {"<script>", "script"},
      {"***", "section"},
      {"", "section"},
  };
  for (const auto& [text, slug_of] : cases) EXPECT_EQ(slug(text), slug_of) << text;
}

// "Alice 2" finds its own slug "alice-2" already given to the second "@alice" and becomes
// "alice-2-2"; the last "Alice" then skips "alice" and "alice-2" and gets "alice-3".
TEST(SiteNamesTest, SlugComesFromTheFirstHandleElseTheNameAndCollisionsCountOnInFileOrder) {
  const auto got = slugs({{"Alice Ash @alice", {"@alice"}},
                          {"Bob Birch @Bob @bb", {"@Bob", "@bb"}},
                          {"Carol Quiet", {}},
                          {"Alice Again @alice", {"@alice"}},
                          {"carol quiet", {}},
                          {"Bob", {}},
                          {"Alice 2", {}},
                          {"Alice", {}}});
  EXPECT_EQ(got, (std::vector<std::string>{"alice", "bob", "carol-quiet", "alice-2", "carol-quiet-2", "bob-2",
                                           "alice-2-2", "alice-3"}));
}

TEST(SiteNamesTest, FileNamesStayOneFileInTheirFolderAndLinksReachThem) {
  struct Case {
    std::string name, file, link;
  };
  const Case cases[] = {
      {"aeson-2.2.1.0", "aeson-2.2.1.0", "aeson-2.2.1.0"},
      {"a/b", "a%2Fb", "a%252Fb"},
      {"..", "%2E.", "%252E."},
      {".hidden", "%2Ehidden", "%252Ehidden"},
      {"what?#top", "what%3F%23top", "what%253F%2523top"},
      {"100%", "100%25", "100%2525"},
      {"<b>&\"'`", "%3Cb%3E%26%22%27%60", "%253Cb%253E%2526%2522%2527%2560"},
      {"ü", "%C3%BC", "%25C3%25BC"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(file_name(c.name), c.file) << c.name;
    EXPECT_EQ(link(file_name(c.name)), c.link) << c.name;
  }
}

}  // namespace
}  // namespace velmark::command::site
