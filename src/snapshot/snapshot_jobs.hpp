// How many threads a snapshot search uses.
#pragma once

#include <cstddef>

#include "error.hpp"

namespace velmark::snapshot::jobs {

// The threads that the user asks for: VELMARK_JOBS when set and not empty,
// else one per core as std::thread::hardware_concurrency reports (at least
// 1). VELMARK_JOBS must be a whole number from 1 to 4 threads per core:
//   VELMARK_JOBS must be a positive whole number of threads, not "<value>"
//   VELMARK_JOBS must be at most <limit> (4 threads per core), not "<value>"
// Commands read it before they print anything, so that a bad value does not
// leave a report half printed.
Result<unsigned> requested();

// The threads for a search over `files` files: the requested ones, never
// more than the files, and at least 1 (which reads on the calling thread).
unsigned for_files(unsigned requested, std::size_t files);

}  // namespace velmark::snapshot::jobs
