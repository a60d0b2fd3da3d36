// The fixed wording, as the built program and its generated documents show
// it: the help of every command, the manual page and the three completions
// equal the files under tests/expected/, which scripts/regen-expected
// rewrites from a build for review in the diff.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "cli/cli.hpp"
#include "harness.hpp"

namespace velmark::test {
namespace {

const std::string kExpected = std::string(VELMARK_SOURCE_DIR) + "/tests/expected";
const std::string kBuild = VELMARK_BUILD_DIR;
const char* const kRegenerate = "scripts/regen-expected rewrites tests/expected from the build";

std::string help_of(const std::vector<std::string>& words) {
  const auto r = velmark(words);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  return r.out;
}

TEST(GoldenTest, TheHelpOfEveryCommandIsTheExpectedOne) {
  std::set<std::string> files = {"velmark.txt"};
  EXPECT_EQ(help_of({"--help"}), read_file(kExpected + "/help/velmark.txt")) << kRegenerate;
  for (const std::string& name : cli::command_names()) {
    files.insert({name + ".txt", name + ".long.txt"});
    EXPECT_EQ(help_of({name, "-h"}), read_file(kExpected + "/help/" + name + ".txt"))
        << name << ": " << kRegenerate;
    EXPECT_EQ(help_of({name, "--help"}), read_file(kExpected + "/help/" + name + ".long.txt"))
        << name << ": " << kRegenerate;
  }
  // No file of a command that is gone.
  EXPECT_EQ(list_dir(kExpected + "/help"), files) << kRegenerate;
}

TEST(GoldenTest, TheManualPageAndTheCompletionsAreTheExpectedOnes) {
  const struct {
    std::string built;
    std::string expected;
  } files[] = {{"velmark.1", "velmark.1"},
               {"completions/velmark", "completions/velmark.bash"},
               {"completions/_velmark", "completions/_velmark"},
               {"completions/velmark.fish", "completions/velmark.fish"}};
  for (const auto& f : files)
    EXPECT_EQ(read_file(kBuild + "/doc/" + f.built), read_file(kExpected + "/" + f.expected))
        << f.expected << ": " << kRegenerate;
}

}  // namespace
}  // namespace velmark::test
