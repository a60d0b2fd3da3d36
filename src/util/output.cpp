#include "util/output.hpp"

#include <poll.h>
#include <unistd.h>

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
  const int error = errno;
  if (flushed && std::ferror(stdout) == 0) return Status::Ok();
  return write_error(error);
}

Error stdout_error(const std::system_error& e) { return write_error(e.code().value()); }

Status print_err(std::string_view text) {
  if (auto s = flush_stdout(); !s) return s;
  if (color::on(STDERR_FILENO)) {
    const std::string painted = color::warnings(text);
    std::fwrite(painted.data(), 1, painted.size(), stderr);
    return Status::Ok();
  }
  std::fwrite(text.data(), 1, text.size(), stderr);
  return Status::Ok();
}

Status print_err_lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text.append(line).push_back('\n');
  if (text.empty()) return Status::Ok();
  return print_err(text);
}

fs::LockWait waiting_notice() {
  return {
      .notice =
          [](const std::string& path) {
            return print_err(fmt::format("Waiting for another velmark to finish with {}\n", quoted(path)));
          },
      .notice_after = lock_notice_delay()};
}

}  // namespace velmark::util
