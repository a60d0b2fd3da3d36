#include "util/diff.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace velmark::util::diff {
namespace {

struct Point {
  long x;
  long y;
};

// Myers' divide and conquer: the middle snake of a box splits it into two
// smaller boxes, so memory stays linear in the length of the texts. Past a
// cost limit a box is split at the point that got furthest instead (as GNU
// diff does for large inputs): the script may then be longer than the
// shortest, but the time stays near-linear.
class Myers {
 public:
  Myers(const std::vector<int>& a, const std::vector<int>& b, long cost_limit)
      : a_(a), b_(b), cost_limit_(cost_limit) {}

  std::vector<Point> path() {
    std::vector<Point> points;
    if (!find_path(Box{0, 0, static_cast<long>(a_.size()), static_cast<long>(b_.size())}, points)) {
      points.push_back(Point{0, 0});
    }
    return points;
  }

 private:
  struct Box {
    long left, top, right, bottom;
    long width() const { return right - left; }
    long height() const { return bottom - top; }
    long size() const { return width() + height(); }
    long delta() const { return width() - height(); }
  };

  struct Snake {
    Point start;
    Point finish;
  };

  bool equal(long x, long y) const {
    return a_[static_cast<std::size_t>(x)] == b_[static_cast<std::size_t>(y)];
  }

  // Appends the points of a path from the box's top left to its bottom right
  // corner (both included); false for an empty box.
  bool find_path(const Box& box, std::vector<Point>& points) {
    if (box.size() == 0) return false;
    const Snake snake = midpoint(box);
    if (!find_path(Box{box.left, box.top, snake.start.x, snake.start.y}, points))
      points.push_back(snake.start);
    if (!find_path(Box{snake.finish.x, snake.finish.y, box.right, box.bottom}, points)) {
      points.push_back(snake.finish);
    }
    return true;
  }

  // The point on the forward or the backward frontier of cost `d` that has
  // come furthest from its corner, as a split without a snake; none when it
  // would not make both halves smaller.
  std::optional<Snake> best_split(const Box& box, long d) {
    const long offset = (box.size() + 1) / 2 + 1;
    long best_forward = -1, best_backward = -1;
    Point forward{}, backward{};
    for (long k = d; k >= -d; k -= 2) {
      const long x = vf_[static_cast<std::size_t>(k + offset)];
      const long y = box.top + (x - box.left) - k;
      if (x > box.right || y < box.top || y > box.bottom) continue;
      const long progress = (x - box.left) + (y - box.top);
      if (progress > best_forward) best_forward = progress, forward = Point{x, y};
    }
    for (long c = d; c >= -d; c -= 2) {
      const long y = vb_[static_cast<std::size_t>(c + offset)];
      const long x = box.left + (y - box.top) + c + box.delta();
      if (y < box.top || x < box.left || x > box.right) continue;
      const long progress = (box.right - x) + (box.bottom - y);
      if (progress > best_backward) best_backward = progress, backward = Point{x, y};
    }
    const Point p = best_forward >= best_backward ? forward : backward;
    const bool inside = (p.x != box.left || p.y != box.top) && (p.x != box.right || p.y != box.bottom);
    if (!inside) return std::nullopt;
    return Snake{p, p};
  }

  // The furthest x on forward diagonal k, and the furthest y on backward
  // diagonal c, of the rounds so far.
  long& f(long k) { return vf_[static_cast<std::size_t>(k + offset_)]; }
  long& b(long c) { return vb_[static_cast<std::size_t>(c + offset_)]; }

  // Round d of the forward search: each diagonal one step further, then
  // along its snake. The middle snake when it reaches the backward search.
  std::optional<Snake> forward(const Box& box, long d, bool odd) {
    for (long k = d; k >= -d; k -= 2) {
      const long c = k - box.delta();
      long x, px;
      if (k == -d || (k != d && f(k - 1) < f(k + 1))) {
        px = x = f(k + 1);
      } else {
        px = f(k - 1);
        x = px + 1;
      }
      long y = box.top + (x - box.left) - k;
      const long py = (d == 0 || x != px) ? y : y - 1;
      while (x < box.right && y < box.bottom && equal(x, y)) ++x, ++y;
      f(k) = x;
      if (odd && c >= -(d - 1) && c <= d - 1 && y >= b(c)) return Snake{{px, py}, {x, y}};
    }
    return std::nullopt;
  }

