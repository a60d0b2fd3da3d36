// Catching the signals that stop a run at a keyboard or a terminal, so that a
// long run can put things back in order before it ends.
#pragma once

namespace velmark::util::signals {

// For its lifetime, SIGINT, SIGTERM, SIGHUP and SIGQUIT do not end the
// process: each one is noted, and its number is written as one byte to a pipe that a poll
// loop can wait on (so that a signal between a check and the wait is not
// missed). A signal that was ignored when this was made stays ignored, as a
// run under nohup expects. Only one may exist at a time; it must be made on
// the thread that waits for the signals, before any other thread is started.
class Interrupts {
 public:
  Interrupts();
  // The former handling is back, unless a signal was caught: then the
  // process is ending, and further signals are noted and otherwise ignored,
  // except SIGQUIT, which then ends the process at once (as it does from the
  // second signal on, also before this is gone).
  ~Interrupts();
  Interrupts(const Interrupts&) = delete;
  Interrupts& operator=(const Interrupts&) = delete;

  // The first signal caught, 0 while there is none.
  int caught() const;
  // Readable once a signal was caught: each byte is the number of one.
  // -1 when no pipe could be made (caught() still answers).
  int fd() const { return read_fd_; }

 private:
  int read_fd_ = -1;
  int write_fd_ = -1;
};

}  // namespace velmark::util::signals
