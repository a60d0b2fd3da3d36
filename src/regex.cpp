/*
 * Runs RE2 patterns over string views and hands out the captured groups as views, strings or
 * parsed values. A search that finds nothing gives an empty optional or an error, while a pattern
 * that failed to compile ends the program. `Captures` keeps a pointer to the pattern and views
 * into the searched text, so both must outlive it.
 */
#include "regex.hpp"

#include <cstdlib>

#include <fmt/format.h>

namespace velmark::regex {

namespace {
void check(const RE2& re) {
  if (!re.ok()) {
    fmt::print(stderr, "internal error: bad pattern {}: {}\n", re.pattern(), re.error());
    std::abort();
  }
}
}  // namespace

bool matches(const RE2& re, std::string_view text) {
  check(re);
  return RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), re);
}

std::optional<Captures> Captures::find(const RE2& re, std::string_view text) {
  check(re);
  // Slot 0 takes the whole match, so group n sits at index n.
  std::vector<re2::StringPiece> groups(1 + re.NumberOfCapturingGroups());
  if (!re.Match(re2::StringPiece(text.data(), text.size()), 0, text.size(), RE2::UNANCHORED,
                groups.data(), static_cast<int>(groups.size()))) {
    return std::nullopt;
  }
  return Captures(&re, std::move(groups));
}

Result<Captures> Captures::find_or_error(const RE2& re, std::string_view text) {
  auto c = find(re, text);
  if (!c) return Error(fmt::format("{} did not match {}", re.pattern(), text));
  return std::move(*c);
}

std::optional<std::string_view> Captures::group(int group) const {
  if (group < 0 || static_cast<std::size_t>(group) >= groups_.size() ||
      groups_[group].data() == nullptr) {
    return std::nullopt;
  }
  return std::string_view(groups_[group].data(), groups_[group].size());
}

Result<std::string> Captures::get(int group) const {
  auto g = this->group(group);
  if (!g) return Error(fmt::format("Could not find capture group {}", group));
  return std::string(*g);
}

Result<std::string> Captures::name(std::string_view group) const {
  const auto& names = re_->NamedCapturingGroups();
  auto it = names.find(std::string(group));
  std::optional<std::string_view> g;
  if (it != names.end()) g = this->group(it->second);
  if (!g) return Error(fmt::format("Could not find capture group {}", group));
  return std::string(*g);
}

// The unused pointer only selects the overload for the wanted type.
Result<Version> Captures::parse_value(const std::string& text, Version*) {
  return Version::parse(text);
}
Result<std::uint64_t> Captures::parse_value(const std::string& text, std::uint64_t*) {
  return parse_u64(text);
}

}  // namespace velmark::regex