  // Round d of the backward search, the mirror of the forward one.
  std::optional<Snake> backward(const Box& box, long d, bool odd) {
    for (long c = d; c >= -d; c -= 2) {
      const long k = c + box.delta();
      long y, py;
      if (c == -d || (c != d && b(c - 1) > b(c + 1))) {
        py = y = b(c + 1);
      } else {
        py = b(c - 1);
        y = py - 1;
      }
      long x = box.left + (y - box.top) + k;
      const long px = (d == 0 || y != py) ? x : x + 1;
      while (x > box.left && y > box.top && equal(x - 1, y - 1)) --x, --y;
      b(c) = y;
      if (!odd && k >= -d && k <= d && x <= f(k)) return Snake{{x, y}, {px, py}};
    }
    return std::nullopt;
  }

  Snake midpoint(const Box& box) {
    const long max = (box.size() + 1) / 2;
    offset_ = max + 1;
    vf_.assign(static_cast<std::size_t>(2 * max + 3), 0);
    vb_.assign(static_cast<std::size_t>(2 * max + 3), 0);
    f(1) = box.left;
    b(1) = box.bottom;
    const bool odd = (box.delta() % 2) != 0;
    for (long d = 0; d <= max; ++d) {
      if (auto snake = forward(box, d, odd)) return *snake;
      if (auto snake = backward(box, d, odd)) return *snake;
      if (d >= cost_limit_) {
        if (auto split = best_split(box, d)) return *split;
      }
    }
    // A path always exists; the loops above find its middle by d = max.
    return Snake{{box.left, box.top}, {box.right, box.bottom}};
  }

  const std::vector<int>& a_;
  const std::vector<int>& b_;
  const long cost_limit_;
  std::vector<long> vf_, vb_;
  long offset_ = 0;  // of diagonal 0 in vf_ and vb_
};

// GNU diff's bound: about the square root of the lines to compare, at least
// 4096, so that inputs of ordinary size still get a shortest script.
long default_cost_limit(std::size_t lines) {
  long limit = 1;
  for (std::size_t diagonals = lines + 3; diagonals != 0; diagonals >>= 2) limit <<= 1;
  return std::max(limit, 4096L);
}

// Numbers the distinct lines of a text. Open addressing with part of the
// hashes kept: a node per line, as a standard map allocates, would cost more
// than the rest of the diff.
class LineTable {
 public:
  explicit LineTable(std::size_t lines) {
    std::size_t capacity = 16;
    while (capacity < 2 * lines) capacity <<= 1;
    slots_.assign(capacity, Slot{0, -1});
    mask_ = capacity - 1;
    lines_.reserve(lines);
  }

  static std::size_t hash(std::string_view line) { return std::hash<std::string_view>{}(line); }

  // Starts bringing the slot where a line of this hash is looked for into
  // the cache. A table of many lines is far larger than the cache, and
  // without this every line would wait for memory in turn.
  void prefetch(std::size_t hash) const { __builtin_prefetch(&slots_[hash & mask_]); }

  // The number of `line`, whose hash is `hash`; a new line gets the next
  // number when `add` is true, and -1 otherwise.
  int number(std::string_view line, std::size_t hash, bool add) {
    // The bits that the slot's index does not use.
    const auto tag = static_cast<std::uint32_t>(static_cast<std::uint64_t>(hash) >> 32);
    for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
      Slot& slot = slots_[i];
      if (slot.number < 0) {
        if (!add) return -1;
        slot = Slot{tag, static_cast<int>(lines_.size())};
        lines_.push_back(line);
        return slot.number;
      }
      if (slot.tag == tag && lines_[static_cast<std::size_t>(slot.number)] == line) return slot.number;
    }
  }
  int number(std::string_view line, bool add) { return number(line, hash(line), add); }

  std::size_t size() const { return lines_.size(); }

 private:
  struct Slot {
    std::uint32_t tag;
    int number;
  };
  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::vector<std::string_view> lines_;
};

