/*
 * Takes text to the two standard streams, escaping it and then painting it as the target
 * descriptor asks. write() passes text through uncopied where neither step would change it, and
 * otherwise sends what shown() builds. The print_err functions go through flush_stdout first, so a
 * failed standard output stops them before they write. Failures of standard output end in
 * write_error, which tells a departed reader from other errors.
 */
#include "util/output.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "util/color.hpp"
#include "util/io.hpp"
#include "util/test_hooks.hpp"
#include "util/text.hpp"

namespace velmark::util {

namespace {

// A pipe (or socket) whose reader has gone reports POLLERR to its writer;
// errno may no longer tell, as the failing write can be far back.
bool reader_gone() {
  // The timeout of 0 makes this a check, not a wait. A poll that fails counts as "not gone", so
  // the error is reported as an ordinary one.
  pollfd p{STDOUT_FILENO, POLLOUT, 0};
  while (::poll(&p, 1, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return (p.revents & POLLERR) != 0;
}

Error write_error(int error) {
  if (error == EPIPE || reader_gone()) return Error::closed_pipe();
  return Error(std::string("Could not write to standard output: ") +
               (error != 0 ? system_text(error) : std::string("unknown error")));
}

}  // namespace

Status flush_stdout() {
  const bool flushed = std::fflush(stdout) == 0;
  // Saved at once, since later calls may change errno.
  const int error = errno;
  // The stream's error flag stays set after an earlier failed write, even when this flush had
  // nothing left to send.
  if (flushed && std::ferror(stdout) == 0) return Status::Ok();
  return write_error(error);
}

Error stdout_error(const std::system_error& e) { return write_error(e.code().value()); }

namespace {

// Nothing that a terminal acts on but the line feed and tab, nor any byte
// past ASCII: most output, which then needs no copy.
bool plain_ascii(std::string_view text) {
  return std::none_of(text.begin(), text.end(), [](char c) {
    // Where char is signed, bytes from 0x80 up would be negative and miss the test against 0x7F.
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && c != '\n' && c != '\t') || byte >= 0x7F;
  });
}

std::string painted(std::string_view text, Paint paint) {
  switch (paint) {
    case Paint::Changes:
      return color::changes(text);
    case Paint::Warnings:
      return color::warnings(text);
    case Paint::FirstWord:
      return color::first_word(text);
    case Paint::None:
      break;
  }
  return std::string(text);
}

}  // namespace

std::string for_terminal(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (true) {
    // Split at line feeds, so escape_controls is never given one: "a\n\nb" goes in as "a", "" and
    // "b". The last piece gets no line feed, so none is added to the text.
    const std::size_t end = text.find('\n');
    out += escape_controls(text.substr(0, end));
    if (end == std::string_view::npos) return out;
    out += '\n';
    text.remove_prefix(end + 1);
  }
}

std::string shown(int fd, std::string_view text, Paint paint) {
  const bool escape = color::escapes(fd) && !plain_ascii(text);
  const bool paint_it = paint != Paint::None && color::on(fd);
  if (!escape) return paint_it ? painted(text, paint) : std::string(text);
  std::string safe = for_terminal(text);
  return paint_it ? painted(safe, paint) : safe;
}

void write(std::FILE* stream, std::string_view text, Paint paint) {
  const int fd = ::fileno(stream);
  if ((paint == Paint::None || !color::on(fd)) && (!color::escapes(fd) || plain_ascii(text))) {
    std::fwrite(text.data(), 1, text.size(), stream);
    return;
  }
  const std::string out = shown(fd, text, paint);
  std::fwrite(out.data(), 1, out.size(), stream);
}

Status print_err(std::string_view text, Paint paint) {
  if (auto s = flush_stdout(); !s) return s;
  write(stderr, text, paint);
  return Status::Ok();
}

Status print_err_lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text.append(line).push_back('\n');
  // Only an empty list gives empty text, and then standard output is not flushed either; one empty
  // line still prints "\n".
  if (text.empty()) return Status::Ok();
  return print_err(text);
}

fs::LockWait waiting_notice() {
  return {
      .notice =
          [](const std::string& path) {
            // The flush inside print_err can fail, and its error is handed back to whoever calls
            // the notice.
            return print_err(fmt::format("Waiting for another velmark to finish with {}\n", quoted(path)));
          },
      .notice_after = lock_notice_delay()};
}

}  // namespace velmark::util
