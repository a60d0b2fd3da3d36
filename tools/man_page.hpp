// The manual page, in roff, from its template and the command table.
#pragma once

#include <string>

namespace velmark::docgen {

// Besides the "@NAME@" placeholders, the template holds "@NOTES name@" ...
// "@END@" blocks of hand-written roff, placed after the help of that
// subcommand.
std::string man_page(const std::string& tmpl);

}  // namespace velmark::docgen
