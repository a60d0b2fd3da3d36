#include "snapshot/snapshot_name.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "util/suggest.hpp"

namespace velmark::snapshot::name {

namespace {

bool is_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::uint64_t> number(std::string_view digits) {
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// The parts of `text` between the separators, in order, when there are
// exactly that many and each is digits.
std::optional<std::vector<std::optional<std::uint64_t>>> numbers(std::string_view text,
                                                                 std::string_view separators) {
  std::vector<std::optional<std::uint64_t>> out;
  for (char separator : separators) {
    const auto at = text.find(separator);
    if (at == std::string_view::npos || !is_digits(text.substr(0, at))) return std::nullopt;
    out.push_back(number(text.substr(0, at)));
    text.remove_prefix(at + 1);
  }
  if (!is_digits(text)) return std::nullopt;
  out.push_back(number(text));
  return out;
}

bool equal(const std::optional<std::uint64_t>& given, std::uint64_t value) {
  return given && *given == value;
}

}  // namespace

bool Name::matches(const Nightly& id) const {
  if (series != Series::Nightly) return false;
  if (numbers.empty()) return true;
  return numbers.size() == 3 && equal(numbers[0], id.year) && equal(numbers[1], id.month) &&
         equal(numbers[2], id.day);
}

bool Name::matches(const Lts& id) const {
  if (series != Series::Lts) return false;
  if (numbers.empty()) return true;
  if (!equal(numbers[0], id.major)) return false;
  return numbers.size() == 1 || (numbers.size() == 2 && equal(numbers[1], id.minor));
}

std::optional<Name> parse(std::string_view text) {
  if (text == "nightly") return Name{Name::Series::Nightly, {}};
  if (text == "lts") return Name{Name::Series::Lts, {}};
  if (text.starts_with("nightly-")) {
    auto n = numbers(text.substr(8), "--");
    if (n) return Name{Name::Series::Nightly, std::move(*n)};
    return std::nullopt;
  }
  if (text.starts_with("lts-")) {
    text.remove_prefix(4);
    auto n = text.find('.') == std::string_view::npos ? numbers(text, "") : numbers(text, ".");
    if (n) return Name{Name::Series::Lts, std::move(*n)};
  }
  return std::nullopt;
}

std::optional<std::string> find(const search::Order& order, const Name& name) {
  // Newest first, so the first match is the newest and, among files of one
  // identity, the one a search reads first.
  for (const auto& [id, path] : order.nightly)
    if (name.matches(id)) return path;
  for (const auto& [id, path] : order.lts)
    if (name.matches(id)) return path;
  return std::nullopt;
}

std::optional<std::string> nearest(const search::Order& order, std::string_view text) {
  std::vector<std::string> names;
  for (const auto& [id, path] : order.nightly) names.push_back(id.to_string());
  for (const auto& [id, path] : order.lts) names.push_back(id.to_string());
  std::set<std::uint64_t> majors;
  for (const auto& [id, path] : order.lts)
    if (majors.insert(id.major).second) names.push_back(fmt::format("lts-{}", id.major));
  if (!order.nightly.empty()) names.emplace_back("nightly");
  if (!order.lts.empty()) names.emplace_back("lts");

  // Nearest first; among names as near, the one that shares the longest start
  // with the text ("lts-21.1": lts-21.0 rather than lts-22.1), then the newest.
  std::optional<std::string> best;
  std::pair<std::size_t, std::size_t> best_key{3, 0};  // distance, length of the common start
  for (auto& candidate : names) {
    const std::size_t d = util::edit_distance(text, candidate);
    if (d > 2) continue;
    const auto common = static_cast<std::size_t>(
        std::mismatch(text.begin(), text.end(), candidate.begin(), candidate.end()).first - text.begin());
    if (!best || d < best_key.first || (d == best_key.first && common > best_key.second)) {
      best_key = {d, common};
      best = std::move(candidate);
    }
  }
  return best;
}

Result<std::string> Resolver::path(const std::string& argument) {
  struct stat st {};
  if (::stat(argument.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return argument;
  const auto name = parse(argument);
  if (!name) return argument;  // read as a path, and refused as one
  if (!order_) {
    auto snapshots = find_snapshots(root_);
    if (!snapshots) return snapshots.error();
    order_ = search::newest_first(std::move(*snapshots));
  }
  if (auto file = find(*order_, *name)) return std::move(*file);
  std::string message = fmt::format("No snapshot {} under {}", argument, root_);
  if (auto near = nearest(*order_, argument)) message += fmt::format("\nDid you mean '{}'?", *near);
  return Error(std::move(message));
}

Result<std::pair<std::string, std::string>> resolve(const std::string& older, const std::string& newer,
                                                    const std::string& root) {
  Resolver resolver(root);
  auto older_path = resolver.path(older);
  if (!older_path) return older_path.error();
  auto newer_path = resolver.path(newer);
  if (!newer_path) return newer_path.error();
  return std::pair{std::move(*older_path), std::move(*newer_path)};
}

}  // namespace velmark::snapshot::name
