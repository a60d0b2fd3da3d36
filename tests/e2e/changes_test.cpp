// End-to-end tests of the day's change: `changes` against a git revision or
// an older file, read with the real git in temporary repositories, and
// `notify` for the day (--since, PACKAGE..., every entry told, --max-chars).
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "harness.hpp"

namespace velmark::test {
namespace {

using nlohmann::json;

// Checks `changes` and `notify` by running velmark on small build-constraints files and comparing
// exit status, stdout, stderr and JSON with exact expectations. The entry helpers write single
// YAML lines, `file_with` wraps them in a fixed file, and `kYesterday` and `kToday` are the two
// versions that most tests compare. `Repo` holds a temporary git checkout where a test commits the
// older text and then writes or commits the newer one before it asks. The counts and line numbers
// in the expectations follow from those two texts, so an edit to the fixture must be carried
// through the tests. The large-file test at the end builds its own input and works out the
// expected answer independently.
std::string lib(const std::string& p, const std::string& v, const std::string& d,
                const std::string& k = "library") {
  return "        - " + p + " < 0 # tried " + p + "-" + v + ", but its *" + k +
         "* requires the disabled package: " + d + "\n";
}
// The entry for a failed version bound: `dep` must satisfy `b`, but the snapshot has version
// `has`. Changing only `has` keeps the package and component and alters the reason, which is how
// the tests get a "changed" entry.
std::string lib_bound(const std::string& p, const std::string& v, const std::string& dep,
                      const std::string& b, const std::string& has) {
  return "        - " + p + " < 0 # tried " + p + "-" + v + ", but its *library* requires " + dep + " " + b +
         " and the snapshot contains " + dep + "-" + has + "\n";
}

// A file with the given library and test entry lines. Sections: Ann (a
// handle written with separators), Bob and Ann both list `shared`, Quiet
// has no handle.
std::string file_with(const std::string& library, const std::string& tests = "") {
  return "ghc-version: \"9.6.3\"\n"
         "packages:\n"
         "    \"Ann Smith (@ann), @ann-team/core;\":\n"
         "        - app\n"
         "        - shared\n"
         "    \"Bob @bob\":\n"
         "        - shared\n"
         "        - web\n"
         "    \"Quiet Person\":\n"
         "        - calm\n"
         "    \"Library and exe bounds failures\":\n" +
         (library.empty() ? std::string("        []\n") : library) +
         "    # End of Library and exe bounds failures\n"
         "skipped-tests:\n"
         "    # Test bounds issues\n" +
         tests + "    # End of Test bounds issues\n";
}

const std::string kYesterday = file_with(lib("app", "1.0", "gone") + lib("old", "1.0", "gone") +
                                         lib_bound("web", "2.0", "aeson", "<2.2", "2.2.1.0"));
const std::string kToday =
    file_with(lib("app", "1.0", "gone") + lib("calm", "0.1", "gone") + lib("shared", "3.0", "gone") +
                  lib_bound("web", "2.0", "aeson", "<2.2", "2.2.2.0"),
              "    - web # tried web-2.0, but its *test-suite* requires hspec <3 and the snapshot contains "
              "hspec-3.1\n");

// A temporary git checkout that lasts as long as the object. `dir` is declared first and so exists
// before the constructor body runs `git init` in it.
struct Repo {
  TempDir dir;
  RunOptions options() const { return {.cwd = dir.path(), .env = kGitEnv}; }
  // Runs git in the checkout and takes the arguments without the leading "git". At least one is
  // needed, because the failure message reads `args[1]`, the subcommand. The check is an EXPECT,
  // so a failed command marks the test as failed but does not stop it.
  RunResult git(std::vector<std::string> args) const {
    args.insert(args.begin(), "git");
    auto r = run(args, options());
    EXPECT_EQ(r.status, 0) << args[1] << ": " << r.err;
    return r;
  }
  // The full commit hash, with the newline that git prints after it cut off. Needs at least one
  // commit.
  std::string head() const {
    auto out = git({"rev-parse", "HEAD"}).out;
    return out.substr(0, out.size() - 1);
  }
  // Writes, stages and commits one file. The content must differ from what is already committed,
  // because `git commit` fails when there is nothing to record.
  void commit(const std::string& path, const std::string& content, const std::string& message) const {
    write_file(dir / path, content);
    git({"add", path});
    git({"commit", "-q", "-m", message});
  }
  // Runs velmark in the root of the checkout unless `cwd` names another directory. The call is
  // qualified with `test::` because this member hides the free function of the same name.
  RunResult velmark(std::vector<std::string> args, const std::string& cwd = {}) const {
    RunOptions o = options();
    if (!cwd.empty()) o.cwd = cwd;
    return test::velmark(std::move(args), o);
  }
  // Names the first branch explicitly, so that it does not depend on a configured default. No
  // commit is made here, and a test can use the checkout while HEAD has none.
  Repo() { git({"init", "-q", "-b", "main"}); }
};

// Splits text at newlines and drops them. A final newline gives no extra empty line, and empty
// text gives no lines at all, so callers check for emptiness or use `at(0)`.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Only the older text is committed; the newer one stays an uncommitted edit. The plain command
// must therefore compare the file on disk with HEAD.
TEST(ChangesTest, SinceHeadSaysWhatTheDayDid) {
  Repo repo;
  repo.commit("build-constraints.yaml", kYesterday, "yesterday");
  write_file(repo.dir / "build-constraints.yaml", kToday);
  const std::string hash = repo.head();
  auto r = repo.velmark({"changes"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // web is counted twice: its test-suite entry is added while its library entry is changed, so
  // entries are matched by component as well as by package. app is the same in both versions and
  // does not appear.
  EXPECT_EQ(r.out, "Since HEAD (" + hash.substr(0, 7) +
                       "): 3 entries added for 3 packages, 1 removed, 1 changed\n"
                       "\n"
                       "Added\n"
                       "- `calm` (library): requires the disabled package: gone; root causes: gone (not in "
                       "build-constraints.yaml)\n"
                       "- `shared` (library): requires the disabled package: gone; root causes: gone (not in "
                       "build-constraints.yaml)\n"
                       "- `web` (test-suite): requires hspec <3 and the snapshot contains hspec-3.1\n"
                       "\n"
                       "Removed\n"
                       "- `old` (library): requires the disabled package: gone\n"
                       "\n"
                       "Changed\n"
                       "- `web` (library): tried 2.0, requires aeson <2.2 and the snapshot contains "
                       "aeson-2.2.2.0; before: tried 2.0, requires aeson <2.2 and the snapshot contains "
                       "aeson-2.2.1.0\n");

  auto j = repo.velmark({"changes", "--json"});
  ASSERT_EQ(j.status, 0) << j.err;
  const json doc = json::parse(j.out);
  // The JSON gives the whole hash, where the text shows its first seven characters.
  EXPECT_EQ(doc["since"], (json{{"rev", "HEAD"}, {"commit", hash}}));
  ASSERT_EQ(doc["added"].size(), 3u);
  EXPECT_EQ(doc["added"][0], json::parse(R"({"package":"calm","section":"library","component":"library",
      "reason":"requires the disabled package: gone",
      "root_causes":[{"package":"gone","state":"not_in_file","line":null}],"tried":"0.1","line":13})"));
  EXPECT_EQ(doc["removed"][0]["package"], "old");
  EXPECT_EQ(doc["removed"][0]["line"], 13);  // in the older file
  ASSERT_EQ(doc["changed"].size(), 1u);
  const json& changed = doc["changed"][0];
  EXPECT_EQ(changed["package"], "web");
  EXPECT_EQ(changed["section"], "library");
  EXPECT_EQ(changed["component"], "library");
  EXPECT_EQ(changed["before"]["line"], 14);
  EXPECT_EQ(changed["after"]["line"], 15);
  EXPECT_EQ(changed["after"]["reason"], "requires aeson <2.2 and the snapshot contains aeson-2.2.2.0");

  // PACKAGE narrows the comparison.
  auto web = repo.velmark({"changes", "web"});
  // With web alone, calm, shared and old drop out of the counts: the test-suite entry is the one
  // added and the library entry the one changed.
  ASSERT_EQ(web.status, 0) << web.err;
  EXPECT_TRUE(web.out.starts_with("Since HEAD (" + hash.substr(0, 7) +
                                  "): 1 entry added for 1 package, 0 removed, 1 changed\n"))
      << web.out;
}

TEST(ChangesTest, RevisionsBranchesTagsAndFiles) {
  Repo repo;
  repo.commit("build-constraints.yaml", kYesterday, "yesterday");
  // The tag marks the first commit, which is HEAD~1 once the second is made. The two revisions and
  // old.yaml thus all lead to the same older text and must give the same counts.
  repo.git({"tag", "v1"});
  repo.commit("build-constraints.yaml", kToday, "today");
  write_file(repo.dir / "old.yaml", kYesterday);
  const std::string first = "Since HEAD~1 (";
  for (const std::vector<std::string>& args : {std::vector<std::string>{"changes", "--since", "HEAD~1"},
                                               {"changes", "--since", "v1"},
                                               {"changes", "--since-file", "old.yaml"}}) {
    auto r = repo.velmark(args);
    ASSERT_EQ(r.status, 0) << args[2] << r.err;
    const auto lines = lines_of(r.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines[0].ends_with(": 3 entries added for 3 packages, 1 removed, 1 changed")) << lines[0];
    // The heading repeats the name as the user gave it. A revision is followed by its commit in
    // brackets, while a file has no commit and goes straight to the colon.
    EXPECT_TRUE(lines[0].starts_with("Since " + args[2] + (args[1] == "--since-file" ? ":" : " (")))
        << lines[0];
  }
  // Nothing since the last commit.
  EXPECT_EQ(lines_of(repo.velmark({"changes"}).out).at(0),
            "Since HEAD (" + repo.head().substr(0, 7) + "): 0 entries added, 0 removed, 0 changed");
  // The whole `since` object is compared, so with an older file it must hold `file` and no `rev`
  // or `commit`.
  EXPECT_EQ(json::parse(repo.velmark({"changes", "--json", "--since-file", "old.yaml"}).out)["since"],
            (json{{"file", "old.yaml"}}));
}

// The file's path from the work tree's root, wherever velmark runs; and a
// worktree of the repository, which git resolves by itself.
TEST(ChangesTest, AFileBelowTheRootAndAWorktree) {
  Repo repo;
  repo.commit("set/build-constraints.yaml", kYesterday, "yesterday");
  write_file(repo.dir / "set/build-constraints.yaml", kToday);
  TempDir elsewhere;
  // The working directory has nothing to do with the repository, so the checkout has to be found
  // from the path given with `-b`.
  auto r = repo.velmark({"changes", "-b", repo.dir / "set/build-constraints.yaml"}, elsewhere.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(": 3 entries added for 3 packages, 1 removed, 1 changed\n"), std::string::npos)
      << r.out;

  // The new worktree starts at the same HEAD and so holds the older text until the next line
  // overwrites it. In a linked worktree `.git` is a file and not a directory, so looking for a
  // `.git` directory would not find this checkout.
  repo.git({"worktree", "add", "-q", repo.dir / "wt"});
  write_file(repo.dir / "wt/set/build-constraints.yaml", kToday);
  auto w = repo.velmark({"changes"}, repo.dir / "wt/set");
  ASSERT_EQ(w.status, 0) << w.err;
  EXPECT_NE(w.out.find(": 3 entries added for 3 packages, 1 removed, 1 changed\n"), std::string::npos)
      << w.out;
}

// git's own rules hold: a partial clone fetches the older blob when it is
// asked for, and a checkout of another user is read only where the user's
// configuration names it safe.
TEST(ChangesTest, GitFollowsTheUsersConfiguration) {
  Repo repo;
  repo.commit("build-constraints.yaml", kYesterday, "yesterday");
  repo.commit("build-constraints.yaml", kToday, "today");
  // The source repository must permit filtered clones; otherwise git ignores the filter and copies
  // every blob, and nothing would be left to fetch later.
  repo.git({"config", "uploadpack.allowFilter", "true"});
  TempDir parent;
  const std::string partial = parent / "partial";
  auto cloned = run({"git", "clone", "-q", "--filter=blob:none", "file://" + repo.dir.path(), partial},
                    {.cwd = parent.path(), .env = kGitEnv});
  ASSERT_EQ(cloned.status, 0) << cloned.err;
  auto r = repo.velmark({"changes", "--since", "HEAD~1"}, partial);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(": 3 entries added for 3 packages, 1 removed, 1 changed\n"), std::string::npos)
      << r.out;

  // Changing the owner needs root. The skip leaves the test here, after the partial clone has
  // already been checked.
  if (getuid() != 0) GTEST_SKIP() << "needs root to give the checkout to another user";
  // The process goes on as root while the files belong to user 12345, and this mismatch makes git
  // refuse the checkout.
  ASSERT_EQ(run({"chown", "-R", "12345:12345", repo.dir.path()}).status, 0);
  auto refused = repo.velmark({"changes"});
  EXPECT_EQ(refused.status, 101);
  EXPECT_TRUE(refused.err.starts_with("Could not read the git checkout of build-constraints.yaml: "))
      << refused.err;
  EXPECT_NE(refused.err.find("dubious ownership"), std::string::npos) << refused.err;
  // Passes one configuration entry to git through its environment variables, so no configuration
  // file is touched. `*` makes `safe.directory` match every path, and the same command that was
  // refused must now succeed.
  RunOptions safe = repo.options();
  safe.env.insert(
      safe.env.end(),
      {{"GIT_CONFIG_COUNT", "1"}, {"GIT_CONFIG_KEY_0", "safe.directory"}, {"GIT_CONFIG_VALUE_0", "*"}});
  auto allowed = test::velmark({"changes"}, safe);
  EXPECT_EQ(allowed.status, 0) << allowed.err;
  // Gives the files back to root. The checks since the first `chown` are EXPECTs, so this line is
  // reached even when one of them fails.
  ASSERT_EQ(run({"chown", "-R", "0:0", repo.dir.path()}).status, 0);
}

TEST(ChangesTest, AFileThatTheRevisionLacksIsAllAdded) {
  Repo repo;
  repo.commit("README", "a package set\n", "first");
  // The revision exists but has no such file, which is an answer and not a failure: status 0, with
  // a note on stderr. All of today's entries count as added: app, calm, shared and two for web, so
  // 5 entries for 4 packages.
  write_file(repo.dir / "build-constraints.yaml", kToday);
  auto r = repo.velmark({"changes"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("Since HEAD (" + repo.head().substr(0, 7) +
                                "): 5 entries added for 4 packages, 0 removed, 0 changed\n"))
      << r.out;
  EXPECT_EQ(r.err, "Note: build-constraints.yaml is not in HEAD (" + repo.head().substr(0, 7) +
                       "); every entry counts as added\n");
}

TEST(ChangesTest, FailuresSayWhatToDo) {
  // Each directory set up here brings about one kind of failure; the table below pairs it with a
  // command and the message expected.
  Repo repo;
  repo.commit("build-constraints.yaml", kYesterday, "yesterday");
  repo.commit("build-constraints.yaml", kToday, "today");
  TempDir outside;
  write_file(outside / "build-constraints.yaml", kToday);
  Repo empty;  // nothing committed yet
  write_file(empty.dir / "build-constraints.yaml", kToday);
  Repo broken;  // a file that the YAML model refuses: refused as every question refuses it
  broken.commit("build-constraints.yaml", kYesterday, "yesterday");
  // The committed version is valid and only the file on disk is broken, by a second top-level
  // `packages` key. The error must therefore be about opening the current file.
  write_file(broken.dir / "build-constraints.yaml", kToday + "packages: again\n");
  TempDir no_git;  // a PATH without git
  TempDir shallow_parent;
  const std::string shallow = shallow_parent / "clone";
  auto cloned = run({"git", "clone", "-q", "--depth", "1", "file://" + repo.dir.path(), shallow},
                    {.cwd = shallow_parent.path(), .env = kGitEnv});
  ASSERT_EQ(cloned.status, 0) << cloned.err;

  // One failing command. `env` is added to the common git environment, and `message` is the start
  // that stderr must have, not always the whole text.
  struct Case {
    std::vector<std::string> args;
    std::string cwd;
    EnvChanges env;
    std::string message;
  };
  // In the shallow clone the advice depends on the name. HEAD~1 starts from a known commit and a
  // full hash may lie in history that was not fetched, so both suggest fetching more. `mian` and
  // `no-such-branch~1` start from a name that does not resolve, so deeper history would not help.
  // `--output=x` must be reported as an unknown revision and not be taken as an option.
  const std::vector<Case> cases = {
      {{"changes"},
       outside.path(),
       {},
       "build-constraints.yaml is not in a git checkout; name an older file with --since-file FILE\n"},
      {{"notify", "--since", "HEAD"},
       outside.path(),
       {},
       "build-constraints.yaml is not in a git checkout; name an older file with --since-file FILE\n"},
      {{"changes", "--since", "no-such-branch"},
       repo.dir.path(),
       {},
       "Unknown revision 'no-such-branch' in the git checkout at " + repo.dir.path() +
           ": give a commit, a branch or a tag (HEAD~1), or name an older file with --since-file FILE\n"},
      {{"changes", "--since", "--output=x"}, repo.dir.path(), {}, "Unknown revision '--output=x' in"},
      {{"changes"},
       empty.dir.path(),
       {},
       "The git checkout at " + empty.dir.path() +
           " has no commit yet: commit build-constraints.yaml first, or name an older file with --since-file "
           "FILE\n"},
      {{"changes", "--since", "HEAD~1"},
       shallow,
       {},
       "'HEAD~1' is not in this shallow clone of " + shallow +
           ": fetch more history with git fetch --deepen N, or name an older file with --since-file FILE\n"},
      {{"changes", "--since", "0123456789abcdef0123456789abcdef01234567"},
       shallow,
       {},
       "'0123456789abcdef0123456789abcdef01234567' is not in this shallow clone of "},
      // A name that no history would give is mistyped, shallow clone or not.
      {{"changes", "--since", "mian"},
       shallow,
       {},
       "Unknown revision 'mian' in the git checkout at " + shallow +
           ": give a commit, a branch or a tag (HEAD~1), or name an older file with --since-file FILE\n"},
      {{"changes", "--since", "no-such-branch~1"}, shallow, {}, "Unknown revision 'no-such-branch~1' in"},
      {{"changes"},
       repo.dir.path(),
       {{"PATH", no_git.path()}},
       "Could not find git in PATH; install git, or name an older file with --since-file FILE\n"},
      {{"notify", "--since", "HEAD"}, broken.dir.path(), {}, "Could not open build-constraints file at "},
      {{"changes"}, broken.dir.path(), {}, "Could not open build-constraints file at "},
      {{"changes", "--since-file", "missing.yaml"}, repo.dir.path(), {}, "Could not open \"missing.yaml\""},
  };
  for (const Case& c : cases) {
    RunOptions o{.cwd = c.cwd, .env = kGitEnv};
    o.env.insert(o.env.end(), c.env.begin(), c.env.end());
    auto r = test::velmark(c.args, o);
    EXPECT_EQ(r.status, 101) << c.message << r.err;
    EXPECT_TRUE(r.err.starts_with(c.message)) << r.err;
    // A failed command leaves stdout empty, so a reader of the output never takes part of an
    // answer for the whole.
    EXPECT_EQ(r.out, "") << c.message;
  }
}

// An unknown name does not withhold the answer for the others: stdout is complete, stderr names
// the unknown one, and the status is 1, distinct from the 101 of a command that could not answer.
TEST(ChangesTest, UnknownNamesFailAfterTheAnswer) {
  Repo repo;
  repo.commit("build-constraints.yaml", kYesterday, "yesterday");
  write_file(repo.dir / "build-constraints.yaml", kToday);
  const std::string since = "HEAD (" + repo.head().substr(0, 7) + ")";
  // `old` is only in the older version: known.
  auto r = repo.velmark({"changes", "old", "shraed", "web"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out.starts_with("Since " + since + ": 1 entry added for 1 package, 1 removed, 1 changed\n"))
      << r.out;
  // A near miss such as `shraed` gets a suggestion. The notify case below compares all of stderr,
  // so it also shows that a name with nothing close gets none.
  EXPECT_EQ(r.err, "shraed is not in build-constraints.yaml nor in " + since + "\nDid you mean 'shared'?\n");
  EXPECT_EQ(repo.velmark({"changes", "old"}).status, 0);

  auto n = repo.velmark({"notify", "web", "nothing-like-it"});
  EXPECT_EQ(n.status, 1);
  EXPECT_EQ(n.err, "nothing-like-it is not in build-constraints.yaml\n");
  EXPECT_TRUE(n.out.starts_with("## Bob @bob\n\n- `web` (library)")) << n.out;
  EXPECT_EQ(repo.velmark({"notify", "web", "calm"}).status, 0);
}

// ---------------------------------------------------------------- notify

TEST(NotifyTest, SinceAndPackagesKeepOnlyTheirEntries) {
  Repo repo;
  repo.commit("build-constraints.yaml", kYesterday, "yesterday");
  write_file(repo.dir / "build-constraints.yaml", kToday);
  // Added and changed entries are told, removed ones are not: `old` appears nowhere. Of web's two
  // entries, the library one is here because its reason changed and the test-suite one because it
  // is new.
  auto r = repo.velmark({"notify", "--since", "HEAD"});
  ASSERT_EQ(r.status, 0) << r.err;
  // app's entry is as it was: not told. shared is under both its sections.
  EXPECT_EQ(r.out,
            "## Ann Smith (@ann), @ann-team/core;\n"
            "\n"
            "- `shared` (library): requires the disabled package: gone; root causes: gone (not in "
            "build-constraints.yaml)\n"
            "\n"
            "## Bob @bob\n"
            "\n"
            "- `shared` (library): requires the disabled package: gone; root causes: gone (not in "
            "build-constraints.yaml)\n"
            "- `web` (library): requires aeson <2.2 and the snapshot contains aeson-2.2.2.0\n"
            "- `web` (test-suite): requires hspec <3 and the snapshot contains hspec-3.1\n"
            "\n"
            "## Quiet Person (no GitHub handle)\n"
            "\n"
            "- `calm` (library): requires the disabled package: gone; root causes: gone (not in "
            "build-constraints.yaml)\n");
  // The file is compared with itself, so no entry is new or changed and not even a heading is
  // printed.
  EXPECT_EQ(repo.velmark({"notify", "--since-file", "build-constraints.yaml"}).out, "");

  // Without `--since` the names alone select, so app is told although its entry has not changed.
  auto p = repo.velmark({"notify", "app", "calm"});
  ASSERT_EQ(p.status, 0) << p.err;
  EXPECT_EQ(p.out,
            "## Ann Smith (@ann), @ann-team/core;\n"
            "\n"
            "- `app` (library): requires the disabled package: gone; root causes: gone (not in "
            "build-constraints.yaml)\n"
            "\n"
            "## Quiet Person (no GitHub handle)\n"
            "\n"
            "- `calm` (library): requires the disabled package: gone; root causes: gone (not in "
            "build-constraints.yaml)\n");

  // Both filters apply together: shared is new but not named, so Ann gets no block and Bob only
  // web's two entries. Blocks do not follow the order of the arguments, as calm is named first but
  // its section comes last.
  const json blocks = json::parse(repo.velmark({"notify", "--json", "--since", "HEAD", "calm", "web"}).out);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0]["section"], "Bob @bob");
  EXPECT_EQ(blocks[0]["entries"].size(), 2u);
  EXPECT_EQ(blocks[1], json::parse(R"({"section":"Quiet Person","handles":[],"entries":[
      {"package":"calm","section":"library","component":"library","reason":"requires the disabled package: gone",
       "root_causes":[{"package":"gone","state":"not_in_file","line":null}]}]})"));
}

TEST(NotifyTest, HandlesAreLoginsWithoutSeparators) {
  TempDir dir;
  write_file(dir / "build-constraints.yaml", kToday);
  // Runs in a directory that was never made a git repository: without `--since` there is no older
  // version to look up.
  auto r = velmark({"notify", "--json"}, {.cwd = dir.path()});
  ASSERT_EQ(r.status, 0) << r.err;
  const json blocks = json::parse(r.out);
  ASSERT_GE(blocks.size(), 1u);
  // "(@ann)" is not a handle by the rule of `maintainers`, but the section
  // has one, and the ping names both without their brackets and commas.
  EXPECT_EQ(blocks[0]["handles"], json::parse(R"(["@ann","@ann-team/core"])"));
}

// The size of the real file: every generated entry is told in the block of
// each maintainer section that lists its package, under "No maintainer"
// when none does, and nowhere else; sections without a handle by the rule
// of `maintainers` get blocks of their own, after those with one.
// Whole on purpose: the file is built and every block checked in one pass.
// NOLINTNEXTLINE(readability-function-cognitive-complexity)
TEST(NotifyTest, EveryEntryOfALargeFileIsWhereTheRulePutsIt) {
  TempDir dir;
  // 492 sections of 12 make 5904 listings over 5000 names. p0 to p903 are listed twice, p904 to
  // p4999 once, and p5000 to p5999 have an entry but no maintainer section.
  const int sections = 492, entries = 6000;
  std::string file = "ghc-version: \"9.6.3\"\npackages:\n";
  std::map<std::string, std::vector<std::string>> listed_in;  // package -> sections
  std::set<std::string> without_handle;
  for (int s = 0; s < sections; ++s) {
    // Every third section, starting with 0, has no handle: 164 of the 492.
    const bool handle = s % 3 != 0;
    const std::string name = "Maintainer " + std::to_string(s) + (handle ? " @m" + std::to_string(s) : "");
    if (!handle) without_handle.insert(name);
    file += "    \"" + name + "\":\n";
    for (int k = 0; k < 12; ++k) {
      // Packages p0 ... p5000, each in one or two sections; the rest in none.
      const std::string p = "p" + std::to_string((s * 12 + k) % 5000);
      file += "        - " + p + "\n";
      listed_in[p].push_back(name);
    }
  }
  // p5001 is listed here, but this is not a maintainer section. It is deliberately not recorded in
  // `listed_in`, so its entry is expected under "No maintainer".
  file += "    \"Grandfathered dependencies\":\n        - p5001\n";
  file += "    \"Library and exe bounds failures\":\n";
  std::vector<std::string> entry_packages;
  for (int e = 0; e < entries; ++e) {
    const std::string p = "p" + std::to_string(e);
    entry_packages.push_back(p);
    file += lib(p, "1.0", "base-" + std::to_string(e % 50));
  }
  file += "    # End of Library and exe bounds failures\n";
  write_file(dir / "build-constraints.yaml", file);

  auto missing = velmark({"maintainers", "--json"}, {.cwd = dir.path()});
  ASSERT_EQ(missing.status, 0) << missing.err;
  std::set<std::string> missing_sections;
  for (const auto& row : json::parse(missing.out)) missing_sections.insert(row["section"].get<std::string>());
  // Settles first that `maintainers` finds exactly the sections generated without a handle; the
  // check of the notify blocks below then uses its answer as the rule.
  EXPECT_EQ(missing_sections, without_handle);

  auto r = velmark({"notify", "--json"}, {.cwd = dir.path()});
  ASSERT_EQ(r.status, 0) << r.err;
  // A multiset, so that an entry told twice in the same block shows up as a difference; a set
  // would hide it.
  std::map<std::string, std::multiset<std::string>> told;  // package -> blocks
  // Set at the first named section without a handle; a section with one after that is an error.
  // The block for no maintainer neither sets nor checks it, so its position is left open.
  bool after_handles = false;
  for (const auto& block : json::parse(r.out)) {
    const std::string name =
        block["section"].is_null() ? "No maintainer" : block["section"].get<std::string>();
    const bool pinged = !block["handles"].empty();
    if (block["section"].is_null()) {
      EXPECT_FALSE(pinged);
    } else {
      EXPECT_EQ(pinged, missing_sections.count(name) == 0) << name;
      if (!pinged) after_handles = true;
      EXPECT_FALSE(pinged && after_handles) << name << " comes after a section without a handle";
    }
    for (const auto& e : block["entries"]) told[e["package"].get<std::string>()].insert(name);
  }
  // Equality covers both missing and surplus blocks. p0 must be in "Maintainer 0" and "Maintainer
  // 416 @m416", since listing 5000 falls in section 416; p5000 must be in "No maintainer" alone. A
  // package never told gives an empty set here, which matches no expectation.
  for (const auto& p : entry_packages) {
    const auto it = listed_in.find(p);
    const std::multiset<std::string> expected =
        it == listed_in.end() ? std::multiset<std::string>{"No maintainer"}
                              : std::multiset<std::string>(it->second.begin(), it->second.end());
    EXPECT_EQ(told[p], expected) << p;
  }

  // Cut for GitHub: each part fits, and no entry is lost.
  auto whole = velmark({"notify"}, {.cwd = dir.path()});
  auto cut = velmark({"notify", "--max-chars", "65536"}, {.cwd = dir.path()});
  ASSERT_EQ(cut.status, 0) << cut.err;
  // Starts with one empty part to take whatever comes before the first marker. Each marker line
  // opens a new part and counts towards its size, as do the newlines that `lines_of` removed and
  // the loop puts back.
  std::vector<std::string> parts{""};
  for (const auto& line : lines_of(cut.out)) {
    if (line.starts_with("<!-- part ")) parts.emplace_back();
    parts.back() += line + "\n";
  }
  EXPECT_GT(parts.size(), 5u);
  // `size()` counts bytes, which are never fewer than the characters.
  for (const auto& part : parts) EXPECT_LE(part.size(), 65536u);
  // Keeps only the entry lines, because headings and part markers may differ between the cut and
  // the whole output. Comparing the lists in order then shows an entry that is lost, repeated or
  // moved; 5904 listings and 1000 packages without a section make 6904 lines.
  auto items = [](const std::string& text) {
    std::vector<std::string> out;
    for (const auto& line : lines_of(text))
      if (line.starts_with("- ")) out.push_back(line);
    return out;
  };
  EXPECT_EQ(items(cut.out), items(whole.out));
}

}  // namespace
}  // namespace velmark::test
