/*
 * Tests the editing pass over the three generated sections on small files written to temporary
 * directories. The marker constants and sections() build the input text, and most tests then run
 * handle() on it and compare the callbacks' input, the collected facts, the messages and the bytes
 * left on disk. LineClassification calls the line parsers directly, and the last test calls the
 * split and join functions on text alone, with no file. Each test makes its own directory and
 * files, so the tests share only constants and can run in any order.
 */
#include "model/handle.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "harness.hpp"

namespace velmark {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

// The markers are matched as whole lines, so the leading spaces count. The "\n" is here for
// building files; error messages quote the closing line without it.
const std::string kLibOpen = "    \"Library and exe bounds failures\":\n";
const std::string kLibClose = "    # End of Library and exe bounds failures\n";
const std::string kTestOpen = "    # Test bounds issues\n";
const std::string kTestClose = "    # End of Test bounds issues\n";
const std::string kBenchOpen = "    # Benchmark bounds issues\n";
const std::string kBenchClose = "    # End of Benchmark bounds issues\n";

std::string sections(const std::string& lib, const std::string& tests, const std::string& benches) {
  return "ghc-version: \"9.2.5\"\npackages:\n  \"Alice @alice\":\n    - foo\n" + kLibOpen + lib + kLibClose +
         kTestOpen + tests + kTestClose + kBenchOpen + benches + kBenchClose + "  # trailing comment\n";
}

// The library section's opening line is a YAML key, so when emptied it keeps "[]" as its value.
// The other two sections open with comment lines and need no filler.
std::string cleared() { return sections("        []\n", "", ""); }

// Clearing shows more than emptied sections: CRLF becomes "\n" and a missing final newline is
// added, even in a file without sections. Sections are looked for in order only, so a test marker
// ahead of the library section is plain text and the "keep" line after it survives, while the
// later test section loses its "drop" line.
TEST(HandleTest, ClearEmptiesEverySection) {
  struct Case {
    const char* name;
    std::string before;
    std::string after;
  } cases[] = {
      {"already clear", cleared(), cleared()},
      {"nothing between the markers", sections("", "", ""), cleared()},
      {"entries everywhere",
       sections("        - b < 0 # tried b-1, but its *library* requires the disabled package: x\n"
                "        - a < 0 # tried a-1, but its *library* requires the disabled package: x\n",
                "    - t # tried t-1, but its *test-suite* requires the disabled package: x\n",
                "    - z # tried z-1, but its *benchmarks* requires the disabled package: x\n"),
       cleared()},
      {"crlf and no final newline", "a: 1\r\n" + kLibOpen + "x\r\n" + kLibClose + "end",
       "a: 1\n" + kLibOpen + "        []\n" + kLibClose + "end\n"},
      {"no sections at all", "a: 1\r\nb: 2", "a: 1\nb: 2\n"},
      {"test marker before the library section is an ordinary line",
       kTestOpen + "keep\n" + kLibOpen + kLibClose + "mid\n" + kTestOpen + "drop\n" + kTestClose,
       kTestOpen + "keep\n" + kLibOpen + "        []\n" + kLibClose + "mid\n" + kTestOpen + kTestClose},
      {"markers with other spacing are ordinary lines",
       "    \"Library and exe bounds failures\": \n  # Test bounds issues\n",
       "    \"Library and exe bounds failures\": \n  # Test bounds issues\n"},
      {"filler outside the library section stays",
       kLibOpen + kLibClose + kTestOpen + "        []\n" + kTestClose,
       kLibOpen + "        []\n" + kLibClose + kTestOpen + kTestClose},
  };
  for (const auto& c : cases) {
    // A fresh directory per case keeps one case's result from being read as the input of the next.
    TempDir dir;
    write_file(dir / "bc.yaml", c.before);
    auto r = handle(dir / "bc.yaml", HandleMode::Write, clear_callback);
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().full();
    EXPECT_EQ(read_file(dir / "bc.yaml"), c.after) << c.name;
  }
}

// The library text holds both the filler and an entry, to show that the filler is dropped even
// when it doesn't stand alone. The empty benchmark section still gets its call, with no lines.
TEST(HandleTest, CallbackSeesSectionLinesWithoutFillerInOrder) {
  TempDir dir;
  write_file(dir / "bc.yaml", sections("        []\n        - x < 0 # 1\n", "    - t\n", ""));
  std::vector<std::pair<int, std::vector<std::string>>> seen;
  auto r = handle(dir / "bc.yaml", HandleMode::ReadOnly,
                  [&](GeneratedSection s, const std::vector<std::string>& lines) {
                    seen.emplace_back(static_cast<int>(s), lines);
                    // A line found nowhere in the input, so a pass that wrote it would fail the
                    // file comparison below.
                    return std::vector<std::string>{"ignored"};
                  });
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], (std::pair<int, std::vector<std::string>>{0, {"        - x < 0 # 1"}}));
  EXPECT_EQ(seen[1], (std::pair<int, std::vector<std::string>>{1, {"    - t"}}));
  EXPECT_EQ(seen[2], (std::pair<int, std::vector<std::string>>{2, {}}));
  // ReadOnly leaves the file alone.
  EXPECT_EQ(read_file(dir / "bc.yaml"), sections("        []\n        - x < 0 # 1\n", "    - t\n", ""));
}

