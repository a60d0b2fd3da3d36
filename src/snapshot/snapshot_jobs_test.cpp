/*
 * Checks how the thread count is settled: requested() reads VELMARK_JOBS or falls back to the core
 * count, and for_files() then caps that by the files to search. The variable is set before
 * requested() is called, since it is read anew on every call.
 */
#include "snapshot/snapshot_jobs.hpp"

#include <algorithm>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "harness.hpp"

namespace velmark::snapshot::jobs {
namespace {

using test::ScopedEnv;

// Computed as requested() does, with 1 where the core count is reported as 0, so the expectations
// fit the machine at hand.
const unsigned kCores = std::max(std::thread::hardware_concurrency(), 1u);

TEST(SnapshotJobsTest, FromTheEnvironmentAndTheFiles) {
  {
    ScopedEnv env("VELMARK_JOBS", nullptr);
    EXPECT_EQ(*requested(), kCores);
    EXPECT_EQ(for_files(*requested(), 100000), kCores);
    EXPECT_EQ(for_files(*requested(), 1), 1u);
    // No files lowers the count to 0, which for_files() raises back to 1.
    EXPECT_EQ(for_files(*requested(), 0), 1u);
  }
  {
    ScopedEnv env("VELMARK_JOBS", "3");
    EXPECT_EQ(for_files(*requested(), 100), 3u);
    EXPECT_EQ(for_files(*requested(), 2), 2u);
  }
  {
    ScopedEnv env("VELMARK_JOBS", "");  // as if unset
    EXPECT_EQ(*requested(), kCores);
  }
  {
    ScopedEnv env("VELMARK_JOBS", std::to_string(4 * kCores));  // the most there may be
    EXPECT_EQ(*requested(), 4 * kCores);
  }
  // "4 " parses as 4 but leaves a space unread; the last value overflows unsigned.
  for (const char* bad : {"0", "-1", "two", "4 ", "99999999999999999999"}) {
    ScopedEnv env("VELMARK_JOBS", bad);
    auto j = requested();
    ASSERT_FALSE(j.ok()) << bad;
    EXPECT_EQ(j.error().full(),
              std::string("VELMARK_JOBS must be a positive whole number of threads, not \"") + bad + "\"");
  }
}

// A number too large to be meant asks the system for no threads at all.
TEST(SnapshotJobsTest, MoreThanFourPerCoreIsRefused) {
  const std::string limit = std::to_string(4 * kCores);
  // 4294967295 still fits a 32-bit unsigned, so it fails on the limit, not in parsing.
  for (const std::string& many :
       {std::to_string(4 * kCores + 1), std::string("1000000"), std::string("4294967295")}) {
    ScopedEnv env("VELMARK_JOBS", many);
    auto j = requested();
    ASSERT_FALSE(j.ok()) << many;
    EXPECT_EQ(j.error().full(),
              "VELMARK_JOBS must be at most " + limit + " (4 threads per core), not \"" + many + "\"");
  }
}

}  // namespace
}  // namespace velmark::snapshot::jobs
