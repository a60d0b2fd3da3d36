// The installed tree: `cmake --install` into a temporary prefix gives a
// binary that runs, a manual page that man renders, shell completions that
// complete and the documentation; `cpack -G DEB` packages the same files,
// with the libraries the binary links as dependencies, as lintian wants
// them.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli.hpp"
#include "harness.hpp"
#include "util/text.hpp"

namespace velmark::test {
namespace {

namespace fs = std::filesystem;

const std::string kBuild = VELMARK_BUILD_DIR;
const std::string kSource = VELMARK_SOURCE_DIR;

const RunOptions kQuiet{.env = {{"LC_ALL", "C"}}};

// What the package holds, as the build makes it: the targets whose files
// `cmake --install` and cpack take, and the libraries and generator behind
// them. Empty when all are up to date; the tests never build them, since
// other tests run the binary at the same time.
std::vector<std::string> stale_targets() {
  const std::string generator = VELMARK_GENERATOR;
  if (generator.find("Ninja") != std::string::npos) {
    const auto r = run({VELMARK_MAKE, "-C", kBuild, "-n", "velmark", "velmark_docs"}, kQuiet);
    if (r.status != 0 || r.out.find("no work to do") == std::string::npos) return {"velmark", "velmark_docs"};
    return {};
  }
  // Makefiles: each target's own rules, asked with -q (the top Makefile's
  // rules always run CMake's checks, so they never answer "up to date").
  const struct {
    const char* dir;
    const char* target;
    std::vector<std::string> files;  // empty: the target's build step
  } targets[] = {{"src/util", "velmark_util", {}},
                 {"src/model", "velmark_model", {}},
                 {"src/snapshot", "velmark_snapshot", {}},
                 {"src/command", "velmark_command", {}},
                 {"src/cli", "velmark_cli", {}},
                 {"", "velmark", {}},
                 {"", "velmark_docgen", {}},
                 {"",
                  "velmark_docs",
                  {"doc/velmark.1.gz", "doc/completions/velmark", "doc/completions/_velmark",
                   "doc/completions/velmark.fish", "doc/changelog.gz"}}};
  std::vector<std::string> stale;
  for (const auto& t : targets) {
    const std::string dir =
        std::string(t.dir) + (*t.dir != '\0' ? "/" : "") + "CMakeFiles/" + t.target + ".dir";
    std::vector<std::string> args = {VELMARK_MAKE, "-C", kBuild, "-q", "-f", dir + "/build.make"};
    if (t.files.empty()) args.push_back(dir + "/build");
    args.insert(args.end(), t.files.begin(), t.files.end());
    if (run(args, kQuiet).status != 0) stale.emplace_back(t.target);
  }
  return stale;
}

// A test of the installed tree fails on a stale one, rather than install
// what an older build made.
void expect_built() {
  const auto stale = stale_targets();
  ASSERT_TRUE(stale.empty()) << util::joined(stale, ", ") << " out of date: build first (cmake --build "
                             << kBuild << ")";
}

class Installed : public ::testing::Test {
 protected:
  void SetUp() override {
    expect_built();
    if (HasFatalFailure()) return;
    const auto r = run({VELMARK_CMAKE, "--install", kBuild, "--prefix", prefix.path()}, kQuiet);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }
  std::string bin() const { return prefix / "bin/velmark"; }
  std::string man_page() const { return prefix / "share/man/man1/velmark.1.gz"; }
  fs::path doc() const { return prefix / "share/doc/velmark"; }
  std::string completion() const { return prefix / "share/bash-completion/completions/velmark"; }
  std::string zsh_completion() const { return prefix / "share/zsh/vendor-completions/_velmark"; }
  std::string fish_completion() const { return prefix / "share/fish/vendor_completions.d/velmark.fish"; }

