// The entry: parse the command line, run exactly one command, end.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <exception>
#include <string>
#include <system_error>
#include <variant>

#include "cli.hpp"
#include "command/commands.hpp"
#include "error.hpp"

namespace velmark {
namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

void dispatch(const cli::Opt& opt) {
  namespace c = command;
  std::visit(Overloaded{
                 [](const cli::Add& o) { c::add::add(o.build_constraints); },
                 [](const cli::AddLoop& o) { c::add_loop::add_loop(o.build_constraints, o.clear); },
                 [](const cli::Affected& o) { c::affected::affected(o.build_constraints, o.older, o.newer); },
                 [](const cli::Clear& o) { c::clear(o.build_constraints); },
                 [](const cli::DiffSnapshot& o) {
                   c::diff_snapshot::diff_snapshot(o.older, o.newer, o.mode, o.ignore_file);
                 },
                 [](const cli::Disabled& o) { c::disabled::disabled(o.build_constraints); },
                 [](const cli::Grandfather& o) { c::grandfather::grandfather(o.build_constraints); },
                 [](const cli::Maintainers& o) { c::maintainers::maintainers(o.build_constraints); },
                 [](const cli::Multiple& o) { c::multiple::multiple(o.build_constraints); },
                 [](const cli::Outdated& o) { c::outdated::outdated(o.build_constraints, o.ignore_file); },
                 [](const cli::PackageInfo& o) {
                   c::package_info::package_info(o.tarvel_snapshots_path, o.no_search_snapshots,
                                                 o.build_constraints, o.package);
                 },
             },
             opt);
}

}  // namespace
}  // namespace velmark

int main(int argc, char** argv) {
  using namespace velmark;

  // A reader that went away must show up as a failed write, not as a silent
  // death of the process.
  std::signal(SIGPIPE, SIG_IGN);

  const cli::Opt opt = cli::parse(argc, argv);
  try {
    dispatch(opt);
  } catch (const std::system_error& e) {
    // fmt reports a failed write to a stream by throwing.
    if (std::ferror(stdout) != 0) fail("Could not write to standard output: " + e.code().message());
    fail(e.what());
  } catch (const std::exception& e) {
    fail(e.what());
  }
  cli::finish(0);
}
