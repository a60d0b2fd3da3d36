// End-to-end tests of `velmark site`: the pages and their names, escaping of
// every string from the file, the replacement of DIR, the modes, the
// pictures with and without Graphviz, and the snapshots.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <string>
#include <vector>

#include "fixtures.hpp"
#include "harness.hpp"
#include "questions_fixture.hpp"

namespace velmark::test {
namespace {

struct Checkout {
  TempDir dir;
  explicit Checkout(const std::string& file = kQuestionsFile) {
    write_file(dir / "build-constraints.yaml", file);
  }
  RunResult site(std::vector<std::string> args, EnvChanges env = {}) const {
    args.insert(args.begin(), "site");
    return velmark(args, {.cwd = dir.path(), .env = std::move(env)});
  }
  std::string page(const std::string& relative) const { return read_file(dir / ("out/" + relative)); }
};

// Names in a hand-written file that would break a page, a link or a file
// name if any of them went in unescaped.
const std::string kHostileFile = R"(ghc-version: "9.2.5"

packages:
    "Eve <script>alert('e')</script> & `Co` \"Q\" @eve":
        - x<script>alert(1)</script>
        - a/b

    "Mal & Co":
        - ..
        - what?#top
        - 100%

    "Library and exe bounds failures":
        - x<script>alert(1)</script> < 0 # tried x<script>alert(1)</script>-1.0, but its *library* requires the disabled package: a/b
        - a/b < 0 # tried a/b-2.0, but its *library* requires evil "<img src=x onerror=alert(2)>" & `y` <2 and the snapshot contains evil-3.0
        - .. < 0 # tried ..-1.0, but its *library* requires the disabled package: what?#top
        - what?#top < 0 # tried what?#top-1.0, but its *library* requires the disabled package: 100%
    # End of Library and exe bounds failures

skipped-tests:
    # Test bounds issues
    # End of Test bounds issues

skipped-benchmarks:
    # Benchmark bounds issues
    # End of Benchmark bounds issues
)";

// Every href and src of a page.
std::vector<std::string> links_of(const std::string& page) {
  static const std::regex link(R"re((?:href|src)="([^"]*)")re");
  std::vector<std::string> out;
  for (auto it = std::sregex_iterator(page.begin(), page.end(), link); it != std::sregex_iterator(); ++it)
    out.push_back((*it)[1]);
  return out;
}

// A link as a browser and a web server resolve it: %XX is the byte.
std::string decoded(const std::string& link) {
  std::string out;
  for (std::size_t i = 0; i < link.size(); ++i) {
    if (link[i] == '%' && i + 2 < link.size()) {
      out += static_cast<char>(std::stoi(link.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += link[i];
    }
  }
  return out;
}

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

bool is_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Every page of a site, by its path in the site.
std::vector<std::string> pages_of(const Checkout& c) {
  std::vector<std::string> pages{"index.html"};
  for (const char* folder : {"maintainers", "packages", "causes"})
    for (const auto& name : list_dir(c.dir / ("out/" + std::string(folder))))
      if (name.ends_with(".html")) pages.push_back(std::string(folder) + "/" + name);
  return pages;
}

TEST(SiteTest, OnePagePerMaintainerSectionPackageAndRootCause) {
  Checkout c;
  auto r = c.site({"out"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Wrote 23 pages to out: 4 maintainer sections, 14 packages, 4 root causes, 4 pictures\n");
  // A slug from the first handle, else from the name; "No maintainer" too.
  EXPECT_EQ(list_dir(c.dir / "out/maintainers"),
            (std::set<std::string>{"alice.html", "bob.html", "carol-quiet.html", "no-maintainer.html"}));
  // Every package that has entries or that an entry names.
  EXPECT_EQ(list_dir(c.dir / "out/packages"),
            (std::set<std::string>{"app-a.html", "base-d.html", "cyc-x.html", "cyc-y.html", "dia-l.html",
                                   "dia-r.html", "dia-top.html", "gone.html", "lib-b.html", "lib-c.html",
                                   "old-hand.html", "quiet-q.html", "shared.html", "tool-t.html"}));
  EXPECT_EQ(list_dir(c.dir / "out"),
            (std::set<std::string>{".velmark-site", "causes", "index.html", "maintainers", "packages",
                                   "search.js", "style.css"}));

  const std::string bob = c.page("maintainers/bob.html");
  EXPECT_NE(bob.find("<code>@bob</code> <code>@bb</code>"), std::string::npos);
  EXPECT_NE(
      bob.find("<td>requires aeson &gt;=1.5 &amp;&amp; &lt;2.2 and the snapshot contains aeson-2.2.1.0</td>"
               "<td><a href=\"../causes/aeson-2.2.1.0.html\">aeson-2.2.1.0</a></td>"),
      std::string::npos)
      << bob;
  const std::string quiet = c.page("maintainers/carol-quiet.html");
  EXPECT_NE(quiet.find("This section has no GitHub handle."), std::string::npos);
  const std::string none = c.page("maintainers/no-maintainer.html");
  EXPECT_NE(none.find("<a href=\"../packages/cyc-x.html\">cyc-x</a>"), std::string::npos);

  // The why-tree down to the release, and what the package holds back.
  const std::string lib_b = c.page("packages/lib-b.html");
  EXPECT_NE(lib_b.find("requires the disabled package <a href=\"../packages/lib-c.html\">lib-c</a>"),
            std::string::npos)
      << lib_b;
  EXPECT_NE(lib_b.find("root cause <a href=\"../causes/aeson-2.2.1.0.html\">aeson-2.2.1.0</a>"),
            std::string::npos);
  EXPECT_NE(lib_b.find("1 package is held back by it: <a href=\"../packages/app-a.html\">app-a</a>."),
            std::string::npos);
  EXPECT_NE(lib_b.find("<a href=\"../maintainers/alice.html\">Alice Ash @alice</a>"), std::string::npos);

  const std::string index = c.page("index.html");
  EXPECT_NE(index.find("<html lang=\"en\">"), std::string::npos);
  EXPECT_NE(index.find("<a href=\"causes/base-d.html\">base-d (not in build-constraints.yaml)</a> "
                       "<span class=\"muted\">holds back 3 packages</span>"),
            std::string::npos)
      << index;
  EXPECT_NE(index.find("<script src=\"search.js\"></script>"), std::string::npos);
  const std::string search = c.page("search.js");
  for (const char* item : {R"(["lib-b", "package", "packages/lib-b.html"])",
                           R"(["Carol Quiet", "maintainer", "maintainers/carol-quiet.html"])",
                           R"(["aeson-2.2.1.0", "release", "causes/aeson-2.2.1.0.html"])"})
    EXPECT_NE(search.find(item), std::string::npos) << item;
}

TEST(SiteTest, EveryStringFromTheFileIsEscapedAndEveryNameIsOneFileAndOneWorkingLink) {
  Checkout c(kHostileFile);
  auto r = c.site({"out"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(list_dir(c.dir / "out/packages"),
            (std::set<std::string>{"%2E..html", "100%25.html", "a%2Fb.html", "what%3F%23top.html",
                                   "x%3Cscript%3Ealert%281%29%3C%2Fscript%3E.html"}));
  std::size_t links = 0;
  for (const auto& page : pages_of(c)) {
    const std::string text = c.page(page);
    // The only script is the site's own; no tag or attribute comes from the file.
    EXPECT_EQ(text.find("<script>"), std::string::npos) << page;
    EXPECT_EQ(text.find("<img src=x"), std::string::npos) << page;
    EXPECT_EQ(text.find("alert('e')"), std::string::npos) << page;
    const std::string folder =
        page.find('/') == std::string::npos ? "out/" : "out/" + page.substr(0, page.find('/') + 1);
    for (const auto& link : links_of(text)) {
      if (link == "data:,") continue;  // the empty icon, so that no browser asks for /favicon.ico
      ASSERT_EQ(link.find(':'), std::string::npos) << page << ": " << link;
      EXPECT_TRUE(is_file(c.dir / (folder + decoded(link)))) << page << ": " << link;
      ++links;
    }
  }
  EXPECT_GT(links, 20U);
  const std::string eve = c.page("maintainers/eve.html");
  EXPECT_NE(
      eve.find("<h1>Eve &lt;script&gt;alert(&#39;e&#39;)&lt;/script&gt; &amp; `Co` &quot;Q&quot; @eve</h1>"),
      std::string::npos)
      << eve;
  // The section lists "x" and "a" (a package name ends there), so these
  // entries belong to no maintainer section.
  EXPECT_NE(
      c.page("maintainers/no-maintainer.html")
          .find("<td>requires evil &quot;&lt;img src=x onerror=alert(2)&gt;&quot; &amp; `y` &lt;2 and the "
                "snapshot contains evil-3.0</td>"),
      std::string::npos);
  const std::string search = c.page("search.js");
  EXPECT_NE(search.find(R"(["x\x3cscript\x3ealert(1)\x3c/script\x3e", "package", )"
                        R"("packages/x%253Cscript%253Ealert%25281%2529%253C%252Fscript%253E.html"])"),
            std::string::npos)
      << search;
  EXPECT_NE(search.find(R"(["Eve \x3cscript\x3ealert(\x27e\x27)\x3c/script\x3e \x26 `Co` \x22Q\x22 @eve")"),
            std::string::npos);
}

// What a screen reader needs: the language, headings that go down one level
// at a time from one h1, header cells in every table, text in every link
// and an alternative text for every picture.
TEST(SiteTest, EveryPageHasItsLanguageOrderedHeadingsHeaderCellsAndLinksWithText) {
  for (const std::string& file : {std::string(kQuestionsFile), kHostileFile}) {
    Checkout c(file);
    ASSERT_EQ(c.site({"out"}).status, 0);
    static const std::regex heading("<h([1-6])[ >]"), anchor("<a [^>]*>([^<]*)</a>"), image("<img [^>]*>");
    for (const auto& page : pages_of(c)) {
      const std::string text = c.page(page);
      EXPECT_NE(text.find("<html lang=\"en\">"), std::string::npos) << page;
      int previous = 0, ones = 0;
      for (auto it = std::sregex_iterator(text.begin(), text.end(), heading); it != std::sregex_iterator();
           ++it) {
        const int level = std::stoi((*it)[1]);
        EXPECT_LE(level, previous + 1) << page << ": h" << level << " after h" << previous;
        ones += level == 1 ? 1 : 0;
        previous = level;
      }
      EXPECT_EQ(ones, 1) << page;
      for (std::size_t at = text.find("<table"); at != std::string::npos; at = text.find("<table", at + 1))
        EXPECT_NE(text.substr(at, text.find("</table>", at) - at).find("<th scope="), std::string::npos)
            << page;
      for (auto it = std::sregex_iterator(text.begin(), text.end(), anchor); it != std::sregex_iterator();
           ++it)
        EXPECT_FALSE((*it)[1].str().empty()) << page << ": " << it->str();
      for (auto it = std::sregex_iterator(text.begin(), text.end(), image); it != std::sregex_iterator();
           ++it)
        EXPECT_NE(it->str().find(" alt=\""), std::string::npos) << page;
      // A list of nothing is read out as one, "list, 0 items".
      EXPECT_FALSE(std::regex_search(text, std::regex("<ul(?! id=\"search-results\")[^>]*>\\s*</ul>")))
          << page;
    }
  }
}

// A chain of 300 disabled packages: each page shows the start of its tree
// and of what it holds back, and says where the rest is.
TEST(SiteTest, LongTreesAndListsEndWithWhereTheRestIs) {
  std::string library =
      "        - p0 < 0 # tried p0-1.0, but its *library* requires dep <2 and the snapshot contains "
      "dep-2.0\n";
  for (int i = 1; i < 300; ++i)
    library += "        - p" + std::to_string(i) + " < 0 # tried p" + std::to_string(i) +
               "-1.0, but its *library* requires the disabled package: p" + std::to_string(i - 1) + "\n";
  Checkout c(generated_file(library));
  ASSERT_EQ(c.site({"--pictures", "0", "out"}).status, 0);
  const std::string top = c.page("packages/p299.html");
  EXPECT_EQ(count_of(top, "<li style="), 200U);
  EXPECT_NE(top.find("The tree goes on; <code>velmark why p299</code> shows it all."), std::string::npos);
  const std::string bottom = c.page("packages/p0.html");
  EXPECT_NE(
      bottom.find("299 packages are held back by it: <a href=\"../packages/p1.html\">p1</a>, "
                  "<a href=\"../packages/p10.html\">p10</a>, <a href=\"../packages/p100.html\">p100</a>"),
      std::string::npos);
  EXPECT_NE(bottom.find(" and 249 more."), std::string::npos);
  const std::string cause = c.page("causes/dep-2.0.html");
  EXPECT_EQ(count_of(cause, "<li style="), 200U);
  EXPECT_NE(cause.find("and 100 more lines; <code>velmark causes --dot</code> shows them all."),
            std::string::npos);
}

// Entries that `add` did not write are shown with their comments, each a
// root cause of its own with a page, a picture and working links.
TEST(SiteTest, EntriesNotUnderstoodAreShownAsRootCausesOfTheirOwn) {
  Checkout c(generated_file(
      "        - odd < 0 # moved here by <b>hand</b>\n"
      "        - app < 0 # tried app-1.0, but its *library* requires the disabled package: odd\n",
      "    - tool # <script>alert(1)</script>\n", "",
      "    \"Alice Ash @alice\":\n        - odd\n        - app\n"));
  auto r = c.site({"out"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(list_dir(c.dir / "out/causes"), (std::set<std::string>{"odd.html", "odd.svg", "tool.html"}));
  const std::string alice = c.page("maintainers/alice.html");
  EXPECT_NE(alice.find("<td>not understood</td><td></td><td>reason not understood: # moved here by "
                       "&lt;b&gt;hand&lt;/b&gt;</td><td><a href=\"../causes/odd.html\">odd</a></td>"),
            std::string::npos)
      << alice;
  const std::string app = c.page("packages/app.html");
  EXPECT_NE(
      app.find("odd</a>: line 7, reason not understood: # moved here by &lt;b&gt;hand&lt;/b&gt;; root cause "
               "<a href=\"../causes/odd.html\">odd (reason not understood, line 7)</a>"),
      std::string::npos)
      << app;
  const std::string odd = c.page("causes/odd.html");
  EXPECT_NE(odd.find("It holds back 2 packages."), std::string::npos) << odd;
  EXPECT_NE(odd.find("<a href=\"../packages/app.html\">app</a> (line 8, its library)"), std::string::npos);
  EXPECT_NE(odd.find("<a href=\"../packages/odd.html\">odd</a> (line 7, reason not understood)"),
            std::string::npos);
  EXPECT_NE(c.page("index.html").find("<th scope=\"col\" class=\"number\">not understood</th>"),
            std::string::npos);
  EXPECT_EQ(c.page("maintainers/no-maintainer.html").find("<script>"), std::string::npos);
  EXPECT_NE(c.page("causes/odd.svg").find("<svg"), std::string::npos);
}

TEST(SiteTest, ADirectoryThatVelmarkDidNotWriteIsRefusedAndLeftAsItWas) {
  Checkout c;
  write_file(c.dir / "out/notes.txt", "mine\n");
  auto r = c.site({"out"});
  EXPECT_EQ(r.status, 101);
  EXPECT_EQ(r.err,
            "\"out\" is not empty and holds no .velmark-site: velmark site replaces only a site that it "
            "wrote, so it "
            "leaves the directory as it is\n");
  EXPECT_EQ(list_dir(c.dir / "out"), std::set<std::string>{"notes.txt"});
  EXPECT_EQ(list_dir(c.dir.path()), (std::set<std::string>{"build-constraints.yaml", "out"}));

  // The checkout itself: the same refusal, nothing touched.
  r = c.site({"."});
  EXPECT_EQ(r.status, 101);
  EXPECT_NE(r.err.find("holds no .velmark-site"), std::string::npos) << r.err;
  EXPECT_EQ(list_dir(c.dir.path()), (std::set<std::string>{"build-constraints.yaml", "out"}));

  write_file(c.dir / "file", "x\n");
  r = c.site({"file"});
  EXPECT_EQ(r.status, 101);
  EXPECT_EQ(r.err, "\"file\" exists and is not a directory: velmark site leaves it as it is\n");
}

TEST(SiteTest, AnAbsentAnEmptyOrAnOldSiteDirectoryIsReplacedWhole) {
  Checkout c;
  ASSERT_EQ(c.site({"out"}).status, 0);
  write_file(c.dir / "out/packages/stale.html", "old\n");
  ASSERT_EQ(c.site({"out/"}).status, 0);
  EXPECT_FALSE(is_file(c.dir / "out/packages/stale.html"));
  EXPECT_TRUE(is_file(c.dir / "out/.velmark-site"));
  // Nothing beside it: the old tree and the temporary directory are gone.
  EXPECT_EQ(list_dir(c.dir.path()), (std::set<std::string>{"build-constraints.yaml", "out"}));

  ASSERT_EQ(::mkdir((c.dir / "empty").c_str(), 0755), 0);
  ASSERT_EQ(c.site({"empty"}).status, 0);
  EXPECT_TRUE(is_file(c.dir / "empty/index.html"));
}

TEST(SiteTest, AFailureMidwayLeavesTheOldSiteAndNoTemporaryDirectory) {
  Checkout c;
  ASSERT_EQ(c.site({"out"}).status, 0);
  const std::string before = c.page("index.html");
  // A snapshot that cannot be read fails the run after the site was begun.
  write_file(c.dir / "snapshots/nightly/2024/01/05.yaml", "packages: [unclosed\n");
  auto r = c.site({"-s", "snapshots", "out"});
  EXPECT_EQ(r.status, 101);
  EXPECT_NE(r.err.find("snapshots/nightly/2024/01/05.yaml"), std::string::npos) << r.err;
  EXPECT_EQ(c.page("index.html"), before);
  EXPECT_EQ(list_dir(c.dir.path()), (std::set<std::string>{"build-constraints.yaml", "out", "snapshots"}));
}

// Ctrl-C while the site is built (here from dot, which the run waits for):
// the old site stays, the temporary directory goes, and the run says so.
TEST(SiteTest, AnInterruptedRunLeavesTheOldSite) {
  Checkout c;
  ASSERT_EQ(c.site({"--pictures", "0", "out"}).status, 0);
  const std::string before = c.page("index.html");
  write_script(c.dir / "bin/dot", "#!/bin/sh\nkill -INT $PPID\ncat >/dev/null\necho '<svg/>'\n");
  auto r = c.site({"out"}, {{"PATH", path_with(c.dir / "bin")}});
  EXPECT_EQ(r.status, 130);
  EXPECT_NE(r.err.find("Interrupted: \"out\" is as it was\n"), std::string::npos) << r.err;
  EXPECT_EQ(c.page("index.html"), before);
  EXPECT_FALSE(is_file(c.dir / "out/causes/aeson-2.2.1.0.svg"));
  EXPECT_EQ(list_dir(c.dir.path()), (std::set<std::string>{"bin", "build-constraints.yaml", "out"}));
}

TEST(SiteTest, ModesComeFromTheUmask) {
  Checkout c;
  const mode_t old = ::umask(027);
  auto r = c.site({"out"});
  ::umask(old);
  ASSERT_EQ(r.status, 0) << r.err;
  struct stat st {};
  for (const char* dir : {"out", "out/packages"}) {
    ASSERT_EQ(::stat((c.dir / dir).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750U) << dir;
  }
  for (const char* file : {"out/index.html", "out/packages/lib-b.html", "out/.velmark-site"}) {
    ASSERT_EQ(::stat((c.dir / file).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640U) << file;
  }
}

TEST(SiteTest, PicturesComeFromDotForTheLargestCausesAndWithoutDotTheTreesStayText) {
  Checkout c;
  write_script(c.dir / "bin/dot",
               "#!/bin/sh\n[ \"$1\" = -Tsvg ] || exit 3\nn=$(grep -c -- '->')\n"
               "printf '<?xml version=\"1.0\"?>\\n<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" "
               "\"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd\">\\n<svg>%s edges</svg>\\n' \"$n\"\n");
  auto r = c.site({"--pictures", "1", "out"}, {{"PATH", path_with(c.dir / "bin")}});
  ASSERT_EQ(r.status, 0) << r.err;
  // aeson-2.2.1.0 and base-d hold back three packages each, the release
  // first by name: lib-c, lib-b and app-a, by three entries. The document
  // type, which names a URL, is left out.
  EXPECT_EQ(c.page("causes/aeson-2.2.1.0.svg"), "<?xml version=\"1.0\"?>\n\n<svg>3 edges</svg>\n");
  EXPECT_FALSE(is_file(c.dir / "out/causes/base-d.svg"));
  EXPECT_NE(c.page("causes/aeson-2.2.1.0.html").find("<img src=\"aeson-2.2.1.0.svg\""), std::string::npos);

  r = c.site({"out"}, {{"PATH", c.dir / "nothing-here"}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("WARN: Graphviz's dot was not found in PATH"), std::string::npos) << r.err;
  EXPECT_FALSE(is_file(c.dir / "out/causes/base-d.svg"));
  const std::string base_d = c.page("causes/base-d.html");
  EXPECT_EQ(base_d.find("<img"), std::string::npos);
  EXPECT_NE(base_d.find("<a href=\"../packages/dia-top.html\">dia-top</a>"), std::string::npos);
}

TEST(SiteTest, TheSummaryCountsOneInTheSingular) {
  Checkout c(R"(packages:
    "Library and exe bounds failures":
        - app < 0 # tried app-1.0, but its *library* requires the disabled package: lib
    # End of Library and exe bounds failures
)");
  write_script(c.dir / "bin/dot", "#!/bin/sh\ncat >/dev/null\necho '<svg/>'\n");
  auto r = c.site({"out"}, {{"PATH", path_with(c.dir / "bin")}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Wrote 5 pages to out: 1 maintainer section, 2 packages, 1 root cause, 1 picture\n");
}

// A dot that fails costs its picture only, with a warning of one line each.
TEST(SiteTest, ADotThatFailsIsWarnedOfOnOneLineAndThePageKeepsItsTree) {
  Checkout c;
  write_script(c.dir / "bin/dot", "#!/bin/sh\ncat >/dev/null\necho 'Error: out of memory' >&2\nexit 3\n");
  auto r = c.site({"--pictures", "1", "out"}, {{"PATH", path_with(c.dir / "bin")}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("WARN: no picture of aeson-2.2.1.0: dot exited with status 3: Error: out of memory\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("\n\n"), std::string::npos) << r.err;
  EXPECT_FALSE(is_file(c.dir / "out/causes/aeson-2.2.1.0.svg"));
  EXPECT_EQ(c.page("causes/aeson-2.2.1.0.html").find("<img"), std::string::npos);
}

// Several dot runs at once: each fake dot waits (at most 10 s) for another
// to have started, so run one after another each would draw "alone".
TEST(SiteTest, PicturesAreDrawnSeveralAtOnce) {
  Checkout c;
  write_script(
      c.dir / "bin/dot",
      "#!/bin/sh\ncat >/dev/null\ntouch \"$MARKS/$$\"\ni=0\n"
      "while [ \"$(ls \"$MARKS\" | wc -l)\" -lt 2 ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done\n"
      "if [ $i -lt 200 ]; then echo '<svg>together</svg>'; else echo '<svg>alone</svg>'; fi\n");
  ASSERT_EQ(::mkdir((c.dir / "marks").c_str(), 0755), 0);
  auto r = c.site({"--pictures", "2", "out"},
                  {{"PATH", path_with(c.dir / "bin")}, {"MARKS", c.dir / "marks"}, {"VELMARK_JOBS", "2"}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(c.page("causes/aeson-2.2.1.0.svg"), "<svg>together</svg>\n");
  EXPECT_EQ(c.page("causes/base-d.svg"), "<svg>together</svg>\n");
}

TEST(SiteTest, PackagePagesShowTheNewestNightlyAndLtsThatListThePackage) {
  Checkout c;
  write_file(c.dir / "snaps/nightly/2024/01/02.yaml", snapshot_listing({"lib-c-3.0"}));
  write_file(c.dir / "snaps/nightly/2024/01/03.yaml", snapshot_listing({"lib-c-3.1", "app-a-1.0"}));
  write_file(c.dir / "snaps/lts/22/4.yaml", snapshot_listing({"lib-c-2.9"}));
  auto r = c.site({"-s", "snaps", "out"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(c.page("packages/lib-c.html")
                .find("<tr><th scope=\"row\">nightly</th><td>nightly-2024-01-03</td>"
                      "<td>3.1</td></tr>\n<tr><th scope=\"row\">LTS</th><td>lts-22.4</td>"
                      "<td>2.9</td></tr>"),
            std::string::npos)
      << c.page("packages/lib-c.html");
  EXPECT_NE(c.page("packages/lib-b.html").find("<td>none</td>"), std::string::npos);

  // Without the checkout the pages leave the snapshots out, and say so once.
  r = c.site({"-s", "nowhere", "out"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "NOTE: no snapshots checkout at \"nowhere\": the package pages leave the snapshots out\n");
  EXPECT_EQ(c.page("packages/lib-c.html").find("Snapshots"), std::string::npos);
}

// ------------------------------------------------------- the day's change

std::string lib_entry(const std::string& p, const std::string& v, const std::string& d) {
  return "        - " + p + " < 0 # tried " + p + "-" + v +
         ", but its *library* requires the disabled package: " + d + "\n";
}

// Yesterday's file and today's: one entry added, one removed, one changed.
const std::string kYesterday =
    generated_file(lib_entry("app", "1.0", "gone") + lib_entry("old", "1.0", "gone"));
const std::string kToday = generated_file(lib_entry("app", "1.1", "gone") + lib_entry("new", "0.1", "gone"));

struct Repo : Checkout {
  Repo() : Checkout(kYesterday) {
    git({"init", "-q", "-b", "main"});
    git({"add", "build-constraints.yaml"});
    git({"commit", "-q", "-m", "yesterday"});
    write_file(dir / "build-constraints.yaml", kToday);
    git({"commit", "-q", "-a", "-m", "today"});
  }
  RunResult git(std::vector<std::string> args) const {
    args.insert(args.begin(), "git");
    auto r = run(args, {.cwd = dir.path(), .env = kGitEnv});
    EXPECT_EQ(r.status, 0) << r.err;
    return r;
  }
};

const std::string kChangeSection =
    "<h3>Added (1)</h3>\n<ul>\n<li><a href=\"packages/new.html\">new</a>: the library, tried 0.1, requires "
    "the "
    "disabled package: gone</li>\n</ul>\n<h3>Removed (1)</h3>\n<ul>\n<li>old: the library, was: tried 1.0, "
    "requires the disabled package: gone</li>\n</ul>\n<h3>Changed (1)</h3>\n<ul>\n<li><a "
    "href=\"packages/app.html\">app</a>: the library, tried 1.1, requires the disabled package: gone; "
    "before: "
    "tried 1.0, requires the disabled package: gone</li>\n</ul>\n";

// CI runs after the day's commit: by default the change since HEAD~1.
TEST(SiteTest, TheIndexShowsTheChangeSinceTheCommitBeforeInAGitCheckout) {
  Repo repo;
  auto r = repo.site({"out"}, kGitEnv);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string index = repo.page("index.html");
  const std::string hash = repo.git({"rev-parse", "--short=7", "HEAD~1"}).out;
  EXPECT_NE(index.find("<h2 id=\"change\">Change since HEAD~1 (" + hash.substr(0, 7) + ")</h2>\n\n" +
                       kChangeSection),
            std::string::npos)
      << index;

  // The same from an older file; and no section where there is no git.
  write_file(repo.dir / "old.yaml", kYesterday);
  r = repo.site({"--since-file", "old.yaml", "out"}, kGitEnv);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(repo.page("index.html").find("<h2 id=\"change\">Change since old.yaml</h2>\n\n" + kChangeSection),
            std::string::npos);
  Checkout plain(kToday);
  r = plain.site({"out"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(plain.page("index.html").find("id=\"change\""), std::string::npos);
  EXPECT_EQ(r.err.find("change"), std::string::npos) << r.err;
}

// A shallow clone lacks the commit before: the section is left out, with a
// note; a revision asked for that cannot be read fails the run.
TEST(SiteTest, WithoutTheCommitBeforeTheChangeIsLeftOutWithANote) {
  Repo repo;
  TempDir clones;
  const std::string shallow = clones / "shallow";
  auto cloned = run({"git", "clone", "-q", "--depth", "1", "file://" + repo.dir.path(), shallow},
                    {.cwd = clones.path(), .env = kGitEnv});
  ASSERT_EQ(cloned.status, 0) << cloned.err;
  auto r = velmark({"site", "out"}, {.cwd = shallow, .env = kGitEnv});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("NOTE: the index leaves out the change since HEAD~1: 'HEAD~1' is not in this shallow "
                       "clone of " +
                       shallow),
            std::string::npos)
      << r.err;
  EXPECT_EQ(read_file(shallow + "/out/index.html").find("id=\"change\""), std::string::npos);

  r = velmark({"site", "--since", "HEAD~3", "again"}, {.cwd = shallow, .env = kGitEnv});
  EXPECT_EQ(r.status, 101);
  EXPECT_NE(r.err.find("'HEAD~3' is not in this shallow clone"), std::string::npos) << r.err;
  EXPECT_EQ(list_dir(shallow), (std::set<std::string>{".git", "build-constraints.yaml", "out"}));
}

TEST(SiteTest, UsageErrors) {
  Checkout c;
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"--since", "HEAD~2", "--since-file", "old.yaml", "out"},
                                             {"--pictures", "many", "out"},
                                             {},
                                             {""}}) {
    auto r = c.site(args);
    EXPECT_EQ(r.status, 2) << r.err;
  }
  // 0 draws no picture, so that is what the message asks for.
  auto r = c.site({"--pictures", "many", "out"});
  EXPECT_NE(r.err.find("Invalid value 'many' for '--pictures <N>': expected a whole number from 0\n"),
            std::string::npos)
      << r.err;
  r = c.site({"--since", "HEAD~2", "--since-file", "old.yaml", "out"});
  EXPECT_NE(r.err.find("The argument '--since <REV>' cannot be used with '--since-file <FILE>'"),
            std::string::npos)
      << r.err;
  // An empty word is no directory, not the working one.
  r = c.site({""});
  EXPECT_NE(r.err.find("error: DIR is empty; name the site's directory\n"), std::string::npos) << r.err;
  EXPECT_FALSE(is_file(c.dir / "out/index.html"));
}

}  // namespace
}  // namespace velmark::test
