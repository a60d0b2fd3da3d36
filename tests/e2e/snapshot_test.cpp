// End-to-end tests of diff-snapshot and affected over snapshot files made by
// the tests.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.hpp"

namespace velmark::test {
namespace {

std::string snapshot_file(const std::vector<std::string>& hackage) {
  std::string out = "resolver:\n  compiler: ghc-9.2.5\npackages:\n";
  for (const auto& h : hackage) {
    out += "- hackage: " + h + "@sha256:0abc123,4567\n  source-tree:\n    sha256: 99ff\n    size: 12\n";
  }
  return out + "flags: {}\n";
}

// Each entry stands for one case against kNewer: Zed and aeson are removed, same is unchanged,
// text goes up and zlib goes down. point goes from 1.0 to 1.0.0, which must count as a change
// though the numbers agree. The capital in Zed shows that names sort by byte, before aeson.
const std::string kOlder =
    snapshot_file({"aeson-1.5.6.0", "text-1.2.4.1", "same-1.0", "zlib-0.6.2", "point-1.0", "Zed-1.0"});
// lens is the one added package. The list is not in name order, so sorted output cannot come from
// the order in the file.
const std::string kNewer = snapshot_file({"text-2.0", "same-1.0", "zlib-0.6.1", "point-1.0.0", "lens-5.0"});

// Cabal mode prints this even when the snapshots do not differ. The base line ends without a comma
// because each package line that follows starts with its own.
const std::string kCabalHeader =
    "cabal-version: 2.4\n"
    "name: velmark\n"
    "version: 0\n"
    "library\n"
    "  default-language: Haskell2010\n"
    "  build-depends: base\n";

struct Checkout {
  TempDir dir;
  Checkout() {
    write_file(dir / "old.yaml", kOlder);
    write_file(dir / "new.yaml", kNewer);
  }
  // Running inside the directory lets tests pass relative names, which the error messages repeat
  // as given, so the expected text holds no temporary path.
  RunResult run(const std::vector<std::string>& args) const { return velmark(args, {.cwd = dir.path()}); }
};

TEST(DiffSnapshotTest, TextAndCabalWithAndWithoutIgnoreFile) {
  Checkout c;
  // Blank lines, comments and the blanks around a name name nothing.
  write_file(c.dir / "ignore.txt", "lens # comment\n\n   \n# text\n text \naeson\n");
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  // The ignore file names lens, text and aeson. Text mode drops their lines, leaving three of six;
  // cabal mode keeps lens and text as commented-out lines. Removed packages such as Zed have no
  // newer version and do not appear in cabal mode at all.
  for (const Case& k : {
           Case{{"diff-snapshot", "old.yaml", "new.yaml"},
                "- Zed-1.0\n"
                "- aeson-1.5.6.0\n"
                "+ lens-5.0\n"
                "^ point-1.0 -> 1.0.0\n"
                "^ text-1.2.4.1 -> 2.0\n"
                "^ zlib-0.6.2 -> 0.6.1\n"},
           Case{{"diff-snapshot", "old.yaml", "new.yaml", "--ignore-file", "ignore.txt", "--mode", "text"},
                "- Zed-1.0\n"
                "^ point-1.0 -> 1.0.0\n"
                "^ zlib-0.6.2 -> 0.6.1\n"},
           Case{{"diff-snapshot", "--mode", "cabal", "old.yaml", "new.yaml"},
                kCabalHeader + "      , lens == 5.0\n"
                               "      , point == 1.0.0\n"
                               "      , text == 2.0\n"
                               "      , zlib == 0.6.1\n"},
           Case{{"diff-snapshot", "--mode", "cabal", "--ignore-file", "ignore.txt", "old.yaml", "new.yaml"},
                kCabalHeader + "      -- , lens == 5.0\n"
                               "      , point == 1.0.0\n"
                               "      -- , text == 2.0\n"
                               "      , zlib == 0.6.1\n"},
           Case{{"diff-snapshot", "old.yaml", "old.yaml"}, ""},
           Case{{"diff-snapshot", "--mode", "cabal", "new.yaml", "new.yaml"}, kCabalHeader},
       }) {
    auto r = c.run(k.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, k.out) << k.args.back();
  }
}

TEST(DiffSnapshotTest, FailuresStopBeforeAnyOutput) {
  Checkout c;
  // Each entry is valid by itself, so the file reads without error and the duplicate is reported
  // by the comparison, with both file names.
  write_file(c.dir / "twice.yaml", snapshot_file({"text-2.0", "text-2.1"}));
  // The hash is left out. The reported column 12 is where the value starts, after the eleven
  // characters of "- hackage: ".
  write_file(c.dir / "bad.yaml", "packages:\n- hackage: text-2.0\n");
  // The two dots leave an empty component between them, which is the empty string the message
  // speaks of.
  write_file(c.dir / "bad-version.yaml", "packages:\n- hackage: text-2..0@sha256:00,1\n");
  // The byte 0xff cannot occur in UTF-8. It stands on the second line so that the line number in
  // the message is tested too.
  write_file(c.dir / "binary.txt", "lens\n\xff\n");
  // Document, list and entry are three levels; 62 more make 65.
  write_file(c.dir / "deep.yaml", "packages:\n- hackage: text-2.0@sha256:00,1\n  source-tree: " +
                                      std::string(62, '[') + std::string(62, ']') + "\n");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // The -b cases name a file this checkout does not have, yet expect an error about the snapshots:
  // both are read and compared before the constraints file is opened.
  for (const Case& k : {
           Case{{"diff-snapshot", "missing.yaml", "new.yaml"},
                "Could not read the snapshot \"missing.yaml\": No such file or directory\n"},
           Case{{"diff-snapshot", "old.yaml", "bad.yaml"},
                "Could not read the snapshot \"bad.yaml\": invalid value: text-2.0, expected Invalid "
                "PackageVersionWithSha at line 2 column 12\n"},
           Case{{"diff-snapshot", "old.yaml", "bad-version.yaml"},
                "Could not read the snapshot \"bad-version.yaml\": Could not parse 2..0 in capture group 2, "
                "error: cannot parse integer from empty string at line 2 column 12\n"},
           Case{{"diff-snapshot", "old.yaml", "deep.yaml"},
                "Could not read the snapshot \"deep.yaml\": nesting deeper than 64 levels at line 3 "
                "column 77\n"},
           Case{{"diff-snapshot", "old.yaml", "twice.yaml"},
                "Could not compare \"old.yaml\" with \"twice.yaml\": The newer snapshot lists the package "
                "text more than once\n"},
           Case{{"diff-snapshot", "old.yaml", "new.yaml", "--ignore-file", "nope.txt"},
                "Could not open the ignore file \"nope.txt\", error: No such file or directory\n"},
           Case{{"diff-snapshot", "old.yaml", "new.yaml", "--ignore-file", "binary.txt"},
                "Could not read \"binary.txt\", line 2: stream did not contain valid UTF-8\n"},
           // -b: a build-constraints.yaml looked for (and not found) would come first.
           Case{{"affected", "-b", "build-constraints.yaml", "old.yaml", "twice.yaml"},
                "Could not compare \"old.yaml\" with \"twice.yaml\": The newer snapshot lists the package "
                "text more than once\n"},
           Case{{"affected", "-b", "build-constraints.yaml", "old.yaml", "missing.yaml"},
                "Could not read the snapshot \"missing.yaml\": No such file or directory\n"},
       }) {
    auto r = c.run(k.args);
    // The message indexes the third argument, so a new case needs at least three.
    EXPECT_EQ(r.status, 101) << k.args[2];
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, k.err);
  }
}

// `diff-snapshot <(...) <(...)` reads pipes; a directory, a device or a
// socket is refused before anything is read.
TEST(DiffSnapshotTest, PipesAreReadOtherKindsOfFileAreRefused) {
  Checkout c;
  write_file(c.dir / "ignore.txt", "lens\n");
  // Holds no packages; it only gives -b a file that exists.
  write_file(c.dir / "x.yaml", "packages: {}\n");
  std::filesystem::create_directories(c.dir / "adir");
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string sock_path = c.dir / "sock";
  // sun_path is a short fixed array, so a long temporary directory would overflow it. Strictly
  // less leaves room for the final zero, which the zeroed address already holds.
  ASSERT_LT(sock_path.size(), sizeof address.sun_path);
  std::copy(sock_path.begin(), sock_path.end(), address.sun_path);
  // bind creates the socket's file, and closing the descriptor does not remove it, so the path
  // still names a socket when velmark looks at it.
  ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(sock);
  const std::string refused = ": it is not a regular file or a pipe\n";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // Reading /dev/zero would never end, and /dev/null would pass for an empty file, so both have to
  // be refused by their kind and not by their content.
  for (const Case& k : {
           Case{{"diff-snapshot", "adir", "new.yaml"}, "Could not read the snapshot \"adir\"" + refused},
           Case{{"diff-snapshot", "old.yaml", "/dev/null"},
                "Could not read the snapshot \"/dev/null\"" + refused},
           Case{{"diff-snapshot", "old.yaml", "sock"}, "Could not read the snapshot \"sock\"" + refused},
           Case{{"affected", "-b", "x.yaml", "sock", "new.yaml"},
                "Could not read the snapshot \"sock\"" + refused},
           Case{{"diff-snapshot", "old.yaml", "new.yaml", "--ignore-file", "adir"},
                "Could not read the ignore file \"adir\", error: it is not a regular file or a pipe\n"},
           Case{{"diff-snapshot", "old.yaml", "new.yaml", "--ignore-file", "/dev/zero"},
                "Could not read the ignore file \"/dev/zero\", error: it is not a regular file or a pipe\n"},
           Case{{"outdated", "-b", "x.yaml", "--ignore-file", "/dev/null"},
                "Could not read the ignore file \"/dev/null\", error: it is not a regular file or a pipe\n"},
       }) {
    auto r = c.run(k.args);
    EXPECT_EQ(r.status, 101) << k.args[1] << " " << k.args[2];
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, k.err);
  }
  // The run over plain files gives the output that the run over pipes has to match.
  const auto files = c.run({"diff-snapshot", "--ignore-file", "ignore.txt", "old.yaml", "new.yaml"});
  ASSERT_EQ(files.status, 0) << files.err;
  // bash is named because plain sh need not know <(...). The argument after the script becomes $0,
  // which hands over the program's path without quoting it into the script.
  const auto pipes = run(
      {"bash", "-c", "\"$0\" diff-snapshot --ignore-file <(cat ignore.txt) <(cat old.yaml) <(cat new.yaml)",
       VELMARK_BIN},
      {.cwd = c.dir.path()});
  EXPECT_EQ(pipes.status, 0) << pipes.err;
  EXPECT_EQ(pipes.out, files.out);
  EXPECT_EQ(pipes.err, "");
}

