// Package names as YAML list items: the one rule for when a name must be
// written in double quotes, and the reading of either form back.
#pragma once

#include <string>
#include <string_view>

namespace velmark {

// Whether a YAML reader would take the name, written plain, for something
// other than that text: null, a boolean, a number, a date, a merge key. The
// union of the YAML 1.1 resolvers (y and n included) and the 1.2 core
// schema, so that PyYAML, ruamel.yaml and the stricter 1.1 readers all get
// the string back.
bool plain_reads_otherwise(std::string_view name);

// The name as a list item of the test and benchmark sections: in double
// quotes when plain_reads_otherwise says so ("null"), else as it is.
std::string list_item_name(std::string_view name);

// The name that a list item's first word gives: "null" and 'null' read as
// null, as YAML reads them; any other word as it is. A quoted word with
// escapes or inner quotes is not a package name and stays as written.
std::string_view unquoted_name(std::string_view word);

}  // namespace velmark
