#include "util/process.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <csignal>

#include <gtest/gtest.h>

#include "harness.hpp"

namespace velmark::util::process {
namespace {

using test::read_file;
using test::TempDir;
using test::write_script;

class ProcessTest : public ::testing::Test {
 protected:
  TempDir dir;

  // A script by absolute path that logs one argument per line, then runs `body`.
  std::string script(const std::string& body) {
    std::string path = dir / "tool";
    write_script(path, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + (dir / "args") +
                           "'\n" + body);
    return path;
  }
};

TEST_F(ProcessTest, CapturesBothStreamsAndTheStatusWithEmptyInput) {
  std::string tool = script(
      "printf 'to out\\n'\n"
      "printf 'to err\\n' >&2\n"
      "if read line; then echo \"stdin: $line\" >&2; fi\n"
      "exit 3\n");
  // No shell sees the arguments: nothing is split, expanded or globbed.
  auto output = run(tool, {"one arg", "$(echo x) *", ""});
  ASSERT_TRUE(output.ok()) << output.error().full();
  EXPECT_EQ(output->out, "to out\n");
  EXPECT_EQ(output->err, "to err\n");
  EXPECT_EQ(output->status, 3);
  EXPECT_EQ(read_file(dir / "args"), "one arg\n$(echo x) *\n\n");
}

TEST_F(ProcessTest, ASignalIsReportedInTheStatus) {
  auto output = run(script("printf 'partial\\n' >&2\nkill -9 $$\n"), {});
  ASSERT_TRUE(output.ok()) << output.error().full();
  EXPECT_EQ(output->err, "partial\n");
  EXPECT_EQ(output->status, 128 + 9);
}

TEST_F(ProcessTest, TheChildGetsTheDefaultSigpipeEvenWhenWeIgnoreIt) {
  auto old = std::signal(SIGPIPE, SIG_IGN);
  write_script(dir / "tool", "#!/bin/bash\nyes | head -n 1 > /dev/null\necho \"${PIPESTATUS[0]}\" >&2\n");
  auto output = run(dir / "tool", {});
  std::signal(SIGPIPE, old);
  ASSERT_TRUE(output.ok()) << output.error().full();
  EXPECT_EQ(output->err, std::to_string(128 + SIGPIPE) + "\n");
}

TEST_F(ProcessTest, ManyMegabytesOnBothStreamsInTurnDoNotBlock) {
  // Alternating writes far larger than a pipe's buffer: a reader that drained
  // one stream at a time would leave the child stuck on the other.
  std::string tool = script(
      "i=0\n"
      "while [ $i -lt 20 ]; do\n"
      "  head -c 200000 /dev/zero | tr '\\0' o\n"
      "  head -c 300000 /dev/zero | tr '\\0' e >&2\n"
      "  i=$((i + 1))\n"
      "done\n");
  auto output = run(tool, {});
  ASSERT_TRUE(output.ok()) << output.error().full();
  EXPECT_EQ(output->out, std::string(4000000, 'o'));
  EXPECT_EQ(output->err, std::string(6000000, 'e'));
  EXPECT_EQ(output->status, 0);

  // Dropped, standard output is still drained to its end.
  Options drop;
  drop.keep_stdout = false;
  auto dropped = run(tool, {}, drop);
  ASSERT_TRUE(dropped.ok()) << dropped.error().full();
  EXPECT_EQ(dropped->out, "");
  EXPECT_EQ(dropped->err, std::string(6000000, 'e'));
  EXPECT_EQ(dropped->status, 0);
}

TEST_F(ProcessTest, InputLargerThanAPipeIsFedWhileOutputIsDrained) {
  // cat echoes as it reads: feeding all input before reading would block.
  std::string input(3000000, 'i');
  input += "\nend\n";
  auto old = std::signal(SIGPIPE, SIG_IGN);
  Options options;
  options.input = input;
  auto output = run("cat", {}, options);
  ASSERT_TRUE(output.ok()) << output.error().full();
  EXPECT_EQ(output->out, input);

  // A child that reads only part of its input and ends is no failure.
  auto partial = run("head", {"-c", "5"}, options);
  std::signal(SIGPIPE, old);
  ASSERT_TRUE(partial.ok()) << partial.error().full();
  EXPECT_EQ(partial->out, "iiiii");
  EXPECT_EQ(partial->status, 0);
}

TEST_F(ProcessTest, WorkingDirectoryAndEnvironmentAreTheChildsOwn) {
  TempDir bin;
  write_script(bin / "only-here", "#!/bin/sh\npwd\nprintf '%s\\n' \"$GREETING\" \"${HOME-unset}\"\n");
  Options options;
  options.cwd = dir.path();
  // Found through the child's PATH, which this process does not have.
  options.env = std::vector<std::string>{"PATH=/nowhere:" + bin.path(), "GREETING=hi"};
  auto output = run("only-here", {}, options);
  ASSERT_TRUE(output.ok()) << output.error().full();
  EXPECT_EQ(output->out, dir.path() + "\nhi\nunset\n");

  options.env = std::vector<std::string>{"PATH=/nowhere"};
  auto missing = run("only-here", {}, options);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().full(), "Could not find only-here in PATH");
}

TEST_F(ProcessTest, StandardErrorHandedOverAsItArrives) {
  // The second piece is written only once the first was seen.
  std::string tool = script(
      "printf 'first\\n' >&2\n"
      "while [ ! -f '" +
      (dir / "seen") +
      "' ]; do sleep 0.01; done\n"
      "printf 'second\\n' >&2\n");
  std::string got;
  Options options;
  options.on_stderr = [&](std::string_view piece) {
    got += piece;
    if (got == "first\n") test::write_file(dir / "seen", "");
    return Status::Ok();
  };
  auto output = run(tool, {}, options);
  ASSERT_TRUE(output.ok()) << output.error().full();
  EXPECT_EQ(got, "first\nsecond\n");
  EXPECT_EQ(output->err, "");
}

TEST_F(ProcessTest, AFailedHandOverKillsTheChildBeforeWaiting) {
  // A child that would write for ever: only killing it ends the run.
  Options options;
  options.on_stderr = [](std::string_view) -> Status { return Error("no room"); };
  auto output = run("sh", {"-c", "trap '' PIPE; yes >&2"}, options);
  ASSERT_FALSE(output.ok());
  EXPECT_EQ(output.error().full(), "no room");
}

TEST_F(ProcessTest, NoDescriptorsLeftForItsPipesIsAFailureToStartWhatWasFound) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers need descriptors of their own to check memory";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "the sanitizers need descriptors of their own to check memory";
#endif
#endif
  // The lowest free descriptor becomes the limit: no pipe can be made.
  const int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(probe, 0);
  ::close(probe);
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  rlimit low = before;
  low.rlim_cur = static_cast<rlim_t>(probe);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  auto output = run("sh", {"-c", "true"});
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
  ASSERT_FALSE(output.ok());
  const std::string message = output.error().full();
  EXPECT_TRUE(message.starts_with("Could not start sh (/")) << message;
  EXPECT_NE(message.find("): could not create a pipe: Too many open files"), std::string::npos) << message;
}

