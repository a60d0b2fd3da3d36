#include "util/signals.hpp"

#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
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
  const auto before_quit = handler_of(SIGQUIT);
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
  std::signal(SIGQUIT, before_quit);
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

// Ctrl-\ is caught as the other three are; once a run is ending, another one
// ends the process at once: the keyboard keeps a way out of a give-back that
// waits. In a child, which the second one ends.
TEST(InterruptsTest, QuitIsCaughtFirstAndEndsTheRunSecond) {
  for (const int first : {SIGQUIT, SIGINT}) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const struct rlimit no_core {};
      ::setrlimit(RLIMIT_CORE, &no_core);
      Interrupts interrupts;
      ::raise(first);
      if (interrupts.caught() != first) ::_exit(1);
      ::raise(SIGQUIT);
      ::_exit(2);  // not reached: the second signal ended the process
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGQUIT)
        << first << ": " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  }
}

}  // namespace
}  // namespace velmark::util::signals
