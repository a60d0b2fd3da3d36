// The completions of bash, zsh and fish, each from its template and the
// command table.
#pragma once

#include <string>

namespace velmark::docgen {

std::string bash(const std::string& tmpl);
std::string zsh(const std::string& tmpl);
std::string fish(const std::string& tmpl);

}  // namespace velmark::docgen
