/*
 * Parses dotted versions and name-version texts, and turns versions back into text.
 * VersionedPackage::parse relies on Version::parse, which hands each piece between dots to
 * parse_u64 and passes on its first error.
 */
#include "model/types.hpp"

#include <algorithm>

namespace velmark {

Result<std::uint64_t> parse_u64(std::string_view text) {
  if (text.empty()) return Error("cannot parse integer from empty string");
  std::string_view digits = text;
  // One leading plus is accepted, but a plus alone is an invalid digit.
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return Error("invalid digit found in string");
  std::uint64_t value = 0;
  // Left to right: whichever fault comes first names the reason.
  for (char c : digits) {
    if (c < '0' || c > '9') return Error("invalid digit found in string");
    std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, which would wrap. With value 1844674407370955161 the digit 5
    // still fits, while 6 lowers the limit to 1844674407370955160 and is refused.
    if (value > (UINT64_MAX - d) / 10) return Error("number too large to fit in target type");
    value = value * 10 + d;
  }
  return value;
}

Result<Version> Version::parse(std::string_view text) {
  std::vector<std::uint64_t> components;
  components.reserve(1 + static_cast<std::size_t>(std::count(text.begin(), text.end(), '.')));
  std::size_t start = 0;
  while (true) {
    std::size_t dot = text.find('.', start);
    // A trailing dot leaves an empty last piece, so 1. is an error.
    auto piece = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    auto n = parse_u64(piece);
    if (!n) return n.error();
    components.push_back(*n);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return Version(std::move(components));
}

std::string Version::to_string() const {
  std::string out;
  for (std::size_t i = 0; i < components.size(); ++i) {
    if (i) out += '.';
    out += std::to_string(components[i]);
  }
  return out;
}

std::optional<VersionedPackage> VersionedPackage::parse(std::string text) {
  // Names may contain dashes: text-short-0.1.6 splits at the last one.
  std::size_t dash = text.rfind('-');
  if (dash == std::string::npos) return std::nullopt;
  auto version = Version::parse(std::string_view(text).substr(dash + 1));
  if (!version) return std::nullopt;
  text.resize(dash);
  return VersionedPackage{Package(std::move(text)), std::move(*version)};
}

}  // namespace velmark

std::size_t std::hash<velmark::Version>::operator()(const velmark::Version& v) const noexcept {
  std::size_t h = v.components.size();
  for (auto c : v.components) h = h * 1099511628211ULL ^ std::hash<std::uint64_t>()(c);
  return h;
}
