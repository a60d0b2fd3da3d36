// The command line: the command tree and the parsed command `Opt`.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "command/commands.hpp"

namespace CLI {
class App;
}

namespace velmark::cli {

using Mode = command::diff_snapshot::Mode;

struct Add {
  std::string build_constraints;
  bool operator==(const Add&) const = default;
};
struct AddLoop {
  std::string build_constraints;
  bool clear = false;
  bool operator==(const AddLoop&) const = default;
};
struct Affected {
  std::string build_constraints;
  std::string older;
  std::string newer;
  bool operator==(const Affected&) const = default;
};
struct Clear {
  std::string build_constraints;
  bool operator==(const Clear&) const = default;
};
struct DiffSnapshot {
  std::string older;
  std::string newer;
  Mode mode = Mode::Text;
  std::optional<std::string> ignore_file;
  bool operator==(const DiffSnapshot&) const = default;
};
struct Disabled {
  std::string build_constraints;
  bool operator==(const Disabled&) const = default;
};
struct Grandfather {
  std::string build_constraints;
  bool operator==(const Grandfather&) const = default;
};
struct Maintainers {
  std::string build_constraints;
  bool operator==(const Maintainers&) const = default;
};
struct Multiple {
  std::string build_constraints;
  bool operator==(const Multiple&) const = default;
};
struct Outdated {
  std::string build_constraints;
  std::optional<std::string> ignore_file;
  bool operator==(const Outdated&) const = default;
};
struct PackageInfo {
  std::string tarvel_snapshots_path;
  std::string build_constraints;
  bool no_search_snapshots = false;
  std::string package;
  bool operator==(const PackageInfo&) const = default;
};

using Opt = std::variant<Add, AddLoop, Affected, Clear, DiffSnapshot, Disabled, Grandfather, Maintainers,
                         Multiple, Outdated, PackageInfo>;

// A run of the parser that ends the process instead of giving a command:
// help on request (status 0, text on stdout) or a usage error (status 2,
// text on stderr).
struct Exit {
  int status = 0;
  std::string out;
  std::string err;
  bool operator==(const Exit&) const = default;
};

using Parsed = std::variant<Opt, Exit>;

// "text" and "cabal", exactly; anything else is no mode.
std::optional<Mode> parse_mode(std::string_view text);

// The root command `velmark` with its subcommands, ready to parse once.
std::unique_ptr<CLI::App> make_app();

// Parses the process arguments (args[0] is the program's path).
Parsed parse_args(const std::vector<std::string>& args);

// Turns a parsed tree into the command it names; an Exit with status 2 when
// the tree and the conversion disagree.
Parsed to_opt(const CLI::App& root);

}  // namespace velmark::cli
