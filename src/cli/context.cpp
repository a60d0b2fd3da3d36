/*
 * Supplies values for the build-constraints and snapshots paths when the command line left them
 * out. fill_defaults first settles the constraints file, then the snapshots, reusing the checkout
 * found for the former. It reaches the system through the callbacks of Context, which of_process
 * binds to the real process.
 */
#include "cli/context.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <variant>

#include <fmt/format.h>

#include "util/io.hpp"
#include "util/text.hpp"

namespace velmark::cli {

namespace {

constexpr const char* kBuildConstraints = "build-constraints";
constexpr const char* kSnapshots = "tarvel-snapshots-path";

// Null when the command lacks the argument or the argument has no store function, so callers may
// call store on any non-null result.
const Arg* arg_of(const Command& command, const char* id) {
  for (const Arg& arg : command.args)
    if (arg.id == id && arg.store) return &arg;
  return nullptr;
}

// The file found, as the command takes it: add-loop runs its tools beside it.
Status take_found(const util::checkout::Found& found, const Arg& constraints, Opt& opt) {
  if (!found.refused.empty()) return Error(found.refused);
  constraints.store(opt, found.build_constraints);
  if (auto* loop = std::get_if<AddLoop>(&opt)) loop->tools_directory = found.directory;
  return Status::Ok();
}

// Whether the command looks snapshot names up: diff-snapshot and affected
// given two files (as their lookup takes a path: it is there and no
// directory) read nothing else.
bool looks_up_names(const Opt& opt) {
  // stat follows symbolic links, so a link to a file counts. A missing path gives false and is
  // treated as a snapshot name.
  auto is_file = [](const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
  };
  if (const auto* diff = std::get_if<DiffSnapshot>(&opt))
    return !is_file(diff->older) || !is_file(diff->newer);
  if (const auto* affected = std::get_if<Affected>(&opt))
    return !is_file(affected->older) || !is_file(affected->newer);
  return true;
}

// A refused snapshots directory is an error just for commands that would read it; two existing
// files get past it.
Status take_snapshots(const util::checkout::Found& found, const Arg& snapshots, Opt& opt) {
  if (!found.snapshots_refused.empty() && looks_up_names(opt)) return Error(found.snapshots_refused);
  snapshots.store(opt, found.snapshots);
  return Status::Ok();
}

}  // namespace

Context Context::of_process() {
  return Context{.find_checkout = [] { return util::checkout::find(); },
                 .variable = [](const char* name) -> std::optional<std::string> {
                   const char* value = std::getenv(name);
                   // A variable set to nothing counts as unset, so the next default applies.
                   if (value == nullptr || *value == '\0') return std::nullopt;
                   return std::string(value);
                 },
                 .change_directory = [](const std::string& dir) -> Status {
                   if (::chdir(dir.c_str()) == 0) return Status::Ok();
                   return Error(fmt::format("Could not change to the directory {} (-C): {}",
                                            util::quoted(dir), util::system_text(errno)));
                 }};
}

// For snapshots the order is the option, the variable, the checkout, then the value already in
// opt.
Status fill_defaults(const Command& command, Opt& opt,
                     const std::function<bool(const std::string& id)>& given, const Context& context) {
  const Arg* constraints = arg_of(command, kBuildConstraints);
  const Arg* snapshots = arg_of(command, kSnapshots);
  // Stays empty when the constraints were given. With -b given and no variable set, no search is
  // made and the snapshots path keeps its plain default.
  std::optional<util::checkout::Found> found;
  if (constraints != nullptr && !given(kBuildConstraints)) {
    auto checkout = context.find_checkout();
    if (!checkout) return checkout.error();
    found = std::move(*checkout);
    if (auto s = take_found(*found, *constraints, opt); !s) return s;
  }
  if (snapshots == nullptr || given(kSnapshots)) return Status::Ok();
  // Comes before the checkout, so its refusal of the snapshots does not matter when the variable
  // is set.
  if (auto named = context.variable(kSnapshotsVariable)) {
    snapshots->store(opt, *named);
  } else if (found) {
    return take_snapshots(*found, *snapshots, opt);
  } else if (constraints == nullptr) {
    // Snapshot names need no build-constraints.yaml (whoever owns it): without
    // a checkout around, the plain default stays.
    if (auto checkout = context.find_checkout()) return take_snapshots(*checkout, *snapshots, opt);
  }
  return Status::Ok();
}

}  // namespace velmark::cli
