// The entry: parse the command line, run exactly one command, end. This is the
// only place that ends the process: commands return their failures here.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "cli/context.hpp"
#include "cli/parser.hpp"
#include "error.hpp"
#include "util/color.hpp"
#include "util/output.hpp"

namespace velmark {
namespace {

util::color::When color_when(const std::string& text) {
  if (text == "always") return util::color::When::Always;
  if (text == "never") return util::color::When::Never;
  return util::color::When::Auto;
}

// What the command line asks for, run; the status to end with on success.
Status run(int argc, char** argv, int& status) {
  try {
    const cli::Context context = cli::Context::of_process();
    cli::Global global;
    cli::Parsed parsed = cli::parse_args(std::vector<std::string>(argv, argv + argc), &context, &global);
    util::color::set(color_when(global.color));
    if (auto* opt = std::get_if<cli::Opt>(&parsed)) return cli::run(*opt, global);
    // Help (on standard output) or a usage error (on standard error).
    const cli::Exit& exit = std::get<cli::Exit>(parsed);
    util::write(stdout, exit.out);
    if (!exit.err.empty()) {
      // A usage error's "error:", or the first word of a failure found while
      // filling in the defaults, as for a command's failure.
      const bool first_word = exit.err.starts_with("error: ") || exit.status == 101;
      if (auto s = util::print_err(exit.err, first_word ? util::Paint::FirstWord : util::Paint::Warnings); !s)
        return s;
    }
    status = exit.status;
    return Status::Ok();
  } catch (const std::bad_alloc&) {
    // The parts that can need much memory say what they were doing; this
    // names at least the command. What was held is freed by now.
    std::string command = "velmark";
    for (int i = 1; i < argc; ++i) command += std::string(" ") + argv[i];
    return Error("Ran out of memory running " + command);
  } catch (const std::system_error& e) {
    // fmt reports a failed write to a stream by throwing.
    if (std::ferror(stdout) != 0) return util::stdout_error(e);
    return Error(e.what());
  } catch (const std::exception& e) {
    return Error(e.what());
  }
}

}  // namespace
}  // namespace velmark

// run() turns every exception into an error; only running out of memory for
// the final message can escape, and terminating then is right.
// NOLINTNEXTLINE(bugprone-exception-escape)
int main(int argc, char** argv) {
  using namespace velmark;

  // A reader that went away must show up as a failed write, so that it ends
  // the process here, before anything else is done.
  std::signal(SIGPIPE, SIG_IGN);

  int status = 0;
  Status result = run(argc, argv, status);
  if (result) result = util::flush_stdout();
  if (result) return status;

  const Error& error = result.error();
  if (!error.quiet()) {
    std::fflush(stdout);
    util::write(stderr, error.full() + '\n', util::Paint::FirstWord);
    std::fflush(stderr);
  }
  // Nothing more may reach standard output: no flush at exit.
  std::_Exit(error.exit_status());
}