// Numbers the lines `from` to `to` of `lines` in order, each hash made some
// lines ahead so that the table's slots for the next lines are on their way
// from memory while a line is numbered. Returns the numbers.
std::vector<int> number_lines(LineTable& table, const std::vector<std::string_view>& lines, std::size_t from,
                              std::size_t to) {
  constexpr std::size_t kAhead = 16;
  std::array<std::size_t, kAhead> hashes{};
  auto hash_ahead = [&](std::size_t i) {
    if (i >= to) return;
    hashes[i % kAhead] = LineTable::hash(lines[i]);
    table.prefetch(hashes[i % kAhead]);
  };
  for (std::size_t i = from; i < from + kAhead; ++i) hash_ahead(i);
  std::vector<int> numbers;
  numbers.reserve(to - from);
  for (std::size_t i = from; i < to; ++i) {
    const std::size_t hash = hashes[i % kAhead];
    hash_ahead(i + kAhead);
    numbers.push_back(table.number(lines[i], hash, true));
  }
  return numbers;
}

std::string range(std::size_t start, std::size_t count) {
  if (count == 1) return fmt::format("{}", start + 1);
  // An empty range names the line after which the change goes.
  if (count == 0) return fmt::format("{},0", start);
  return fmt::format("{},{}", start + 1, count);
}

void append_line(std::string& out, char mark, std::string_view line) {
  out += mark;
  out += line;
  if (line.empty() || line.back() != '\n') out += "\n\\ No newline at end of file\n";
}

}  // namespace

std::vector<std::string_view> split_keeping_ends(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    const std::size_t n = nl == std::string_view::npos ? text.size() : nl + 1;
    lines.push_back(text.substr(0, n));
    text.remove_prefix(n);
  }
  return lines;
}

std::vector<Edit> edit_script(const std::vector<std::string_view>& a,
                              const std::vector<std::string_view>& b) {
  return edit_script(a, b, 0);
}

namespace {

// The edits as they are found, in order.
class Script {
 public:
  explicit Script(std::size_t size) { edits_.reserve(size); }
  void keep(std::size_t x, std::size_t y) { edits_.push_back(Edit{Edit::Kind::Keep, x, y}); }
  // Everything of a and b between two kept pairs: the deletions first, then
  // the insertions, as diff prints a change.
  void change(std::size_t x, std::size_t x2, std::size_t y, std::size_t y2) {
    for (; x < x2; ++x) edits_.push_back(Edit{Edit::Kind::Delete, x, y});
    for (; y < y2; ++y) edits_.push_back(Edit{Edit::Kind::Insert, x2, y});
  }
  std::vector<Edit> done() { return std::move(edits_); }

 private:
  std::vector<Edit> edits_;
};

// The lines between the common head and tail that could be kept, as
// numbers (`ia`, `ib`: comparing two is one integer comparison) with the
// line each stands for (`xa`, `xb`). A line that the other text does not
// have cannot be kept: it is left out, so the search sees only the lines
// that could match.
struct Matchable {
  std::vector<int> ia, ib;
  std::vector<std::size_t> xa, xb;
};

// The lines of the shorter side, numbered; the longer side's lines looked
// up among them.
struct Sides {
  const std::vector<std::string_view>& shorter;
  const std::vector<std::string_view>& longer;
  std::size_t head, shorter_end, longer_end;
};

Matchable matchable(const Sides& s, bool a_shorter) {
  // The table holds the lines of the shorter side only.
  LineTable table(s.shorter_end - s.head);
  const std::vector<int> numbers = number_lines(table, s.shorter, s.head, s.shorter_end);
  std::vector<std::size_t> first_at;  // per number, its first line on the shorter side
  first_at.reserve(table.size());
  // Numbers are given in the order of the lines' first appearance.
  for (std::size_t i = s.head; i < s.shorter_end; ++i) {
    if (static_cast<std::size_t>(numbers[i - s.head]) == first_at.size()) first_at.push_back(i);
  }
  std::vector<char> in_both(table.size(), 0);
  std::vector<int> in_longer, in_shorter;
  std::vector<std::size_t> lines_longer, lines_shorter;  // the line of each number
  // Most lines stand in the same order on both sides: the line after the
  // last one found is tried first, which spares the table a lookup.
  std::size_t next = s.head;
  for (std::size_t i = s.head; i < s.longer_end; ++i) {
    int n = -1;
    if (next < s.shorter_end && s.longer[i] == s.shorter[next]) {
      n = numbers[next - s.head];
      ++next;
    } else {
      n = table.number(s.longer[i], false);
      if (n < 0) continue;
      next = first_at[static_cast<std::size_t>(n)] + 1;
    }
    in_both[static_cast<std::size_t>(n)] = 1;
    in_longer.push_back(n), lines_longer.push_back(i);
  }
  for (std::size_t i = s.head; i < s.shorter_end; ++i) {
    const int n = numbers[i - s.head];
    if (in_both[static_cast<std::size_t>(n)]) in_shorter.push_back(n), lines_shorter.push_back(i);
  }
  if (a_shorter)
    return {std::move(in_shorter), std::move(in_longer), std::move(lines_shorter), std::move(lines_longer)};
  return {std::move(in_longer), std::move(in_shorter), std::move(lines_longer), std::move(lines_shorter)};
}

// Walks the search's path over the matchable lines and writes its edits in
// terms of the whole texts, from line `head` of both to `a_end`, `b_end`.
class PathWalk {
 public:
  PathWalk(Script& script, const Matchable& m, std::size_t head)
      : script_(script), m_(m), x0_(head), y0_(head) {}