TEST_F(ProcessTest, SignalsAskedForAreSentToTheChild) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  Options options;
  options.stop_fd = fds[0];
  std::string err;
  // Asked for once the child is ready for it, as a signal caught meanwhile is.
  options.on_stderr = [&](std::string_view piece) {
    err += piece;
    const unsigned char sig = SIGTERM;
    if (err == "ready\n") {
      EXPECT_EQ(::write(fds[1], &sig, 1), 1);
    }
    return Status::Ok();
  };
  auto output =
      run("sh", {"-c", "trap 'echo stopped >&2; exit 7' TERM; echo ready >&2; while :; do sleep 0.01; done"},
          options);
  ::close(fds[0]);
  ::close(fds[1]);
  ASSERT_TRUE(output.ok()) << output.error().full();
  EXPECT_EQ(err, "ready\nstopped\n");
  EXPECT_EQ(output->status, 7);
  EXPECT_EQ(output->stopped_by, SIGTERM);
}

TEST_F(ProcessTest, TicksWhileTheChildRuns) {
  int ticks = 0;
  Options options;
  options.tick_every = std::chrono::milliseconds(1);
  options.tick = [&] {
    // Ends the child from the tick: a runner that never timed out would hang.
    if (++ticks == 3) test::write_file(dir / "go", "");
  };
  auto output = run(script("while [ ! -f '" + (dir / "go") + "' ]; do sleep 0.01; done\n"), {}, options);
  ASSERT_TRUE(output.ok()) << output.error().full();
  EXPECT_GE(ticks, 3);
}

TEST_F(ProcessTest, EndingsInMessages) {
  EXPECT_EQ(ending(3, 0), "exited with status 3");
  EXPECT_EQ(ending(137, 0), "exited with status 137");
  EXPECT_EQ(ending(137, 9), "was killed by signal 9 (KILL)");
  EXPECT_EQ(ending(139, 11), "was killed by signal 11 (SEGV)");
}

TEST_F(ProcessTest, PeakMemoryOfTheChildIsReported) {
  auto output = run("sh", {"-c", "exit 0"});
  ASSERT_TRUE(output.ok()) << output.error().full();
  EXPECT_GT(output->peak_rss_kib, 0);
}

}  // namespace
}  // namespace velmark::util::process
