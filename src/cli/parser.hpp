// The command line parsed by CLI11 along the command table. Only
// cli/parser.cpp includes CLI11; everything else sees this header.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cli/cli.hpp"

namespace CLI {
class App;
}

namespace velmark::cli {

// The root command `velmark` with its subcommands, ready to parse once.
std::unique_ptr<CLI::App> make_app();

struct Context;

// Parses the process arguments (args[0] is the program's path). With a
// context, the defaults that depend on where the program runs come from it
// (cli/context.hpp); without, every default is the table's. `global`, when
// not null, gets the root's options.
Parsed parse_args(const std::vector<std::string>& args, const Context* context = nullptr,
                  Global* global = nullptr);

// Turns a parsed tree into the command it names; an Exit with status 2 when
// the tree and the conversion disagree.
Parsed to_opt(const CLI::App& root, const Context* context = nullptr);

}  // namespace velmark::cli
