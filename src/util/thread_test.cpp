#include "util/thread.hpp"

#include <pthread.h>
#include <signal.h>

#include <gtest/gtest.h>

namespace velmark::util {
namespace {

sigset_t current_mask() {
  sigset_t mask;
  sigemptyset(&mask);
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  return mask;
}

// A signal sent to the process goes to a thread that does not block it; a
// helper thread that took SIGTERM would end the process in the middle of a
// rewrite that the main thread holds it back for.
TEST(ThreadTest, StartedThreadsBlockTheHeldSignalsAndTheCallerIsAsBefore) {
  const sigset_t before = current_mask();
  ASSERT_EQ(sigismember(&before, SIGTERM), 0);
  sigset_t seen;
  sigemptyset(&seen);
  std::thread t = start_thread([&seen] { seen = current_mask(); });
  t.join();
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) EXPECT_EQ(sigismember(&seen, sig), 1) << sig;
  EXPECT_EQ(sigismember(&seen, SIGUSR1), 0);  // only those
  const sigset_t after = current_mask();
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1}) {
    EXPECT_EQ(sigismember(&after, sig), sigismember(&before, sig)) << sig;
  }
}

TEST(ThreadTest, RunBesideGivesTheResultOfAThreadThatBlocksTheHeldSignals) {
  auto seen = run_beside([] { return current_mask(); }).get();
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) EXPECT_EQ(sigismember(&seen, sig), 1) << sig;
  const sigset_t after = current_mask();
  EXPECT_EQ(sigismember(&after, SIGTERM), 0);
}

}  // namespace
}  // namespace velmark::util
