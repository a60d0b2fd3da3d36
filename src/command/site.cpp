// `site`: a self-contained static site of the curator's answers, for the
// maintainers to read for themselves: one page per maintainer section,
// package and root cause, with pictures drawn by Graphviz's dot.
#include "command/site.hpp"

#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <iterator>

#include <fmt/format.h>

#include "command/commands.hpp"
#include "command/site_pictures.hpp"
#include "command/site_tree.hpp"
#include "snapshot/snapshot_jobs.hpp"
#include "util/output.hpp"
#include "util/process.hpp"
#include "util/text.hpp"
#include "util/thread.hpp"

namespace velmark::command::site {
namespace {

// "1 page", "2 pages".
std::string counted(std::size_t n, const std::string& noun) {
  return fmt::format("{} {}{}", n, noun, n == 1 ? "" : "s");
}

bool is_directory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The newest nightly and LTS of each package that has a page, when the
// snapshots checkout is there; a file that cannot be read fails the run.
Status find_snapshots(Site& s, const std::string& path, unsigned jobs) {
  if (!is_directory(path)) {
    return util::print_err(
        fmt::format("NOTE: no snapshots checkout at {}: the package pages leave the snapshots out\n",
                    util::quoted(path)));
  }
  auto found = snapshot::find_snapshots(path);
  if (!found) return found.error();
  if (auto st = util::print_err_lines(found->warnings); !st) return st;
  const auto order = snapshot::search::newest_first(std::move(*found));
  std::vector<Package> packages;
  std::vector<Id> ids;
  for (Id p = 0; p < s.g.package_count(); ++p)
    if (!s.package_files[p].empty()) {
      packages.emplace_back(s.g.name(p));
      ids.push_back(p);
    }
  auto newest = snapshot::search::find_newest(order, packages, snapshot::jobs::for_files(jobs, order.size()));
  s.snapshots.emplace(s.g.package_count());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (!newest[i]) return newest[i].error();
    (*s.snapshots)[ids[i]] = *newest[i];
  }
  return Status::Ok();
}

// The pictures of the `count` causes that hold back the most; without dot,
// a warning, and the pages keep their trees as text.
Result<std::vector<std::pair<std::string, std::string>>> draw_pictures(Site& s, std::size_t count,
                                                                       unsigned jobs) {
  std::vector<std::pair<std::string, std::string>> files;
  std::vector<std::size_t> rows;
  std::vector<std::string> dots;
  for (std::size_t r = 0; r < s.causes.size() && rows.size() < count; ++r) {
    if (s.causes[r].holds_back.empty()) continue;
    auto p = picture(s.g, s.causes[r].cause);
    s.folded[r] = p.folded ? 1 : 0;
    rows.push_back(r);
    dots.push_back(std::move(p.dot));
  }
  if (dots.empty()) return files;
  if (!util::process::find("dot")) {
    if (auto st =
            util::print_err("WARN: Graphviz's dot was not found in PATH: the pages of the root causes show "
                            "what they hold back as text only (install graphviz for the pictures)\n");
        !st)
      return st.error();
    return files;
  }
  auto svgs = draw(dots, jobs);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::size_t r = rows[i];
    if (!svgs[i]) {
      if (auto st = util::print_err(fmt::format(
              "WARN: no picture of {}: {}\n", s.g.cause_name(s.causes[r].cause), svgs[i].error().message()));
          !st)
        return st.error();
      continue;
    }
    std::string name = s.cause_files[r];
    name.replace(name.size() - 5, 5, ".svg");
    s.pictures[r] = name;
    files.emplace_back("causes/" + name, std::move(*svgs[i]));
  }
  return files;
}

// A signal held back since the site was begun: the run stops, and the
// temporary directory goes before the signal is let through.
Status stop_if_interrupted(const std::string& dir) {
  sigset_t pending;
  sigemptyset(&pending);
  if (::sigpending(&pending) != 0) return Status::Ok();
  const sigset_t held = util::held_signals();
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
    if (sigismember(&held, sig) == 1 && sigismember(&pending, sig) == 1) {
      // Taken here, so that the message is said and the run ends with 128 + sig.
      sigset_t one;
      sigemptyset(&one);
      sigaddset(&one, sig);
      const timespec now{};
      (void)::sigtimedwait(&one, nullptr, &now);
      return Error::interrupted(fmt::format("Interrupted: {} is as it was", util::quoted(dir)), sig);
    }
  return Status::Ok();
}

Status write_site(const Staging& staging, const std::vector<std::pair<std::string, std::string>>& files) {
  for (const char* folder : {"maintainers", "packages", "causes"})
    if (auto st = staging.folder(folder); !st) return st;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (i % 256 == 0)
      if (auto st = stop_if_interrupted(staging.dir()); !st) return st;
    if (auto st = staging.write(files[i].first, files[i].second); !st) return st;
  }
  return stop_if_interrupted(staging.dir());
}

}  // namespace

Status site(const Options& o) {
  auto g = Graph::read(o.build_constraints);
  if (!g) return g.error();
  // From here a signal is held back (and the threads started here hold it
  // too), so that the temporary directory is removed before it is let through.
  util::BlockHeldSignals hold;
  // Refused before anything is computed, and before anything is written.
  auto staging = Staging::begin(o.dir);
  if (!staging) return staging.error();
  auto jobs = snapshot::jobs::requested();
  if (!jobs) return jobs.error();

  // The pages are published: they name the file, not where it was on the
  // machine that wrote them.
  Site s = plan(*g, std::filesystem::path(o.build_constraints).filename().string());
  report::Output notes;
  if (auto st = find_change(s, o.build_constraints, o.since, o.since_file, notes); !st) return st;
  if (auto st = notes.write(); !st) return st;
  if (auto st = find_snapshots(s, o.tarvel_snapshots_path, *jobs); !st) return st;
  if (auto st = stop_if_interrupted(staging->dir()); !st) return st;
  auto pictures = draw_pictures(s, o.pictures, *jobs);
  if (!pictures) return pictures.error();
  if (auto st = stop_if_interrupted(staging->dir()); !st) return st;
  auto files = render(s);
  files.insert(files.end(), std::make_move_iterator(pictures->begin()),
               std::make_move_iterator(pictures->end()));
  if (auto st = write_site(*staging, files); !st) return st;

  std::string warning;
  if (auto st = staging->commit(warning); !st) return st;
  if (!warning.empty()) {
    if (auto st = util::print_err(
            "WARN: the new site is in place, but the old one was not removed: " + warning + "\n");
        !st)
      return st;
  }
  const std::size_t pages = files.size() - 2 - pictures->size();  // not the stylesheet and the script
  report::Output out;
  out.out(fmt::format("Wrote {} to {}: {}, {}, {}, {}\n", counted(pages, "page"), staging->dir(),
                      counted(s.maintainers.size(), "maintainer section"),
                      counted(pages - 1 - s.maintainers.size() - s.causes.size(), "package"),
                      counted(s.causes.size(), "root cause"), counted(pictures->size(), "picture")));
  return out.write();
}

}  // namespace velmark::command::site
