/*
 * Tests the splitting of tool output into lines, on a whole text and as a stream, and the calls
 * that run the external tools grovik and bromt. The tests of lines() compare it with fixed
 * expectations; the stream tests then take lines() as the reference for the same bytes cut into
 * pieces. The process tests put shell scripts in a temporary directory that PathFirst sets on
 * PATH, so these stand in for the real tools. Scripts made by fake() also record their arguments
 * in a file, which the tests read back beside the output, status and error text.
 */
#include "command/grovik.hpp"

#include <cstdlib>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "harness.hpp"

namespace velmark::grovik {
namespace {

using test::read_file;
using test::TempDir;
using test::write_script;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using Lines = std::vector<std::string>;

TEST(GrovikLinesTest, TrimsSplitsAndDropsCarriageReturns) {
  struct Case {
    const char* name;
    std::string bytes;
    Lines expected;
  } cases[] = {
      {"blank lines around CRLF lines", "\n\nA\r\nB\n\n", {"A", "B"}},
      {"empty", "", {}},
      {"only white space", " \t\r\n\n\f\v ", {}},
      {"only Unicode white space", "\u00a0\u2028\u3000", {}},
      {"inner empty lines stay", "A\n\nB", {"A", "", "B"}},
      {"an inner CRLF-only line is empty", "A\n\r\nB", {"A", "", "B"}},
      {"one carriage return per piece", "A\r\r\nB", {"A\r", "B"}},
      {"Unicode white space at both ends", "\u3000\u00a0 A\u0085\u2029\u202f", {"A"}},
      {"white space inside a line stays", "  a\u00a0b  c \nd\t", {"a\u00a0b  c ", "d"}},
      {"leading blanks of the first line go", "   x\n  y", {"x", "  y"}},
      {"non-space characters at the ends stay", "\u00e9A\u00e9", {"\u00e9A\u00e9"}},
      {"no terminator", "single", {"single"}},
  };
  for (const auto& c : cases) {
    auto result = lines(c.bytes);
    ASSERT_TRUE(result.ok()) << c.name;
    EXPECT_EQ(*result, c.expected) << c.name;
  }
}

TEST(GrovikLinesTest, InvalidUtf8IsAnError) {
  // A byte that UTF-8 never uses, a lead byte without its continuation, and an encoded surrogate.
  for (std::string bytes : {std::string("ok\n\xff\n"), std::string("\xc3"), std::string("a\xed\xa0\x80")}) {
    auto result = lines(bytes);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message(), "stream did not contain valid UTF-8");
  }
}

// Gathers what a LineStream hands on, as lines.
class Gathered final : public LineSink {
 public:
  // One line may come in several calls; only the first call after end() starts a new element.
  Status add(std::string_view piece) override {
    EXPECT_FALSE(piece.empty());
    if (!open) got.emplace_back();
    got.back().append(piece);
    open = true;
    return Status::Ok();
  }
  Status end() override {
    // An end() with no add() before it is an empty line, which still needs its own element.
    if (!open) got.emplace_back();
    open = false;
    return Status::Ok();
  }
  Lines got;
  bool open = false;
};

// Feeds the bytes in pieces of `size` bytes.
Result<Lines> streamed(std::string_view bytes, std::size_t size) {
  Gathered sink;
  LineStream stream(sink);
  // `size` must be above zero or the loop would not advance; substr shortens the last piece to
  // what is left.
  for (std::size_t at = 0; at < bytes.size(); at += size) {
    if (auto s = stream.feed(bytes.substr(at, size)); !s) return s.error();
  }
  // Needed even when each feed succeeded: a lone "\xc3" could still be completed by a later piece,
  // so only the end of the input shows it to be invalid.
  if (auto s = stream.finish(); !s) return s.error();
  return sink.got;
}

TEST(GrovikLinesTest, TheStreamGivesTheLinesOfTheWholeTextHoweverItIsCut) {
  const std::string samples[] = {
      "\n\nA\r\nB\n\n",
      "",
      " \t\r\n\n\f\v ",
      "\u00a0\u2028\u3000",
      "A\n\nB",
      "A\n\r\nB",
      "A\r\r\nB",
      "\u3000\u00a0 A\u0085\u2029\u202f",
      "  a\u00a0b  c \nd\t",
      "   x\n  y",
      "\u00e9A\u00e9",
      "single",
      "a\n \n \n \n\n\nb \r\n \r\n\tc\r",
      "x\u3000\n\u3000\ny\u2029z\n\u00a0\n",
      "\U0001F600 \U0001F600\n\n\U0001F600",
  };
  for (const auto& bytes : samples) {
    auto whole = lines(bytes);
    ASSERT_TRUE(whole.ok());
    // Small sizes cut inside multi-byte characters (U+1F600 has four bytes) and between "\r" and
    // "\n"; size() + 1 hands the text over in one piece.
    for (std::size_t size :
         {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{5}, bytes.size() + 1}) {
      auto got = streamed(bytes, size);
      ASSERT_TRUE(got.ok()) << got.error().full();
      EXPECT_EQ(*got, *whole) << testing::PrintToString(bytes) << " in pieces of " << size;
    }
  }
}

TEST(GrovikLinesTest, TheStreamRefusesWhatIsNotUtf8WhereverItIsCut) {
  // Beyond the samples for lines(): a three-byte sequence without its last byte, and a
  // continuation byte with no lead.
  for (std::string bytes : {std::string("ok\n\xff\n"), std::string("\xc3"), std::string("a\xed\xa0\x80"),
                            std::string("a\xe2\x82"), std::string("\x80x")}) {
    for (std::size_t size : {std::size_t{1}, std::size_t{2}, bytes.size()}) {
      auto got = streamed(bytes, size);
      ASSERT_FALSE(got.ok()) << testing::PrintToString(bytes);
      EXPECT_EQ(got.error().message(), "stream did not contain valid UTF-8");
    }
  }
}

TEST(GrovikLinesTest, BlankLinesHeldOverManyReadsComeOutBeforeTheText) {
  // A million blank lines that may trail the text are held back (counted);
  // the text after them brings them out.
  Gathered sink;
  LineStream stream(sink);
  ASSERT_TRUE(stream.feed("a").ok());
  const std::string blanks(1 << 16, '\n');
  for (int i = 0; i < 16; ++i) ASSERT_TRUE(stream.feed(blanks).ok());
  ASSERT_TRUE(stream.feed("b").ok());
  ASSERT_TRUE(stream.finish().ok());
  // 16 feeds of 65536 line feeds put 1048576 of them between "a" and "b", which makes one line
  // more than that: 1048577.
  ASSERT_EQ(sink.got.size(), 16U * (1 << 16) + 1);
  EXPECT_EQ(sink.got.front(), "a");
  EXPECT_EQ(sink.got.back(), "b");
}

// Puts a directory first on PATH for the duration of a test.
class PathFirst : public test::ScopedEnv {
 public:
  // Without the rest, a lookup cannot fall through to a tool installed on the machine.
  explicit PathFirst(const std::string& dir, bool keep_rest = true)
      : ScopedEnv("PATH", value(dir, keep_rest)) {}

