// End-to-end tests of `add-loop` run from a directory below the file that
// the search finds: the tools run beside the file, as from its own directory.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "harness.hpp"

namespace velmark::test {
namespace {

const std::string kSource = VELMARK_SOURCE_DIR;

// A copy of examples/: tarvel/ with its fake tools in fake-tools/ beside it.
struct Example {
  TempDir work;
  Example() {
    const auto r = run({"cp", "-R", kSource + "/examples/.", work.path()});
    EXPECT_EQ(r.status, 0) << r.err;
    std::filesystem::create_directories(work / "tarvel/sub");
  }
};

std::string own_path() {
  // NOLINTNEXTLINE(concurrency-mt-unsafe): the test runs no other thread
  const char* path = std::getenv("PATH");
  return path != nullptr ? path : "/usr/bin:/bin";
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

TEST(AddLoopCheckoutTest, TheExampleToolsRunBesideTheFileFoundFromASubdirectory) {
  Example top, below;
  auto ran = velmark({"add-loop", "--clear"},
                     {.cwd = top.work / "tarvel", .env = {{"PATH", path_with(top.work / "fake-tools")}}});
  ASSERT_EQ(ran.status, 0) << ran.err;
  // A relative PATH entry means what it means where velmark starts.
  auto from_sub = velmark({"add-loop", "--clear"}, {.cwd = below.work / "tarvel/sub",
                                                    .env = {{"PATH", "../../fake-tools:" + own_path()}}});
  EXPECT_EQ(from_sub.status, 0) << from_sub.err;
  EXPECT_EQ(without_pass_log(from_sub.err), "Running grovik and bromt in ..\n");
  // The same run, with the file named as it is found from there.
  EXPECT_EQ(from_sub.out, replaced(replaced(ran.out, "Clearing build-constraints.yaml",
                                            "Clearing ../build-constraints.yaml"),
                                   "to build-constraints.yaml", "to ../build-constraints.yaml"));
  EXPECT_EQ(read_file(below.work / "tarvel/build-constraints.yaml"),
            read_file(top.work / "tarvel/build-constraints.yaml"));
  EXPECT_NE(from_sub.out.find("http-conduit < 0"), std::string::npos) << from_sub.out;
}

// Tools that say where they run; the check finds nothing.
struct WhereTools {
  TempDir dir;
  std::string bin = dir / "bin";
  WhereTools() {
    write_file(dir / "tarvel/build-constraints.yaml", generated_file("        []\n"));
    std::filesystem::create_directories(dir / "tarvel/a/b");
    write_script(bin + "/grovik", "#!/bin/sh\necho \"$1 in $(pwd)\" >&2\n");
    write_script(bin + "/bromt", "#!/bin/sh\nexit 0\n");
  }
  RunResult run(const std::string& cwd, std::vector<std::string> args = {"add-loop"}) const {
    auto r = velmark(std::move(args), {.cwd = dir / cwd, .env = {{"PATH", path_with(bin)}}});
    r.err = without_pass_log(r.err);
    return r;
  }
};

TEST(AddLoopCheckoutTest, AFileNamedWithBKeepsTheToolsInTheWorkingDirectory) {
  WhereTools w;
  const auto found = w.run("tarvel/a/b");
  EXPECT_EQ(found.status, 0) << found.err;
  EXPECT_EQ(found.err, "Running grovik and bromt in ../..\n");
  EXPECT_NE(found.out.find("[grovik update] update in " + (w.dir / "tarvel") + "\n"), std::string::npos)
      << found.out;
  // Named: where velmark runs, as always, and nothing is said.
  const auto named = w.run("tarvel/a/b", {"add-loop", "-b", "../../build-constraints.yaml"});
  EXPECT_EQ(named.status, 0) << named.err;
  EXPECT_EQ(named.err, "");
  EXPECT_NE(named.out.find("[grovik update] update in " + (w.dir / "tarvel/a/b") + "\n"), std::string::npos)
      << named.out;
  // In the file's own directory: nothing to say.
  const auto here = w.run("tarvel");
  EXPECT_EQ(here.status, 0) << here.err;
  EXPECT_EQ(here.err, "");
}

}  // namespace
}  // namespace velmark::test