// SQLite needs a file it can seek in: a pipe is refused, not read as an
// empty database.
TEST(DiffSnapshotTest, ThePackageDatabaseMustBeARegularFile) {
  Checkout c;
  write_file(c.dir / "build-constraints.yaml",
             "ghc-version: \"9.2.5\"\npackages:\n    \"A @a\":\n        - aeson\n");
  // Nothing ever writes to this pipe, so a program that simply opened it for reading would hang
  // here instead of failing.
  ASSERT_EQ(::mkfifo((c.dir / "db").c_str(), 0644), 0);
  for (const std::string db : {"db", "/dev/null"}) {
    // Even where there is nothing to look up.
    auto r = c.run({"outdated", "--package-db", db});
    EXPECT_EQ(r.status, 101) << db;
    EXPECT_EQ(r.out, "") << db;
    EXPECT_EQ(r.err, "Could not open the package database \"" + db + "\", error: it is not a regular file\n")
        << db;
    // The same path comes through the environment variable this time. Checkout::run passes no
    // environment, hence the direct call.
    r = velmark({"package-info", "-n", "aeson"}, {.cwd = c.dir.path(), .env = {{"VELMARK_PACKAGE_DB", db}}});
    EXPECT_EQ(r.status, 101) << db;
    EXPECT_EQ(r.out, "") << db;
    EXPECT_EQ(r.err, "Could not open the package database \"" + db + "\", error: it is not a regular file\n")
        << db;
  }
}

