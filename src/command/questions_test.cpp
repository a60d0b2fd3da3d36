/*
 * Checks what the questions about a build-constraints graph answer: why a package is disabled, the
 * root causes, whom to notify and what a package holds back. The fixture writes a shared
 * constraints file, reads it into a Graph and renders each answer into an Output, so that normal
 * and error text can be compared apart. Two further tests build files of their own: twelve
 * packages behind one that is not disabled, and a chain of 2000 packages walked on a small stack.
 * The expected texts name lines of those files, so adding or moving a line there changes the
 * expectations here.
 */
#include "command/questions.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>

#include "harness.hpp"
#include "questions_fixture.hpp"

namespace velmark::command::questions {
namespace {

class QuestionsTest : public ::testing::Test {
 protected:
  // A failed ASSERT here is fatal, so googletest skips the test body and no test dereferences an
  // empty g_.
  void SetUp() override {
    test::write_file(dir_ / "build-constraints.yaml", test::kQuestionsFile);
    auto g = Graph::read(dir_ / "build-constraints.yaml");
    ASSERT_TRUE(g.ok()) << g.error().full();
    g_.emplace(std::move(*g));
  }
  template <class R>
  std::string out(const R& r) {
    // A fresh Output per call, so err_ holds the error text of the latest call only. A check of
    // err_ has to follow the out() it belongs to, before the next one.
    report::Output o;
    text(*g_, r, o);
    err_ = o.err_text();
    return o.out_text();
  }
  test::TempDir dir_;
  // Optional because the graph exists only once SetUp has read the file; the tests dereference it
  // without asking.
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
  // A name found in the file brings no suggestion.
  EXPECT_EQ(err_, "");
}

// Both branches of dia-top reach base-d. The second time it is drawn as a bare name with (*),
// which says it was shown above, and it counts once among the root causes.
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
  // Coming back to a package that is still open on the path is marked (cycle) rather than (*). A
  // chain that only loops has no root cause, and cyc-x is not counted among the packages it holds
  // back itself.
  EXPECT_EQ(out(why(*g_, "cyc-x")),
            "cyc-x\n"
            "└── line 23: the library of cyc-x-1.0 requires the disabled package: cyc-y\n"
            "    └── cyc-y\n"
            "        └── line 24: the library of cyc-y-2.0 requires the disabled package: cyc-x\n"
            "            └── cyc-x (cycle)\n"
            "root causes: none (a cycle)\n"
            "holds back 1 package: cyc-y\n");
}

// tool-t has only test-suite and benchmark entries, so it is not disabled, yet its entries are
// explained like the others. One conflicts with aeson directly and one gets there through lib-b
// and lib-c; the shared root cause is printed once.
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
  // A package disabled by hand has no reason to follow further, so it is its own root cause.
  EXPECT_EQ(out(why(*g_, "old-hand")),
            "old-hand (disabled by hand, line 16)\n"
            "└── listed in: Carol Quiet\n"
            "root causes: old-hand (disabled by hand, line 16)\n"
            "holds back 1 package: quiet-q\n");
}

TEST_F(QuestionsTest, WhyOfPackagesThatAreNotDisabledOrNotInTheFile) {
  // One letter too many gives one suggestion. Below, cyc-z is one letter from two names and gets
  // both, and zzzzzzzz is near none, which leaves the error text empty.
  EXPECT_EQ(out(why(*g_, "lib-bb")), "lib-bb is not in build-constraints.yaml\n");
  EXPECT_EQ(err_, "Did you mean 'lib-b'?\n");
  EXPECT_EQ(out(why(*g_, "cyc-z")), "cyc-z is not in build-constraints.yaml\n");
  EXPECT_EQ(err_, "Did you mean 'cyc-x' or 'cyc-y'?\n");
  EXPECT_EQ(out(why(*g_, "zzzzzzzz")), "zzzzzzzz is not in build-constraints.yaml\n");
  EXPECT_EQ(err_, "");
  // The same name in other capitals before a name one letter off; a release
  // as the reports print it.
  EXPECT_EQ(out(why(*g_, "LIB-C")), "LIB-C is not in build-constraints.yaml\n");
  EXPECT_EQ(err_, "Did you mean 'lib-c'?\n");
  EXPECT_EQ(out(why(*g_, "lib-b-2.0")), "lib-b-2.0 is not in build-constraints.yaml\n");
  EXPECT_EQ(err_, "'lib-b-2.0' is a package with its version; did you mean 'lib-b'?\n");
  // Named as the disabled package, in no section: what it holds back.
  EXPECT_EQ(out(why(*g_, "gone")), "gone is not in build-constraints.yaml\nholds back 1 package: shared\n");
  EXPECT_EQ(err_, "");
  // Being disabled by hand does not need any dependents: legacy holds back nothing and still gets
  // a full answer.
  EXPECT_EQ(out(why(*g_, "legacy")),
            "legacy (disabled by hand, line 19)\n"
            "└── listed in: Abandoned packages\n"
            "root causes: legacy (disabled by hand, line 19)\n"
            "holds back 0 packages\n");
  // aeson turns up in the file only inside reasons, as a requirement or a release, so asked for by
  // its plain name it counts as absent and gets no line on what it holds back.
  EXPECT_EQ(out(why(*g_, "aeson")), "aeson is not in build-constraints.yaml\n");
}

