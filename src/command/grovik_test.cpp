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
  for (std::string bytes : {std::string("ok\n\xff\n"), std::string("\xc3"), std::string("a\xed\xa0\x80")}) {
    auto result = lines(bytes);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message(), "stream did not contain valid UTF-8");
  }
}

// Puts a directory first on PATH for the duration of a test.
class PathFirst : public test::ScopedEnv {
 public:
  explicit PathFirst(const std::string& dir, bool keep_rest = true)
      : ScopedEnv("PATH", value(dir, keep_rest)) {}

 private:
  static std::string value(const std::string& dir, bool keep_rest) {
    const char* rest = std::getenv("PATH");
    return keep_rest && rest != nullptr ? dir + ":" + rest : dir;
  }
};

class GrovikRunTest : public ::testing::Test {
 protected:
  TempDir dir;
  PathFirst path{dir.path()};

  // A fake tool that logs one argument per line and then runs `body`.
  void fake(const std::string& name, const std::string& body) {
    write_script(dir / name, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                                 (dir / (name + ".args")) + "'\n" + body);
  }
  Lines args_of(const std::string& name) {
    auto result = lines(read_file(dir / (name + ".args")));
    return result.ok() ? *result : Lines{"<unreadable>"};
  }
};

TEST_F(GrovikRunTest, KeepsStandardErrorAndTheStatusAndDropsStandardOutput) {
  fake("grovik",
       "head -c 5000000 /dev/zero | tr '\\0' o\n"
       "printf 'to err\\n' >&2\n"
       "if read line; then echo \"stdin: $line\" >&2; fi\n"
       "exit 3\n");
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
    std::string out = ::testing::internal::GetCapturedStdout();
    std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(status.ok()) << c.name << ": " << status.error().full();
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

TEST(GrovikMissingTest, AToolThatCannotBeStartedGivesTheReason) {
  TempDir dir;
  test::write_file(dir / "grovik", "#!/bin/sh\n");  // not executable
  PathFirst path(dir.path(), false);
  auto output = call_grovik({});
  ASSERT_FALSE(output.ok());
  EXPECT_EQ(output.error().message(), "Could not find grovik in PATH");
  EXPECT_EQ(output.error().full(), "Could not find grovik in PATH: could not start it: Permission denied");
}

}  // namespace
}  // namespace velmark::grovik
