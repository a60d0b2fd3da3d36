#include "snapshot/snapshot_jobs.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "util/text.hpp"

namespace velmark::snapshot::jobs {

Result<unsigned> requested() {
  const unsigned cores = std::max(std::thread::hardware_concurrency(), 1u);
  // Read before the search starts any thread.
  const char* env = std::getenv("VELMARK_JOBS");  // NOLINT(concurrency-mt-unsafe)
  if (env == nullptr || *env == '\0') return cores;
  std::string_view text = env;
  unsigned n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size() || n == 0) {
    return Error("VELMARK_JOBS must be a positive whole number of threads, not " + util::quoted(text));
  }
  // More threads than that only cost memory and start-up time; a typing
  // error of a few zeros would otherwise ask the system for a million.
  const unsigned limit = 4 * cores;
  if (n > limit) {
    return Error(fmt::format("VELMARK_JOBS must be at most {} (4 threads per core), not {}", limit,
                             util::quoted(text)));
  }
  return n;
}

unsigned for_files(unsigned requested, std::size_t files) {
  if (files < requested) requested = static_cast<unsigned>(files);
  return std::max(requested, 1u);
}

}  // namespace velmark::snapshot::jobs
