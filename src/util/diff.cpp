#include "util/diff.hpp"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

namespace velmark::util::diff {
namespace {

struct Point {
  long x;
  long y;
};

// Myers' divide and conquer: the middle snake of a box splits it into two
// smaller boxes, so memory stays linear in the length of the texts.
class Myers {
 public:
  Myers(const std::vector<int>& a, const std::vector<int>& b) : a_(a), b_(b) {}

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

  // Appends the points of a shortest path from the box's top left to its
  // bottom right corner (both included); false for an empty box.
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

  Snake midpoint(const Box& box) {
    const long max = (box.size() + 1) / 2;
    const long offset = max + 1;
    vf_.assign(static_cast<std::size_t>(2 * max + 3), 0);
    vb_.assign(static_cast<std::size_t>(2 * max + 3), 0);
    auto f = [&](long k) -> long& { return vf_[static_cast<std::size_t>(k + offset)]; };
    auto b = [&](long c) -> long& { return vb_[static_cast<std::size_t>(c + offset)]; };
    f(1) = box.left;
    b(1) = box.bottom;
    const bool odd = (box.delta() % 2) != 0;

    for (long d = 0; d <= max; ++d) {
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
    }
    // A path always exists; the loops above find its middle by d = max.
    return Snake{{box.left, box.top}, {box.right, box.bottom}};
  }

  const std::vector<int>& a_;
  const std::vector<int>& b_;
  std::vector<long> vf_, vb_;
};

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
  // Lines become numbers, so that comparing two is one integer comparison.
  std::unordered_map<std::string_view, int> ids;
  auto number = [&ids](const std::vector<std::string_view>& lines) {
    std::vector<int> out;
    out.reserve(lines.size());
    for (auto line : lines) out.push_back(ids.try_emplace(line, static_cast<int>(ids.size())).first->second);
    return out;
  };
  const std::vector<int> ia = number(a);
  const std::vector<int> ib = number(b);

  std::vector<Edit> edits;
  edits.reserve(a.size() + b.size());
  const auto points = Myers(ia, ib).path();
  auto diagonal = [&](long& x, long& y, long x2, long y2) {
    while (x < x2 && y < y2 && ia[static_cast<std::size_t>(x)] == ib[static_cast<std::size_t>(y)]) {
      edits.push_back(Edit{Edit::Kind::Keep, static_cast<std::size_t>(x), static_cast<std::size_t>(y)});
      ++x, ++y;
    }
  };
  for (std::size_t i = 1; i < points.size(); ++i) {
    long x = points[i - 1].x, y = points[i - 1].y;
    const long x2 = points[i].x, y2 = points[i].y;
    diagonal(x, y, x2, y2);
    if (x2 - x < y2 - y) {
      edits.push_back(Edit{Edit::Kind::Insert, static_cast<std::size_t>(x), static_cast<std::size_t>(y)});
      ++y;
    } else if (x2 - x > y2 - y) {
      edits.push_back(Edit{Edit::Kind::Delete, static_cast<std::size_t>(x), static_cast<std::size_t>(y)});
      ++x;
    }
    diagonal(x, y, x2, y2);
  }
  return edits;
}

std::string unified(std::string_view old_text, std::string_view new_text, std::string_view path,
                    std::size_t context) {
  if (old_text == new_text) return "";
  const auto a = split_keeping_ends(old_text);
  const auto b = split_keeping_ends(new_text);
  const auto edits = edit_script(a, b);

  std::string out = fmt::format("--- a/{}\n+++ b/{}\n", path, path);
  std::size_t i = 0;
  while (i < edits.size()) {
    if (edits[i].kind == Edit::Kind::Keep) {
      ++i;
      continue;
    }
    // A hunk: the change at i with the context before it, and every later
    // change whose context touches the previous one's.
    const std::size_t begin = i >= context ? i - context : 0;
    std::size_t last_change = i;
    std::size_t j = i + 1;
    for (std::size_t keeps = 0; j < edits.size(); ++j) {
      if (edits[j].kind != Edit::Kind::Keep) {
        last_change = j;
        keeps = 0;
      } else if (++keeps > 2 * context) {
        break;
      }
    }
    const std::size_t end = std::min(edits.size(), last_change + 1 + context);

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
    }
    i = end;
  }
  return out;
}

}  // namespace velmark::util::diff
