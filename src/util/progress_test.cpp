#include "util/progress.hpp"

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "harness.hpp"

namespace velmark::util {
namespace {

// A pseudo-terminal pair, closed at the end of the scope.
struct Pty {
  int master = -1;
  int slave = -1;
  Pty() {
    termios raw{};
    ::cfmakeraw(&raw);
    EXPECT_EQ(::openpty(&master, &slave, nullptr, &raw, nullptr), 0);
  }
  ~Pty() {
    ::close(master);
    ::close(slave);
  }
  // What was written to the terminal so far: a marker is written after it,
  // and the master is read up to the marker.
  std::string drain() const {
    static constexpr char kMarker = '#';
    EXPECT_EQ(::write(slave, &kMarker, 1), 1);
    std::string out;
    char buffer[1024];
    while (out.empty() || out.back() != kMarker) {
      const ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n <= 0) break;
      out.append(buffer, static_cast<std::size_t>(n));
    }
    EXPECT_FALSE(out.empty());
    if (!out.empty()) out.pop_back();
    return out;
  }
};

TEST(ProgressTest, ElapsedTimes) {
  using namespace std::chrono;
  struct Case {
    steady_clock::duration d;
    std::string text;
  } cases[] = {
      {milliseconds(999), "0:00"},
      {seconds(7), "0:07"},
      {seconds(61), "1:01"},
      {minutes(12) + seconds(30), "12:30"},
      {minutes(59) + seconds(59), "59:59"},
      {hours(1) + minutes(2) + seconds(3), "1:02:03"},
      {hours(27), "27:00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(Progress::elapsed(c.d), c.text);
}

TEST(ProgressTest, WantedOnATerminalUnlessAskedForPlainText) {
  Pty pty;
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  struct Case {
    std::optional<std::string> no_color;
    std::optional<std::string> term;
    bool on_terminal;
  } cases[] = {
      {std::nullopt, "xterm", true}, {std::nullopt, std::nullopt, true},
      {"", "xterm", true},  // empty: not set
      {"1", "xterm", false},         {std::nullopt, "dumb", false},
      {"0", "xterm", false},
  };
  for (const auto& c : cases) {
    test::ScopedEnv no_color("NO_COLOR", c.no_color);
    test::ScopedEnv term("TERM", c.term);
    EXPECT_EQ(Progress::wanted(pty.slave), c.on_terminal)
        << c.no_color.value_or("-") << " " << c.term.value_or("-");
    EXPECT_FALSE(Progress::wanted(pipe_fds[1]));
  }
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
}

TEST(ProgressTest, DrawsAndClearsTheLine) {
  Pty pty;
  const std::regex drawn(
      "\r\\[pass 3\\] grovik snapshot  [0-9]+:[0-9]{2} \\(total [0-9]+:[0-9]{2}\\)\x1b\\[K");
  {
    Progress progress(true, pty.slave);
    progress.step(3, "grovik snapshot");
    EXPECT_TRUE(std::regex_match(pty.drain(), drawn));
    // Drawn again only when its text changed: the same second writes nothing.
    progress.tick();
    const std::string ticked = pty.drain();
    EXPECT_TRUE(ticked.empty() || std::regex_match(ticked, drawn)) << ticked;
    // Cleared for other output; the next tick draws it again.
    progress.clear();
    EXPECT_EQ(pty.drain(), "\r\x1b[K");
    progress.tick();
    EXPECT_TRUE(std::regex_match(pty.drain(), drawn));
    // After the step, a tick draws nothing.
    progress.done();
    EXPECT_EQ(pty.drain(), "\r\x1b[K");
    progress.tick();
    EXPECT_EQ(pty.drain(), "");
    // A line that is not shown is not cleared again.
    progress.clear();
    EXPECT_EQ(pty.drain(), "");
    progress.step(5, "grovik update");
  }
  // The end of the run clears what is shown.
  const std::string last = pty.drain();
  EXPECT_EQ(last.substr(last.size() - 4), "\r\x1b[K") << last;

  Progress off(false, pty.slave);
  off.step(1, "grovik update");
  off.tick();
  off.clear();
  EXPECT_EQ(pty.drain(), "");
}

TEST(ProgressTest, AStepsNameFromTheDataIsShownEscaped) {
  Pty pty;
  Progress progress(true, pty.slave);
  progress.step(1, "bromt --resolver ghc-9.2\x1b]0;x\x07");
  const std::string drawn = pty.drain();
  EXPECT_NE(drawn.find("] bromt --resolver ghc-9.2\\x1b]0;x\\x07  "), std::string::npos) << drawn;
}

}  // namespace
}  // namespace velmark::util