// Ordered by the number held back, and equal numbers here come by name: aeson and base-d with 3,
// then gone and old-hand with 1. The entries that name a cause are counted apart from the packages
// held back: base-d is named by dia-l and dia-r but also holds back dia-top. tool-t names aeson
// from its test-suite and is not among those held back.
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
  // The top two are the first two lines of the full text. The third line is the first place where
  // "gone" occurs, so cutting there leaves exactly those.
  EXPECT_EQ(out(causes(*g_, 2)), all.substr(0, all.find("gone")));
}

// shared has two maintainers and appears under both. tool-t and dia-top have two entries and get
// an item for each. An item whose reason is itself a version conflict, such as lib-c, has no root
// causes after it. old-hand is in Carol Quiet's section but was disabled by hand, so it makes no
// item.
TEST_F(QuestionsTest, NotifyGroupsByMaintainerSectionsEveryEntryTold) {
  // Carol Quiet has no handle: a block of its own after those with one.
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
            "## Carol Quiet (no GitHub handle)\n"
            "\n"
            "- `quiet-q` (executable): requires the disabled package: old-hand; root causes: old-hand "
            "(disabled by hand, line 16)\n"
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

// The same links as in the answers to why, followed the other way, from a package to those that
// need it. The count is of distinct packages: dia-top is drawn under both branches but counted
// once, which gives 3.
TEST_F(QuestionsTest, DisabledPackageDrawsWhatItHoldsBack) {
  EXPECT_EQ(out(holds_back(*g_, "base-d")),
            "base-d holds back 3 packages\n"
            "├── dia-l (library, line 25)\n"
            "│   └── dia-top (library, line 27)\n"
            "└── dia-r (library, line 26)\n"
            "    └── dia-top (*)\n");
  // The tree comes back to cyc-y and marks it, but the heading leaves the package asked about out
  // of the count.
  EXPECT_EQ(out(holds_back(*g_, "cyc-y")),
            "cyc-y holds back 1 package\n"
            "└── cyc-x (library, line 23)\n"
            "    └── cyc-y (cycle)\n");
  EXPECT_EQ(out(holds_back(*g_, "app-a")), "app-a holds back 0 packages\n");
  // An unknown name is answered with 0 packages and a suggestion in the error text.
  EXPECT_EQ(out(holds_back(*g_, "dia-tap")), "dia-tap holds back 0 packages\n");
  EXPECT_EQ(err_, "Did you mean 'dia-top'?\n");
}

// The documents of every answer of the file come out as nlohmann writes them.
TEST_F(QuestionsTest, DocumentsAreWrittenAsNlohmannWritesThem) {
  std::vector<nlohmann::ordered_json> documents{json(*g_, causes(*g_, std::nullopt)), json(*g_, notify(*g_))};
  // A copy of the names, so the unknown one added next, which covers the answers for an absent
  // package, does not touch the graph.
  auto names = g_->all_names();
  names.push_back("no-such-package");
  for (const auto& name : names) {
    documents.push_back(json(*g_, why(*g_, name)));
    documents.push_back(json(*g_, why(*g_, name, true)));
    documents.push_back(json(*g_, holds_back(*g_, name)));
  }
  for (const auto& d : documents) {
    auto line = report::dump(d);
    ASSERT_TRUE(line);
    // dump() here is the library's own recursive writer, used as the reference. That works because
    // these trees are shallow; the long chain below is checked by counting instead. The report's
    // version adds one newline.
    EXPECT_EQ(*line, d.dump() + "\n");
  }
}

// Run `f` on a thread with a small stack: a walk that recursed once per level
// of a chain of a few thousand would overflow it.
void on_small_stack(const std::function<void()>& f) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, std::size_t{128} * 1024), 0);
  pthread_t thread;
  // It captures nothing, so it converts to the plain function pointer that pthread_create takes;
  // the work itself arrives through arg.
  auto run = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&f)), 0);
  // The thread holds a pointer to the caller's f, so it must end before this function returns.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

