#include "util/checkout.hpp"

#include <gtest/gtest.h>

#include "harness.hpp"

namespace velmark::util::checkout {
namespace {

using test::TempDir;
using test::write_file;

TEST(CheckoutTest, FoundInTheDirectoryOrAParent) {
  TempDir dir;
  write_file(dir / "tarvel/build-constraints.yaml", "");
  write_file(dir / "tarvel/.git/HEAD", "");
  write_file(dir / "tarvel/a/b/c/keep", "");
  struct Case {
    std::string from;
    Found found;
  };
  for (const Case& k : {
           Case{"tarvel", {"build-constraints.yaml", "../tarvel-snapshots"}},
           Case{"tarvel/a", {"../build-constraints.yaml", "../../tarvel-snapshots"}},
           Case{"tarvel/a/b/c", {"../../../build-constraints.yaml", "../../../../tarvel-snapshots"}},
       }) {
    auto found = find(dir / k.from);
    ASSERT_TRUE(found) << k.from << ": " << found.error().message();
    EXPECT_EQ(*found, k.found) << k.from;
  }
}

TEST(CheckoutTest, StopsAtARepositoryWithoutTheFile) {
  TempDir dir;
  // The file above the repository belongs to another checkout.
  write_file(dir / "build-constraints.yaml", "");
  write_file(dir / "other/.git", "gitdir: elsewhere\n");  // a worktree's .git is a file
  write_file(dir / "other/sub/keep", "");
  auto found = find(dir / "other/sub");
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().message(), "Could not find build-constraints.yaml in " + (dir / "other/sub") +
                                         " or any parent directory; give its path with -b");
  // Without the repository, the search goes on up to the file.
  TempDir plain;
  write_file(plain / "build-constraints.yaml", "");
  write_file(plain / "x/y/keep", "");
  auto up = find(plain / "x/y");
  ASSERT_TRUE(up);
  EXPECT_EQ(up->build_constraints, "../../build-constraints.yaml");
}

TEST(CheckoutTest, StopsAtTheRoot) {
  // Nothing from here to the root holds the file (the test's directory is
  // below the temporary directory, which has no repository either).
  TempDir dir;
  write_file(dir / "a/keep", "");
  auto found = find(dir / "a");
  ASSERT_FALSE(found);
  EXPECT_NE(found.error().message().find(" or any parent directory; give its path with -b"),
            std::string::npos);
}

}  // namespace
}  // namespace velmark::util::checkout
