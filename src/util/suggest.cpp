#include "util/suggest.hpp"

#include <algorithm>
#include <numeric>

#include <fmt/format.h>

namespace velmark::util {

std::size_t edit_distance(std::string_view a, std::string_view b) {
  // One row of the table at a time.
  std::vector<std::size_t> row(b.size() + 1);
  std::iota(row.begin(), row.end(), std::size_t{0});
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

namespace {

char folded(char c, Case letters) {
  return letters == Case::Ignored && c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::size_t edit_distance_within(std::string_view a, std::string_view b, std::size_t limit, Case letters) {
  const std::size_t over = limit + 1;
  const std::size_t n = a.size();
  const std::size_t m = b.size();
  if ((n > m ? n - m : m - n) > limit) return over;
  // One row at a time; a cell outside the band counts as over the limit.
  thread_local std::vector<std::size_t> row;
  row.assign(m + 1, over);
  for (std::size_t j = 0; j <= std::min(m, limit); ++j) row[j] = j;
  for (std::size_t i = 1; i <= n; ++i) {
    const std::size_t lo = i > limit ? i - limit : 1;
    const std::size_t hi = std::min(m, i + limit);
    std::size_t diagonal = row[lo - 1];
    row[lo - 1] = lo == 1 ? std::min(i, over) : over;
    std::size_t best = row[lo - 1];
    const char x = folded(a[i - 1], letters);
    for (std::size_t j = lo; j <= hi; ++j) {
      const std::size_t above = row[j];
      const std::size_t cost = x == folded(b[j - 1], letters) ? 0 : 1;
      const std::size_t cell = std::min({above + 1, row[j - 1] + 1, diagonal + cost, over});
      diagonal = above;
      row[j] = cell;
      best = std::min(best, cell);
    }
    if (best > limit) return over;
  }
  return std::min(row[m], over);
}

std::optional<std::string> did_you_mean(std::string_view word, const std::vector<std::string>& names) {
  constexpr std::size_t kFarthest = 2;
  if (std::find(names.begin(), names.end(), word) != names.end()) return std::nullopt;
  const std::string* best = nullptr;
  std::size_t best_distance = kFarthest + 1;
  for (const auto& name : names) {
    const std::size_t d = edit_distance_within(word, name, best_distance - 1);
    // A word that shares no character with the name is no typo of it.
    if (d < best_distance && d < word.size()) {
      best = &name;
      best_distance = d;
    }
  }

  const std::string* prefixed = nullptr;
  bool one_prefixed = false;
  for (const auto& name : names) {
    if (word.empty() || !name.starts_with(word)) continue;
    one_prefixed = prefixed == nullptr;
    prefixed = &name;
  }
  if (!one_prefixed) prefixed = nullptr;

  // A name the word runs past ("add" for "add-l") was typed in full and then
  // left behind; the one longer name the word starts is what was meant.
  if (best != nullptr && !(prefixed != nullptr && word.starts_with(*best))) return *best;
  if (prefixed != nullptr) return *prefixed;
  return std::nullopt;
}

namespace {

// "0.3.2.3.0": digits in dot-separated groups.
bool is_version(std::string_view text) {
  if (text.empty() || text.front() == '.' || text.back() == '.') return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '.' ? text[i - 1] == '.' : text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

}  // namespace

std::optional<std::string_view> name_before_version(std::string_view word) {
  const auto dash = word.rfind('-');
  if (dash == std::string_view::npos || dash == 0 || !is_version(word.substr(dash + 1))) return std::nullopt;
  return word.substr(0, dash);
}

std::optional<std::string> package_hint(std::string_view word, const std::vector<std::string>& names) {
  if (std::find(names.begin(), names.end(), word) != names.end()) return std::nullopt;
  // A name as `affected` and the reports print it, with its version.
  if (const auto name = name_before_version(word);
      name && std::find(names.begin(), names.end(), *name) != names.end())
    return fmt::format("'{}' is a package with its version; did you mean '{}'?", word, *name);
  constexpr std::size_t kFarthest = 2;
  const std::string* best = nullptr;
  std::size_t best_distance = kFarthest + 1;
  for (const auto& name : names) {
    // No nearer than the difference in length: most names need no table.
    const std::size_t apart =
        name.size() > word.size() ? name.size() - word.size() : word.size() - name.size();
    if (apart >= best_distance) continue;
    const std::size_t d = edit_distance_within(word, name, best_distance - 1, Case::Ignored);
    // A word that shares no character with the name is no typo of it.
    if (d < best_distance && d < word.size()) {
      best = &name;
      best_distance = d;
      if (d == 0) break;  // the same but for case
    }
  }
  if (best == nullptr) return std::nullopt;
  return fmt::format("Did you mean '{}'?", *best);
}

}  // namespace velmark::util
