// Shared by the fuzz targets: a scratch directory, on a memory-backed file
// system where there is one (the editor fsyncs every rewrite), and a check
// that reports a broken property the way libFuzzer reports a crash.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace velmark::fuzz {

// Aborts with a message, so that libFuzzer keeps the input as a crash.
[[noreturn]] inline void broken(std::string_view what, std::string_view detail = {}) {
  std::fprintf(stderr, "fuzz property broken: %.*s\n", static_cast<int>(what.size()), what.data());
  if (!detail.empty()) {
    std::fprintf(stderr, "  %.*s\n", static_cast<int>(detail.size()), detail.data());
  }
  std::abort();
}

inline void check(bool ok, std::string_view what, std::string_view detail = {}) {
  if (!ok) broken(what, detail);
}

// A directory that lives as long as the process and is removed at its end
// (not after a crash: scripts/test points TMPDIR at a directory it removes).
inline const std::string& scratch_dir() {
  static const std::string dir = [] {
    std::string base = "/tmp";
    const char* tmpdir = std::getenv("TMPDIR");
    if (tmpdir != nullptr && std::filesystem::is_directory(tmpdir)) {
      base = tmpdir;
    } else if (std::filesystem::is_directory("/dev/shm")) {
      base = "/dev/shm";
    }
    std::string templ = base + "/velmark-fuzz-XXXXXX";
    if (::mkdtemp(templ.data()) == nullptr) broken("cannot create a scratch directory");
    static std::string removed;
    removed = templ;
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(removed, ignored);
    });
    return templ;
  }();
  return dir;
}

inline bool starts_with_any(std::string_view text, std::initializer_list<std::string_view> prefixes) {
  for (auto p : prefixes) {
    if (text.starts_with(p)) return true;
  }
  return false;
}

}  // namespace velmark::fuzz
