#include "cli/context.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>

#include "util/io.hpp"
#include "util/text.hpp"

namespace velmark::cli {

namespace {

constexpr const char* kBuildConstraints = "build-constraints";
constexpr const char* kSnapshots = "tarvel-snapshots-path";

const Arg* arg_of(const Command& command, const char* id) {
  for (const Arg& arg : command.args)
    if (arg.id == id && arg.store) return &arg;
  return nullptr;
}

}  // namespace

Context Context::of_process() {
  return Context{.find_checkout = [] { return util::checkout::find(); },
                 .variable = [](const char* name) -> std::optional<std::string> {
                   const char* value = std::getenv(name);
                   if (value == nullptr || *value == '\0') return std::nullopt;
                   return std::string(value);
                 },
                 .change_directory = [](const std::string& dir) -> Status {
                   if (::chdir(dir.c_str()) == 0) return Status::Ok();
                   return Error(fmt::format("Could not change to the directory {} (-C): {}",
                                            util::quoted(dir), util::system_text(errno)));
                 }};
}

Status fill_defaults(const Command& command, Opt& opt,
                     const std::function<bool(const std::string& id)>& given, const Context& context) {
  const Arg* constraints = arg_of(command, kBuildConstraints);
  const Arg* snapshots = arg_of(command, kSnapshots);
  std::optional<util::checkout::Found> found;
  if (constraints != nullptr && !given(kBuildConstraints)) {
    auto checkout = context.find_checkout();
    if (!checkout) return checkout.error();
    found = std::move(*checkout);
    constraints->store(opt, found->build_constraints);
  }
  if (snapshots == nullptr || given(kSnapshots)) return Status::Ok();
  if (auto named = context.variable(kSnapshotsVariable)) {
    snapshots->store(opt, *named);
  } else if (found) {
    snapshots->store(opt, found->snapshots);
  } else if (constraints == nullptr) {
    // Snapshot names need no build-constraints.yaml: without a checkout
    // around, the plain default stays.
    if (auto checkout = context.find_checkout()) snapshots->store(opt, checkout->snapshots);
  }
  return Status::Ok();
}

}  // namespace velmark::cli
