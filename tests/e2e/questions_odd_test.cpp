// End-to-end tests of the curator's questions on files they cannot fully
// read: a file that YAML refuses is refused; an entry whose reason is not
// understood is shown, never dropped; notify's Markdown lets nothing of the
// file become HTML, as cmark-gfm renders it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "harness.hpp"

namespace velmark::test {
namespace {

using nlohmann::json;

// Line 12 is a comment, no entry; the entries on lines 14, 16 and 21 are
// not understood; line 13's bound and the section on line 8 hold HTML.
constexpr const char* kOddFile = R"(ghc-version: "9.2.5"

packages:
    "Alice Ash @alice":
        - aeson
        - app

    "<i>Eve</i> & co @eve":
        - tool

    "Library and exe bounds failures":
        # moved by hand, no entry
        - a`b < 0 # tried a`b-1.0, but its *library* requires x <b>1 && &amp; and the snapshot contains x-2
        - aeson < 0 # tried aeson-2.2, but its *library* requires x >=1 and the snapshot contains `x`-2
        - app < 0 # tried app-1.0, but its *library* requires the disabled package: aeson
        - plain < 0
    # End of Library and exe bounds failures

skipped-tests:
    # Test bounds issues
    - tool # <script>alert(1)</script> [see](javascript:alert(2))
    # End of Test bounds issues

skipped-benchmarks:
    # Benchmark bounds issues
    # End of Benchmark bounds issues
)";

const std::string kToolComment = "# <script>alert(1)</script> [see](javascript:alert(2))";

const std::string kAesonComment =
    "# tried aeson-2.2, but its *library* requires x >=1 and the snapshot contains `x`-2";

struct Checkout {
  TempDir dir;
  explicit Checkout(const std::string& content = kOddFile) {
    write_file(dir / "build-constraints.yaml", content);
  }
  // The status is expected to be 0 for every command run this way, without ending the test. A run
  // that should fail calls velmark directly with dir.path() instead.
  RunResult run(const std::vector<std::string>& args) const {
    auto r = velmark(args, {.cwd = dir.path()});
    EXPECT_EQ(r.status, 0) << r.err;
    return r;
  }
};

TEST(QuestionsOddTest, WhyShowsAnEntryItDoesNotUnderstand) {
  Checkout c;
  EXPECT_EQ(c.run({"why", "app"}).out,
            "app\n"
            "├── listed in: Alice Ash @alice\n"
            "└── line 15: the library of app-1.0 requires the disabled package: aeson\n"
            "    └── aeson\n"
            "        ├── listed in: Alice Ash @alice\n"
            "        └── line 14: " +
                kAesonComment +
                " (reason not understood)\n"
                "root causes: aeson (reason not understood, line 14)\n"
                "holds back 0 packages\n");
  EXPECT_EQ(c.run({"why", "plain"}).out,
            "plain\n└── line 16: (reason not understood)\n"
            "root causes: plain (reason not understood, line 16)\nholds back 0 packages\n");

  const json doc = json::parse(c.run({"why", "--json", "aeson"}).out);
  EXPECT_EQ(doc["disabled"], true);
  // dump() quotes and escapes the comment, which keeps the document put together here valid JSON.
  EXPECT_EQ(doc["entries"], json::parse(R"([{"section":"library","line":14,"tried":null,"component":null,
                                              "reason":null,"comment":)" +
                                        json(kAesonComment).dump() + "}]"));
  EXPECT_EQ(doc["root_causes"][0]["unparsed"],
            json({{"package", "aeson"}, {"line", 14}, {"comment", kAesonComment}}));
  EXPECT_EQ(doc["holds_back"], json::parse(R"(["app"])"));
}

TEST(QuestionsOddTest, CausesCountsEachEntryNotUnderstoodAsACauseOfItsOwn) {
  Checkout c;
  // The cause here is the entry, not the package, so aeson counts among what its own entry holds
  // back: 2 packages, where why reports app alone. tool comes last with 0, because a test-suite
  // entry holds no package back.
  EXPECT_EQ(
      c.run({"causes"}).out,
      "aeson (reason not understood, line 14): named by 1 library, 0 test-suite and 0 benchmark entries; "
      "holds back 2 packages: aeson, app\n"
      "plain (reason not understood, line 16): named by 1 library, 0 test-suite and 0 benchmark entries; "
      "holds back 1 package: plain\n"
      "x-2: named by 1 library, 0 test-suite and 0 benchmark entries; holds back 1 package: a`b\n"
      "tool (reason not understood, line 21): named by 0 library, 1 test-suite and 0 benchmark entries; "
      "holds back 0 packages\n");
  const json doc = json::parse(c.run({"causes", "--json"}).out);
  // Fatal on purpose: doc[3] is read next and must exist.
  ASSERT_EQ(doc.size(), 4u);
  EXPECT_EQ(doc[3]["cause"]["unparsed"],
            json({{"package", "tool"}, {"line", 21}, {"comment", kToolComment}}));
  EXPECT_EQ(doc[3]["test"], json::parse(R"(["tool"])"));
}

