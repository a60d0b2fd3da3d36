#include "snapshot/snapshot_fast.hpp"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstring>
#include <limits>
#include <optional>

// The vector code, unless the build asks for the portable code alone (which
// the tests then check the same way).
#if defined(__SSE2__) && !defined(VELMARK_SCALAR_READER)
#define VELMARK_READER_SSE2 1
#include <emmintrin.h>
#endif

namespace velmark::snapshot::fast {

namespace detail {

std::uint64_t special_mask_portable(const char* p) {
  std::uint64_t mask = 0;
  for (int i = 0; i < 64; ++i) {
    auto c = static_cast<unsigned char>(p[i]);
    bool special = c < 0x20 || c >= 0x7F || c == ':' || c == '#';
    mask |= static_cast<std::uint64_t>(special) << i;
  }
  return mask;
}

std::uint64_t special_mask(const char* p) {
#ifdef VELMARK_READER_SSE2
  const __m128i space = _mm_set1_epi8(0x20);
  const __m128i del = _mm_set1_epi8(0x7F);
  const __m128i colon = _mm_set1_epi8(':');
  const __m128i hash = _mm_set1_epi8('#');
  std::uint64_t mask = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    // Signed compare: bytes from 0x80 up are negative, so below 0x20 too.
    __m128i low = _mm_or_si128(_mm_cmplt_epi8(x, space), _mm_cmpeq_epi8(x, del));
    __m128i marks = _mm_or_si128(_mm_cmpeq_epi8(x, colon), _mm_cmpeq_epi8(x, hash));
    auto bits = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_or_si128(low, marks)));
    mask |= static_cast<std::uint64_t>(bits) << (16 * k);
  }
  return mask;
#else
  return special_mask_portable(p);
#endif
}

namespace {

enum : std::uint8_t { kDigit = 1, kLower = 2, kDot = 4, kUpper = 8, kUnderscore = 16 };

// Character classes by lookup: a hash mixes digits and letters at random,
// which a branch on each range would mispredict.
constexpr auto kClass = [] {
  struct Table {
    std::uint8_t c[256] = {};
  } t;
  for (int c = '0'; c <= '9'; ++c) t.c[c] = kDigit;
  for (int c = 'a'; c <= 'z'; ++c) t.c[c] = kLower;
  for (int c = 'A'; c <= 'Z'; ++c) t.c[c] = kUpper;
  t.c[static_cast<int>('.')] = kDot;
  t.c[static_cast<int>('_')] = kUnderscore;
  return t;
}();

bool same8(const char* p, const char* q) {
  std::uint64_t a, b;
  std::memcpy(&a, p, 8);
  std::memcpy(&b, q, 8);
  return a == b;
}

bool is(char c, std::uint8_t classes) { return (kClass.c[static_cast<unsigned char>(c)] & classes) != 0; }

#ifdef VELMARK_READER_SSE2
// Bit k set when x[k] is of the classes.
template <std::uint8_t kClasses>
unsigned class_mask(__m128i x) {
  __m128i ok = _mm_setzero_si128();
  if constexpr ((kClasses & kDigit) != 0) {
    __m128i d = _mm_sub_epi8(x, _mm_set1_epi8('0'));  // unsigned d <= 9
    ok = _mm_or_si128(ok, _mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(9)), d));
  }
  if constexpr ((kClasses & kLower) != 0) {
    __m128i l = _mm_sub_epi8(x, _mm_set1_epi8('a'));  // unsigned l <= 25
    ok = _mm_or_si128(ok, _mm_cmpeq_epi8(_mm_min_epu8(l, _mm_set1_epi8(25)), l));
  }
  if constexpr ((kClasses & kDot) != 0) ok = _mm_or_si128(ok, _mm_cmpeq_epi8(x, _mm_set1_epi8('.')));
  return static_cast<unsigned>(_mm_movemask_epi8(ok));
}
#endif

// The start of the run of characters of the classes that ends before s[i],
// not below s[lo]. Everything from s[0] on may be read: the run goes 16
// characters at a time from i >= 16 on, with no branch on each.
template <std::uint8_t kClasses>
std::size_t run_start(const char* s, std::size_t lo, std::size_t i) {
#ifdef VELMARK_READER_SSE2
  while (i >= 16 && i > lo) {
    unsigned bad =
        ~class_mask<kClasses>(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i - 16))) & 0xFFFFu;
    if (bad != 0) return std::max(i - 16 + static_cast<std::size_t>(32 - std::countl_zero(bad)), lo);
    i -= 16;
  }
  if (i <= lo) return lo;
