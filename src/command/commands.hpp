// Every command of the program; the entry calls exactly one of them.
// Each returns its failure to the entry, which alone prints it and ends the
// process.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "error.hpp"

namespace velmark::command {

namespace add {
Status add(const std::string& build_constraints);
// Per section (library and executables, tests, benchmarks): the lines
// written, and the lines of the report left out because their section
// already held them or the report gave them before.
struct Counts {
  std::array<std::size_t, 3> written{};
  std::array<std::size_t, 3> present{};
};
// Walks the report lines, prints them and writes the new entries. Standard
// output is flushed and checked before the file is written.
Result<Counts> add_impl(const std::string& build_constraints, std::vector<std::string> lines);
}  // namespace add

namespace add_loop {
Status add_loop(const std::string& build_constraints, bool clear);
}

namespace affected {
Status affected(const std::string& build_constraints, const std::string& older,
              const std::string& newer);
}

Status clear(const std::string& build_constraints);

namespace diff_snapshot {
enum class Mode { Text, Cabal };
Status diff_snapshot(const std::string& older, const std::string& newer, Mode mode,
                   const std::optional<std::string>& ignore_file);
}  // namespace diff_snapshot

namespace disabled {
Status disabled(const std::string& build_constraints);
}

namespace grandfather {
Status grandfather(const std::string& build_constraints);
}

namespace maintainers {
Status maintainers(const std::string& build_constraints);
}

namespace multiple {
Status multiple(const std::string& build_constraints);
}

namespace outdated {
// `package_db`: the package database named on the command line, if any.
Status outdated(const std::string& build_constraints, const std::optional<std::string>& ignore_file,
                const std::optional<std::string>& package_db = std::nullopt);
}

namespace package_info {
// One report per package, in the order given; the snapshots are searched
// once for all of them.
Status package_info(const std::string& tarvel_snapshots_path, bool no_search_snapshots,
                    const std::string& build_constraints, const std::vector<std::string>& packages,
                    const std::optional<std::string>& package_db = std::nullopt);
}

}  // namespace velmark::command
