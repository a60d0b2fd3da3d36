// Capture access on RE2 matches, with the error texts that messages quote.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <re2/re2.h>

#include "error.hpp"
#include "model/types.hpp"

namespace velmark::regex {

// Patterns live in function-local statics, built with RE2::Quiet:
//   static const RE2 re("^(?P<package>...)$", RE2::Quiet);
// They write \p{Nd} where the documented pattern has \d (RE2's \d is ASCII
// only); messages show the documented form. A pattern that does not compile
// is a programming error: using it throws std::logic_error, which reaches
// the entry like any other failure.

// The pattern's text as messages show it: \p{Nd} written back as \d.
std::string display(const RE2& re);

// Whether the pattern matches anywhere in the text; no captures, so cheapest.
bool matches(const RE2& re, std::string_view text);

// The groups of one successful match (0 is the whole match).
class Captures {
 public:
  // Searches the text anywhere, as the patterns anchor themselves.
  static std::optional<Captures> find(const RE2& re, std::string_view text);
  // As find, with the error "<pattern> did not match <text>".
  static Result<Captures> find_or_error(const RE2& re, std::string_view text);

  Result<std::string> get(int group) const;
  Result<std::string> name(std::string_view group) const;
  template <class T>
  Result<T> try_get(int group) const {
    return convert<T>(get(group), std::to_string(group));
  }
  template <class T>
  Result<T> try_name(std::string_view group) const {
    return convert<T>(name(group), std::string(group));
  }

  // The group's text when it took part, for hot paths that need no error.
  std::optional<std::string_view> group(int group) const;

 private:
  Captures(const RE2* re, std::vector<re2::StringPiece> groups) : re_(re), groups_(std::move(groups)) {}
  template <class T>
  static Result<T> convert(Result<std::string> text, const std::string& label);

  const RE2* re_;
  std::vector<re2::StringPiece> groups_;
};

template <class T>
Result<T> Captures::convert(Result<std::string> text, const std::string& label) {
  if (!text) return text.error();
  auto value = [&text]() -> Result<T> {
    if constexpr (std::is_same_v<T, Version>) {
      return Version::parse(*text);
    } else {
      static_assert(std::is_same_v<T, std::uint64_t>, "captures convert to Version or std::uint64_t");
      return parse_u64(*text);
    }
  }();
  if (!value) {
    return Error("Could not parse " + *text + " in capture group " + label +
                 ", error: " + value.error().message());
  }
  return std::move(*value);
}

}  // namespace velmark::regex
