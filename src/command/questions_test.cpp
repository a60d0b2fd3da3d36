#include "command/questions.hpp"

#include <gtest/gtest.h>

#include "harness.hpp"
#include "questions_fixture.hpp"

namespace velmark::command::questions {
namespace {

class QuestionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::write_file(dir_ / "build-constraints.yaml", test::kQuestionsFile);
    auto g = Graph::read(dir_ / "build-constraints.yaml");
    ASSERT_TRUE(g.ok()) << g.error().full();
    g_.emplace(std::move(*g));
  }
  template <class R>
  std::string out(const R& r) {
    report::Output o;
    text(*g_, r, o);
    err_ = o.err_text();
    return o.out_text();
  }
  test::TempDir dir_;
  std::optional<Graph> g_;
  std::string err_;
};

TEST_F(QuestionsTest, WhyDrawsTheChainDownToTheRelease) {
  EXPECT_EQ(
      out(why(*g_, "app-a")),
      "app-a\n"
      "├── listed in: Alice Ash @alice\n"
      "└── line 22: the library of app-a-1.0 requires the disabled package: lib-b\n"
      "    └── lib-b\n"
      "        ├── listed in: Alice Ash @alice\n"
      "        └── line 29: the library of lib-b-2.0 requires the disabled package: lib-c\n"
      "            └── lib-c\n"
      "                ├── listed in: Bob Birch @bob @bb\n"
      "                └── line 30: the library of lib-c-3.1 requires aeson >=1.5 && <2.2 and the snapshot "
      "contains aeson-2.2.1.0\n"
      "root causes: aeson-2.2.1.0\n"
      "holds back 0 packages\n");
  EXPECT_EQ(err_, "");
}

TEST_F(QuestionsTest, WhyShowsAPackageAgainByNameAndMarksACycle) {
  EXPECT_EQ(out(why(*g_, "dia-top")),
            "dia-top\n"
            "├── line 27: the library of dia-top-1.0 requires the disabled package: dia-l\n"
            "│   └── dia-l\n"
            "│       └── line 25: the library of dia-l-1.0 requires the disabled package: base-d\n"
            "│           └── base-d (not in build-constraints.yaml)\n"
            "└── line 28: the library of dia-top-1.0 requires the disabled package: dia-r\n"
            "    └── dia-r\n"
            "        └── line 26: the library of dia-r-1.0 requires the disabled package: base-d\n"
            "            └── base-d (*)\n"
            "root causes: base-d (not in build-constraints.yaml)\n"
            "holds back 0 packages\n");
  EXPECT_EQ(out(why(*g_, "cyc-x")),
            "cyc-x\n"
            "└── line 23: the library of cyc-x-1.0 requires the disabled package: cyc-y\n"
            "    └── cyc-y\n"
            "        └── line 24: the library of cyc-y-2.0 requires the disabled package: cyc-x\n"
            "            └── cyc-x (cycle)\n"
            "root causes: none (a cycle)\n"
            "holds back 1 package: cyc-y\n");
}

TEST_F(QuestionsTest, WhyOfTestAndBenchmarkEntriesAndOfAPackageDisabledByHand) {
  EXPECT_EQ(
      out(why(*g_, "tool-t")),
      "tool-t (not disabled)\n"
      "├── listed in: Bob Birch @bob @bb\n"
      "├── line 37: the test-suite of tool-t-0.2 requires aeson <2.1 and the snapshot contains "
      "aeson-2.2.1.0\n"
      "└── line 42: the benchmarks of tool-t-0.2 requires the disabled package: lib-b\n"
      "    └── lib-b\n"
      "        ├── listed in: Alice Ash @alice\n"
      "        └── line 29: the library of lib-b-2.0 requires the disabled package: lib-c\n"
      "            └── lib-c\n"
      "                ├── listed in: Bob Birch @bob @bb\n"
      "                └── line 30: the library of lib-c-3.1 requires aeson >=1.5 && <2.2 and the snapshot "
      "contains aeson-2.2.1.0\n"
      "root causes: aeson-2.2.1.0\n"
      "holds back 0 packages\n");
  EXPECT_EQ(out(why(*g_, "old-hand")),
            "old-hand (disabled by hand, line 16)\n"
            "└── listed in: Carol Quiet\n"
            "root causes: old-hand (disabled by hand, line 16)\n"
            "holds back 1 package: quiet-q\n");
}