  void walk(const std::vector<Point>& points, std::size_t a_end, std::size_t b_end) {
    for (std::size_t i = 1; i < points.size(); ++i) {
      long x = points[i - 1].x, y = points[i - 1].y;
      const long x2 = points[i].x, y2 = points[i].y;
      diagonal(x, y, x2, y2);
      if (x2 - x < y2 - y) {
        ++y;
      } else if (x2 - x > y2 - y) {
        ++x;
      }
      diagonal(x, y, x2, y2);
    }
    script_.change(x0_, a_end, y0_, b_end);
  }

 private:
  void kept(long x, long y) {
    const std::size_t i = m_.xa[static_cast<std::size_t>(x)], j = m_.xb[static_cast<std::size_t>(y)];
    script_.change(x0_, i, y0_, j);
    script_.keep(i, j);
    x0_ = i + 1, y0_ = j + 1;
  }

  void diagonal(long& x, long& y, long x2, long y2) {
    while (x < x2 && y < y2 && m_.ia[static_cast<std::size_t>(x)] == m_.ib[static_cast<std::size_t>(y)]) {
      kept(x, y);
      ++x, ++y;
    }
  }

  Script& script_;
  const Matchable& m_;
  std::size_t x0_, y0_;  // the next lines of a and b to place
};

}  // namespace

std::vector<Edit> edit_script(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b,
                              long cost_limit) {
  Script script(a.size() + b.size());
  // The common head and tail are kept as they are; most changes of a
  // generated section leave long runs of both.
  std::size_t head = 0;
  while (head < a.size() && head < b.size() && a[head] == b[head]) ++head;
  std::size_t tail = 0;
  while (tail < a.size() - head && tail < b.size() - head && a[a.size() - 1 - tail] == b[b.size() - 1 - tail])
    ++tail;
  const std::size_t a_end = a.size() - tail, b_end = b.size() - tail;
  for (std::size_t i = 0; i < head; ++i) script.keep(i, i);

  if (head == a_end || head == b_end) {
    // A pure insertion or deletion needs no search.
    script.change(head, a_end, head, b_end);
  } else {
    const bool a_shorter = a_end - head <= b_end - head;
    const Matchable m = a_shorter ? matchable({a, b, head, a_end, b_end}, true)
                                  : matchable({b, a, head, b_end, a_end}, false);
    const auto points =
        Myers(m.ia, m.ib, cost_limit > 0 ? cost_limit : default_cost_limit(m.ia.size() + m.ib.size())).path();
    PathWalk(script, m, head).walk(points, a_end, b_end);
  }
  for (std::size_t i = 0; i < tail; ++i) script.keep(a_end + i, b_end + i);
  return script.done();
}

namespace {

// Collects the diff's text and hands it on whenever a piece is full.
class Pieces {
 public:
  explicit Pieces(const Write& write) : write_(write) { text_.reserve(kPiece + 4096); }
  std::string& text() { return text_; }
  // Hands the piece on once it is full; called after whole lines only.
  void line_done() {
    if (text_.size() >= kPiece) flush();
  }
  void flush() {
    if (!text_.empty()) write_(text_);
    text_.clear();
  }

