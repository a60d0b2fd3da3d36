#include "util/progress.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "util/text.hpp"

namespace velmark::util {
namespace {

// "\r" back to the line's start, "ESC [ K" erases to its end.
constexpr std::string_view kErase = "\x1b[K";

std::size_t terminal_width(int fd) {
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

// At most `width` characters, cut at a character boundary: a line that
// wraps could not be redrawn in place.
std::string fit(std::string text, std::size_t width) {
  std::size_t characters = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (++characters > width) {
      text.resize(i);
      break;
    }
  }
  return text;
}

}  // namespace

bool Progress::wanted(int fd) {
  if (::isatty(fd) != 1) return false;
  const char* no_color = std::getenv("NO_COLOR");
  if (no_color != nullptr && *no_color != '\0') return false;
  const char* term = std::getenv("TERM");
  return term == nullptr || std::strcmp(term, "dumb") != 0;
}

Progress::Progress(bool enabled, int fd) : enabled_(enabled), fd_(fd) {}

Progress::~Progress() { done(); }

std::string Progress::elapsed(std::chrono::steady_clock::duration d) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  if (seconds >= 3600) return fmt::format("{}:{:02}:{:02}", seconds / 3600, seconds / 60 % 60, seconds % 60);
  return fmt::format("{}:{:02}", seconds / 60, seconds % 60);
}

void Progress::step(std::size_t pass, std::string_view name) {
  if (!enabled_) return;
  pass_ = pass;
  // The line is only ever drawn on a terminal, and a step's command holds
  // data (the GHC version of the file): its controls are shown escaped.
  name_ = escape_controls(name);
  step_started_ = Clock::now();
  active_ = true;
  draw();
}

void Progress::tick() {
  if (enabled_ && active_) draw();
}

void Progress::clear() {
  if (!enabled_ || !shown_) return;
  write_all("\r" + std::string(kErase));
  shown_ = false;
  shown_text_.clear();
}

void Progress::done() {
  clear();
  active_ = false;
}

void Progress::draw() {
  const auto now = Clock::now();
  std::string text = fit(fmt::format("[pass {}] {}  {} (total {})", pass_, name_,
                                     elapsed(now - step_started_), elapsed(now - started_)),
                         terminal_width(fd_) - 1);
  // Only a changed line is written again: the clock moves once a second.
  if (shown_ && text == shown_text_) return;
  write_all("\r" + text + std::string(kErase));
  shown_ = true;
  shown_text_ = std::move(text);
}

void Progress::write_all(const std::string& bytes) const {
  // A failed write of the status line is not worth stopping for.
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace velmark::util
