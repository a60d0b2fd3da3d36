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
#include "command/commands.hpp"
#include "error.hpp"
#include "util/color.hpp"
#include "util/output.hpp"

namespace velmark {
namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

command::Format format(bool json) { return json ? command::Format::Json : command::Format::Text; }
HandleMode write_mode(bool dry_run) { return dry_run ? HandleMode::DryRun : HandleMode::Write; }

Status dispatch(const cli::Opt& opt) {
  namespace c = command;
  return std::visit(
      Overloaded{
          [](const cli::Add& o) { return c::add::add(o.build_constraints, write_mode(o.dry_run)); },
          [](const cli::AddLoop& o) { return c::add_loop::add_loop(o.build_constraints, o.clear, o.target); },
          [](const cli::Affected& o) {
            return c::affected::affected(o.build_constraints, o.older, o.newer, o.tarvel_snapshots_path,
                                         format(o.json));
          },
          [](const cli::Causes& o) {
            return c::causes::causes(o.build_constraints, o.top, format(o.json), o.dot);
          },
          [](const cli::Clear& o) { return c::clear(o.build_constraints, write_mode(o.dry_run)); },
          [](const cli::DiffSnapshot& o) {
            return c::diff_snapshot::diff_snapshot(o.older, o.newer, o.mode, o.ignore_file,
                                                   o.tarvel_snapshots_path, format(o.json));
          },
          [](const cli::Disabled& o) {
            return c::disabled::disabled(o.build_constraints, {o.package, o.top, o.dot}, format(o.json));
          },
          [](const cli::Grandfather& o) {
            return c::grandfather::grandfather(o.build_constraints, format(o.json));
          },
          [](const cli::History& o) {
            return c::history::history(o.tarvel_snapshots_path, o.package, format(o.json));
          },
          [](const cli::Maintainers& o) {
            return c::maintainers::maintainers(o.build_constraints, format(o.json));
          },
          [](const cli::Multiple& o) { return c::multiple::multiple(o.build_constraints, format(o.json)); },
          [](const cli::Notify& o) { return c::notify::notify(o.build_constraints, format(o.json)); },
          [](const cli::Outdated& o) {
            return c::outdated::outdated(o.build_constraints, o.ignore_file, o.package_db, format(o.json));
          },
          [](const cli::CompleteNames& o) {
            return c::complete::complete(o.kind, o.prefix, o.build_constraints, o.tarvel_snapshots_path);
          },
          [](const cli::PackageInfo& o) {
            return c::package_info::package_info(o.tarvel_snapshots_path, o.no_search_snapshots,
                                                 o.build_constraints, o.packages, o.package_db,
                                                 format(o.json));
          },
          [](const cli::Site& o) {
            return c::site::site({.dir = o.dir,
                                  .build_constraints = o.build_constraints,
                                  .tarvel_snapshots_path = o.tarvel_snapshots_path,
                                  .pictures = o.pictures,
                                  .since = o.since,
                                  .since_file = o.since_file});
          },
          [](const cli::Why& o) {
            return c::why::why(o.build_constraints, o.packages, format(o.json), o.dot);
          },
      },
      opt);
}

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
    if (auto* opt = std::get_if<cli::Opt>(&parsed)) return dispatch(*opt);
    // Help (on standard output) or a usage error (on standard error).
    const cli::Exit& exit = std::get<cli::Exit>(parsed);
    std::fwrite(exit.out.data(), 1, exit.out.size(), stdout);
    if (!exit.err.empty()) {
      // A usage error's "error:", or the first word of a failure found while
      // filling in the defaults, as for a command's failure.
      const bool paint =
          (exit.err.starts_with("error: ") || exit.status == 101) && util::color::on(STDERR_FILENO);
      if (auto s = util::print_err(paint ? util::color::first_word(exit.err) : exit.err); !s) return s;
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
    std::string text = error.full() + '\n';
    if (util::color::on(STDERR_FILENO)) text = util::color::first_word(text);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
  }
  // Nothing more may reach standard output: no flush at exit.
  std::_Exit(error.exit_status());
}
