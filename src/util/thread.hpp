// Threads that leave the signals of the keyboard and the terminal to the
// main thread, where a rewrite holds them back while it writes.
#pragma once

#include <signal.h>

#include <future>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

namespace velmark::util {

// The signals that a rewrite holds back: SIGINT, SIGTERM, SIGHUP, SIGQUIT.
sigset_t held_signals();

// For its scope, the calling thread blocks the held signals, so that a thread
// started meanwhile inherits the mask: such a signal then goes to a thread
// that does not block it, the main one, and not to a helper thread, which
// would end the process in the middle of a write. The old mask is put back
// at the end.
class BlockHeldSignals {
 public:
  BlockHeldSignals();
  ~BlockHeldSignals();
  BlockHeldSignals(const BlockHeldSignals&) = delete;
  BlockHeldSignals& operator=(const BlockHeldSignals&) = delete;

 private:
  sigset_t previous_;
  bool blocked_ = false;
};

// A thread that blocks the held signals from its start. Throws as
// std::thread does when no thread can be had.
template <class F, class... Args>
std::thread start_thread(F&& f, Args&&... args) {
  BlockHeldSignals blocked;
  return std::thread(std::forward<F>(f), std::forward<Args>(args)...);
}

// Runs `f` on a thread of its own that blocks the held signals, beside the
// caller; when no thread can be had, in the caller, once the result is asked
// for. An exception of `f` comes out of the future's get().
template <class F>
std::future<std::invoke_result_t<std::decay_t<F>>> run_beside(F&& f) {
  BlockHeldSignals blocked;
  try {
    return std::async(std::launch::async, f);
  } catch (const std::system_error&) {
    return std::async(std::launch::deferred, std::forward<F>(f));
  }
}

}  // namespace velmark::util
