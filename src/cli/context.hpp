// The defaults that depend on where velmark runs: the checkout found from the
// current directory, and VELMARK_SNAPSHOTS.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "cli/cli.hpp"
#include "error.hpp"
#include "util/checkout.hpp"

namespace velmark::cli {

// The environment variable that names the snapshots checkout.
inline constexpr const char* kSnapshotsVariable = "VELMARK_SNAPSHOTS";

struct Context {
  // The checkout, as util::checkout::find finds it from the current directory.
  std::function<Result<util::checkout::Found>()> find_checkout;
  // An environment variable's value; none when it is unset or empty, as a
  // shell's `VAR= command` means.
  std::function<std::optional<std::string>(const char* name)> variable;
  // Makes DIR the working directory (-C DIR), before anything is looked up.
  std::function<Status(const std::string& dir)> change_directory = {};

  // The running process's.
  static Context of_process();
};

// Fills the defaults of the command's arguments that the command line did
// not give (`given(id)` is false for them):
// - build-constraints: the file found from the current directory; when there
//   is none, the error of util::checkout::find, and when it may not be
//   taken, the message that says why (Found::refused). add-loop's tools
//   then run in the file's directory.
// - tarvel-snapshots-path: VELMARK_SNAPSHOTS; else, when build-constraints
//   was not given either, "../tarvel-snapshots" beside the file found (for a
//   command without build-constraints, if one is found at all, whoever owns
//   it), unless that directory may not be taken (Found::snapshots_refused).
// In the checkout itself the found paths are the plain defaults, so a run
// there is the run of before.
Status fill_defaults(const Command& command, Opt& opt,
                     const std::function<bool(const std::string& id)>& given, const Context& context);

}  // namespace velmark::cli