 private:
  // Static because it runs before the base class is constructed; for the same reason it still sees
  // the old PATH. An unset PATH gives the directory alone.
  static std::string value(const std::string& dir, bool keep_rest) {
    const char* rest = std::getenv("PATH");
    return keep_rest && rest != nullptr ? dir + ":" + rest : dir;
  }
};

class GrovikRunTest : public ::testing::Test {
 protected:
  // Must stay declared before `path`, whose initializer uses it; at the end `path` is destroyed
  // first, while the directory still exists.
  TempDir dir;
  PathFirst path{dir.path()};

  // A fake tool that logs one argument per line and then runs `body`.
  void fake(const std::string& name, const std::string& body) {
    // Each run overwrites the record, so only the arguments of the last call can be read back.
    write_script(dir / name, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                                 (dir / (name + ".args")) + "'\n" + body);
  }
  Lines args_of(const std::string& name) {
    // lines() trims the text, so empty arguments at the end of the list are lost here; a test that
    // needs them must read the file itself.
    auto result = lines(read_file(dir / (name + ".args")));
    return result.ok() ? *result : Lines{"<unreadable>"};
  }
};

TEST_F(GrovikRunTest, KeepsStandardErrorAndTheStatusAndDropsStandardOutput) {
  // The 5000000 bytes are more than a pipe normally holds, so a caller that left standard output
  // unread would block the script. The `read` adds to standard error only if standard input offers
  // a line.
  fake("grovik",
       "head -c 5000000 /dev/zero | tr '\\0' o\n"
       "printf 'to err\\n' >&2\n"
       "if read line; then echo \"stdin: $line\" >&2; fi\n"
       "exit 3\n");
  // A blank, shell syntax and an empty string show that each argument arrives whole and
  // unexpanded.
  auto output = call_grovik({"one arg", "$(echo x) *", ""});
  ASSERT_TRUE(output.ok()) << output.error().full();
  EXPECT_EQ(output->out, "");
  EXPECT_EQ(output->err, "to err\n");
  EXPECT_EQ(output->status, 3);
  EXPECT_EQ(read_file(dir / "grovik.args"), "one arg\n$(echo x) *\n\n");
}

TEST_F(GrovikRunTest, OperationsPassTheirArgumentsAndPrintWithTheirPrefix) {
  struct Case {
    const char* name;
    // A plain function pointer is enough, as the lambdas capture nothing.
    Status (*op)();
    Lines args;
    std::string prefix;
  } cases[] = {
      {"update", [] { return update(); }, {"update"}, "[grovik update] "},
      {"constraints",
       [] { return constraints("nightly-2023-01-31"); },
       {"constraints", "--target=nightly-2023-01-31"},
       "[grovik constraints] "},
      {"snapshot-incomplete",
       [] { return snapshot_incomplete("nightly-2023-01-31"); },
       {"snapshot-incomplete", "--target=nightly-2023-01-31"},
       "[grovik snapshot] "},
      {"snapshot", [] { return snapshot(); }, {"snapshot"}, "[grovik snapshot] "},
  };
  fake("grovik", "printf 'never shown\\n'\nprintf '\\n\\nfirst\\r\\n\\nsecond\\n\\n' >&2\nexit 1\n");
  for (const auto& c : cases) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    Status status = c.op();
    // Both captures end before the first ASSERT, which would otherwise return with the streams
    // still redirected.
    std::string out = ::testing::internal::GetCapturedStdout();
    std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(status.ok()) << c.name << ": " << status.error().full();
    // The outer blank lines are trimmed away, while the inner one is printed as the bare prefix.
    // The exit status 1 gives a warning, not an error.
    EXPECT_EQ(out, c.prefix + "first\n" + c.prefix + "\n" + c.prefix + "second\n") << c.name;
    EXPECT_EQ(err, std::string("WARN: grovik ") + c.name + " exited with status 1\n");
    EXPECT_EQ(args_of("grovik"), c.args) << c.name;
  }
}

