// Every command of the program; the entry calls exactly one of them.
// A command either completes or ends the process through fail().
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace velmark::command {

namespace add {
void add(const std::string& build_constraints);
// Walks the report lines, prints and writes the new entries; returns the
// number of new library and executable entries.
std::size_t add_impl(const std::string& build_constraints, std::vector<std::string> lines);
}  // namespace add

namespace add_loop {
void add_loop(const std::string& build_constraints, bool clear);
}

namespace affected {
void affected(const std::string& build_constraints, const std::string& older,
              const std::string& newer);
}

void clear(const std::string& build_constraints);

namespace diff_snapshot {
enum class Mode { Text, Cabal };
void diff_snapshot(const std::string& older, const std::string& newer, Mode mode,
                   const std::optional<std::string>& ignore_file);
}  // namespace diff_snapshot

namespace disabled {
void disabled(const std::string& build_constraints);
}

namespace grandfather {
void grandfather(const std::string& build_constraints);
}

namespace maintainers {
void maintainers(const std::string& build_constraints);
}

namespace multiple {
void multiple(const std::string& build_constraints);
}

namespace outdated {
void outdated(const std::string& build_constraints, const std::optional<std::string>& ignore_file);
}

namespace package_info {
void package_info(const std::string& tarvel_snapshots_path, bool no_search_snapshots,
                  const std::string& build_constraints, const std::string& package);
}

}  // namespace velmark::command
