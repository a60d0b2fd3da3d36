#include "util/git.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>

#include "util/io.hpp"
#include "util/process.hpp"
#include "util/text.hpp"

namespace velmark::util::git {

namespace {

constexpr const char* kSinceFile = "name an older file with --since-file FILE";

struct Ran {
  int status = 0;
  std::string out;
  std::string err;  // its first line, for messages
};

std::string first_line(const std::string& text) {
  std::string line = text.substr(0, text.find('\n'));
  if (line.starts_with("fatal: ")) line.erase(0, 7);
  return line;
}

// git with `args`, in `dir`, through PATH; a non-zero exit is no error here.
Result<Ran> git(const std::string& dir, const std::vector<std::string>& args) {
  auto ran = process::run("git", args, {.cwd = dir});
  if (!ran) {
    if (ran.error().message().starts_with("Could not find git in PATH"))
      return Error(fmt::format("Could not find git in PATH; install git, or {}", kSinceFile));
    return ran.error();
  }
  return Ran{ran->status, std::move(ran->out), first_line(ran->err)};
}

std::string trimmed_line(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// The work tree's root and the file's path from it.
struct Place {
  std::string dir;  // where git runs: the file's own directory
  std::string top;
  std::string path;
};

Result<Place> place_of(const std::string& file, const std::string& shown) {
  char resolved[PATH_MAX];
  if (::realpath(file.c_str(), resolved) == nullptr)
    return Error(fmt::format("Could not find {}: {}", quoted(shown), system_text(errno)));
  const std::string real = resolved;
  Place p;
  const std::size_t slash = real.rfind('/');
  p.dir = slash == 0 ? std::string("/") : std::string(real, 0, slash);
  auto top = git(p.dir, {"rev-parse", "--show-toplevel"});
  if (!top) return top.error();
  if (top->status != 0) {
    if (top->err.find("not a git repository") != std::string::npos)
      return Error(fmt::format("{} is not in a git checkout; {}", shown, kSinceFile));
    return Error(fmt::format("Could not read the git checkout of {}: {}", shown, top->err));
  }
  p.top = trimmed_line(std::move(top->out));
  if (p.top.empty()) return Error(fmt::format("{} is not in a git work tree; {}", shown, kSinceFile));
  const std::string prefix = p.top == "/" ? p.top : p.top + "/";
  if (!real.starts_with(prefix))
    return Error(fmt::format("{} is outside the git work tree at {}; {}", shown, p.top, kSinceFile));
  p.path = real.substr(prefix.size());
  return p;
}

Result<std::string> commit_of(const Place& p, const std::string& rev) {
  auto unknown = [&] {
    return Error(fmt::format(
        "Unknown revision '{}' in the git checkout at {}: give a commit, a branch or a tag (HEAD~1), or {}",
        rev, p.top, kSinceFile));
  };
  // A word that git would take for an option is no revision.
  if (rev.empty() || rev.front() == '-') return unknown();
  auto found = git(p.dir, {"rev-parse", "--verify", "--quiet", "--end-of-options", rev + "^{commit}"});
  if (!found) return found.error();
  if (found->status == 0) return trimmed_line(std::move(found->out));
  auto shallow = git(p.dir, {"rev-parse", "--is-shallow-repository"});
  if (!shallow) return shallow.error();
  if (shallow->status == 0 && trimmed_line(shallow->out) == "true")
    return Error(fmt::format(
        "'{}' is not in this shallow clone of {}: fetch more history with git fetch --deepen N, or {}", rev,
        p.top, kSinceFile));
  return unknown();
}

}  // namespace

Result<OldFile> file_at(const std::string& file, const std::string& shown, const std::string& rev) {
  auto p = place_of(file, shown);
  if (!p) return p.error();
  auto commit = commit_of(*p, rev);
  if (!commit) return commit.error();
  OldFile old{rev, *commit, p->path, std::nullopt};
  auto blob = git(p->dir, {"cat-file", "blob", *commit + ":" + p->path});
  if (!blob) return blob.error();
  if (blob->status == 0) {
    old.content = std::move(blob->out);
    return old;
  }
  // Not there, or there but unreadable (a directory, a blob a partial
  // clone could not fetch): only the listing of the commit tells.
  auto listed = git(p->dir, {"ls-tree", "--full-tree", "--name-only", *commit, "--", p->path});
  if (!listed) return listed.error();
  if (listed->status == 0 && listed->out.empty()) return old;
  return Error(
      fmt::format("Could not read {} at {} ({}) with git: {}", p->path, rev, short_hash(*commit), blob->err));
}

std::string short_hash(const std::string& commit) { return commit.substr(0, 7); }

}  // namespace velmark::util::git