#endif
  while (i > lo && is(s[i - 1], kClasses)) --i;
  return i;
}

struct Match {
  std::size_t name_end;  // the "-" after the name
  std::size_t at;        // the "@" after the version
};

// match_hackage on s[b, e), where everything from s[0] on may be read.
bool match_at(const char* s, std::size_t b, std::size_t e, Match& m) {
  // From the right: the size, the hash, "@sha256:", the version, "-". The
  // hash and the size hold no "@", so "@sha256:" is the value's last "@"; the
  // version holds no "-", so the lazy name ends at the "-" before the longest
  // run of version characters, as the pattern's groups do.
  std::size_t i = run_start<kDigit>(s, b, e);
  if (i == e || i == b || s[i - 1] != ',') return false;
  std::size_t comma = i - 1;
  i = run_start<kDigit | kLower>(s, b, comma);
  if (i == comma || i == b || s[i - 1] != ':') return false;
  std::size_t colon = i - 1;
  if (colon < b + 7 || !same8(s + colon - 7, "@sha256:")) return false;
  std::size_t at = colon - 7;
  i = run_start<kDigit | kDot>(s, b, at);
  if (i == at || i < b + 2 || s[i - 1] != '-') return false;
  m = Match{i - 1, at};
  return true;
}

// valid_version on s[b, e) of [.0-9] characters.
bool version_at(const char* s, std::size_t b, std::size_t e) {
  // Up to 19 digits always fit, so a short version is valid unless a piece
  // is empty: no dot first, last or next to another.
  std::size_t n = e - b;
  if (n == 0 || n > 19 || s[b] == '.' || s[e - 1] == '.') return valid_version(std::string_view(s + b, n));
#ifdef VELMARK_READER_SSE2
  if (n <= 16 && e >= 16) {
    auto dots = class_mask<kDot>(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + e - 16))) >> (16 - n);
    return (dots & (dots >> 1)) == 0;
  }
#endif
  return std::string_view(s + b, n).find("..") == std::string_view::npos;
}

}  // namespace

bool valid_version(std::string_view text) {
  // Version::parse: pieces between dots, each a non-empty 64-bit number.
  std::uint64_t value = 0;
  bool empty = true;
  for (char c : text) {
    if (c == '.') {
      if (empty) return false;
      empty = true;
      value = 0;
      continue;
    }
    if (c < '0' || c > '9') return false;
    auto d = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return false;
    value = value * 10 + d;
    empty = false;
  }
  return !empty;
}

bool match_hackage(std::string_view value, std::string_view& package, std::string_view& version) {
  Match m;
  if (!match_at(value.data(), 0, value.size(), m)) return false;
  package = value.substr(0, m.name_end);
  version = value.substr(m.name_end + 1, m.at - m.name_end - 1);
  return true;
}

}  // namespace detail

namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);
// Deeper nesting than published files have is left to the full reader.
constexpr std::size_t kMaxDepth = 32;
// libyaml refuses a key that runs past 1024 characters; stay well below.
constexpr std::size_t kMaxKey = 1000;

// The positions of the bytes that special_mask marks, in order, 64 at a time.
class Specials {
 public:
  explicit Specials(std::string_view text) : p_(text.data()), n_(text.size()) { load(0); }

  // The first marked position at or after `from`, or the size. Calls come
  // with `from` never below an earlier answer, so never before the block of
  // 64 that is loaded: the earlier ones are gone.
  std::size_t next(std::size_t from) {
    assert(from >= base_);
    if (from >= n_) return n_;
    if (from >= base_ + 64) load(from & ~std::size_t{63});
    mask_ &= ~std::uint64_t{0} << (from - base_);
    while (mask_ == 0) {
      if (base_ + 64 >= n_) return n_;
      load(base_ + 64);
    }
    return base_ + static_cast<std::size_t>(std::countr_zero(mask_));
  }

 private:
  void load(std::size_t base) {
    base_ = base;
    if (base + 64 <= n_) {
      mask_ = detail::special_mask(p_ + base);
    } else if (base >= n_) {
      mask_ = 0;
    } else {
      char tail[64];
      std::memset(tail, ' ', sizeof tail);
      std::memcpy(tail, p_ + base, n_ - base);
      mask_ = detail::special_mask(tail);
    }
  }

  const char* p_;
  std::size_t n_;
  std::size_t base_ = 0;
  std::uint64_t mask_ = 0;
};