TEST(QuestionsOddTest, NotifyShowsEveryEntryAndItsJsonTheComment) {
  Checkout c;
  const std::string text = c.run({"notify"}).out;
  EXPECT_NE(text.find("- `aeson`: " + kAesonComment + " (reason not understood)\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("- `plain`: (reason not understood)\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("moved by hand"), std::string::npos) << text;

  const json doc = json::parse(c.run({"notify", "--json"}).out);
  // Block 0 is Alice's section and block 1 is Eve's, where tool is the sole package.
  const json& tool = doc[1]["entries"][0];
  EXPECT_EQ(tool["package"], "tool");
  EXPECT_TRUE(tool["reason"].is_null());
  EXPECT_TRUE(tool["component"].is_null());
  EXPECT_EQ(tool["comment"], kToolComment);
  // An entry that is understood has no comment of its own.
  EXPECT_FALSE(doc[0]["entries"][1].contains("comment"));
}

// The tags of an HTML text.
std::set<std::string> tags(const std::string& html) {
  std::set<std::string> found;
  // A letter must follow "<" or "</" directly, so escaped text such as "&lt;script" does not count
  // as a tag. Group 1 is the name without slash or attributes, which makes an opening and a
  // closing tag one member of the set.
  const std::regex tag("</?([A-Za-z][A-Za-z0-9]*)");
  for (std::sregex_iterator it(html.begin(), html.end(), tag), end; it != end; ++it) found.insert((*it)[1]);
  return found;
}

TEST(QuestionsOddTest, NotifysMarkdownLetsNoHtmlOfTheFileThrough) {
  Checkout c;
  const std::string markdown = c.run({"notify"}).out;
  // --unsafe makes cmark-gfm pass raw HTML through. Without it the renderer would drop the tags
  // itself, and the test would pass even if notify escaped nothing. This run is the harness's
  // function, not Checkout's.
  auto rendered = run({"cmark-gfm", "--unsafe"}, {.stdin_data = markdown});
  ASSERT_EQ(rendered.status, 0) << rendered.err;
  const std::string& html = rendered.out;
  EXPECT_EQ(tags(html), (std::set<std::string>{"code", "em", "h2", "li", "ul"})) << html;
  EXPECT_NE(html.find("<h2>&lt;i&gt;Eve&lt;/i&gt; &amp; co @eve</h2>"), std::string::npos) << html;
  EXPECT_NE(
      html.find("# &lt;script&gt;alert(1)&lt;/script&gt; [see](javascript:alert(2)) (reason not understood)"),
      std::string::npos)
      << html;
  // The file's own "&amp;" has to come out as "&amp;amp;", so that a reader sees what the file
  // says and not a decoded "&".
  EXPECT_NE(html.find("requires x &lt;b&gt;1 &amp;&amp; &amp;amp; and"), std::string::npos) << html;
  // A name with a backtick is one code span; a code span's text is its own.
  EXPECT_NE(html.find("<li><code>a`b</code> (library)"), std::string::npos) << html;
  EXPECT_NE(html.find("contains <code>x</code>-2 (reason not understood)"), std::string::npos) << html;
}

TEST(QuestionsOddTest, AFileThatYamlRefusesIsRefusedAsMaintainersRefusesIt) {
  // The bracket opens a list that is never closed, which makes the whole file invalid YAML.
  Checkout c(std::string(kOddFile) + "unclosed: [\n");
  // maintainers sets the message that the other commands must match. It is taken from a run
  // because it names a path, and the directory is a temporary one.
  auto refused = velmark({"maintainers"}, {.cwd = c.dir.path()});
  ASSERT_EQ(refused.status, 101);
  ASSERT_TRUE(refused.err.starts_with("Could not open build-constraints file at ")) << refused.err;
  // The last case gives the broken file as the older side of the comparison too.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"why", "aeson"},
                                             {"causes"},
                                             {"notify"},
                                             {"disabled", "aeson"},
                                             {"disabled", "--dot"},
                                             {"changes", "--since-file", "build-constraints.yaml"}}) {
    auto r = velmark(args, {.cwd = c.dir.path()});
    EXPECT_EQ(r.status, 101) << args[0];
    // Nothing may be printed before the refusal, not even part of an answer.
    EXPECT_EQ(r.out, "") << args[0];
    EXPECT_EQ(r.err, refused.err) << args[0];
  }
  // The counts keep their line-based reading.
  auto counts = velmark({"disabled"}, {.cwd = c.dir.path()});
  EXPECT_EQ(counts.status, 0) << counts.err;
}

}  // namespace
}  // namespace velmark::test
