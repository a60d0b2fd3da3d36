/*
 * Blocks four signals for the calling thread and restores its earlier mask when the scope ends.
 */
#include "util/thread.hpp"

#include <pthread.h>

namespace velmark::util {

sigset_t held_signals() {
  sigset_t held;
  sigemptyset(&held);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&held, sig);
  return held;
}

BlockHeldSignals::BlockHeldSignals() {
  const sigset_t held = held_signals();
  blocked_ = ::pthread_sigmask(SIG_BLOCK, &held, &previous_) == 0;
}

BlockHeldSignals::~BlockHeldSignals() {
  // previous_ holds a mask only if the blocking succeeded.
  if (blocked_) ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

}  // namespace velmark::util