  // The subcommands, as the installed program lists them.
  std::vector<std::string> subcommands() const {
    const auto r = run({bin(), "--help"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> names = subcommands_in_help(r.out);
    EXPECT_GT(names.size(), 10u) << r.out;
    return names;
  }

  TempDir prefix;
};

TEST_F(Installed, PutsTheBinaryTheManualPageAndTheCompletionInPlace) {
  EXPECT_TRUE(fs::is_regular_file(bin()));
  EXPECT_TRUE(fs::is_regular_file(man_page()));
  EXPECT_TRUE(fs::is_regular_file(completion()));
  EXPECT_TRUE(fs::is_regular_file(zsh_completion()));
  EXPECT_TRUE(fs::is_regular_file(fish_completion()));
  EXPECT_EQ((fs::status(bin()).permissions() & fs::perms::owner_exec), fs::perms::owner_exec);
  EXPECT_EQ(read_file(doc() / "README.md"), read_file(kSource + "/README.md"));
  // The README's picture, as the build drew it.
  EXPECT_EQ(read_file(doc() / "docs/curators-questions.svg"),
            read_file(kSource + "/docs/curators-questions.svg"));
  // Its pictures of the status site.
  for (const char* picture : {"docs/site-index.png", "docs/site-maintainer.png"})
    EXPECT_EQ(read_file(doc() / picture), read_file(kSource + "/" + picture)) << picture;
  EXPECT_TRUE(fs::is_regular_file(doc() / "copyright"));
  EXPECT_TRUE(fs::is_regular_file(doc() / "changelog.gz"));
}

// The installed examples are the README's: a copy of them gives what the
// README shows, also when the copy is made a second time.
TEST_F(Installed, TheExamplesCopyAsTheReadmeSays) {
  TempDir work;
  for (int i = 0; i < 2; ++i) {
    const auto r = run({"cp", "-R", doc() / "examples/.", work.path()}, kQuiet);
    ASSERT_EQ(r.status, 0) << r.err;
  }
  EXPECT_FALSE(fs::exists(work / "examples"));
  EXPECT_EQ(read_file(work / "tarvel/build-constraints.yaml"),
            read_file(kSource + "/examples/tarvel/build-constraints.yaml"));
  const auto fake = fs::status(work / "fake-tools/grovik").permissions();
  EXPECT_EQ(fake & fs::perms::owner_exec, fs::perms::owner_exec);
}

TEST_F(Installed, TheBinaryRuns) {
  const auto help = run({bin(), "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, velmark({"--help"}).out);

  TempDir work;
  write_file(work / "build-constraints.yaml", read_file(kSource + "/examples/tarvel/build-constraints.yaml"));
  const auto r = run({bin(), "clear"}, {.cwd = work.path()});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string cleared = read_file(work / "build-constraints.yaml");
  EXPECT_NE(cleared.find("    \"Library and exe bounds failures\":\n        []\n"), std::string::npos)
      << cleared;
}

TEST_F(Installed, ManRendersThePageWithEverySubcommand) {
  const auto r = run({"man", "--warnings", "-l", man_page()},
                     {.env = {{"MANWIDTH", "80"}, {"MANPAGER", "cat"}, {"PAGER", "cat"}, {"LC_ALL", "C"}}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "") << "warnings of the formatter";
  EXPECT_EQ(r.out.rfind("VELMARK(1)", 0), 0u) << r.out;
  for (const char* heading : {"\nNAME\n", "\nSYNOPSIS\n", "\nCOMMANDS\n", "\nEXIT STATUS\n", "\nFILES\n"})
    EXPECT_NE(r.out.find(heading), std::string::npos) << heading;
  EXPECT_NE(r.out.find("velmark - Automates generation of bounds in  build-constraints.yaml"),
            std::string::npos);
  // Each subcommand has its heading, its usage line and its options.
  for (const auto& name : subcommands()) {
    EXPECT_NE(r.out.find("\n   " + name + "\n       velmark " + name + " [OPTIONS]"), std::string::npos)
        << name << "\n"
        << r.out;
  }
  EXPECT_NE(r.out.find("-b, --build-constraints BUILD_CONSTRAINTS"), std::string::npos);
  EXPECT_NE(r.out.find("-s, --tarvel-snapshots-path TARVEL_SNAPSHOTS_PATH"), std::string::npos);
  EXPECT_NE(r.out.find("One of: text, cabal. Default: text."), std::string::npos);
  // It sends the reader to the installed documentation.
  EXPECT_NE(r.out.find("/usr/share/doc/velmark/README.md"), std::string::npos);
  EXPECT_EQ(r.out.find("source distribution"), std::string::npos);
}

// Runs the completion function as bash does for the words typed so far (the
// last one is being completed) and returns what it offers, one per line.
// HOME is `home`, or an empty directory.
std::string complete(const std::string& setup, const std::vector<std::string>& words, const std::string& cwd,
                     const std::string& bin_dir = "", const std::string& home = "") {
  TempDir tmp;
  std::string array;
  for (const auto& w : words) array += " '" + w + "'";
  const std::string script =
      setup + "COMP_WORDS=(" + array +
      ")\n"
      "COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 ))\n"
      "COMP_LINE=\"${COMP_WORDS[*]}\"\n"
      "COMP_POINT=${#COMP_LINE}\n"
      "COMPREPLY=()\n"
      "_velmark velmark \"${COMP_WORDS[COMP_CWORD]}\" \"${COMP_WORDS[COMP_CWORD-1]}\"\n"
      "printf '%s\\n' \"${COMPREPLY[@]}\" | LC_ALL=C sort\n";
  write_file(tmp / "complete.sh", script);
  const auto r = run({"bash", "--norc", "--noprofile", tmp / "complete.sh"},
                     {.cwd = cwd,
                      .env = {{"HOME", home.empty() ? tmp.path() : home},
                              {"XDG_DATA_DIRS", "/usr/share"},
                              {"PATH", bin_dir.empty() ? "/usr/bin:/bin" : path_with(bin_dir)}}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  return r.out == "\n" ? "" : r.out;
}

std::string lines(std::vector<std::string> words) {
  std::sort(words.begin(), words.end());
  std::string out;
  for (const auto& w : words) out += w + "\n";
  return out;
}

TEST_F(Installed, TheCompletionCompletesSubcommandsOptionsAndValues) {
  const std::string setup =
      "source /usr/share/bash-completion/bash_completion\nsource '" + completion() + "'\n";
  TempDir cwd;
  write_file(cwd / "build-constraints.yaml", "");
  write_file(cwd / "notes.txt", "");
  fs::create_directories(cwd / "snapshots");

  // Every subcommand the program lists, and nothing else.
  EXPECT_EQ(complete(setup, {"velmark", ""}, cwd.path()), lines(subcommands()));
  EXPECT_EQ(complete(setup, {"velmark", "ad"}, cwd.path()), "add\nadd-loop\n");
  EXPECT_EQ(complete(setup, {"velmark", "di"}, cwd.path()), "diff-snapshot\ndisabled\n");
  EXPECT_EQ(complete(setup, {"velmark", "help", "ma"}, cwd.path()), "maintainers\n");
  // Options of the subcommand, each offered only until it is given.
  EXPECT_EQ(complete(setup, {"velmark", "add-loop", "--"}, cwd.path()),
            "--build-constraints\n--clear\n--help\n--target\n");
  EXPECT_EQ(complete(setup, {"velmark", "package-info", "-n", "-"}, cwd.path()),
            lines({"-b", "--build-constraints", "-h", "--help", "--json", "--package-db", "-s",
                   "--tarvel-snapshots-path"}));
  // Values: the accepted words, YAML files, directories.
  EXPECT_EQ(complete(setup, {"velmark", "diff-snapshot", "--mode", ""}, cwd.path()), "cabal\ntext\n");
  EXPECT_EQ(complete(setup, {"velmark", "diff-snapshot", "--mode=t"}, cwd.path()), "text\n");
  EXPECT_EQ(complete(setup, {"velmark", "clear", "-b", ""}, cwd.path()),
            "build-constraints.yaml\nsnapshots\n");
  EXPECT_EQ(complete(setup, {"velmark", "package-info", "-s", ""}, cwd.path()), "snapshots\n");
  EXPECT_EQ(complete(setup, {"velmark", "affected", "a.yaml", "b.yaml", ""}, cwd.path()), "");
  // The root's values, before and after the subcommand.
  EXPECT_EQ(complete(setup, {"velmark", "--color", ""}, cwd.path()), "always\nauto\nnever\n");
  EXPECT_EQ(complete(setup, {"velmark", "why", "--color=n"}, cwd.path()), "never\n");
  EXPECT_EQ(complete(setup, {"velmark", "clear", "-C", ""}, cwd.path()), "snapshots\n");
}

// A checkout beside its snapshots, with another snapshots directory and
// another build-constraints.yaml for -s and -b. `__complete` gives the
// names; the completions ask it, with the -b and -s already typed.
struct NamesCheckout {
  TempDir root;
  std::string checkout = root / "tarvel";
  NamesCheckout() {
    write_file(
        checkout + "/build-constraints.yaml",
        "ghc-version: \"9.2.5\"\npackages:\n    \"Alice @alice\":\n        - lens\n        - lens-aeson\n"
        "    \"Grandfathered dependencies\":\n        - base-orphans < 0.9\n");
    write_file(checkout + "/other.yaml",
               "ghc-version: \"9.2.5\"\npackages:\n    \"Bob @bob\":\n        - lucid\n");
    write_file(checkout + "/notes.txt", "");
    for (const char* file :
         {"tarvel-snapshots/nightly/2024/11/30.yaml", "tarvel-snapshots/nightly/2024/11/29.yaml",
          "tarvel-snapshots/lts/22/24.yaml", "tarvel-snapshots/lts/22/3.yaml",
          "tarvel-snapshots/lts/21/10.yaml", "elsewhere/lts/9/1.yaml"})
      write_file(root / file, "packages: []\n");
  }
};

// What the completions find through a leading ~: a build-constraints.yaml
// and a snapshots directory in the home directory.
void write_home_files(const std::string& home) {
  write_file(home + "/mine.yaml",
             "ghc-version: \"9.2.5\"\npackages:\n    \"Carol @carol\":\n        - microlens\n");
  write_file(home + "/snaps/lts/7/2.yaml", "packages: []\n");
}

TEST(CompleteNamesTest, ListsTheNamesOfEachKind) {
  NamesCheckout c;
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      // Snapshots: the series, each LTS major with its snapshots, the
      // nightlies; newest first.
      {{"snapshot", ""},
       "nightly\nlts\nlts-22\nlts-22.24\nlts-22.3\nlts-21\nlts-21.10\nnightly-2024-11-30\nnightly-2024-11-"
       "29\n"},
      {{"snapshot", "lts-2"}, "lts-22\nlts-22.24\nlts-22.3\nlts-21\nlts-21.10\n"},
      {{"snapshot", "nightly-"}, "nightly-2024-11-30\nnightly-2024-11-29\n"},
      {{"snapshot", "x"}, ""},
      {{"-s", "../elsewhere", "snapshot", "l"}, "lts\nlts-9\nlts-9.1\n"},
      {{"--tarvel-snapshots-path=../elsewhere", "--", "snapshot", ""}, "lts\nlts-9\nlts-9.1\n"},
      // Packages: every section's, in name order.
      {{"package", ""}, "base-orphans\nlens\nlens-aeson\n"},
      {{"package", "lens"}, "lens\nlens-aeson\n"},
      {{"-b", "other.yaml", "package", ""}, "lucid\n"},
      // Nothing readable: nothing, and success.
      {{"-b", "missing.yaml", "package", ""}, ""},
      {{"-b", "notes.txt", "package", ""}, ""},
      {{"-s", "missing", "snapshot", ""}, ""},
      {{"-s", "notes.txt", "snapshot", ""}, ""},
      {{"no-such-kind", ""}, ""},
      // A prefix that looks like an option, after "--" or not.
      {{"--", "package", "-x"}, ""},
      {{"package", "--"}, ""},
      {{"snapshot", "--"}, ""},
      {{"-b", "build-constraints.yaml", "package", "-l"}, ""},
  };
  for (const auto& k : cases) {
    std::vector<std::string> args = {"__complete"};
    args.insert(args.end(), k.args.begin(), k.args.end());
    const auto r = velmark(args, {.cwd = c.checkout});
    EXPECT_EQ(r.status, 0) << util::joined(args, " ") << "\n" << r.err;
    EXPECT_EQ(r.out, k.out) << util::joined(args, " ");
    EXPECT_EQ(r.err, "") << util::joined(args, " ");
  }
  // From a directory inside the checkout, and with VELMARK_SNAPSHOTS, as the
  // other commands find their files; outside any checkout, nothing.
  std::filesystem::create_directories(c.checkout + "/sub/dir");
  std::filesystem::create_directories(c.root / "outside/deeper");
  struct Where {
    std::string cwd;
    EnvChanges env;
    std::vector<std::string> args;
    std::string out;
  } wheres[] = {
      {c.checkout + "/sub/dir", {}, {"package", "lens-"}, "lens-aeson\n"},
      {c.checkout + "/sub/dir", {}, {"snapshot", "lts-21"}, "lts-21\nlts-21.10\n"},
      {c.checkout, {{"VELMARK_SNAPSHOTS", c.root / "elsewhere"}}, {"snapshot", "lts-"}, "lts-9\nlts-9.1\n"},
      {c.checkout,
       {{"VELMARK_SNAPSHOTS", c.root / "elsewhere"}},
       {"-s", "../tarvel-snapshots", "snapshot", "lts-21"},
       "lts-21\nlts-21.10\n"},
      {c.root / "outside/deeper", {}, {"package", ""}, ""},
      {c.root / "outside/deeper", {}, {"snapshot", ""}, ""},
      {c.root / "outside/deeper",
       {{"VELMARK_SNAPSHOTS", c.root / "elsewhere"}},
       {"snapshot", "lts-"},
       "lts-9\nlts-9.1\n"},
  };
  for (const auto& w : wheres) {
    std::vector<std::string> args = {"__complete"};
    args.insert(args.end(), w.args.begin(), w.args.end());
    const auto r = velmark(args, {.cwd = w.cwd, .env = w.env});
    EXPECT_EQ(r.status, 0) << w.cwd << util::joined(args, " ") << "\n" << r.err;
    EXPECT_EQ(r.out, w.out) << w.cwd << " " << util::joined(args, " ");
    EXPECT_EQ(r.err, "") << w.cwd << " " << util::joined(args, " ");
  }

  // Hidden: not among the subcommands of the help, nor suggested.
  const auto help = velmark({"--help"});
  EXPECT_EQ(help.out.find("__complete"), std::string::npos);
  EXPECT_EQ(velmark({"__complet"}).err.find("__complete"), std::string::npos);
}

TEST_F(Installed, TheCompletionOffersSnapshotAndPackageNames) {
  const std::string setup =
      "source /usr/share/bash-completion/bash_completion\nsource '" + completion() + "'\n";
  NamesCheckout c;
  TempDir home;
  write_home_files(home.path());
  const std::string bin_dir = prefix / "bin";
  auto names = [&](const std::vector<std::string>& words) {
    return complete(setup, words, c.checkout, bin_dir, home.path());
  };
  // OLDER and NEWER: the names and, still, YAML files.
  EXPECT_EQ(names({"velmark", "diff-snapshot", ""}),
            lines({"nightly", "lts", "lts-22", "lts-22.24", "lts-22.3", "lts-21", "lts-21.10",
                   "nightly-2024-11-30", "nightly-2024-11-29", "build-constraints.yaml", "other.yaml"}));
  EXPECT_EQ(names({"velmark", "affected", "lts-22.24", "nightly-2"}),
            "nightly-2024-11-29\nnightly-2024-11-30\n");
  EXPECT_EQ(names({"velmark", "diff-snapshot", "oth"}), "other.yaml\n");
  EXPECT_EQ(names({"velmark", "diff-snapshot", "-s", "../elsewhere", "lts"}), "lts\nlts-9\nlts-9.1\n");
  EXPECT_EQ(names({"velmark", "affected", "--tarvel-snapshots-path=../elsewhere", "lts"}),
            "lts\nlts-9\nlts-9.1\n");
  // A leading ~ is the home directory, as the shell would expand it.
  EXPECT_EQ(names({"velmark", "diff-snapshot", "-s", "~", "lts"}), "lts\nlts-7\nlts-7.2\n");
  EXPECT_EQ(names({"velmark", "diff-snapshot", "--tarvel-snapshots-path=~/snaps", "lts"}),
            "lts\nlts-7\nlts-7.2\n");
  // The value of a root option is no subcommand.
  EXPECT_EQ(names({"velmark", "--color", "never", "diff-snapshot", "lts-2"}),
            "lts-21\nlts-21.10\nlts-22\nlts-22.24\nlts-22.3\n");
  // -C goes to __complete too, before or after the subcommand: the -s
  // given is read from there.
  EXPECT_EQ(names({"velmark", "-C", "../elsewhere", "diff-snapshot", "-s", ".", "lts"}),
            "lts\nlts-9\nlts-9.1\n");
  EXPECT_EQ(names({"velmark", "diff-snapshot", "--directory=..", "-s", "elsewhere", "lts"}),
            "lts\nlts-9\nlts-9.1\n");
  // PACKAGE: the file's packages, from the -b given.
  EXPECT_EQ(names({"velmark", "package-info", "le"}), "lens\nlens-aeson\n");
  EXPECT_EQ(names({"velmark", "package-info", "-n", "lens", ""}), "base-orphans\nlens\nlens-aeson\n");
  EXPECT_EQ(names({"velmark", "history", ""}), "base-orphans\nlens\nlens-aeson\n");
  EXPECT_EQ(names({"velmark", "package-info", "-b", "other.yaml", ""}), "lucid\n");
  EXPECT_EQ(names({"velmark", "package-info", "-b", "~/mine.yaml", ""}), "microlens\n");
  EXPECT_EQ(names({"velmark", "package-info", "--build-constraints=~/mine.yaml", ""}), "microlens\n");
  EXPECT_EQ(names({"velmark", "why", "lens", "l"}), "lens\nlens-aeson\n");
  EXPECT_EQ(names({"velmark", "disabled", "--top", "3", "b"}), "base-orphans\n");
  EXPECT_EQ(names({"velmark", "disabled", "lens", ""}), "");  // one PACKAGE only
  EXPECT_EQ(names({"velmark", "package-info", "-b", "missing.yaml", ""}), "");
}

// bash-completion finds the file where `cmake --install` put it, as it finds
// the completions of anything installed under a prefix in XDG_DATA_DIRS.
TEST_F(Installed, BashCompletionLoadsTheFileOnDemand) {
  TempDir tmp;
  write_file(tmp / "load.sh",
             "source /usr/share/bash-completion/bash_completion\n"
             "complete -p velmark >/dev/null 2>&1 && echo 'loaded too early'\n"
             "__load_completion velmark\n"
             "complete -p velmark\n");
  const auto r = run({"bash", "--norc", "--noprofile", tmp / "load.sh"},
                     {.env = {{"HOME", tmp.path()},
                              {"XDG_DATA_DIRS", prefix / "share"},
                              {"BASH_COMPLETION_USER_DIR", tmp / "none"}}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "complete -F _velmark velmark\n") << r.err;
}

// zsh and fish, started as a user's shell would be, find the completion where
// `cmake --install` put it (zsh through fpath, fish through XDG_DATA_DIRS,
// as Debian's shells look below /usr/share) and complete a command line.
class OtherShells : public Installed {
 protected:
  void SetUp() override {
    Installed::SetUp();
    write_file(cwd / "build-constraints.yaml", "");
    write_file(cwd / "notes.txt", "");
    fs::create_directories(cwd / "snapshots");
  }

  // What zsh offers for `line` (completing its last word), sorted, one per
  // line. An interactive zsh on a pseudo-terminal gets the line and a tab;
  // compadd is wrapped to write each match to a file, and the shell ends
  // when the completion is done (or, if no completion ran, at the next key).
  std::string zsh(const std::string& line) {
    const std::string hits = home / "hits";
    write_file(home / "init.zsh",
               "PROMPT= RPROMPT=\n"
               "fpath=('" +
                   (prefix / "share/zsh/vendor-completions") +
                   "' $fpath)\n"
                   "autoload -Uz compinit && compinit -u -D\n"
                   "bindkey '^I' complete-word\n"
                   "zstyle ':completion:*' insert-tab false\n"
                   "compadd() {\n"
                   "  if [[ ${@[1,(i)(-|--)]} == *-(O|A|D)\\ * ]]; then\n"
                   "    builtin compadd \"$@\"\n"
                   "    return\n"
                   "  fi\n"
                   "  local -a __hits\n"
                   "  builtin compadd -A __hits \"$@\"\n"
                   "  (( $#__hits )) && print -rl -- $__hits >>'" +
                   hits +
                   "'\n"
                   "  builtin compadd \"$@\"\n"
                   "}\n"
                   "comppostfuncs=(exit)\n"
                   "__test_end() { exit 3 }\n"
                   "zle -N __test_end\n"
                   "bindkey '^X' __test_end\n"
                   "print -r -- init-done\n");
    write_file(home / "drive.zsh",
               "zmodload zsh/zpty\n"
               "zpty z zsh -f -i\n"
               "zpty -w z \". '" +
                   (home / "init.zsh") +
                   "'\"\n"
                   "while zpty -r z out; do [[ $out == *init-done* ]] && break; done\n"
                   "zpty -w -n z \"$1\"$'\\t\\x18'\n"
                   "while zpty -r z out; do :; done\n"
                   "zpty -d z\n");
    write_file(hits, "");
    const auto r = run({"zsh", "-f", home / "drive.zsh", line}, {.cwd = where(), .env = env()});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return sorted_lines(read_file(hits));
  }

  // What fish offers for `line`, as `complete -C` lists it, sorted.
  std::string fish(const std::string& line) {
    const auto r = run({"fish", "-c", "complete -C $argv[1]", line}, {.cwd = where(), .env = env()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::string words;
    std::istringstream in(r.out);
    for (std::string l; std::getline(in, l);) words += l.substr(0, l.find('\t')) + "\n";
    return sorted_lines(words);
  }

  static std::string sorted_lines(const std::string& text) {
    std::set<std::string> unique;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) unique.insert(l);
    std::string out;
    for (const auto& l : unique) out += l + "\n";
    return out;
  }

  EnvChanges env() const {
    return {{"HOME", home.path()},
            {"XDG_CONFIG_HOME", home / "config"},
            {"XDG_DATA_HOME", home / "data"},
            {"XDG_DATA_DIRS", prefix / "share"},
            {"PATH", path_with(prefix / "bin")},
            {"LC_ALL", "C"},
            {"TERM", "dumb"}};
  }

  // The options of a subcommand, as the program's command table has them,
  // less those given.
  static std::string options_of(const std::string& subcommand, const std::set<std::string>& given = {}) {
    std::string out;
    for (const auto& word : cli::option_words(*cli::find_command(subcommand)))
      if (given.count(word) == 0) out += word + "\n";
    return sorted_lines(out);
  }

  std::string where() const { return cwd_override.empty() ? cwd.path() : cwd_override; }

  TempDir home;
  TempDir cwd;
  std::string cwd_override;  // another directory to complete in
};

TEST_F(OtherShells, ZshCompletesSubcommandsOptionsAndValues) {
  EXPECT_EQ(zsh("velmark "), lines(subcommands()));
  EXPECT_EQ(zsh("velmark ad"), "add\nadd-loop\n");
  EXPECT_EQ(zsh("velmark help ma"), "maintainers\n");
  EXPECT_EQ(zsh("velmark diff-snapshot --mode "), "cabal\ntext\n");
  EXPECT_EQ(zsh("velmark diff-snapshot --mode=c"), "cabal\n");
  // Each option until it is given, as the parser takes it once.
  EXPECT_EQ(zsh("velmark add-loop -"), options_of("add-loop"));
  EXPECT_EQ(zsh("velmark package-info -n -"), options_of("package-info", {"-n", "--no-search-snapshots"}));
  // YAML files and directories for -b, directories for -s.
  EXPECT_EQ(zsh("velmark clear -b "), "build-constraints.yaml\nsnapshots\n");
  EXPECT_EQ(zsh("velmark package-info -s "), "snapshots\n");
  // Past the last argument only options are left.
  EXPECT_EQ(zsh("velmark affected a.yaml b.yaml "), options_of("affected"));
}

TEST_F(OtherShells, FishCompletesSubcommandsOptionsAndValues) {
  EXPECT_EQ(fish("velmark "), lines(subcommands()));
  EXPECT_EQ(fish("velmark ad"), "add\nadd-loop\n");
  EXPECT_EQ(fish("velmark help ma"), "maintainers\n");
  EXPECT_EQ(fish("velmark diff-snapshot --mode "), "cabal\ntext\n");
  EXPECT_EQ(fish("velmark diff-snapshot --mode=c"), "--mode=cabal\n");
  EXPECT_EQ(fish("velmark add-loop -"), options_of("add-loop"));
  // Files for -b, directories only for -s, in either spelling.
  EXPECT_EQ(fish("velmark clear -b "), "build-constraints.yaml\nnotes.txt\nsnapshots/\n");
  EXPECT_EQ(fish("velmark package-info -s "), "snapshots/\n");
  EXPECT_EQ(fish("velmark package-info --tarvel-snapshots-path="), "--tarvel-snapshots-path=snapshots/\n");
  // No file names where the program takes none.
  EXPECT_EQ(fish("velmark package-info "), "");
}

// The names come from the checkout that -b and -s name, or the defaults.
// fish shows what each accepted value means beside it.
TEST_F(OtherShells, FishDescribesEachAcceptedValue) {
  const auto r = run({"fish", "-c", "complete -C $argv[1]", "velmark diff-snapshot --mode "},
                     {.cwd = where(), .env = env()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "cabal\tThe new versions as the dependencies of a Cabal file\n"
            "text\tThe changes as a list\n");
}

TEST_F(OtherShells, ZshAndFishOfferSnapshotAndPackageNames) {
  NamesCheckout c;
  cwd_override = c.checkout;
  write_home_files(home.path());
  const std::vector<std::pair<std::string, std::function<std::string(const std::string&)>>> shells = {
      {"zsh", [this](const std::string& line) { return zsh(line); }},
      {"fish", [this](const std::string& line) { return fish(line); }}};
  for (const auto& [shell, offered] : shells) {
    EXPECT_EQ(offered("velmark diff-snapshot lts-2"), "lts-21\nlts-21.10\nlts-22\nlts-22.24\nlts-22.3\n")
        << shell;
    EXPECT_EQ(offered("velmark affected a.yaml nightly-"), "nightly-2024-11-29\nnightly-2024-11-30\n")
        << shell;
    // YAML files still.
    EXPECT_EQ(offered("velmark diff-snapshot oth"), "other.yaml\n") << shell;
    EXPECT_EQ(offered("velmark diff-snapshot -s ../elsewhere lts"), "lts\nlts-9\nlts-9.1\n") << shell;
    // A leading ~ is the home directory, as the shell would expand it.
    EXPECT_EQ(offered("velmark diff-snapshot -s ~ lts"), "lts\nlts-7\nlts-7.2\n") << shell;
    EXPECT_EQ(offered("velmark diff-snapshot --tarvel-snapshots-path=~/snaps lts"), "lts\nlts-7\nlts-7.2\n")
        << shell;
    // The value of a root option is no subcommand.
    EXPECT_EQ(offered("velmark --color never diff-snapshot lts-2"),
              "lts-21\nlts-21.10\nlts-22\nlts-22.24\nlts-22.3\n")
        << shell;
    EXPECT_EQ(offered("VELMARK_SNAPSHOTS=../elsewhere velmark diff-snapshot lts"), "lts\nlts-9\nlts-9.1\n")
        << shell;
    EXPECT_EQ(offered("VELMARK_SNAPSHOTS=~/snaps velmark diff-snapshot lts"), "lts\nlts-7\nlts-7.2\n")
        << shell;
    EXPECT_EQ(offered("VELMARK_SNAPSHOTS=../elsewhere velmark diff-snapshot -s ../tarvel-snapshots lts-21"),
              "lts-21\nlts-21.10\n")
        << shell;
    EXPECT_EQ(offered("velmark package-info le"), "lens\nlens-aeson\n") << shell;
    EXPECT_EQ(offered("velmark history b"), "base-orphans\n") << shell;
    EXPECT_EQ(offered("velmark why lens-"), "lens-aeson\n") << shell;
    EXPECT_EQ(offered("velmark disabled --json b"), "base-orphans\n") << shell;
    EXPECT_EQ(offered("velmark package-info -b other.yaml l"), "lucid\n") << shell;
    EXPECT_EQ(offered("velmark package-info -b ~/mine.yaml m"), "microlens\n") << shell;
    EXPECT_EQ(offered("velmark package-info --build-constraints=~/mine.yaml m"), "microlens\n") << shell;
    EXPECT_EQ(offered("velmark package-info -b missing.yaml l"), "") << shell;
  }
}

// The package that depends on what the binary links.
std::string package_of(const std::string& library) {
  std::vector<std::string> candidates{fs::canonical(library).string(), library};
  if (library.rfind("/usr/", 0) != 0) candidates.push_back("/usr" + library);
  for (const auto& path : candidates) {
    const auto r = run({"dpkg-query", "-S", path}, kQuiet);
    if (r.status == 0) return r.out.substr(0, r.out.find_first_of(":,"));
  }
  return "";
}

// Packaging builds nothing: with a Makefile generator, cpack's install step
// would otherwise build `all` first and relink the binary while other tests
// run it.
TEST(DebianPackage, PackagingBuildsNothing) {
  if (std::string(VELMARK_GENERATOR).find("Makefiles") == std::string::npos)
    GTEST_SKIP() << VELMARK_GENERATOR;
  const std::string makefile = read_file(kBuild + "/Makefile");
  EXPECT_NE(makefile.find("\npreinstall:"), std::string::npos);
  EXPECT_EQ(makefile.find("\npreinstall: all"), std::string::npos);
}

TEST(DebianPackage, InstallsTheSameFilesAndDependsOnTheLinkedLibraries) {
  expect_built();
  TempDir out;
  const auto built =
      run({VELMARK_CPACK, "-G", "DEB", "--config", kBuild + "/CPackConfig.cmake", "-B", out.path()}, kQuiet);
  ASSERT_EQ(built.status, 0) << built.out << built.err;
  std::string deb;
  for (const auto& entry : fs::directory_iterator(out.path()))
    if (entry.path().extension() == ".deb") deb = entry.path();
  ASSERT_FALSE(deb.empty()) << built.out;
  std::string arch = run({"dpkg", "--print-architecture"}).out;
  if (!arch.empty() && arch.back() == '\n') arch.pop_back();
  EXPECT_EQ(fs::path(deb).filename().string(),
            std::string("velmark_") + VELMARK_VERSION + "_" + arch + ".deb");

  const auto contents = run({"dpkg-deb", "--contents", deb}, kQuiet);
  ASSERT_EQ(contents.status, 0) << contents.err;
  for (const char* file :
       {"./usr/bin/velmark", "./usr/share/man/man1/velmark.1.gz",
        "./usr/share/bash-completion/completions/velmark", "./usr/share/zsh/vendor-completions/_velmark",
        "./usr/share/fish/vendor_completions.d/velmark.fish", "./usr/share/doc/velmark/copyright",
        "./usr/share/doc/velmark/changelog.gz", "./usr/share/doc/velmark/README.md",
        "./usr/share/doc/velmark/examples/tarvel/build-constraints.yaml"})
    EXPECT_NE(contents.out.find(std::string(" ") + file + "\n"), std::string::npos) << file << "\n"
                                                                                    << contents.out;

  // Debian's rules, as lintian knows them: not one error.
  const auto lint = run({"lintian", "--fail-on", "error", deb}, kQuiet);
  EXPECT_EQ(lint.status, 0) << lint.out << lint.err;
  EXPECT_EQ(lint.out.find("E: "), std::string::npos) << lint.out;

  // The changelog's newest entry is this version; the copyright file carries
  // the license's copyright line and every line of its text.
  TempDir root;
  const auto unpacked = run({"dpkg-deb", "-x", deb, root.path()}, kQuiet);
  ASSERT_EQ(unpacked.status, 0) << unpacked.err;
  const auto changelog = run({"gzip", "-dc", root / "usr/share/doc/velmark/changelog.gz"}, kQuiet);
  ASSERT_EQ(changelog.status, 0) << changelog.err;
  EXPECT_EQ(changelog.out.rfind(std::string("velmark (") + VELMARK_VERSION + ") ", 0), 0u) << changelog.out;
  const std::string copyright = read_file(root / "usr/share/doc/velmark/copyright");
  std::istringstream license(read_file(kSource + "/LICENSE"));
  bool text = false;
  for (std::string line; std::getline(license, line);) {
    if (line.rfind("Copyright (c) ", 0) == 0) {
      EXPECT_NE(copyright.find("\nCopyright: " + line.substr(14) + "\n"), std::string::npos) << copyright;
      text = true;
    } else if (text && !line.empty()) {
      EXPECT_NE(copyright.find("\n " + line + "\n"), std::string::npos) << line << "\n" << copyright;
    }
  }
  EXPECT_TRUE(text) << "no copyright line in LICENSE";

  const auto depends = run({"dpkg-deb", "--field", deb, "Depends"}, kQuiet);
  ASSERT_EQ(depends.status, 0) << depends.err;
  std::set<std::string> packages;
  std::istringstream list(depends.out);
  std::string item;
  while (std::getline(list, item, ',')) {
    const auto start = item.find_first_not_of(" \n");
    if (start == std::string::npos) continue;
    packages.insert(item.substr(start, item.find_first_of(" (\n", start) - start));
  }

  // Every shared library that the binary links comes from a package that the
  // .deb depends on.
  const auto ldd = run({"ldd", VELMARK_BIN}, kQuiet);
  ASSERT_EQ(ldd.status, 0) << ldd.err;
  static const std::regex linked(R"(=> (/\S+) \()");
  int found = 0;
  for (auto it = std::sregex_iterator(ldd.out.begin(), ldd.out.end(), linked); it != std::sregex_iterator();
       ++it) {
    const std::string library = (*it)[1];
    const std::string package = package_of(library);
    ASSERT_FALSE(package.empty()) << "no package holds " << library;
    EXPECT_TRUE(packages.count(package) > 0)
        << library << " is in " << package << ", Depends: " << depends.out;
    ++found;
  }
  EXPECT_GE(found, 4) << ldd.out;
  for (const char* needed : {"libre2-", "libsqlite3-", "libfmt", "libstdc++6", "libctemplate"}) {
    bool present = false;
    for (const auto& p : packages) present = present || p.rfind(needed, 0) == 0;
    EXPECT_TRUE(present) << needed << " in " << depends.out;
  }
  // The site's pictures need dot, which the package recommends rather than
  // needs: without it the pages keep their trees as text.
  for (const auto& p : packages) EXPECT_NE(p, "graphviz") << depends.out;
  const auto recommends = run({"dpkg-deb", "--field", deb, "Recommends"}, kQuiet);
  ASSERT_EQ(recommends.status, 0) << recommends.err;
  EXPECT_EQ(recommends.out, "graphviz\n");
}

}  // namespace
}  // namespace velmark::test
