// Test hooks: waits that the tests shorten through the environment, so that
// no test has to sleep out the real one. They are not meant for users and are
// not documented for them.
#pragma once

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <string_view>

namespace velmark::util {

// The number of milliseconds in the variable `name`, if it holds one (a
// whole, non-negative number), else `fallback`.
inline std::chrono::milliseconds test_hook_ms(const char* name, std::chrono::milliseconds fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr) return fallback;
  const std::string_view value(text);
  long long ms = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), ms);
  if (ec != std::errc() || end != value.data() + value.size() || ms < 0) return fallback;
  return std::chrono::milliseconds(ms);
}

// How long a run waits for another's lock before it says so.
inline std::chrono::milliseconds lock_notice_delay() {
  return test_hook_ms("VELMARK_TEST_LOCK_NOTICE_MS", std::chrono::seconds(2));
}

// How long a lookup waits for the build tool's lock on its package database.
inline std::chrono::milliseconds database_busy_timeout() {
  return test_hook_ms("VELMARK_TEST_BUSY_TIMEOUT_MS", std::chrono::seconds(5));
}

}  // namespace velmark::util