TEST_F(GrovikRunTest, EmptyStandardErrorPrintsNothing) {
  fake("grovik", "printf 'only stdout\\n'\n");
  ::testing::internal::CaptureStdout();
  Status status = update();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(status.ok());
}

TEST_F(GrovikRunTest, BromtRunsTheCheckAndReturnsItsLinesSilently) {
  // Exit status 7 is handed back in the result rather than turned into an error, and neither
  // stream of the tool is printed.
  fake("bromt", "printf 'noise\\n'\nprintf 'report line\\r\\nsecond\\n' >&2\nexit 7\n");
  ::testing::internal::CaptureStdout();
  auto result = bromt("9.2.5");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  ASSERT_TRUE(result.ok()) << result.error().full();
  EXPECT_THAT(result->lines, ElementsAre("report line", "second"));
  EXPECT_EQ(result->status, 7);
  EXPECT_EQ(result->command, "bromt --resolver ghc-9.2.5 exec grovik check-snapshot");
  EXPECT_THAT(args_of("bromt"), ElementsAre("--resolver", "ghc-9.2.5", "exec", "grovik", "check-snapshot"));
}

TEST_F(GrovikRunTest, InvalidUtf8OnStandardErrorNamesTheTool) {
  // The shell's printf turns the octal escape \377 into the byte 0xff, which is not valid UTF-8.
  fake("grovik", "printf 'bad \\377\\n' >&2\n");
  fake("bromt", "printf 'bad \\377\\n' >&2\n");
  Status status = update();
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().full(),
            "Could not read the standard error of grovik update: stream did not contain valid "
            "UTF-8");
  auto result = bromt("9.4.1");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().full(),
            "Could not read the standard error of bromt --resolver ghc-9.4.1 exec grovik "
            "check-snapshot: stream did not contain valid UTF-8");
}

TEST(GrovikMissingTest, AToolNotInPathCannotBeFound) {
  TempDir empty;
  // PATH is now just an empty directory, so both tools are missing.
  PathFirst path(empty.path(), false);
  auto output = call_grovik({"update"});
  ASSERT_FALSE(output.ok());
  EXPECT_EQ(output.error().full(), "Could not find grovik in PATH");
  Status status = snapshot();
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().full(), "Could not find grovik in PATH");
  auto check = bromt("9.2.5");
  ASSERT_FALSE(check.ok());
  EXPECT_EQ(check.error().full(), "Could not find bromt in PATH");
}

TEST_F(GrovikRunTest, AToolKilledByASignalIsSaidSo) {
  // $$ is the script's own shell, so the tool itself dies by the signal. What it wrote before is
  // still printed, and update() still succeeds.
  fake("grovik", "printf 'partial\\n' >&2\nkill -KILL $$\n");
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  Status status = update();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[grovik update] partial\n");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "WARN: grovik update was killed by signal 9 (KILL)\n");
  EXPECT_TRUE(status.ok());
}

TEST(GrovikMissingTest, AScriptWhoseInterpreterIsMissingIsFoundButNotStarted) {
  TempDir dir;
  // The script exists and is executable, so the lookup succeeds and the start fails. The error
  // names the interpreter without its argument -e.
  write_script(dir / "grovik", "#!/no/such/interpreter -e\n");
  PathFirst path(dir.path(), false);
  auto output = call_grovik({"update"});
  ASSERT_FALSE(output.ok());
  EXPECT_EQ(output.error().full(),
            "Could not start grovik (" + (dir / "grovik") +
                "): No such file or directory (its interpreter, /no/such/interpreter)");
}

TEST(GrovikMissingTest, AToolThatCannotBeStartedGivesTheReason) {
  TempDir dir;
  test::write_file(dir / "grovik", "#!/bin/sh\n");  // not executable
  PathFirst path(dir.path(), false);
  auto output = call_grovik({});
  ASSERT_FALSE(output.ok());
  // message() leaves out the cause, which full() appends after a colon.
  EXPECT_EQ(output.error().message(), "Could not find grovik in PATH");
  EXPECT_EQ(output.error().full(), "Could not find grovik in PATH: could not start it: Permission denied");
}

}  // namespace
}  // namespace velmark::grovik
