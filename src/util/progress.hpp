// One status line on a terminal while a long step runs: redrawn in place a
// few times a second, cleared before anything else is printed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

namespace velmark::util {

class Progress {
 public:
  // Whether a status line belongs on `fd`: a terminal, with neither
  // NO_COLOR (set and not empty) nor TERM=dumb in the environment.
  static bool wanted(int fd);

  // Draws on `fd` only when `enabled`; otherwise every call does nothing.
  explicit Progress(bool enabled, int fd = 2);
  ~Progress();  // clears the line
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // A step of the given pass begins: "[pass 2] grovik snapshot  0:00 (total 3:05)",
  // shown now and redrawn while it runs.
  void step(std::size_t pass, std::string name);
  // Erases the line; nothing is drawn until the next step.
  void clear();

  // Clears the line of the Progress that currently draws, if any: for code
  // that prints while a step runs, without knowing about the step.
  static void clear_active();

  // "0:07", "12:30", "1:02:03".
  static std::string elapsed(std::chrono::steady_clock::duration d);

 private:
  using Clock = std::chrono::steady_clock;
  void run();
  void draw_locked();
  void write_all(const std::string& bytes) const;

  const bool enabled_;
  const int fd_;
  const Clock::time_point started_ = Clock::now();
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  bool active_ = false;  // a step runs and its line may be drawn
  bool shown_ = false;   // the line is on the terminal now
  std::string shown_text_;
  std::size_t pass_ = 0;
  std::string name_;
  Clock::time_point step_started_;
  std::thread thread_;
};

}  // namespace velmark::util
