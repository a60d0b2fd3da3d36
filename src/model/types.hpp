// Package names, dotted numeric versions and the pair of both.
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "error.hpp"

namespace velmark {

// A package name; any text. Ordered by its bytes.
struct Package {
  std::string name;

  Package() = default;
  explicit Package(std::string n) : name(std::move(n)) {}

  friend bool operator==(const Package&, const Package&) = default;
  // char_traits<char> compares as unsigned bytes.
  friend std::strong_ordering operator<=>(const Package&, const Package&) = default;
};

// Dotted numeric version; 1.2 < 1.2.0 < 1.2.1 < 1.10.
struct Version {
  std::vector<std::uint64_t> components;

  Version() = default;
  explicit Version(std::vector<std::uint64_t> c) : components(std::move(c)) {}

  friend bool operator==(const Version&, const Version&) = default;
  friend std::strong_ordering operator<=>(const Version&, const Version&) = default;

  // Splits at every "." and parses each piece with parse_u64.
  static Result<Version> parse(std::string_view text);
  std::string to_string() const;
};

struct VersionedPackage {
  Package package;
  Version version;

  friend bool operator==(const VersionedPackage&, const VersionedPackage&) = default;
  friend std::strong_ordering operator<=>(const VersionedPackage&, const VersionedPackage&) = default;

  // "name-1.2.3", split at the last "-"; no detail on failure.
  static std::optional<VersionedPackage> parse(std::string text);
};

// Decimal digits with at most one leading "+", at most 2^64-1. The error texts
// are the reasons that messages quote.
Result<std::uint64_t> parse_u64(std::string_view text);

}  // namespace velmark

template <>
struct std::hash<velmark::Package> {
  std::size_t operator()(const velmark::Package& p) const noexcept {
    return std::hash<std::string>()(p.name);
  }
};
template <>
struct std::hash<velmark::Version> {
  std::size_t operator()(const velmark::Version& v) const noexcept;
};
template <>
struct std::hash<velmark::VersionedPackage> {
  std::size_t operator()(const velmark::VersionedPackage& v) const noexcept {
    return std::hash<velmark::Package>()(v.package) * 31 + std::hash<velmark::Version>()(v.version);
  }
};

template <>
struct fmt::formatter<velmark::Package> : fmt::formatter<std::string_view> {
  auto format(const velmark::Package& p, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(p.name, ctx);
  }
};
template <>
struct fmt::formatter<velmark::Version> : fmt::formatter<std::string_view> {
  auto format(const velmark::Version& v, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(v.to_string(), ctx);
  }
};