enum class Role : std::uint8_t { Other, Root, Packages, Item };

// One open block collection, at the column of its keys or its dashes.
struct Frame {
  std::size_t col;
  bool sequence;
  bool indentless;  // a sequence whose dashes stand at its key's column
  Role role;
  bool seen;  // Root: `packages` given; Item: `hackage` given
};

// A plain scalar may start with these; every other first character is an
// indicator, or left to the full reader to be safe.
bool starts_plain(char c) {
  return detail::is(c, detail::kDigit | detail::kLower | detail::kUpper | detail::kUnderscore);
}

class Scanner {
 public:
  // Collects every item into `items`, or, without it, keeps only the first
  // item of the package `wanted`, and with `later` the last of any others.
  Scanner(std::string_view text, std::vector<Item>* items, std::string_view wanted,
          std::optional<Item>* later = nullptr)
      : s_(text.data()), n_(text.size()), specials_(text), items_(items), wanted_(wanted), later_(later) {}

  const std::optional<Item>& found() const { return found_; }

  // Whole on purpose: the scan is a state machine over the lines; it reads best whole, each layout a branch
  // beside the others.
  // NOLINTNEXTLINE(readability-function-cognitive-complexity)
  bool run() {
    if (items_ != nullptr) items_->clear();
    std::size_t pos = 0;
    while (pos < n_) {
      std::size_t i = indentation(pos);
      if (i == n_) break;
      char c = s_[i];
      if (c == '\n') {
        pos = i + 1;
        continue;
      }
      std::size_t q = specials_.next(i);
      if (c == '#') {  // a comment line: any printable text
        for (q = specials_.next(i + 1); q < n_ && s_[q] != '\n'; q = specials_.next(q + 1)) {
          if (s_[q] != ':' && s_[q] != '#') return false;
        }
        pos = q + 1;
        continue;
      }
      // The colons that end a key: followed by a space or the end of the line.
      key_ = kNone;
      extra_ = false;
      for (; q < n_ && s_[q] != '\n'; q = specials_.next(q + 1)) {
        if (s_[q] != ':') return false;  // "#", a control character or non-ASCII
        if (q + 1 == n_ || s_[q + 1] == ' ' || s_[q + 1] == '\n') {
          extra_ = key_ != kNone;
          if (key_ == kNone) key_ = q;
        }
      }
      std::size_t end = q;
      while (s_[end - 1] == ' ') --end;  // s_[i] is no space
      if (!line(i - pos, i, end)) return false;
      pos = q + 1;
    }
    return finish();
  }

 private:
  // The first position at or after `i` that holds no space, or the size.
  std::size_t indentation(std::size_t i) const {
    if constexpr (std::endian::native == std::endian::little) {
      // Eight at a time, with no branch on each space.
      while (i + 8 <= n_) {
        std::uint64_t w;
        std::memcpy(&w, s_ + i, 8);
        w ^= 0x2020202020202020u;
        if (w != 0) return i + static_cast<std::size_t>(std::countr_zero(w) / 8);
        i += 8;
      }
    }
    while (i < n_ && s_[i] == ' ') ++i;
    return i;
  }

  // A content line: its column, and its text [start, end) without the
  // indentation and the trailing spaces.
  // Whole on purpose: one state machine step per line, each layout a branch beside the others.
  // NOLINTNEXTLINE(readability-function-cognitive-complexity)
  bool line(std::size_t col, std::size_t start, std::size_t end) {
    bool dash = s_[start] == '-' && (start + 1 == end || s_[start + 1] == ' ');
    if (dash && start + 1 == end) return false;  // an item that starts on the next line
    if (pending_) {
      pending_ = false;
      if (col > pending_col_ || (col == pending_col_ && dash)) {
        // The value of the key on the line before is this block.
        if (!dash && pending_role_ == Role::Packages) return false;
        if (depth_ == kMaxDepth) return false;
        stack_[depth_++] = Frame{col, dash, col == pending_col_, dash ? pending_role_ : Role::Other, false};
        return in_frame(col, start, end, dash);
      }
      if (pending_role_ == Role::Packages) return false;  // `packages` is null
    }
    while (depth_ > 0) {
      const Frame& f = stack_[depth_ - 1];
      if (!(f.col > col || (f.col == col && f.indentless && !dash))) break;
      if (!pop()) return false;
    }
    if (depth_ == 0) {
      if (col != 0) return false;
      stack_[depth_++] = Frame{0, false, false, Role::Root, false};
    }
    // A line deeper than its block would continue the scalar before it, or
    // be an error: either way not for this scan.
    if (stack_[depth_ - 1].col != col) return false;
    return in_frame(col, start, end, dash);
  }

