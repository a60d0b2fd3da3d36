#include "util/signals.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace velmark::util::signals {
namespace {

constexpr std::array<int, 4> kCaught = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

volatile sig_atomic_t g_first = 0;
volatile sig_atomic_t g_write_fd = -1;
std::array<struct sigaction, kCaught.size()> g_previous{};
std::array<bool, kCaught.size()> g_installed{};

extern "C" void note(int sig) {
  const int saved = errno;
  // Ctrl-\ once a run is ending (giving the file back, waiting for its lock)
  // ends it at once, as the keyboard's last way out. A rewrite under way
  // holds the signal back until it is done, so no file is left half written.
  if (sig == SIGQUIT && g_first != 0) {
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(SIGQUIT, &fallback, nullptr);
    ::raise(SIGQUIT);
    errno = saved;
    return;
  }
  if (g_first == 0) g_first = sig;
  const int fd = g_write_fd;
  if (fd >= 0) {
    const auto byte = static_cast<unsigned char>(sig);
    // A full pipe already wakes the reader: the byte may be dropped.
    [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
  }
  errno = saved;
}

}  // namespace

Interrupts::Interrupts() {
  g_first = 0;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    read_fd_ = fds[0];
    write_fd_ = fds[1];
    g_write_fd = write_fd_;
  }
  struct sigaction action {};
  action.sa_handler = note;
  // Interrupted system calls go on: the code that waits looks at the pipe.
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int sig : kCaught) sigaddset(&action.sa_mask, sig);
  for (std::size_t i = 0; i < kCaught.size(); ++i) {
    g_installed[i] = false;
    struct sigaction previous {};
    if (::sigaction(kCaught[i], nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) continue;
    g_installed[i] = ::sigaction(kCaught[i], &action, &g_previous[i]) == 0;
  }
}

Interrupts::~Interrupts() {
  g_write_fd = -1;
  // Once a signal was caught the run is ending with 128 + its number, and one
  // more Ctrl-C must not kill it before it says in what state it left the
  // file: the signals stay noted (and otherwise ignored) from here on.
  for (std::size_t i = 0; i < kCaught.size(); ++i) {
    if (g_installed[i] && g_first == 0) ::sigaction(kCaught[i], &g_previous[i], nullptr);
    g_installed[i] = false;
  }
  if (read_fd_ >= 0) ::close(read_fd_);
  if (write_fd_ >= 0) ::close(write_fd_);
}

int Interrupts::caught() const { return g_first; }

}  // namespace velmark::util::signals
