#include "snapshot/snapshot_name.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <set>
#include <utility>
#include <variant>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "util/io.hpp"
#include "util/suggest.hpp"
#include "util/text.hpp"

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

namespace {

// The text after the series' word, when the text starts with it in any case
// and then "-" or the first digit: "LTS-22" and "lts22" are "lts-22".
std::optional<std::string_view> after_series(std::string_view text, std::string_view series) {
  if (text.size() < series.size()) return std::nullopt;
  for (std::size_t i = 0; i < series.size(); ++i) {
    const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
    if (c != series[i]) return std::nullopt;
  }
  text.remove_prefix(series.size());
  if (text.starts_with('-')) {
    text.remove_prefix(1);
    if (text.empty()) return std::nullopt;  // "lts-" names nothing
  } else if (!text.empty() && (text.front() < '0' || text.front() > '9')) {
    return std::nullopt;
  }
  return text;
}

}  // namespace

namespace {

std::optional<Name> parse_plain(std::string_view text) {
  if (auto rest = after_series(text, "nightly")) {
    if (rest->empty()) return Name{Name::Series::Nightly, {}};
    if (auto n = numbers(*rest, "--")) return Name{Name::Series::Nightly, std::move(*n)};
    return std::nullopt;
  }
  if (auto rest = after_series(text, "lts")) {
    if (rest->empty()) return Name{Name::Series::Lts, {}};
    auto n = rest->find('.') == std::string_view::npos ? numbers(*rest, "") : numbers(*rest, ".");
    if (n) return Name{Name::Series::Lts, std::move(*n)};
  }
  return std::nullopt;
}

// Newest first, so the first match is the newest and, among files of one
// identity, the one a search reads first.
template <class Id>
std::optional<std::size_t> first_match(const std::vector<std::pair<Id, std::string>>& files,
                                       const Name& name) {
  for (std::size_t i = 0; i < files.size(); ++i)
    if (name.matches(files[i].first)) return i;
  return std::nullopt;
}

// The first file of the snapshot `back` snapshots older than that of
// files[start]; none past the oldest.
template <class Id>
std::optional<std::size_t> stepped(const std::vector<std::pair<Id, std::string>>& files, std::size_t start,
                                   std::uint64_t back) {
  std::size_t i = start;
  for (std::uint64_t n = 0; n < back; ++n) {
    const Id id = files[i].first;
    while (i < files.size() && files[i].first == id) ++i;
    if (i == files.size()) return std::nullopt;
  }
  return i;
}

// The snapshots older than that of files[start].
template <class Id>
std::size_t older_than(const std::vector<std::pair<Id, std::string>>& files, std::size_t start) {
  std::size_t count = 0;
  for (std::size_t i = start + 1; i < files.size(); ++i)
    if (files[i].first != files[i - 1].first) ++count;
  return count;
}

}  // namespace

std::optional<Name> parse(std::string_view text) {
  std::uint64_t back = 0;
  if (const auto tilde = text.find('~'); tilde != std::string_view::npos) {
    const std::string_view digits = text.substr(tilde + 1);
    if (!digits.empty() && !is_digits(digits)) return std::nullopt;
    // Too far back for 64 bits is past every series.
    back = digits.empty() ? 1 : number(digits).value_or(UINT64_MAX);
    text = text.substr(0, tilde);
  }
  auto name = parse_plain(text);
  if (name) name->back = back;
  return name;
}

std::optional<std::string> find(const search::Order& order, const Name& name) {
  if (name.series == Name::Series::Nightly) {
    const auto at = first_match(order.nightly, name);
    const auto file = at ? stepped(order.nightly, *at, name.back) : std::nullopt;
    if (file) return order.nightly[*file].second;
    return std::nullopt;
  }
  const auto at = first_match(order.lts, name);
  const auto file = at ? stepped(order.lts, *at, name.back) : std::nullopt;
  if (file) return order.lts[*file].second;
  return std::nullopt;
}

std::optional<std::size_t> before(const search::Order& order, const Name& name) {
  if (name.series == Name::Series::Nightly) {
    const auto at = first_match(order.nightly, name);
    if (at) return older_than(order.nightly, *at);
    return std::nullopt;
  }
  const auto at = first_match(order.lts, name);
  if (at) return older_than(order.lts, *at);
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

namespace {

// For a minor that its major lacks ("lts-22.99"): the newest of the major,
// then the nearest minors below and above the one asked for, each once.
std::vector<std::string> minors_around(const search::Order& order, const Name& name) {
  if (!name.numbers[0]) return {};
  const std::uint64_t major = *name.numbers[0];
  const std::uint64_t minor = name.numbers[1].value_or(UINT64_MAX);
  std::optional<Lts> newest, below, above;
  for (const auto& [id, path] : order.lts) {  // newest first
    if (id.major != major) continue;
    if (!newest) newest = id;
    if (id.minor < minor && !below) below = id;
    if (id.minor > minor) above = id;
  }
  std::vector<std::string> out;
  for (const auto& id : {newest, below, above}) {
    if (!id) continue;
    std::string shown = id->to_string();
    if (std::find(out.begin(), out.end(), shown) == out.end()) out.push_back(std::move(shown));
  }
  return out;
}

// "'a'", "'a' or 'b'", "'a', 'b' or 'c'".
std::string one_of(const std::vector<std::string>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += i + 1 == names.size() ? " or " : ", ";
    text += "'" + names[i] + "'";
  }
  return text;
}

// A day without a snapshot: the days around it that have one.
std::vector<std::string> days_around(const search::Order& order, const Name& name) {
  const Nightly day{*name.numbers[0], *name.numbers[1], *name.numbers[2]};
  std::optional<Nightly> before, after;
  for (const auto& [id, path] : order.nightly) {  // newest first
    if (id < day && !before) before = id;
    if (id > day) after = id;
  }
  std::vector<std::string> out;
  if (before) out.push_back(before->to_string());
  if (after) out.push_back(after->to_string());
  return out;
}

// The name as the snapshot names are written, for comparing: "LTS21.1" is
// near "lts-21.0".
std::string as_written(const Name& name, std::string_view text) {
  std::string written = name.series == Name::Series::Nightly ? "nightly" : "lts";
  std::string_view rest = text.substr(written.size());
  if (!rest.empty() && rest.front() != '-') written += '-';
  written += rest;
  return written;
}

// A bare date that was meant as a nightly: the nightly of that day, or the
// days around it.
std::vector<std::string> bare_date(const search::Order& order, std::string_view text) {
  const auto n = numbers(text, "--");
  if (!n) return {};
  const Name name{Name::Series::Nightly, *n};
  for (const auto& [id, path] : order.nightly)
    if (name.matches(id)) return {id.to_string()};
  return suggestions(order, name, "nightly-" + std::string(text));
}

}  // namespace

