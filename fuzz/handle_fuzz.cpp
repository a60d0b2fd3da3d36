// The generated-bounds editor on arbitrary text, through the file it edits.
// Checked for every input that it accepts:
//   - the lines outside the generated sections come out unchanged and in
//     order, and no line is lost (only the library section's "        []"
//     filler is dropped);
//   - clear gives the cleared sections, and clearing twice equals clearing once;
//   - after the merge of add each section holds its old lines and the new
//     ones it did not hold yet in either form of the name, once each,
//     sorted (an empty library section its filler), and the counts add up;
//   - the facts are those of every line in file order.
// An input that it refuses leaves the file byte for byte as it was.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "command/add.hpp"
#include "fuzz_support.hpp"
#include "model/handle.hpp"
#include "util/fs.hpp"

using velmark::GeneratedSection;
using velmark::fuzz::broken;
using velmark::fuzz::check;
namespace fs = velmark::util::fs;

namespace {

const std::string& path() {
  static const std::string p = velmark::fuzz::scratch_dir() + "/build-constraints.yaml";
  return p;
}

void put(std::string_view content) {
  if (auto s = fs::replace(path(), content); !s) broken("cannot write the scratch file");
}

std::string get() {
  auto content = fs::read_file(path());
  if (!content) broken("cannot read the scratch file");
  return *content;
}

// The lines of what the editor wrote: every line ends in "\n".
std::vector<std::string> written_lines(const std::string& content) {
  std::vector<std::string> lines;
  if (content.empty()) return lines;
  check(content.back() == '\n', "the rewritten file ends with a line feed");
  std::size_t start = 0;
  while (start < content.size()) {
    std::size_t nl = content.find('\n', start);
    lines.push_back(content.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

// Never a line of an accepted input: those are valid UTF-8.
std::string sentinel(std::size_t section) { return "\xff\xfe section " + std::to_string(section); }

std::optional<std::size_t> sentinel_index(const std::string& line) {
  for (std::size_t i = 0; i < 3; ++i) {
    if (line == sentinel(i)) return i;
  }
  return std::nullopt;
}

// Replaces each section's sentinel line by the lines that fill(section) gives.
template <class Fill>
std::vector<std::string> expand(const std::vector<std::string>& with_sentinels, Fill fill) {
  std::vector<std::string> out;
  for (const auto& line : with_sentinels) {
    if (auto s = sentinel_index(line)) {
      for (auto& l : fill(*s)) out.push_back(l);
    } else {
      out.push_back(line);
    }
  }
  return out;
}

constexpr std::string_view kFiller = "        []";

}  // namespace

// Whole on purpose: the properties of one input, checked in turn.
// NOLINTNEXTLINE(readability-function-cognitive-complexity)
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);

  // Pass 1: the identity callback, recording what each section holds.
  std::array<std::optional<std::vector<std::string>>, 3> held;
  std::size_t calls = 0;
  auto record = [&](GeneratedSection s, std::vector<std::string> lines) {
    auto i = static_cast<std::size_t>(s);
    check(i == calls, "sections are handed over once each, in order");
    ++calls;
    held[i] = lines;
    return lines;
  };
  put(input);
  auto facts = velmark::handle(path(), velmark::HandleMode::Write, record);
  if (!facts) {
    const std::string message = facts.error().full();
    const std::string quoted_path = "\"" + path() + "\"";
    check(velmark::fuzz::starts_with_any(
              message, {"Could not read " + quoted_path + ", line ",
                        "Could not edit " + quoted_path + ": the generated section opened at line "}),
          "the editor refuses only text that is not UTF-8 or an unclosed section", message);
    check(get() == input, "a refused file is left as it was");
    return 0;
  }
  const std::vector<std::string> lines = fs::split_lines(input);
  const std::vector<std::string> identity = written_lines(get());

  // The facts of every line, in file order.
  {
    std::vector<velmark::VersionedPackage> versioned;
    std::vector<velmark::DisabledPackage> disabled;
    for (const auto& l : lines) {
      if (auto vp = velmark::parse_versioned_package_yaml(l)) {
        versioned.push_back(*vp);
      } else if (auto dp = velmark::parse_disabled_package(l)) {
        disabled.push_back(*dp);
      }
    }
    check(facts->versioned == versioned, "versioned facts of every line in order");
    check(facts->disabled == disabled, "disabled facts of every line in order");
  }

  // Pass 2: each section replaced by one sentinel line shows where it is.
  put(input);
  auto mark = [](GeneratedSection s, const std::vector<std::string>&) {
    return std::vector<std::string>{sentinel(static_cast<std::size_t>(s))};
  };
  if (!velmark::handle(path(), velmark::HandleMode::Write, mark))
    broken("a second pass over accepted text failed");
  const std::vector<std::string> marked = written_lines(get());

  // Every input line is in the output, in order, but the library filler.
  {
    std::size_t in = 0;
    for (const auto& line : marked) {
      if (auto s = sentinel_index(line)) {
        for (const auto& h : *held[*s]) {
          while (*s == 0 && in < lines.size() && lines[in] == kFiller && h != kFiller) ++in;
          check(in < lines.size() && lines[in] == h, "section lines keep their place and order", h);
          ++in;
        }
        while (*s == 0 && in < lines.size() && lines[in] == kFiller) ++in;
      } else {
        check(in < lines.size() && lines[in] == line, "lines outside the sections stay as they were", line);
        ++in;
      }
    }
    check(in == lines.size(), "no line is lost");
  }
  check(identity == expand(marked, [&](std::size_t s) { return *held[s]; }),
        "the identity callback gives the file back without the filler");

  // clear: the library section becomes the filler, the others empty; twice is once.
  put(input);
  if (!velmark::handle(path(), velmark::HandleMode::Write, velmark::clear_callback)) broken("clear failed");
  const std::string cleared = get();
  check(written_lines(cleared) == expand(marked,
                                         [](std::size_t s) {
                                           return s == 0 ? std::vector<std::string>{std::string(kFiller)}
                                                         : std::vector<std::string>{};
                                         }),
        "clear empties exactly the generated sections");
  if (!velmark::handle(path(), velmark::HandleMode::Write, velmark::clear_callback))
    broken("a second clear failed");
  check(get() == cleared, "clearing twice equals clearing once");

  // The merge of add: some of the input's own lines (so, often, lines that
  // a section holds already) as new lines of each section, some twice.
  std::array<std::vector<std::string>, 3> fresh;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i % 2 == 0) fresh[(i / 2) % 3].push_back(lines[i]);
    if (i % 5 == 0) fresh[i % 3].push_back(lines[i]);
  }
  put(input);
  std::array<std::size_t, 3> written{}, present{};
  auto merge = [&](GeneratedSection s, std::vector<std::string> current) {
    const auto i = static_cast<std::size_t>(s);
    auto m = velmark::command::add::merge(s, std::move(current), fresh[i]);
    written[i] = m.written;
    present[i] = m.present;
    return std::move(m.lines);
  };
  if (!velmark::handle(path(), velmark::HandleMode::Write, merge)) broken("the merge failed");
  const std::vector<std::string> added = written_lines(get());
  std::array<std::vector<std::string>, 3> merged;
  for (std::size_t s = 0; s < 3; ++s) {
    if (!held[s]) continue;
    merged[s] = *held[s];
    std::size_t kept = 0;
    // A line and its plain form are one entry.
    auto key = [](const std::string& l) { return velmark::command::add::plain_form(l).value_or(l); };
    for (const auto& line : fresh[s]) {
      if (std::any_of(merged[s].begin(), merged[s].end(),
                      [&](const std::string& m) { return key(m) == key(line); }))
        continue;
      merged[s].push_back(line);
      ++kept;
    }
    check(written[s] == kept, "the count of written lines is that of the lines put in");
    check(written[s] + present[s] == fresh[s].size(), "every new line is written or counted as present");
    std::stable_sort(merged[s].begin(), merged[s].end());
  }
  // An empty library section keeps its filler, so that the key stays a list.
  if (held[0] && merged[0].empty()) merged[0].emplace_back(kFiller);
  check(added == expand(marked, [&](std::size_t s) { return merged[s]; }),
        "the merge puts the new lines into their sections, sorted, and changes nothing else");
  for (const auto& m : merged) check(std::is_sorted(m.begin(), m.end()), "each section is sorted");
  return 0;
}