TEST(AffectedTest, RemovedPackagesWithTheirSections) {
  Checkout c;
  // Zed Person stands before Some Name here but after it in the expected output, so maintainer
  // sections are sorted by name and not kept in file order. No section lists Zed, which makes it
  // UNMAINTAINED.
  write_file(c.dir / "build-constraints.yaml",
             "ghc-version: \"9.2.5\"\n"
             "packages:\n"
             "    \"Abandoned packages\":\n"
             "        - aeson\n"
             "    \"Zed Person @zed\":\n"
             "        - aeson < 2\n"
             "        - aeson\n"
             "        - lens\n"
             "    \"Some Name @some\":\n"
             "        - aeson\n"
             "        - text\n"
             "    \"Grandfathered dependencies\":\n"
             "        - zlib\n");
  auto r = c.run({"affected", "old.yaml", "new.yaml"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Added and changed packages print nothing; maintainer sections come before
  // fixed ones, a section listing the package twice is named twice.
  EXPECT_EQ(r.out,
            "Zed-1.0: UNMAINTAINED\n"
            "aeson-1.5.6.0: Some Name @some, Zed Person @zed, Zed Person @zed, Abandoned packages\n");

  auto same = c.run({"affected", "old.yaml", "old.yaml"});
  EXPECT_EQ(same.status, 0) << same.err;
  EXPECT_EQ(same.out, "");

  auto no_file = c.run({"affected", "-b", "nope.yaml", "old.yaml", "new.yaml"});
  EXPECT_EQ(no_file.status, 101);
  EXPECT_EQ(no_file.out, "");
  EXPECT_EQ(no_file.err,
            "Could not open build-constraints file at \"nope.yaml\", error: No such file or directory\n");
}

// A reader that stops after the first line of a long listing: the rest
// cannot be written, and the program ends at once, silently, with the status
// a shell shows for a broken pipe.
TEST(DiffSnapshotTest, AReaderThatStopsEarlyEndsItQuietlyWith141) {
  Checkout c;
  std::vector<std::string> many;
  many.reserve(20000);
  // The listing comes to about 289,000 bytes, well over the 64 KiB a Linux pipe holds by default,
  // so the program is still writing when the reader goes away.
  for (int i = 0; i < 20000; ++i) many.push_back("pkg" + std::to_string(i) + "-1.0");
  write_file(c.dir / "big.yaml", snapshot_file(many));
  const std::string err_path = c.dir / "err";
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Failures leave through _exit(127), so the forked copy never carries on with the test run.
    // The child also has to close its copy of the reading end, or the pipe would keep a reader and
    // the writes would block instead of failing.
    if (err < 0 || ::chdir(c.dir.path().c_str()) != 0 || ::dup2(fds[1], 1) < 0 || ::dup2(err, 2) < 0) {
      ::_exit(127);
    }
    ::close(fds[0]);
    ::execl(VELMARK_BIN, VELMARK_BIN, "diff-snapshot", "old.yaml", "big.yaml", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string first;
  char buffer[4096];
  // One read may bring part of a line or many lines. The parent has closed its writing end, so if
  // the child dies early, read returns 0 and the loop ends.
  while (first.find('\n') == std::string::npos) {
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    first.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_EQ(first.substr(0, first.find('\n')), "- Zed-1.0");
  // 141 is 128 + 13, the number of SIGPIPE, but it must be a real exit status: a process killed by
  // the signal fails here.
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 141);
  EXPECT_EQ(read_file(err_path), "");
}

}  // namespace
}  // namespace velmark::test
