// `site`'s section of the day's change: the value of `changes`, by name, so
// that an entry gone from the file still shows.
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include <fmt/format.h>

#include "command/changes.hpp"
#include "command/site.hpp"
#include "util/git.hpp"

namespace velmark::command::site {
namespace {

using entry_graph::Entry;

// Whether the file's directory, or one above it, holds a `.git`: only then
// is there a commit before the day's to compare with by default.
bool in_git_checkout(const std::string& file) {
  char* real = ::realpath(file.c_str(), nullptr);
  if (real == nullptr) return false;
  std::string dir(real);
  std::free(real);  // NOLINT(cppcoreguidelines-no-malloc): realpath's own allocation
  while (!dir.empty()) {
    dir.resize(dir.rfind('/'));
    struct stat st {};
    if (::lstat((dir.empty() ? std::string("/.git") : dir + "/.git").c_str(), &st) == 0) return true;
  }
  return false;
}

std::string component(const Entry& e) { return e.understood ? e.component : "entry not understood"; }
std::string said(const Entry& e) {
  if (!e.understood) return e.comment.empty() ? "no comment" : e.comment;
  return fmt::format("tried {}, {}", e.tried, e.reason);
}

Change by_name(const Graph& now, const changes::Change& c) {
  Change out;
  out.since = c.since.file.empty()
                  ? fmt::format("{} ({})", c.since.rev, util::git::short_hash(c.since.commit))
                  : c.since.file;
  ChangeGroup added{"Added", {}}, removed{"Removed", {}}, changed{"Changed", {}};
  for (Id e : c.added) {
    const Entry& entry = now.entry(e);
    added.items.push_back({now.name(entry.package), component(entry), said(entry)});
  }
  for (Id e : c.removed) {
    const Entry& entry = c.before.entry(e);
    removed.items.push_back({c.before.name(entry.package), component(entry), "was: " + said(entry)});
  }
  for (const auto& pair : c.changed) {
    const Entry& a = now.entry(pair.after);
    const Entry& b = c.before.entry(pair.before);
    changed.items.push_back({now.name(a.package), component(a), said(a) + "; before: " + said(b)});
  }
  out.groups = {std::move(added), std::move(removed), std::move(changed)};
  return out;
}

}  // namespace

Status find_change(Site& s, const std::string& build_constraints, const std::optional<std::string>& since,
                   const std::optional<std::string>& since_file, report::Output& notes) {
  const bool asked = since || since_file;
  if (!asked && !in_git_checkout(build_constraints)) return Status::Ok();
  const changes::Older older{since_file ? std::nullopt : std::optional<std::string>(since.value_or("HEAD~1")),
                             since_file};
  auto change = changes::compute(s.g, build_constraints, older);
  if (!change) {
    if (asked) return change.error();
    // CI's shallow clone may lack the commit before: the site goes on without the section.
    notes.err(
        fmt::format("NOTE: the index leaves out the change since HEAD~1: {}\n", change.error().message()));
    return Status::Ok();
  }
  changes::note(build_constraints, *change, notes);
  s.change = by_name(s.g, *change);
  return Status::Ok();
}

}  // namespace velmark::command::site