// The observer sees every line with its number; only the lines that a
// section's callback gets are in that section.
TEST(HandleTest, ObserverSeesEveryLineAndWhereItStands) {
  TempDir dir;
  write_file(dir / "bc.yaml", sections("        []\n        - x < 0 # 1\n", "    - t\n", ""));
  std::vector<std::pair<std::size_t, int>> seen;  // -1: in no section
  auto r = handle(
      dir / "bc.yaml", HandleMode::ReadOnly,
      [](GeneratedSection, const std::vector<std::string>&) { return std::vector<std::string>{}; },
      Unclosed::Stop, {},
      [&](std::size_t number, std::string_view, std::optional<GeneratedSection> section) {
        seen.emplace_back(number, section ? static_cast<int>(*section) : -1);
      });
  ASSERT_TRUE(r.ok());
  const std::vector<std::pair<std::size_t, int>> expected = {
      {1, -1}, {2, -1}, {3, -1}, {4, -1}, {5, -1},  // the library section's opening line is no content
      {6, -1},                                      // nor is its filler
      {7, 0},  {8, -1}, {9, -1}, {10, 1}, {11, -1}, {12, -1}, {13, -1}, {14, -1}};
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(parse_versioned_bound("        - x < 0 # 1.2"),
            (VersionedPackage{Package("x"), Version({1, 2})}));
  EXPECT_FALSE(parse_versioned_bound("        - x # 1.2").has_value());  // noted, not disabled
}

// Facts come from lines before, inside and after the library section alike. The "tried" line for c
// gives no fact, "compilation failure" makes e a disabled package, and "2 failures" is read as
// version 2 for f. An empty note (g), a bound without a note (h) and a bare package (i) give
// nothing.
TEST(HandleTest, CollectsFactsFromEveryLine) {
  TempDir dir;
  write_file(dir / "bc.yaml",
             "    - a < 0 # 1.2.3\n"
             "        - b # 2.0\n" +
                 kLibOpen +
                 "        - c < 0 # tried c-1, but its *library* requires the disabled package: d\n"
                 "        - e < 0 # compilation failure\n" +
                 kLibClose + "    - f < 0 # 2 failures\n    - g < 0 #\n    - h < 0\n    - i\n");
  auto r = handle(dir / "bc.yaml", HandleMode::ReadOnly, clear_callback);
  ASSERT_TRUE(r.ok());
  std::vector<std::string> versioned;
  for (const auto& v : r->versioned) versioned.push_back(v.package.name + "-" + v.version.to_string());
  EXPECT_EQ(versioned, (std::vector<std::string>{"a-1.2.3", "b-2.0", "f-2"}));
  ASSERT_EQ(r->disabled.size(), 1u);
  EXPECT_EQ(r->disabled[0].package, "e");
}

