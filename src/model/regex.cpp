/*
 * Runs RE2 searches and hands out the captured groups, or an error that quotes the pattern in its
 * documented form. Both search paths call check() first, so a pattern that did not compile throws
 * instead of looking like a failed match. A Captures keeps a pointer to the pattern and views into
 * the searched text, so both must outlive it.
 */
#include "model/regex.hpp"

#include <stdexcept>

#include <fmt/format.h>

namespace velmark::regex {

namespace {
void check(const RE2& re) {
  if (!re.ok()) {
    throw std::logic_error(fmt::format("internal error: bad pattern {}: {}", display(re), re.error()));
  }
}
}  // namespace

std::string display(const RE2& re) {
  static constexpr std::string_view kDigit = "\\p{Nd}";
  const std::string& pattern = re.pattern();
  std::string text;
  text.reserve(pattern.size());
  for (std::size_t i = 0; i < pattern.size();) {
    // The pattern ^\p{Nd}+$ is shown as ^\d+$.
    if (pattern.compare(i, kDigit.size(), kDigit) == 0) {
      text += "\\d";
      i += kDigit.size();
    } else if (pattern[i] == '\\' && i + 1 < pattern.size()) {
      // An escaped backslash is not the start of \p{Nd}.
      text.append(pattern, i, 2);
      i += 2;
    } else {
      text += pattern[i++];
    }
  }
  return text;
}

bool matches(const RE2& re, std::string_view text) {
  check(re);
  return RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), re);
}

std::optional<Captures> Captures::find(const RE2& re, std::string_view text) {
  check(re);
  // One slot more than the pattern has groups, since slot 0 takes the whole match.
  std::vector<re2::StringPiece> groups(static_cast<std::size_t>(1 + re.NumberOfCapturingGroups()));
  if (!re.Match(re2::StringPiece(text.data(), text.size()), 0, text.size(), RE2::UNANCHORED, groups.data(),
                static_cast<int>(groups.size()))) {
    return std::nullopt;
  }
  return Captures(&re, std::move(groups));
}

Result<Captures> Captures::find_or_error(const RE2& re, std::string_view text) {
  auto c = find(re, text);
  if (!c) return Error(fmt::format("{} did not match {}", display(re), text));
  return std::move(*c);
}

std::optional<std::string_view> Captures::group(int group) const {
  if (group < 0) return std::nullopt;
  const auto i = static_cast<std::size_t>(group);
  // A null pointer marks a group that took no part in the match, unlike one that matched empty
  // text.
  if (i >= groups_.size() || groups_[i].data() == nullptr) return std::nullopt;
  return std::string_view(groups_[i].data(), groups_[i].size());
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
  // An unknown name and a group that took no part end in the same error.
  if (it != names.end()) g = this->group(it->second);
  if (!g) return Error(fmt::format("Could not find capture group {}", group));
  return std::string(*g);
}

}  // namespace velmark::regex