TEST_F(QuestionsTest, WhyOfPackagesThatAreNotDisabledOrNotInTheFile) {
  EXPECT_EQ(out(why(*g_, "lib-bb")), "lib-bb is not in build-constraints.yaml\n");
  EXPECT_EQ(err_, "Did you mean 'lib-b'?\n");
  EXPECT_EQ(out(why(*g_, "cyc-z")), "cyc-z is not in build-constraints.yaml\n");
  EXPECT_EQ(err_, "Did you mean 'cyc-x' or 'cyc-y'?\n");
  EXPECT_EQ(out(why(*g_, "zzzzzzzz")), "zzzzzzzz is not in build-constraints.yaml\n");
  EXPECT_EQ(err_, "");
  // Named as the disabled package, in no section: what it holds back.
  EXPECT_EQ(out(why(*g_, "gone")), "gone is not in build-constraints.yaml\nholds back 1 package: shared\n");
  EXPECT_EQ(err_, "");
  EXPECT_EQ(out(why(*g_, "legacy")),
            "legacy (disabled by hand, line 19)\n"
            "└── listed in: Abandoned packages\n"
            "root causes: legacy (disabled by hand, line 19)\n"
            "holds back 0 packages\n");
  EXPECT_EQ(out(why(*g_, "aeson")), "aeson is not in build-constraints.yaml\n");
}

TEST_F(QuestionsTest, CausesMostHeldBackFirstAndTop) {
  const std::string all =
      "aeson-2.2.1.0: named by 1 library, 1 test-suite and 0 benchmark entries; holds back 3 packages: "
      "app-a, "
      "lib-b, lib-c\n"
      "base-d (not in build-constraints.yaml): named by 2 library, 0 test-suite and 0 benchmark entries; "
      "holds "
      "back 3 packages: dia-l, dia-r, dia-top\n"
      "gone (not in build-constraints.yaml): named by 1 library, 0 test-suite and 0 benchmark entries; holds "
      "back 1 package: shared\n"
      "old-hand (disabled by hand, line 16): named by 1 library, 0 test-suite and 0 benchmark entries; holds "
      "back 1 package: quiet-q\n";
  EXPECT_EQ(out(causes(*g_, std::nullopt)), all);
  EXPECT_EQ(out(causes(*g_, 2)), all.substr(0, all.find("gone")));
}

TEST_F(QuestionsTest, NotifyGroupsByMaintainerSectionsWithHandles) {
  // Carol Quiet has no handle: quiet-q is in no block.
  EXPECT_EQ(out(notify(*g_)),
            "## Alice Ash @alice\n"
            "\n"
            "- `app-a` (library): requires the disabled package: lib-b; root causes: aeson-2.2.1.0\n"
            "- `lib-b` (library): requires the disabled package: lib-c; root causes: aeson-2.2.1.0\n"
            "- `shared` (library): requires the disabled package: gone; root causes: gone (not in "
            "build-constraints.yaml)\n"
            "\n"
            "## Bob Birch @bob @bb\n"
            "\n"
            "- `lib-c` (library): requires aeson >=1.5 && <2.2 and the snapshot contains aeson-2.2.1.0\n"
            "- `shared` (library): requires the disabled package: gone; root causes: gone (not in "
            "build-constraints.yaml)\n"
            "- `tool-t` (test-suite): requires aeson <2.1 and the snapshot contains aeson-2.2.1.0\n"
            "- `tool-t` (benchmarks): requires the disabled package: lib-b; root causes: aeson-2.2.1.0\n"
            "\n"
            "## No maintainer\n"
            "\n"
            "- `cyc-x` (library): requires the disabled package: cyc-y; root causes: none (a cycle)\n"
            "- `cyc-y` (library): requires the disabled package: cyc-x; root causes: none (a cycle)\n"
            "- `dia-l` (library): requires the disabled package: base-d; root causes: base-d (not in "
            "build-constraints.yaml)\n"
            "- `dia-r` (library): requires the disabled package: base-d; root causes: base-d (not in "
            "build-constraints.yaml)\n"
            "- `dia-top` (library): requires the disabled package: dia-l; root causes: base-d (not in "
            "build-constraints.yaml)\n"
            "- `dia-top` (library): requires the disabled package: dia-r; root causes: base-d (not in "
            "build-constraints.yaml)\n");
}

TEST_F(QuestionsTest, DisabledPackageDrawsWhatItHoldsBack) {
  EXPECT_EQ(out(holds_back(*g_, "base-d")),
            "base-d holds back 3 packages\n"
            "├── dia-l (library, line 25)\n"
            "│   └── dia-top (library, line 27)\n"
            "└── dia-r (library, line 26)\n"
            "    └── dia-top (*)\n");
  EXPECT_EQ(out(holds_back(*g_, "cyc-y")),
            "cyc-y holds back 1 package\n"
            "└── cyc-x (library, line 23)\n"
            "    └── cyc-y (cycle)\n");
  EXPECT_EQ(out(holds_back(*g_, "app-a")), "app-a holds back 0 packages\n");
  EXPECT_EQ(out(holds_back(*g_, "dia-tap")), "dia-tap holds back 0 packages\n");
  EXPECT_EQ(err_, "Did you mean 'dia-top'?\n");
}

}  // namespace
}  // namespace velmark::command::questions