 private:
  static constexpr std::size_t kPiece = std::size_t{256} * 1024;
  const Write& write_;
  std::string text_;
};

// `side` ("a/", "b/") and the path as git writes a name in a patch: in
// double quotes with C escapes when it holds a control character, a double
// quote or a backslash, since git apply ends a bare name at a tab; else as
// it is. Bytes above 0x7f stay as they are, as git writes them with
// core.quotePath off.
std::string file_name(std::string_view side, std::string_view path) {
  const auto needs_quotes = [](unsigned char c) { return c < 0x20 || c == 0x7f || c == '"' || c == '\\'; };
  std::string name = std::string(side) + std::string(path);
  if (std::none_of(name.begin(), name.end(), needs_quotes)) return name;
  static constexpr std::string_view kEscaped = "\a\b\t\n\v\f\r\"\\";
  static constexpr std::string_view kLetters = "abtnvfr\"\\";
  std::string out = "\"";
  for (const char c : name) {
    if (!needs_quotes(static_cast<unsigned char>(c))) {
      out += c;
    } else if (const auto at = kEscaped.find(c); at != std::string_view::npos) {
      out += fmt::format("\\{}", kLetters[at]);
    } else {
      out += fmt::format("\\{:03o}", static_cast<unsigned char>(c));
    }
  }
  return out + "\"";
}

// The last change of the hunk whose first change is at i: each later change
// whose context touches the previous one's belongs to it.
std::size_t last_change_of_hunk(const std::vector<Edit>& edits, std::size_t i, std::size_t context) {
  std::size_t last_change = i;
  std::size_t keeps = 0;
  for (std::size_t j = i + 1; j < edits.size(); ++j) {
    if (edits[j].kind != Edit::Kind::Keep) {
      last_change = j;
      keeps = 0;
    } else if (++keeps > 2 * context) {
      break;
    }
  }
  return last_change;
}

}  // namespace

void unified(std::string_view old_text, std::string_view new_text, std::string_view path, const Write& write,
             std::size_t context) {
  if (old_text == new_text) return;
  const auto a = split_keeping_ends(old_text);
  const auto b = split_keeping_ends(new_text);
  const auto edits = edit_script(a, b);

  Pieces pieces(write);
  std::string& out = pieces.text();
  // A tab ends a name that holds a space, as git writes it, for patch(1).
  const std::string_view name_end = path.find(' ') == std::string_view::npos ? "" : "\t";
  out +=
      fmt::format("--- {}{}\n+++ {}{}\n", file_name("a/", path), name_end, file_name("b/", path), name_end);
  std::size_t i = 0;
  while (i < edits.size()) {
    if (edits[i].kind == Edit::Kind::Keep) {
      ++i;
      continue;
    }
    // A hunk: the change at i with the context before it, and every later
    // change whose context touches the previous one's.
    const std::size_t begin = i >= context ? i - context : 0;
    const std::size_t end = std::min(edits.size(), last_change_of_hunk(edits, i, context) + 1 + context);

    std::size_t old_count = 0, new_count = 0;
    for (std::size_t k = begin; k < end; ++k) {
      if (edits[k].kind != Edit::Kind::Insert) ++old_count;
      if (edits[k].kind != Edit::Kind::Delete) ++new_count;
    }
    out += fmt::format("@@ -{} +{} @@\n", range(edits[begin].old_line, old_count),
                       range(edits[begin].new_line, new_count));
    for (std::size_t k = begin; k < end; ++k) {
      const Edit& e = edits[k];
      switch (e.kind) {
        case Edit::Kind::Keep:
          append_line(out, ' ', a[e.old_line]);
          break;
        case Edit::Kind::Delete:
          append_line(out, '-', a[e.old_line]);
          break;
        case Edit::Kind::Insert:
          append_line(out, '+', b[e.new_line]);
          break;
      }
      pieces.line_done();
    }
    i = end;
  }
  pieces.flush();
}

std::string unified(std::string_view old_text, std::string_view new_text, std::string_view path,
                    std::size_t context) {
  std::string out;
  unified(
      old_text, new_text, path, [&out](std::string_view piece) { out += piece; }, context);
  return out;
}

}  // namespace velmark::util::diff