std::vector<std::string> suggestions(const search::Order& order, const Name& name, std::string_view text) {
  const bool dated = name.numbers.size() == 3 && std::all_of(name.numbers.begin(), name.numbers.end(),
                                                             [](const auto& n) { return n.has_value(); });
  if (name.series == Name::Series::Nightly && dated && !order.nightly.empty())
    return days_around(order, name);
  if (name.series == Name::Series::Lts && name.numbers.size() == 2) {
    if (auto minors = minors_around(order, name); !minors.empty()) return minors;
  }
  if (name.series == Name::Series::Lts && !name.numbers.empty() && !order.lts.empty()) {
    // A major past every one published: the newest LTS.
    const auto& newest = order.lts.front().first;
    if (!name.numbers[0] || *name.numbers[0] > newest.major) return {newest.to_string()};
  }
  if (auto near = nearest(order, as_written(name, text))) return {std::move(*near)};
  return {};
}

Status Resolver::load() {
  if (order_) return Status::Ok();
  auto snapshots = find_snapshots(root_);
  if (!snapshots) return snapshots.error();
  warnings_ = std::move(snapshots->warnings);
  order_ = search::newest_first(std::move(*snapshots));
  return Status::Ok();
}

Result<std::string> Resolver::path(const std::string& argument) {
  struct stat st {};
  if (::stat(argument.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return argument;
  const int stat_error = errno;
  const auto name = parse(argument);
  if (!name) {
    // Read as a path, and refused as one; a word that is no file but near a
    // name (nightlyy, lts-22.9.1) was most likely meant as that name.
    if (stat_error != ENOENT || !load()) return argument;
    auto near = bare_date(*order_, argument);
    if (near.empty()) {
      if (auto one = nearest(*order_, argument)) near.push_back(std::move(*one));
    }
    if (near.empty()) return argument;
    return Error(fmt::format("Could not read the snapshot {}: {}\nDid you mean {}?", util::quoted(argument),
                             util::system_text(stat_error), one_of(near)));
  }
  if (auto loaded = load(); !loaded) return loaded.error();
  if (auto file = find(*order_, *name)) return std::move(*file);
  std::string message = fmt::format("No snapshot {} under {}", argument, root_);
  Name base = *name;
  base.back = 0;
  if (auto older = before(*order_, base)) {
    // The name exists; its "~N" goes past the oldest of the series.
    const auto id = identify(*find(*order_, base));
    const std::string shown = id ? std::visit([](const auto& i) { return i.to_string(); }, *id) : argument;
    const char* series = name->series == Name::Series::Nightly ? "nightly" : "LTS";
    return Error(fmt::format("{}: {} {} {} snapshot{} before {}", message,
                             *older == 1 ? "there is" : "there are", *older, series, *older == 1 ? "" : "s",
                             shown));
  }
  const auto near = suggestions(*order_, base, argument.substr(0, argument.find('~')));
  if (!near.empty()) message += fmt::format("\nDid you mean {}?", one_of(near));
  return Error(std::move(message));
}

std::optional<std::string> swapped(const std::string& older, const std::string& newer) {
  const auto a = identify(older);
  const auto b = identify(newer);
  if (!a || !b || a->index() != b->index() || !(*b < *a)) return std::nullopt;
  auto shown = [](const auto& id) { return std::visit([](const auto& i) { return i.to_string(); }, id); };
  return fmt::format("WARN: OLDER ({}) is newer than NEWER ({}); the changes are shown from OLDER to NEWER",
                     shown(*a), shown(*b));
}

Result<std::pair<std::string, std::string>> resolve(const std::string& older, const std::string& newer,
                                                    const std::string& root,
                                                    std::vector<std::string>* warnings) {
  Resolver resolver(root);
  auto older_path = resolver.path(older);
  auto newer_path = older_path ? resolver.path(newer) : older_path;
  if (warnings != nullptr) *warnings = resolver.warnings();
  if (!older_path) return older_path.error();
  if (!newer_path) return newer_path.error();
  return std::pair{std::move(*older_path), std::move(*newer_path)};
}

}  // namespace velmark::snapshot::name
