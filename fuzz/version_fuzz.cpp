// Version and package-version parsing: what parses prints back to text that
// parses to the same value, exactly the well-formed texts parse, the order is
// a total order, and failures carry only the documented reasons.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "model/regex.hpp"
#include "model/types.hpp"

using velmark::Version;
using velmark::VersionedPackage;
using velmark::fuzz::check;

namespace {

// An independent statement of the accepted form: pieces split at ".", each
// an optional "+" and one or more ASCII digits, at most 2^64-1.
bool well_formed_version(std::string_view text) {
  std::size_t start = 0;
  while (true) {
    std::size_t dot = text.find('.', start);
    std::string_view piece =
        text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // One sign only: "+1" passes, while "++1" leaves "+1", whose sign fails the digit test.
    if (piece.starts_with('+')) piece.remove_prefix(1);
    // An empty text has one empty piece, so it is refused at once, like "1..2" and "1.".
    if (piece.empty()) return false;
    for (char c : piece) {
      if (c < '0' || c > '9') return false;
    }
    // With digits ensured, only the range can fail here: 18446744073709551615 passes and
    // 18446744073709551616 does not.
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    if (ec != std::errc() || end != piece.data() + piece.size()) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

// Stricter than well_formed_version: a sign is refused and so is "01", while "0" passes because
// the zero test needs a second character. The size of a number is not looked at.
bool canonical(std::string_view printed) {
  // Digits in dot-separated groups, no leading zeros.
  if (printed.empty()) return false;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = printed.find('.', start);
    std::string_view piece =
        printed.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (piece.empty() || (piece.size() > 1 && piece[0] == '0')) return false;
    for (char c : piece) {
      if (c < '0' || c > '9') return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

void check_version(std::string_view text) {
  auto v = Version::parse(text);
  check(v.ok() == well_formed_version(text), "Version::parse accepts exactly the well-formed texts", text);
  if (!v) {
    const std::string& reason = v.error().message();
    check(reason == "cannot parse integer from empty string" || reason == "invalid digit found in string" ||
              reason == "number too large to fit in target type",
          "Version::parse fails only with the documented reasons", reason);
    return;
  }
  // The print may differ from the input, as "+01.2" holds the same version as "1.2"; so the text
  // is held against canonical and only the parsed values are compared.
  std::string printed = v->to_string();
  check(canonical(printed), "a version prints in canonical form", printed);
  auto again = Version::parse(printed);
  check(again.ok() && *again == *v, "parse, print, parse gives the same version", printed);
  check(again->to_string() == printed, "printing is stable", printed);
  // Hash containers need this: equal keys with unequal hashes could be stored twice.
  check(std::hash<Version>()(*again) == std::hash<Version>()(*v), "equal versions hash alike");
}

void check_versioned_package(const std::string& text) {
  auto vp = VersionedPackage::parse(text);
  auto dash = text.rfind('-');
  // The npos test has to come first: npos + 1 wraps to 0, and a text without a hyphen, such as
  // "1.2", would be tested whole as a version. "a-b-1.2" splits into a-b and 1.2, and "-1" is
  // expected to parse with an empty name.
  bool expected = dash != std::string::npos && well_formed_version(std::string_view(text).substr(dash + 1));
  check(vp.has_value() == expected, "VersionedPackage::parse splits at the last hyphen", text);
  if (!vp) return;
  check(vp->package.name == text.substr(0, dash), "the name is everything before the last hyphen");
  std::string printed = vp->package.name + "-" + vp->version.to_string();
  auto again = VersionedPackage::parse(printed);
  check(again.has_value() && *again == *vp, "package-version round trip", printed);
}

void check_order(std::string_view a_text, std::string_view b_text) {
  auto a = Version::parse(a_text);
  auto b = Version::parse(b_text);
  // The order is defined only between two versions; texts that fail to parse are left to
  // check_version.
  if (!a || !b) return;
  auto ab = *a <=> *b;
  auto ba = *b <=> *a;
  check((ab < 0) == (ba > 0) && (ab == 0) == (ba == 0), "the order is antisymmetric");
  check((ab == 0) == (*a == *b), "equal exactly when the order says so");
  // Component by component, a proper prefix first.
  const auto& x = a->components;
  const auto& y = b->components;
  std::size_t i = 0;
  while (i < x.size() && i < y.size() && x[i] == y[i]) ++i;
  // 1.10 against 1.9 stops at i = 1 and compares 10 with 9 as numbers; 1.2 against 1.2.0 runs out
  // at i = 2, and the sizes 2 and 3 decide.
  bool less = i < x.size() && i < y.size() ? x[i] < y[i] : x.size() < y.size();
  check((ab < 0) == less, "versions order component by component, shorter prefix first");
}

// Group 1 spans the whole text, since (?s) lets the dot match newlines too; so converting the
// capture must give the same as parsing the text directly.
void check_capture(const std::string& text) {
  // Latin-1, so that it takes any bytes as they are.
  static const RE2 re("(?s)^(.*)$", [] {
    RE2::Options o(RE2::Quiet);
    o.set_encoding(RE2::Options::EncodingLatin1);
    return o;
  }());
  auto c = velmark::regex::Captures::find(re, text);
  check(c.has_value(), "the whole-text pattern matches");
  auto v = c->try_get<Version>(1);
  auto direct = Version::parse(text);
  check(v.ok() == direct.ok(), "capture conversion agrees with Version::parse");
  if (!v) {
    check(v.error().message() ==
              "Could not parse " + text + " in capture group 1, error: " + direct.error().message(),
          "capture conversion error text", v.error().message());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  check_version(text);
  check_versioned_package(text);
  check_capture(text);
  // Only the first newline splits: 1.2 and 1.10 on two lines are compared with each other, and a
  // further newline stays in the second half, which then is no version. Without a newline the
  // order is not tested.
  auto nl = text.find('\n');
  if (nl != std::string::npos) {
    std::string_view view(text);
    check_version(view.substr(0, nl));
    check_version(view.substr(nl + 1));
    check_order(view.substr(0, nl), view.substr(nl + 1));
  }
  return 0;
}
