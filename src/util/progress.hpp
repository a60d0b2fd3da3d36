// One status line on a terminal while a long step runs: drawn when the step
// begins, redrawn when its clock moves, cleared before anything else is
// printed. It has no thread of its own: whoever waits for the step calls
// tick() now and then (the process runner does, from its poll timeout), so
// no thread can take a signal that a rewrite holds back.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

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
  // its name with its controls escaped,
  // shown now.
  void step(std::size_t pass, std::string_view name);
  // Draws the step's line again if it is not shown or its clock has moved.
  void tick();
  // Erases the line; tick() draws it again.
  void clear();
  // Erases the line; nothing is drawn until the next step.
  void done();

  // "0:07", "12:30", "1:02:03".
  static std::string elapsed(std::chrono::steady_clock::duration d);

 private:
  using Clock = std::chrono::steady_clock;
  void draw();
  void write_all(const std::string& bytes) const;

  const bool enabled_;
  const int fd_;
  const Clock::time_point started_ = Clock::now();
  bool active_ = false;  // a step runs and its line may be drawn
  bool shown_ = false;   // the line is on the terminal now
  std::string shown_text_;
  std::size_t pass_ = 0;
  std::string name_;
  Clock::time_point step_started_;
};

}  // namespace velmark::util