  bool in_frame(std::size_t col, std::size_t start, std::size_t end, bool dash) {
    const Frame& f = stack_[depth_ - 1];
    if (!f.sequence) return !dash && mapping_line(start, end);
    if (!dash) return false;
    std::size_t j = start + 1;
    while (s_[j] == ' ') ++j;  // stops before end: s_[end - 1] is no space
    if (key_ == kNone) {
      // A scalar item; those of `packages` must be mappings.
      return f.role != Role::Packages && starts_plain(s_[j]);
    }
    if (depth_ == kMaxDepth) return false;
    Role role = f.role == Role::Packages ? Role::Item : Role::Other;
    stack_[depth_++] = Frame{col + (j - start), false, false, role, false};
    return mapping_line(j, end);
  }

  // "key:" or "key: value" at s_[a] in the innermost block, a mapping.
  // Whole on purpose: one state machine step per key, each key a branch beside the others.
  // NOLINTNEXTLINE(readability-function-cognitive-complexity)
  bool mapping_line(std::size_t a, std::size_t end) {
    std::size_t k = key_;
    if (k == kNone || extra_ || !starts_plain(s_[a]) || s_[k - 1] == ' ' || k - a > kMaxKey) return false;
    std::string_view key(s_ + a, k - a);
    Frame& m = stack_[depth_ - 1];
    std::size_t v = k + 1;
    if (v != end) {
      // A key colon ends the text or has a space after it.
      ++v;
      while (s_[v] == ' ') ++v;  // stops before end: s_[end - 1] is no space
    }
    if (v == end) {
      Role role = Role::Other;
      if (m.role == Role::Root && key == "packages") {
        if (m.seen) return false;
        m.seen = true;
        role = Role::Packages;
      } else if (m.role == Role::Item && key == "hackage") {
        return false;
      }
      pending_ = true;
      pending_col_ = m.col;
      pending_role_ = role;
      return true;
    }
    if (!starts_plain(s_[v])) return false;
    if (m.role == Role::Root && key == "packages") return false;
    if (m.role == Role::Item && key == "hackage") {
      if (m.seen) return false;
      m.seen = true;
      detail::Match match;
      if (!detail::match_at(s_, v, end, match) || !detail::version_at(s_, match.name_end + 1, match.at)) {
        return false;
      }
      Item item{std::string_view(s_ + v, match.name_end - v),
                std::string_view(s_ + match.name_end + 1, match.at - match.name_end - 1)};
      if (items_ != nullptr) {
        items_->push_back(item);
      } else if (!found_) {
        if (item.package == wanted_) found_ = item;  // compared while the line is still in the cache
      } else if (later_ != nullptr && item.package == wanted_) {
        *later_ = item;
      }
    }
    return true;
  }

  bool pop() {
    const Frame& f = stack_[--depth_];
    return f.role != Role::Item || f.seen;  // an item without `hackage`
  }

  bool finish() {
    if (pending_ && pending_role_ == Role::Packages) return false;
    while (depth_ > 1) {
      if (!pop()) return false;
    }
    return depth_ == 1 && stack_[0].seen;
  }

  const char* s_;
  std::size_t n_;
  Specials specials_;
  std::vector<Item>* items_;
  std::string_view wanted_;
  std::optional<Item> found_;
  std::optional<Item>* later_;
  Frame stack_[kMaxDepth];
  std::size_t depth_ = 0;
  bool pending_ = false;  // the last key line had no value on it
  std::size_t pending_col_ = 0;
  Role pending_role_ = Role::Other;
  // Of the current line: the first colon that ends a key, and whether another follows.
  std::size_t key_ = kNone;
  bool extra_ = false;
};

}  // namespace

bool scan(std::string_view text, std::vector<Item>& items) { return Scanner(text, &items, {}).run(); }

bool scan_for(std::string_view text, std::string_view package, std::optional<Item>& first) {
  Scanner scanner(text, nullptr, package);
  bool ok = scanner.run();
  first = scanner.found();
  return ok;
}

bool scan_for(std::string_view text, std::string_view package, std::optional<Item>& first,
              std::optional<Item>& later) {
  later.reset();
  Scanner scanner(text, nullptr, package, &later);
  bool ok = scanner.run();
  first = scanner.found();
  return ok;
}

}  // namespace velmark::snapshot::fast