TEST(HandleTest, LineClassification) {
  // Both expectations null means that the line yields no fact at all. A note that starts with a
  // number counts as a version, so "2 failures" gives 2, but "1..2" and ".5" are no versions and
  // leave the package merely disabled. The word "tried" must be whole: "trie" is an ordinary
  // reason.
  struct Case {
    const char* line;
    const char* versioned;  // "pkg-version" or nullptr
    const char* disabled;   // package or nullptr
  } cases[] = {
      {"- foo < 0 # 1.2.3", "foo-1.2.3", nullptr},
      {"- foo # 1.2.3", "foo-1.2.3", nullptr},
      {"- foo < 0 # tried foo-1.2.3, but its *library* requires the disabled package: bar", nullptr, nullptr},
      {"- foo < 0 # compilation failure", nullptr, "foo"},
      {"- foo < 0 # 2 failures", "foo-2", nullptr},
      {"- foo < 0 #", nullptr, nullptr},
      {"- foo < 0", nullptr, nullptr},
      {"- foo", nullptr, nullptr},
      {"- foo < 0 # 1..2", nullptr, "foo"},
      // The version after a later "#" than the first.
      {"- a#b # 1.0", "a#b-1.0", nullptr},
      {"- foo < 0 #  .5 # tried", nullptr, "foo"},
      // The generated lines, as add writes them, and near forms.
      {"        - foo < 0 # tried foo-1.0, but its *library* requires bar >=2 and the snapshot contains "
       "bar-1.0",
       nullptr, nullptr},
      {"    - foo # tried foo-1.0, but its *test-suite* requires the disabled package: bar", nullptr,
       nullptr},
      {"        - foo < 0 # tried", nullptr, nullptr},
      {"        - f\to < 0 # tried f-1", nullptr, nullptr},
      {"        - foo < 0 # trie", nullptr, "foo"},
      {"        - foo <  0 # tried", nullptr, nullptr},
      // A name in quotes is the name: YAML reads "123" and 123 alike as it.
      {"    - \"123\" # 1.0", "123-1.0", nullptr},
      {"        - 'yes' < 0 # 2.0", "yes-2.0", nullptr},
      {"        - \"null\" < 0 # broken", nullptr, "null"},
      {"    - \"null\" # tried null-1.0, but its *test-suite* requires the disabled package: bar", nullptr,
       nullptr},
  };
  for (const auto& c : cases) {
    // The version is checked first, and parse_disabled_package is asked only about lines expected
    // to have none. The table therefore says nothing about what it returns for a line with a
    // version.
    auto v = parse_versioned_package_yaml(c.line);
    if (c.versioned) {
      ASSERT_TRUE(v.has_value()) << c.line;
      EXPECT_EQ(v->package.name + "-" + v->version.to_string(), c.versioned);
    } else {
      EXPECT_FALSE(v.has_value()) << c.line;
      auto d = parse_disabled_package(c.line);
      EXPECT_EQ(d.has_value(), c.disabled != nullptr) << c.line;
      // A failed EXPECT doesn't stop the test, so both sides are checked again here: an empty
      // optional must not be dereferenced, nor a null pointer compared with a string.
      if (d && c.disabled) {
        EXPECT_EQ(d->package, c.disabled);
      }
    }
  }
}

TEST(HandleTest, UnclosedSectionFailsBeforeWriting) {
  TempDir dir;
  const std::string before = "a: 1\n" + kLibOpen + "        - x < 0 # tried x-1, but\n";
  write_file(dir / "bc.yaml", before);
  bool called = false;
  auto r = handle(dir / "bc.yaml", HandleMode::Write, [&](GeneratedSection, const std::vector<std::string>&) {
    called = true;
    return std::vector<std::string>{};
  });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(),
            "Could not edit \"" + (dir / "bc.yaml") +
                "\": the generated section opened at line 2 is not closed; expected the line "
                "\"    # End of Library and exe bounds failures\"");
  EXPECT_FALSE(called);
  EXPECT_EQ(read_file(dir / "bc.yaml"), before);
}

TEST(HandleTest, UnclosedSectionWarnsInAPassThatOnlyReads) {
  TempDir dir;
  const std::string before = "a: 1\n" + kLibOpen + "        - lib < 0 # 1.0\n" + kLibClose + kTestOpen +
                             "    - t # 2.0\n" + kBenchOpen + "    - b < 0 # broken\n" + kBenchClose;
  write_file(dir / "bc.yaml", before);
  std::vector<GeneratedSection> called;
  auto r = handle(
      dir / "bc.yaml", HandleMode::ReadOnly,
      [&](GeneratedSection section, const std::vector<std::string>&) {
        called.push_back(section);
        return std::vector<std::string>{};
      },
      Unclosed::Warn);
  ASSERT_TRUE(r.ok()) << r.error().full();
  ASSERT_TRUE(r->unclosed_warning.has_value());
  EXPECT_EQ(*r->unclosed_warning,
            "WARN: " + (dir / "bc.yaml") +
                ": the Test bounds issues section opened at line 5 is not closed (expected \"    # End of "
                "Test bounds issues\"); its lines are ignored");
  // The open section's callback is not called, nor those after it; the facts
  // come from every line all the same.
  EXPECT_EQ(called, std::vector<GeneratedSection>{GeneratedSection::LibraryAndExe});
  // The first entry is lib, from the closed section; t comes from the open one.
  ASSERT_EQ(r->versioned.size(), 2u);
  EXPECT_EQ(r->versioned[1].package.name, "t");
  ASSERT_EQ(r->disabled.size(), 1u);
  EXPECT_EQ(r->disabled[0].package, "b");
  EXPECT_EQ(read_file(dir / "bc.yaml"), before);

  // A closed file gives no warning.
  write_file(dir / "bc.yaml", sections("", "", ""));
  auto closed = handle(dir / "bc.yaml", HandleMode::ReadOnly, clear_callback, Unclosed::Warn);
  ASSERT_TRUE(closed.ok());
  EXPECT_FALSE(closed->unclosed_warning.has_value());
}

