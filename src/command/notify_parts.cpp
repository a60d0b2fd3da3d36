#include "command/notify_parts.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace velmark::command::notify_parts {

using questions::MarkdownBlock;

std::size_t code_points(std::string_view text) {
  // Every byte but UTF-8's continuation bytes starts a code point.
  return static_cast<std::size_t>(std::count_if(
      text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0U) != 0x80U; }));
}

namespace {

std::string separator(std::size_t part, std::size_t total) {
  return fmt::format("\n<!-- part {} of {} -->\n\n", part, total);
}

std::size_t digits(std::size_t n) { return fmt::formatted_size("{}", n); }

// Fills parts one after the other, as separators that say `total` parts
// would take room.
class Packer {
 public:
  Packer(std::size_t max, std::size_t total) : max_(max), total_(total) { parts_.emplace_back(); }

  // False when one of the block's entries fits in no part, even alone
  // under its heading.
  bool add(const MarkdownBlock& b) {
    std::string whole = b.heading + "\n\n";
    for (const auto& item : b.items) whole += item + "\n";
    const std::size_t n = code_points(whole);
    if (fits(n)) {
      put_block(whole, n);
      return true;
    }
    if (!empty_ && separator_size(parts_.size() + 1) + n <= max_) {
      next_part();
      put_block(whole, n);
      return true;
    }
    return add_cut(b);
  }

  const std::vector<std::string>& parts() const { return parts_; }

 private:
  std::size_t separator_size(std::size_t part) const {
    return part == 1 ? 0 : code_points(separator(part, total_));
  }
  // Whether a block of `n` code points fits in the part, after a blank line
  // when it is not the part's first.
  bool fits(std::size_t n) const { return used_ + (empty_ ? 0 : 1) + n <= max_; }
  void next_part() {
    parts_.emplace_back();
    used_ = separator_size(parts_.size());
    empty_ = true;
  }
  void put(const std::string& text, std::size_t n) {
    parts_.back() += text;
    used_ += n;
  }
  void put_block(const std::string& text, std::size_t n) {
    if (!empty_) put("\n", 1);
    put(text, n);
    empty_ = false;
  }

  // A block longer than a part: cut between its entries, each piece under
  // the heading, the later ones "(continued)".
  bool add_cut(const MarkdownBlock& b) {
    std::string heading = b.heading + "\n\n";
    for (std::size_t i = 0; i < b.items.size();) {
      std::string first = heading + b.items[i] + "\n";
      const std::size_t n = code_points(first);
      if (!fits(n)) {
        if (empty_) return false;
        next_part();
        if (!fits(n)) return false;
      }
      put_block(first, n);
      for (++i; i < b.items.size(); ++i) {
        const std::size_t m = code_points(b.items[i]) + 1;
        if (used_ + m > max_) break;
        put(b.items[i] + "\n", m);
      }
      heading = b.heading + " (continued)\n\n";
    }
    return true;
  }

  std::size_t max_;
  std::size_t total_;
  std::vector<std::string> parts_;
  std::size_t used_ = 0;  // of the current part, its separator counted
  bool empty_ = true;     // the current part holds no block yet
};

// The parts, or none when some entry fits in no part.
std::optional<std::vector<std::string>> pack(const std::vector<MarkdownBlock>& blocks, std::size_t max) {
  // The separators' length depends on how many parts there are: pack again
  // until the count has as many digits as the separators assumed.
  std::size_t total = 1;
  while (true) {
    Packer p(max, total);
    for (const auto& b : blocks)
      if (!p.add(b)) return std::nullopt;
    const std::size_t made = p.parts().size();
    if (digits(made) == digits(total)) return p.parts();
    total = made;
  }
}

std::size_t smallest_max(const std::vector<MarkdownBlock>& blocks, std::size_t failed) {
  // Nothing below the longest heading with one entry can work.
  std::size_t from = failed + 1;
  for (const auto& b : blocks)
    for (const auto& item : b.items)
      from = std::max(from, code_points(b.heading) + 2 + code_points(item) + 1);
  while (!pack(blocks, from)) ++from;
  return from;
}

}  // namespace

std::variant<std::string, TooSmall> split(const std::vector<MarkdownBlock>& blocks, std::size_t max) {
  auto parts = pack(blocks, max);
  if (!parts) return TooSmall{smallest_max(blocks, max)};
  std::string out;
  for (std::size_t k = 0; k < parts->size(); ++k) {
    if (k > 0) out += separator(k + 1, parts->size());
    out += (*parts)[k];
  }
  return out;
}

}  // namespace velmark::command::notify_parts
