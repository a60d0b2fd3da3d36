// Slugs, file names and links of the site's pages.
#include "command/site_names.hpp"

#include <set>

#include <fmt/format.h>

namespace velmark::command::site {
namespace {

// Compares plain ranges, so the locale plays no part; the bytes of a UTF-8 letter such as "ë" fall
// outside all three.
bool ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

std::string percent(unsigned char c) { return fmt::format("%{:02X}", c); }

}  // namespace

std::string slug(std::string_view text) {
  std::string out;
  bool gap = false;
  for (char c : text) {
    if (!ascii_alnum(c)) {
      // A gap counts only once something is written, and its dash waits for the next letter or
      // digit, so neither end gets one.
      gap = !out.empty();
      continue;
    }
    if (gap) out += '-';
    gap = false;
    out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return out.empty() ? "section" : out;
}

std::vector<std::string> slugs(const std::vector<SlugSource>& sections) {
  std::vector<std::string> out;
  std::set<std::string> taken;
  out.reserve(sections.size());
  for (const auto& s : sections) {
    // A handle must hold at least its first character, the "@": substr(1) throws on an empty one.
    const std::string base =
        s.handles.empty() ? slug(s.name) : slug(std::string_view(s.handles[0]).substr(1));
    std::string candidate = base;
    // "bob-2" may itself be taken, by a section named so.
    for (unsigned n = 2; taken.contains(candidate); ++n) candidate = base + "-" + std::to_string(n);
    taken.insert(candidate);
    out.push_back(std::move(candidate));
  }
  return out;
}

std::string file_name(std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    // A dot is kept except in front, so ".." becomes "%2E." and no longer means the parent folder.
    const bool plain = ascii_alnum(c) || c == '-' || c == '_' || (c == '.' && i > 0);
    out += plain ? std::string(1, c) : percent(static_cast<unsigned char>(c));
  }
  return out;
}

std::string link(std::string_view file) {
  std::string out;
  for (char c : file) out += c == '%' ? std::string("%25") : std::string(1, c);
  return out;
}

}  // namespace velmark::command::site
