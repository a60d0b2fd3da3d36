// What the generators of the manual page and the completions share: the
// failure they report, the filling of a template, the named arguments of a
// command.
#pragma once

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/cli.hpp"

namespace velmark::docgen {

struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

using Values = std::map<std::string, std::string>;

// Replaces every "@NAME@" of `values`; a placeholder left over is a typo in
// the template or a value this program does not make.
std::string fill(std::string text, const Values& values);

// The options and flags of a command, in the table's order.
std::vector<const cli::Arg*> named_args(const cli::Command& c);

}  // namespace velmark::docgen