TEST(HandleTest, ReadErrorsNameTheFile) {
  TempDir dir;
  auto missing = handle(dir / "nope.yaml", HandleMode::ReadOnly, clear_callback);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(),
            "Could not open \"" + (dir / "nope.yaml") + "\", error: No such file or directory");

  // The byte 0xff can't occur in valid UTF-8. It stands on the second line so that the message has
  // to count lines, and the pass runs with Write to show that a failed read changes nothing.
  write_file(dir / "bad.yaml", "ok\nbad \xff\n");
  auto bad = handle(dir / "bad.yaml", HandleMode::Write, clear_callback);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(),
            "Could not read \"" + (dir / "bad.yaml") + "\", line 2: stream did not contain valid UTF-8");
  EXPECT_EQ(read_file(dir / "bad.yaml"), "ok\nbad \xff\n");
}

TEST(HandleTest, RewriteKeepsLinkModeAndLeavesNoTemporaryFile) {
  TempDir dir;
  // The section needs content to clear: a result equal to the file is not written, and then
  // nothing here would be tested.
  write_file(dir / "real.yaml", sections("x\n", "", ""));
  ::chmod((dir / "real.yaml").c_str(), 0640);
  // The target is relative, so it resolves from the link's own directory, whatever the working
  // directory of the test is.
  ASSERT_EQ(::symlink("real.yaml", (dir / "link.yaml").c_str()), 0);
  ASSERT_TRUE(handle(dir / "link.yaml", HandleMode::Write, clear_callback).ok());
  struct stat st;
  // lstat looks at the link itself, where stat would follow it. It shows that the rewrite went
  // through the link to real.yaml and didn't put a regular file in the link's place.
  ASSERT_EQ(::lstat((dir / "link.yaml").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(read_file(dir / "real.yaml"), cleared());
  ASSERT_EQ(::stat((dir / "real.yaml").c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permission bits along with setuid, setgid and
  // sticky.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // The -A flag lists dot files too, so a hidden temporary file would also show up.
  EXPECT_EQ(test::run({"ls", "-A", dir.path()}).out, "link.yaml\nreal.yaml\n");
}

TEST(HandleTest, FailedRewriteLeavesTheOriginal) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may write a read-only file";
  TempDir dir;
  write_file(dir / "sub/bc.yaml", sections("x\n", "", ""));
  ::chmod((dir / "sub/bc.yaml").c_str(), 0444);
  // The file has content to clear, so the pass really has something to write when it meets the
  // 0444 mode.
  auto r = handle(dir / "sub/bc.yaml", HandleMode::Write, clear_callback);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "\"" + (dir / "sub/bc.yaml") + "\" is not writable");
  EXPECT_EQ(read_file(dir / "sub/bc.yaml"), sections("x\n", "", ""));
}

// The last word before the write sees every section edited and the facts of
// the whole file; its refusal leaves the file as it was.
TEST(HandleTest, ARefusalBeforeTheWriteLeavesTheFile) {
  // ReadOnly is left out because the hook is called only with Write and DryRun.
  for (HandleMode mode : {HandleMode::Write, HandleMode::DryRun}) {
    TempDir dir;
    const std::string before = sections("        - x < 0 # 1.0\n", "    - t\n", "");
    write_file(dir / "bc.yaml", before);
    std::vector<std::size_t> edited;
    auto r = handle(
        dir / "bc.yaml", mode,
        [&](GeneratedSection section, const std::vector<std::string>& lines) {
          edited.push_back(static_cast<std::size_t>(section));
          return clear_callback(section, lines);
        },
        Unclosed::Stop,
        [&](const HandleResult& facts) -> Status {
          EXPECT_EQ(edited, (std::vector<std::size_t>{0, 1, 2}));
          // The clearing callback has already dropped the x line by now, yet its version is still
          // here: the facts describe the file as read, not as edited. The t line has no note and
          // adds none.
          EXPECT_EQ(facts.versioned, (std::vector<VersionedPackage>{*VersionedPackage::parse("x-1.0")}));
          return Error("refused");
        });
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "refused");
    EXPECT_EQ(read_file(dir / "bc.yaml"), before);
    // The listing shows that a refused pass leaves no extra file beside the original.
    EXPECT_EQ(test::list_dir(dir.path()), std::set<std::string>{"bc.yaml"});
  }
}

TEST(HandleTest, DryRunReturnsBothContentsAndLeavesTheFile) {
  TempDir dir;
  const std::string before = sections("        - x < 0 # 1.0\n", "", "");
  write_file(dir / "bc.yaml", before);
  struct stat old_st {};
  ASSERT_EQ(::stat((dir / "bc.yaml").c_str(), &old_st), 0);
  auto r = handle(dir / "bc.yaml", HandleMode::DryRun, clear_callback);
  ASSERT_TRUE(r.ok()) << r.error().full();
  ASSERT_TRUE(r->content.has_value());
  EXPECT_EQ(r->content->before, before);
  EXPECT_EQ(r->content->after, cleared());
  ASSERT_EQ(r->versioned.size(), 1u);
  EXPECT_EQ(read_file(dir / "bc.yaml"), before);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "bc.yaml").c_str(), &st), 0);
  // Equal content alone wouldn't prove that the file was left alone. Replacing it by a rename
  // would give a new inode, and writing in place would move the modification time, so both are
  // compared, down to the nanosecond.
  EXPECT_EQ(st.st_ino, old_st.st_ino);
  EXPECT_EQ(st.st_mtim.tv_sec, old_st.st_mtim.tv_sec);
  EXPECT_EQ(st.st_mtim.tv_nsec, old_st.st_mtim.tv_nsec);
  EXPECT_EQ(test::list_dir(dir.path()), std::set<std::string>{"bc.yaml"});

  auto read_only = handle(dir / "bc.yaml", HandleMode::ReadOnly, clear_callback);
  ASSERT_TRUE(read_only.ok());
  EXPECT_FALSE(read_only->content.has_value());
}

