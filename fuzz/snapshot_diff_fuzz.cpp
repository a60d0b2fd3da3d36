// The snapshot readers on arbitrary bytes: whenever the one-pass scan accepts
// a text, the full YAML reader must accept it too and give the same packages
// in the same order; the search entry must accept exactly the same texts and
// find the first item of a name; and the scan's own matchers must agree with
// the hackage pattern and with Version::parse.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <re2/re2.h>

#include "model/types.hpp"
#include "snapshot/snapshot.hpp"
#include "snapshot/snapshot_fast.hpp"

namespace {

namespace fast = velmark::snapshot::fast;

// Aborts, so that libFuzzer keeps the input as a crash.
[[noreturn]] void broken(const char* what, const std::string& detail = {}) {
  std::fprintf(stderr, "fuzz property broken: %s\n", what);
  if (!detail.empty()) std::fprintf(stderr, "  %s\n", detail.c_str());
  std::abort();
}

void check(bool ok, const char* what, const std::string& detail = {}) {
  if (!ok) broken(what, detail);
}

bool printable_ascii(std::string_view text) {
  for (char c : text) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

void check_readers(std::string_view text) {
  std::vector<fast::Item> items;
  bool accepted = fast::scan(text, items);
  std::string_view probe = accepted && !items.empty() ? items.back().package : std::string_view("absent");
  std::optional<fast::Item> first;
  check(fast::scan_for(text, probe, first) == accepted, "scan and scan_for accept the same texts");
  if (!accepted) return;

  auto full = velmark::snapshot::parse_snapshot(text);
  check(full.ok(), "the full reader accepts what the scan accepts", full.ok() ? "" : full.error().full());
  check(full->packages.size() == items.size(), "the same number of packages");
  const fast::Item* expected = nullptr;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto& p = full->packages[i].hackage;
    check(p.package.name == items[i].package, "the same package names", p.package.name);
    auto version = velmark::Version::parse(items[i].version);
    check(version.ok() && *version == p.version, "the same versions", std::string(items[i].version));
    if (expected == nullptr && items[i].package == probe) expected = &items[i];
  }
  check(first.has_value() == (expected != nullptr), "the search finds the package");
  if (expected != nullptr)
    check(first->package.data() == expected->package.data(), "the search finds the first");
}

void check_matchers(std::string_view text) {
  static const RE2 re("^(.+?)-([.\\p{Nd}]+)@sha256:[\\p{Nd}a-z]+,\\p{Nd}+$", RE2::Quiet);
  // The scan gives the matcher printable ASCII only, where \d is 0-9.
  std::string_view line = text.substr(0, text.find('\n'));
  if (printable_ascii(line)) {
    re2::StringPiece g1, g2;
    bool expected = RE2::PartialMatch(re2::StringPiece(line.data(), line.size()), re, &g1, &g2);
    std::string_view package, version;
    check(fast::detail::match_hackage(line, package, version) == expected, "the matcher follows the pattern",
          std::string(line));
    if (expected) {
      check(package == std::string_view(g1.data(), g1.size()), "the matcher's package is group 1");
      check(version == std::string_view(g2.data(), g2.size()), "the matcher's version is group 2");
    }
  }
  if (line.find_first_not_of(".0123456789") == std::string_view::npos) {
    check(fast::detail::valid_version(line) == velmark::Version::parse(line).ok(),
          "the version check follows Version::parse", std::string(line));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  check_readers(text);
  check_matchers(text);
  return 0;
}
