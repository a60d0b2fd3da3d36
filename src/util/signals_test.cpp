#include "util/signals.hpp"

#include <poll.h>
#include <unistd.h>
#include <csignal>

#include <gtest/gtest.h>

namespace velmark::util::signals {
namespace {

// The handler of a signal now.
void (*handler_of(int sig))(int) {
  struct sigaction now {};
  ::sigaction(sig, nullptr, &now);
  return now.sa_handler;
}

TEST(InterruptsTest, NotesEachSignalAndWakesAPoll) {
  const auto before = handler_of(SIGTERM);
  const auto before_int = handler_of(SIGINT);
  const auto before_hup = handler_of(SIGHUP);
  {
    Interrupts interrupts;
    EXPECT_EQ(interrupts.caught(), 0);
    ASSERT_GE(interrupts.fd(), 0);
    ASSERT_EQ(::raise(SIGTERM), 0);  // would end this test process if it were not caught
    ASSERT_EQ(::raise(SIGINT), 0);
    EXPECT_EQ(interrupts.caught(), SIGTERM) << "the first one counts";
    pollfd p{interrupts.fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 0), 1);
    unsigned char got[4] = {};
    ASSERT_EQ(::read(interrupts.fd(), got, sizeof got), 2);
    EXPECT_EQ(got[0], SIGTERM);
    EXPECT_EQ(got[1], SIGINT);
  }
  // The run is ending: one more signal does not end it before its message.
  EXPECT_NE(handler_of(SIGTERM), before);
  ASSERT_EQ(::raise(SIGTERM), 0);
  std::signal(SIGTERM, before);
  std::signal(SIGINT, before_int);
  std::signal(SIGHUP, before_hup);
  // A new one starts with nothing caught, and gives the former handling back.
  {
    Interrupts again;
    EXPECT_EQ(again.caught(), 0);
  }
  EXPECT_EQ(handler_of(SIGTERM), before);
}

TEST(InterruptsTest, AnIgnoredSignalStaysIgnored) {
  // As under nohup.
  auto old = std::signal(SIGHUP, SIG_IGN);
  {
    Interrupts interrupts;
    EXPECT_EQ(handler_of(SIGHUP), SIG_IGN);
    ASSERT_EQ(::raise(SIGHUP), 0);
    EXPECT_EQ(interrupts.caught(), 0);
  }
  EXPECT_EQ(handler_of(SIGHUP), SIG_IGN);
  std::signal(SIGHUP, old);
}

}  // namespace
}  // namespace velmark::util::signals
