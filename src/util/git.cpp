#include "util/git.hpp"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "util/io.hpp"
#include "util/process.hpp"
#include "util/text.hpp"

extern char** environ;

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

// The file's real directory, where git runs, and its name there.
struct Place {
  std::string dir;
  std::string name;
};

Result<Place> place_of(const std::string& file, const std::string& shown) {
  char resolved[PATH_MAX];
  if (::realpath(file.c_str(), resolved) == nullptr)
    return Error(fmt::format("Could not find {}: {}", quoted(shown), system_text(errno)));
  const std::string real = resolved;
  const std::size_t slash = real.rfind('/');
  return Place{slash == 0 ? std::string("/") : std::string(real, 0, slash), real.substr(slash + 1)};
}

bool is_hash(const std::string& rev) {
  return rev.size() >= 4 && rev.size() <= 64 && std::all_of(rev.begin(), rev.end(), [](char c) {
           return std::isxdigit(static_cast<unsigned char>(c));
         });
}

// Whether a revision that a shallow clone lacks may lie in the history it
// was cut from: a hash, or steps back (~N, ^) from a commit that is there. A
// name that no history would give is mistyped.
Result<bool> beyond_history(const Place& p, const std::string& rev) {
  if (is_hash(rev)) return true;
  const auto step = rev.find_first_of("~^");
  if (step == 0 || step == std::string::npos) return false;
  auto base =
      git(p.dir, {"rev-parse", "--verify", "--quiet", "--end-of-options", rev.substr(0, step) + "^{commit}"});
  if (!base) return base.error();
  return base->status == 0;
}

// An unknown revision, or one that a shallow clone does not reach; the
// work tree's root names the checkout.
Error missing_commit(const Place& p, const std::string& rev) {
  auto asked = git(p.dir, {"rev-parse", "--show-toplevel", "--is-shallow-repository"});
  if (!asked) return asked.error();
  const std::string& out = asked->out;
  const std::string top = out.substr(0, out.find('\n'));
  auto beyond = out.find("\ntrue") != std::string::npos ? beyond_history(p, rev) : Result<bool>(false);
  if (!beyond) return beyond.error();
  if (*beyond)
    return Error(fmt::format(
        "'{}' is not in this shallow clone of {}: fetch more history with git fetch --deepen N, or {}", rev,
        top, kSinceFile));
  // HEAD itself is missing only where nothing is committed yet.
  if (rev == "HEAD")
    return Error(fmt::format("The git checkout at {} has no commit yet: commit {} first, or {}", top, p.name,
                             kSinceFile));
  return Error(fmt::format(
      "Unknown revision '{}' in the git checkout at {}: give a commit, a branch or a tag (HEAD~1), or {}",
      rev, top, kSinceFile));
}

// One object of `git cat-file --batch`'s output: "<hash> <type> <size>",
// the content and a line end, or "<name> missing".
struct Object {
  std::string hash;
  std::string type;  // empty: missing
  std::string_view content;
};

std::optional<Object> next_object(std::string_view& out) {
  const auto end = out.find('\n');
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view header = out.substr(0, end);
  out.remove_prefix(end + 1);
  const auto first = header.find(' ');
  const auto last = header.rfind(' ');
  if (first == std::string_view::npos || first == last) return Object{};  // missing, ambiguous
  Object o{std::string(header.substr(0, first)), std::string(header.substr(first + 1, last - first - 1)), {}};
  const std::string size_text(header.substr(last + 1));
  char* size_end = nullptr;
  const unsigned long long size = std::strtoull(size_text.c_str(), &size_end, 10);
  if (size_text.empty() || *size_end != '\0' || size > out.size()) return std::nullopt;
  o.content = out.substr(0, size);
  out.remove_prefix(std::min<std::size_t>(size + 1, out.size()));
  return o;
}

}  // namespace

Result<OldFile> file_at(const std::string& file, const std::string& shown, const std::string& rev) {
  auto p = place_of(file, shown);
  if (!p) return p.error();
  // The commit and the file in one run of git (a run costs about as much as
  // reading the file): "REV:./NAME" is the file's path from the work tree's
  // root, as git finds it from the file's directory. A revision is one line.
  if (rev.empty() || rev.find('\n') != std::string::npos) return missing_commit(*p, rev);
  const std::string input = rev + "^{commit}\n" + rev + ":./" + p->name + "\n";
  auto ran = process::run("git", {"cat-file", "--batch"}, {.cwd = p->dir, .input = input});
  if (!ran) {
    if (ran.error().message().starts_with("Could not find git in PATH"))
      return Error(fmt::format("Could not find git in PATH; install git, or {}", kSinceFile));
    return ran.error();
  }
  if (ran->status != 0) {
    if (ran->err.find("not a git repository") != std::string::npos)
      return Error(fmt::format("{} is not in a git checkout; {}", shown, kSinceFile));
    return Error(fmt::format("Could not read the git checkout of {}: {}", shown, first_line(ran->err)));
  }
  std::string_view out = ran->out;
  auto commit = next_object(out);
  if (!commit) return Error(fmt::format("Could not read what git says of {} at {}", shown, rev));
  if (commit->type != "commit") return missing_commit(*p, rev);
  OldFile old{rev, commit->hash, p->name, std::nullopt};
  auto blob = next_object(out);
  if (!blob) return Error(fmt::format("Could not read what git says of {} at {}", shown, rev));
  if (blob->type.empty()) return old;  // no such file in that commit
  if (blob->type != "blob")
    return Error(
        fmt::format("{} is a {} at {} ({}), not a file", shown, blob->type, rev, short_hash(old.commit)));
  old.content = std::string(blob->content);
  return old;
}

std::string short_hash(const std::string& commit) { return commit.substr(0, 7); }

namespace {

// This process's environment without what would make git read a
// repository's own settings, which whoever owns that repository wrote.
std::vector<std::string> environment_outside_repositories() {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::string_view name = text.substr(0, text.find('='));
    if (name == "GIT_DIR" || name == "GIT_WORK_TREE" || name == "GIT_COMMON_DIR" || name == "GIT_CONFIG")
      continue;
    env.emplace_back(text);
  }
  return env;
}

}  // namespace

std::vector<std::string> safe_directories() {
  process::Options options;
  options.cwd = "/";
  options.env = environment_outside_repositories();
  auto output = process::run("git", {"config", "--get-all", "safe.directory"}, options);
  // No git, or no entry (status 1): nothing is listed.
  if (!output || output->status != 0) return {};
  std::vector<std::string> entries;
  std::string_view text = output->out;
  while (!text.empty()) {
    const auto end = text.find('\n');
    entries.emplace_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return entries;
}

}  // namespace velmark::util::git