// The two pure halves of a pass: the sections as found, and the file back
// from them (without the filler, with "\n" line ends); a missing section and
// the ones after it are not found.
TEST(SplitSectionsTest, SplitAndJoinGiveTheFileBack) {
  // The second case joins to an empty library section without "[]", since the filler comes from
  // clear_callback and not from the join. In the third, no library section exists, so the test
  // section isn't found either; its "x" stays among the ordinary lines and comes back unchanged.
  // Neither is an error under Unclosed::Stop, because a section that never opens is not an
  // unclosed one.
  struct Case {
    std::string text;
    std::array<std::vector<std::string>, 3> sections;
    std::array<bool, 3> found;
    std::string joined;
  } cases[] = {
      {sections("        []\r\n        - b\n", "    - t\n", ""),
       {{{"        - b"}, {"    - t"}, {}}},
       {true, true, true},
       sections("        - b\n", "    - t\n", "")},
      {"a\n" + kLibOpen + kLibClose + "b", {}, {true, false, false}, "a\n" + kLibOpen + kLibClose + "b\n"},
      {"a\n" + kTestOpen + "x\n" + kTestClose,
       {},
       {false, false, false},
       "a\n" + kTestOpen + "x\n" + kTestClose},
  };
  for (const auto& c : cases) {
    // The result holds views into c.text, which is safe to use here because the table outlives the
    // loop body. A temporary string passed in its place would leave them dangling.
    auto file = split_sections("bc.yaml", c.text, Unclosed::Stop);
    ASSERT_TRUE(file.ok()) << file.error().full();
    for (std::size_t k = 0; k < 3; ++k) {
      EXPECT_EQ(file->found(static_cast<GeneratedSection>(k)), c.found[k]) << c.text << k;
      const auto& got = file->sections[k];
      // The views are copied into strings because the expected lines are strings, and vectors of
      // different element types can't be compared.
      EXPECT_EQ(std::vector<std::string>(got.begin(), got.end()), c.sections[k]) << c.text << k;
    }
    EXPECT_EQ(join_sections(*file, file->sections), c.joined);
  }
}

}  // namespace
}  // namespace velmark
