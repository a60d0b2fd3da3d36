#include "util/suggest.hpp"

#include <algorithm>
#include <numeric>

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

std::optional<std::string> did_you_mean(std::string_view word, const std::vector<std::string>& names) {
  constexpr std::size_t kFarthest = 2;
  if (std::find(names.begin(), names.end(), word) != names.end()) return std::nullopt;
  const std::string* best = nullptr;
  std::size_t best_distance = kFarthest + 1;
  for (const auto& name : names) {
    const std::size_t d = edit_distance(word, name);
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

}  // namespace velmark::util