TEST(QuestionsListTest, AListedPackageThatIsNotDisabledHoldingBackMoreThanTen) {
  // hub is in a maintainer section without an entry; twelve packages name it.
  std::string file =
      "packages:\n    \"Dana Hub @dana\":\n        - hub\n\n"
      "    \"Library and exe bounds failures\":\n";
  for (int k = 1; k <= 12; ++k)
    file += fmt::format(
        "        - h{0:02} < 0 # tried h{0:02}-1.0, but its *library* requires the disabled package: hub\n",
        k);
  file += "    # End of Library and exe bounds failures\n";
  test::TempDir dir;
  test::write_file(dir / "build-constraints.yaml", file);
  auto g = Graph::read(dir / "build-constraints.yaml");
  ASSERT_TRUE(g.ok()) << g.error().full();
  auto out = [&](const auto& r) {
    report::Output o;
    text(*g, r, o);
    return o.out_text();
  };
  // Ten names are listed and the rest are counted: 12 - 10 = 2.
  const std::string held =
      "holds back 12 packages: h01, h02, h03, h04, h05, h06, h07, h08, h09, h10 and 2 more";
  EXPECT_EQ(out(causes(*g, std::nullopt)),
            "hub (not disabled): named by 12 library, 0 test-suite and 0 benchmark entries; " + held + "\n");
  // hub has no entry and so nothing to explain; the answer is just what it holds back.
  EXPECT_EQ(out(why(*g, "hub")), "hub is not disabled\n" + held + "\n");
  EXPECT_EQ(out(why(*g, "h12")),
            "h12\n"
            "└── line 17: the library of h12-1.0 requires the disabled package: hub\n"
            "    └── hub (not disabled)\n"
            "        └── listed in: Dana Hub @dana\n"
            "root causes: hub (not disabled)\n"
            "holds back 0 packages\n");
}

TEST(QuestionsDepthTest, EveryFormOfALongChainIsWalkedWithoutRecursion) {
  // p1 needs p0, p2 needs p1, ...: a tree as deep as the chain.
  const std::size_t n = 2000;
  std::string file = "packages:\n    \"Library and exe bounds failures\":\n";
  for (std::size_t k = 1; k < n; ++k)
    file += fmt::format(
        "        - p{} < 0 # tried p{}-1.0, but its *library* requires the disabled package: p{}\n", k, k,
        k - 1);
  file += "    # End of Library and exe bounds failures\n";
  test::TempDir dir;
  test::write_file(dir / "build-constraints.yaml", file);
  auto g = Graph::read(dir / "build-constraints.yaml");
  ASSERT_TRUE(g.ok()) << g.error().full();
  const std::string last = fmt::format("p{}", n - 1);
  std::string held_text, why_text, held_doc, why_doc, picture;
  // The answers and their documents are created, written and also destroyed inside the call, so
  // their destructors run on the small stack too. Only the finished strings leave it, and they are
  // checked on the test's own thread.
  on_small_stack([&] {
    const HoldsBack held = holds_back(*g, "p0");
    report::Output held_out;
    text(*g, held, held_out);
    held_text = held_out.out_text();
    held_doc = *report::dump(json(*g, held));
    const Why answer = why(*g, last);
    report::Output why_out;
    text(*g, answer, why_out);
    why_text = why_out.out_text();
    why_doc = *report::dump(json(*g, answer));
    picture = dot(*g, why_entries(*g, {answer}));
  });
  // Each level one step further in, down to the end of the chain.
  EXPECT_TRUE(held_text.ends_with(std::string(4 * (n - 2), ' ') + "└── " + last + " (library, line " +
                                  std::to_string(n + 1) + ")\n"));
  // Here a level takes eight blanks, four for the entry and four for the package under it. p0 is
  // 1999 levels down and its own branch starts four earlier: 8 * 1999 - 4 = 15988.
  EXPECT_TRUE(why_text.ends_with(std::string(8 * (n - 1) - 4, ' ') +
                                 "└── p0 (not in build-constraints.yaml)\n"
                                 "root causes: p0 (not in build-constraints.yaml)\n"
                                 "holds back 0 packages\n"));
  // The names contain no brackets, so each one counted opens an array: 2 + 1999 = 2001.
  const std::size_t opened = static_cast<std::size_t>(std::count(held_doc.begin(), held_doc.end(), '['));
  EXPECT_EQ(opened, n + 1);  // holds_back, tree, then one held_back per level below
  std::size_t nested = 0;
  // One nested object per link, from p1999 down to p0. The step of one after a hit keeps find from
  // returning the same place again.
  for (std::size_t at = 0; (at = why_doc.find("\"why\":{", at)) != std::string::npos; ++at) ++nested;
  EXPECT_EQ(nested, n - 1);
  // One line for each of the n packages and the n - 1 links between them, plus four that do not
  // grow with the chain: 4003 in all.
  EXPECT_EQ(std::count(picture.begin(), picture.end(), '\n'), 3 + n + (n - 1) + 1);
}

}  // namespace
}  // namespace velmark::command::questions
