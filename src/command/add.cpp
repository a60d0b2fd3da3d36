// `add`: turns a bounds-failure report on standard input into entries of the generated sections.
#include "command/add.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <deque>
#include <iterator>
#include <optional>
#include <string_view>
#include <system_error>
#include <unordered_set>

#include <fmt/format.h>

#include "command/commands.hpp"
#include "command/report.hpp"
#include "error.hpp"
#include "model/regex.hpp"
#include "model/yaml_name.hpp"
#include "util/fs.hpp"
#include "util/io.hpp"
#include "util/output.hpp"
#include "util/text.hpp"

namespace velmark::command::add {

// The package patterns below start with "[\da-zA-z]": the range "A-z" (not
// "A-Z") is deliberate, as in the documented report format it also admits
// [ \ ] ^ _ ` as the first character. Do not "fix" it.

std::size_t HeaderHash::operator()(const Header& h) const noexcept {
  std::size_t seed = h.value.index();
  auto mix = [&seed](std::size_t v) { seed ^= v + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); };
  if (const auto* v = std::get_if<Header::Versioned>(&h.value)) {
    mix(std::hash<Package>()(v->package));
    mix(std::hash<Version>()(v->version));
  } else {
    mix(std::hash<Package>()(std::get<Header::Missing>(h.value).package));
  }
  return seed;
}

void Grouping::insert(Header header, Entry entry) {
  auto [it, inserted] = index_.try_emplace(header, headers_.size());
  if (inserted) headers_.emplace_back(std::move(header), std::vector<Entry>{});
  headers_[it->second].second.push_back(std::move(entry));
}

Result<std::optional<Entry>> parse_package_with_component(std::string_view line) {
  // A-z on purpose, see above.
  static const RE2 re(
      R"(^- \[ \] (?P<package>[\p{Nd}a-zA-z][\p{Nd}a-zA-Z-]*?)-(?P<version>(\p{Nd}+(\.\p{Nd}+)*)) \((?P<bound>[^)]+)\).+?Used by: (?P<component>.+)$)",
      RE2::Quiet);
  if (line.substr(0, 6) != "- [ ] ") return std::optional<Entry>();
  auto c = regex::Captures::find(re, line);
  if (!c) return std::optional<Entry>();
  auto version = c->try_name<Version>("version");
  if (!version) return version.error();
  return std::optional<Entry>(Entry{Package(*c->name("package")), std::move(*version),
                                    Bound{*c->name("bound")}, *c->name("component")});
}

Result<std::optional<Header>> parse_header_versioned(std::string_view line) {
  // A-z on purpose, see above.
  static const RE2 re(
      R"(^(?P<package>[\p{Nd}a-zA-z][\p{Nd}a-zA-Z-]*?)-(?P<version>(\p{Nd}+(\.\p{Nd}+)*)).+?is out of bounds for:$)",
      RE2::Quiet);
  auto c = regex::Captures::find(re, line);
  if (!c) return std::optional<Header>();
  auto version = c->try_name<Version>("version");
  if (!version) return version.error();
  return std::optional<Header>(Header{Header::Versioned{Package(*c->name("package")), std::move(*version)}});
}

std::optional<Header> parse_header_missing(std::string_view line) {
  // A-z on purpose, see above.
  static const RE2 re(R"(^(?P<package>[\p{Nd}a-zA-z][\p{Nd}a-zA-Z-]*?) .+?depended on by:$)", RE2::Quiet);
  auto c = regex::Captures::find(re, line);
  if (!c) return std::nullopt;
  return Header{Header::Missing{Package(*c->name("package"))}};
}

std::string entry_line(GeneratedSection kind, const Header& header, const Entry& e) {
  std::string reason;
  if (const auto* v = std::get_if<Header::Versioned>(&header.value)) {
    reason = fmt::format("requires {} {} and the snapshot contains {}-{}", v->package, e.bound.text,
                         v->package, v->version);
  } else {
    reason =
        fmt::format("requires the disabled package: {}", std::get<Header::Missing>(header.value).package);
  }
  if (kind == GeneratedSection::LibraryAndExe) {
    return fmt::format("        - {} < 0 # tried {}-{}, but its *{}* {}", e.package, e.package, e.version,
                       e.component, reason);
  }
  // A bare list item: a name that YAML would read as null, a boolean or a
  // number goes in double quotes. "null < 0" above is a string as it is.
  return fmt::format("    - {} # tried {}-{}, but its *{}* {}", list_item_name(e.package.name), e.package,
                     e.version, e.component, reason);
}

bool reads_as_plain_scalar(std::string_view name) {
  if (name.empty()) return false;
  // YAML's indicators; "-", "?" and ":" begin a plain scalar when a
  // non-blank character follows them.
  static constexpr std::string_view kIndicators = "-?:,[]{}#&*!|>'\"%@`";
  const char first = name.front();
  if (kIndicators.find(first) != std::string_view::npos) {
    const bool starts_plain = (first == '-' || first == '?' || first == ':') && name.size() > 1 &&
                              name[1] != ' ' && name[1] != '\t';
    if (!starts_plain) return false;
  }
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  if (blank(name.front()) || blank(name.back()) || name.back() == ':') return false;
  return name.find(": ") == std::string_view::npos && name.find(" #") == std::string_view::npos &&
         name.find(":\t") == std::string_view::npos && name.find("\t#") == std::string_view::npos;
}

std::optional<std::string> plain_form(std::string_view line) {
  const auto dash = line.find_first_not_of(' ');
  if (dash == std::string_view::npos || line.substr(dash, 2) != "- ") return std::nullopt;
  const std::size_t at = dash + 2;
  if (at >= line.size() || (line[at] != '"' && line[at] != '\'')) return std::nullopt;
  const auto end = std::min(line.find(' ', at), line.size());
  const std::string_view word = line.substr(at, end - at);
  const std::string_view name = unquoted_name(word);
  if (name.size() == word.size()) return std::nullopt;
  std::string plain(line.substr(0, at));
  plain += name;
  plain += line.substr(end);
  return plain;
}

namespace {

// The key under which two lines are one entry: the plain form. Keys of
// quoted lines are kept here; every other line is its own key.
class Keys {
 public:
  std::string_view of(std::string_view line) {
    auto plain = plain_form(line);
    if (!plain) return line;
    return kept_.emplace_back(std::move(*plain));
  }

 private:
  std::deque<std::string> kept_;  // stable: the views stay good
};

// The new lines, each entry once: the first line of each key, in order.
// Without a quoted line (nearly always) that is every line.
std::vector<std::string_view> first_of_each(const std::vector<std::string>& new_lines, Keys& keys) {
  std::vector<std::string_view> lines(new_lines.begin(), new_lines.end());
  if (std::none_of(lines.begin(), lines.end(),
                   [](std::string_view l) { return plain_form(l).has_value(); })) {
    return lines;
  }
  std::unordered_set<std::string_view> seen;
  std::erase_if(lines, [&](std::string_view l) { return !seen.insert(keys.of(l)).second; });
  return lines;
}

// The distinct lines of `new_lines` that `current` does not hold in either
// form, sorted; for a `current` in order. Both are walked side by side: each
// line is compared once, on the bytes where it differs, and none is hashed.
// A quoted line is also looked for in its plain form, and the section's own
// quoted lines (few) by theirs.
std::vector<std::string_view> new_lines_walked(const std::vector<std::string_view>& current,
                                               std::vector<std::string_view> new_lines, Keys& keys) {
  std::vector<std::string_view> wanted = std::move(new_lines);
  std::sort(wanted.begin(), wanted.end());
  wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
  std::unordered_set<std::string_view> quoted;  // the plain forms of the section's quoted lines
  for (const auto& line : current) {
    if (const std::string_view key = keys.of(line); key.data() != line.data()) quoted.insert(key);
  }
  std::vector<std::string_view> added;
  auto line = current.begin();
  for (const std::string_view w : wanted) {
    while (line != current.end() && *line < w) ++line;
    if (line != current.end() && *line == w) continue;
    const std::string_view key = keys.of(w);
    const bool plain_there =
        key.data() != w.data() && std::binary_search(current.begin(), current.end(), key);
    if (!plain_there && quoted.count(key) == 0) added.push_back(w);
  }
  return added;
}

// The same for a `current` in any order: only the section's lines that a
// new one repeats are remembered, by their keys.
std::vector<std::string_view> new_lines_hashed(const std::vector<std::string_view>& current,
                                               const std::vector<std::string_view>& new_lines, Keys& keys) {
  std::unordered_set<std::string_view> wanted;
  for (const auto& line : new_lines) wanted.insert(keys.of(line));
  std::unordered_set<std::string_view> seen;
  for (const auto& line : current) {
    if (const std::string_view key = keys.of(line); wanted.count(key) > 0) seen.insert(key);
  }
  std::vector<std::string_view> added;
  for (const auto& line : new_lines)
    if (seen.insert(keys.of(line)).second) added.emplace_back(line);
  std::sort(added.begin(), added.end());
  return added;
}

}  // namespace

MergedViews merge_views(GeneratedSection section, std::vector<std::string_view> current,
                        const std::vector<std::string>& new_lines) {
  const bool in_order = std::is_sorted(current.begin(), current.end());
  Keys keys;
  std::vector<std::string_view> candidates = first_of_each(new_lines, keys);
  const std::vector<std::string_view> added = in_order
                                                  ? new_lines_walked(current, std::move(candidates), keys)
                                                  : new_lines_hashed(current, candidates, keys);
  MergedViews m;
  // Each distinct new line that the section lacks is written; every other
  // new line, held already or given before, is present.
  m.written = added.size();
  m.present = new_lines.size() - added.size();
  m.added = added;
  // As a stable sort of all the lines would place them: a section that is in
  // order already (as add leaves it) takes the sorted new lines in by a merge.
  m.lines = std::move(current);
  const auto old_end = static_cast<std::ptrdiff_t>(m.lines.size());
  m.lines.insert(m.lines.end(), added.begin(), added.end());
  if (in_order) {
    std::inplace_merge(m.lines.begin(), m.lines.begin() + old_end, m.lines.end());
  } else {
    std::stable_sort(m.lines.begin(), m.lines.end());
  }
  if (m.lines.empty() && section == GeneratedSection::LibraryAndExe) m.lines.emplace_back("        []");
  return m;
}

Merged merge(GeneratedSection section, std::vector<std::string> current,
             const std::vector<std::string>& new_lines) {
  MergedViews views = merge_views(section, {current.begin(), current.end()}, new_lines);
  return Merged{{views.lines.begin(), views.lines.end()}, views.written, views.present};
}

bool is_blank(std::string_view line) {
  static const RE2 re(R"(^[\t\n\x{0B}\f\r\x{85}\p{Z}]*$)", RE2::Quiet);
  // Most lines are told by their bytes alone: an ASCII byte that is not white
  // space makes a line not blank, only ASCII white space makes it blank.
  bool ascii_blank = true;
  for (char c : line) {
    const auto byte = static_cast<unsigned char>(c);
    const bool white = byte == ' ' || (byte >= '\t' && byte <= '\r');
    if (byte < 0x80 && !white) return false;
    ascii_blank = ascii_blank && white;
  }
  return ascii_blank || regex::matches(re, line);
}

namespace {

std::optional<GeneratedSection> classify(std::string& component) {
  if (component == "library" || component == "executable") return GeneratedSection::LibraryAndExe;
  if (component == "test-suite") return GeneratedSection::Test;
  if (component == "benchmark") {
    component = "benchmarks";
    return GeneratedSection::Benchmark;
  }
  return std::nullopt;
}

// The line numbers of the sections' closing lines as the editor finds them
// (each section after the one before it), 0 for a section it does not find.
std::array<std::size_t, 3> closing_lines(const std::vector<std::string>& file) {
  std::array<std::size_t, 3> at{};
  std::size_t next = 0;
  bool inside = false;
  for (std::size_t i = 0; i < file.size() && next < at.size(); ++i) {
    const SectionMarkers markers = section_markers(static_cast<GeneratedSection>(next));
    if (!inside) {
      inside = file[i] == markers.open;
    } else if (file[i] == markers.close) {
      at[next++] = i + 1;
      inside = false;
    }
  }
  return at;
}

// A report with lines for a section the file does not have stops here:
// writing the rest would drop those lines without a word.
constexpr std::array<std::string_view, 3> kSectionName = {"library", "test", "benchmark"};

// Where the file has a line like the opening line of the missing section of
// `kind`, most likely the one that was meant: what is wrong with it; empty
// when there is none.
std::string near_opening_line(const std::vector<std::string>& lines, std::size_t kind,
                              const SectionMarkers& markers) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line == markers.open) {
      // Either the section before it ends further down, or it is missing.
      const std::size_t previous_end = kind > 0 ? closing_lines(lines)[kind - 1] : 0;
      if (previous_end > i + 1)
        return fmt::format(
            " (line {} is the opening line, but the {} section comes too early: it must follow the {} "
            "section, which ends at line {})",
            i + 1, kSectionName[kind], kSectionName[kind - 1], previous_end);
      return fmt::format(" (line {} is the opening line, but a section before it is missing)", i + 1);
    }
    const auto end = line.find_last_not_of(" \t");
    if (end != std::string::npos && line.size() > end + 1 &&
        std::string_view(line).substr(0, end + 1) == markers.open)
      return fmt::format(" (line {} is the opening line followed by blanks)", i + 1);
  }
  return {};
}

Status refuse_unplaceable(const std::string& path, std::string_view text, const SplitFile& file,
                          const std::array<std::vector<std::string>, 3>& new_lines) {
  static constexpr std::array<std::string_view, 3> kWhat = {"library and executable", "test", "benchmark"};
  std::vector<std::string> clauses;
  std::optional<std::vector<std::string>> lines;  // the file's, split only when a clause needs them
  for (std::size_t kind = 0; kind < 3; ++kind) {
    const std::size_t n = new_lines[kind].size();
    if (n == 0 || file.found(static_cast<GeneratedSection>(kind))) continue;
    const SectionMarkers markers = section_markers(static_cast<GeneratedSection>(kind));
    std::string clause = fmt::format(
        "{} {} {} could not be placed, as the file has no {} section: expected the line {} and, "
        "further down, the line {}",
        n, kWhat[kind], n == 1 ? "line" : "lines", kSectionName[kind], util::quoted(markers.open),
        util::quoted(markers.close));
    if (kind > 0) clause += fmt::format(", after the {} section", kSectionName[kind - 1]);
    if (!lines) lines = util::fs::split_lines(text);
    clause += near_opening_line(*lines, kind, markers);
    clauses.push_back(std::move(clause));
  }
  if (clauses.empty()) return Status::Ok();
  return Error(fmt::format("Could not add to {}: {}; the file is left unchanged", util::quoted(path),
                           fmt::join(clauses, "; ")));
}

// Standard input to its end, as lines; lines that are not UTF-8 are
// skipped, each with a warning, so that a report that lost an entry says so.
Result<std::vector<std::string>> read_stdin_lines() {
  util::Buffer input;
  if (auto s = util::read_to_end(STDIN_FILENO, input); !s) {
    return Error(fmt::format("Could not read standard input, error: {}", s.error().message()));
  }
  // One "\r" goes, as from the check that add-loop runs.
  auto lines = util::fs::split_lines(input.view(), util::fs::Returns::One);
  std::vector<std::string> valid;
  valid.reserve(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (util::is_valid_utf8(lines[i])) {
      valid.push_back(std::move(lines[i]));
    } else if (auto s = util::print_err(
                   fmt::format("WARN: line {} of the report is not valid UTF-8; skipped\n", i + 1));
               !s) {
      return s.error();
    }
  }
  return valid;
}

}  // namespace

namespace {

// A line of the report proper: a package line goes under the current
// header; any other line must be a header.
Status walk_line(const std::string& line, Groupings& groupings, std::optional<Header>& header) {
  auto pl = parse_package_with_component(line);
  if (!pl) return pl.error();
  if (*pl) {
    if (!header) return Error("Package line before any header: " + util::quoted(line));
    auto kind = classify((*pl)->component);
    if (!kind) return Error("Bad component: " + (*pl)->component);
    groupings[static_cast<std::size_t>(*kind)].insert(*header, std::move(**pl));
    return Status::Ok();
  }
  auto h = parse_header_versioned(line);
  if (!h) return h.error();
  if (*h) {
    header = std::move(**h);
  } else if (auto m = parse_header_missing(line)) {
    header = std::move(*m);
  } else {
    return Error("Unhandled: " + util::quoted(line));
  }
  return Status::Ok();
}

}  // namespace

Result<Groupings> walk(const std::vector<std::string>& lines, std::FILE* info, const LineCheck& check) {
  Groupings groupings;
  bool started = false;
  std::optional<Header> header;

  for (const auto& line : lines) {
    if (is_blank(line)) continue;
    if (line == kStartLine) {
      started = true;
      continue;
    }
    if (!started) {
      if (info != nullptr) util::write(info, fmt::format("[INFO] {}\n", line));
      continue;
    }
    if (check) {
      if (auto s = check(line); !s) return s.error();
    }
    if (auto s = walk_line(line, groupings, header); !s) return s.error();
  }
  return groupings;
}

namespace {

// The entry lines that the report gives, per generated section (library
// and executable, test, benchmark), in the order it gives them.
using NewLines = std::array<std::vector<std::string>, 3>;

// A line that YAML would not read back would make every later command fail
// on the file: it is refused before anything is decided.
Status refuse_unreadable(const std::string& path, const Groupings& groupings) {
  for (std::size_t kind = 0; kind < groupings.size(); ++kind) {
    for (const auto& [h, entries] : groupings[kind].groups()) {
      for (const auto& e : entries) {
        if (reads_as_plain_scalar(e.package.name)) continue;
        return Error(fmt::format(
            "Could not add to {}: the line {} would not read back, as YAML does not read the package "
            "name {} as plain text; the file is left unchanged",
            util::quoted(path), util::quoted(entry_line(static_cast<GeneratedSection>(kind), h, e)),
            util::quoted(e.package.name)));
      }
    }
  }
  return Status::Ok();
}

// The first character of the line that no YAML document may hold; a byte
// that is not part of a UTF-8 sequence counts as one (the commands hand on
// checked lines only).
std::optional<std::uint32_t> first_forbidden(std::string_view line) {
  // Most lines are printable ASCII throughout.
  const bool plain =
      std::all_of(line.begin(), line.end(), [](char c) { return (c >= ' ' && c < 0x7f) || c == '\t'; });
  if (plain) return std::nullopt;
  for (std::size_t i = 0; i < line.size();) {
    const auto cp = util::decode_utf8(line, i);
    if (!cp) return static_cast<unsigned char>(line[i]);
    if (util::is_yaml_forbidden(cp->value)) return cp->value;
    i += cp->length;
  }
  return std::nullopt;
}

// The line in double quotes, each character that YAML forbids in its escape
// form, quotes and backslashes escaped so that the form is not ambiguous.
std::string quoted_with_escapes(std::string_view line) {
  std::string out = "\"";
  for (std::size_t i = 0; i < line.size();) {
    const auto cp = util::decode_utf8(line, i);
    if (!cp) {
      out += util::escaped(static_cast<unsigned char>(line[i]));
      ++i;
      continue;
    }
    if (util::is_yaml_forbidden(cp->value)) {
      out += util::escaped(cp->value);
    } else {
      if (cp->value == '"' || cp->value == '\\') out += '\\';
      out.append(line, i, cp->length);
    }
    i += cp->length;
  }
  return out + "\"";
}

// A report line that holds a character YAML forbids could carry it into an
// entry's comment (the bound), or cut it short: PyYAML ends a comment at
// U+0085 and U+2028, and a header with a control in its version reads as
// another release. So every line of the report proper is refused for it
// before it is read (the walk skips blank lines first: they reach nothing).
Status refuse_forbidden(const std::string& path, std::string_view line) {
  const auto c = first_forbidden(line);
  if (!c) return Status::Ok();
  return Error(fmt::format(
      "Could not add to {}: the report line {} holds the character {}, which YAML does not allow; the "
      "file is left unchanged",
      util::quoted(path), quoted_with_escapes(line), util::escaped(*c)));
}

// Prints the listing of the new lines and returns them per kind.
NewLines print_listing(const Groupings& groupings) {
  static constexpr std::array<std::string_view, 3> kHeadings = {"\nLIBS + EXES\n\n", "\nTESTS\n\n",
                                                                "\nBENCHMARKS\n\n"};
  NewLines new_lines;
  for (std::size_t kind = 0; kind < 3; ++kind) {
    if (groupings[kind].empty()) continue;
    util::write(stdout, kHeadings[kind]);
    for (const auto& [h, entries] : groupings[kind].groups()) {
      for (const auto& e : entries) {
        auto text = entry_line(static_cast<GeneratedSection>(kind), h, e);
        util::write(stdout, text + "\n");
        new_lines[kind].push_back(std::move(text));
      }
    }
  }
  return new_lines;
}

// What a pass makes of the file as read: the counts and the new content.
struct Decision {
  Counts counts;
  std::string after;
  std::vector<std::string_view> library_added;  // views into the report's lines
};

// The library lines of a decision for an Accept: those it leaves out are
// the report's lines less one of each line that it puts in.
LibraryLines library_lines(const Decision& d, const std::vector<std::string>& new_lines) {
  LibraryLines lines{d.library_added, {}};
  std::vector<std::string_view> given(new_lines.begin(), new_lines.end());
  std::sort(given.begin(), given.end());
  std::set_difference(given.begin(), given.end(), lines.written.begin(), lines.written.end(),
                      std::back_inserter(lines.present));
  return lines;
}

Status accepted(const Accept& accept, const Decision& d, const NewLines& new_lines) {
  if (!accept) return Status::Ok();
  return accept(d.counts, library_lines(d, new_lines[0]));
}

// Decides on the text of the file: pure, so that it can be made again on a
// file that changed.
Result<Decision> decide(const std::string& path, std::string_view text, const NewLines& new_lines) {
  auto file = split_sections(path, text, Unclosed::Stop);
  if (!file) return file.error();
  if (auto s = refuse_unplaceable(path, text, *file, new_lines); !s) return s.error();
  Decision d;
  // Views into `text` and `new_lines`, which outlive the join.
  std::array<std::vector<std::string_view>, 3> sections;
  for (std::size_t kind = 0; kind < 3; ++kind) {
    if (!file->closing[kind]) continue;
    MergedViews m =
        merge_views(static_cast<GeneratedSection>(kind), std::move(file->sections[kind]), new_lines[kind]);
    sections[kind] = std::move(m.lines);
    d.counts.written[kind] = m.written;
    d.counts.present[kind] = m.present;
    if (kind == 0) d.library_added = std::move(m.added);
  }
  d.after = join_sections(*file, sections);
  return d;
}

// The counts, and standard output checked: a caller that sees a failure and
// runs again must not get every line twice, so the file is written only
// once standard output is known good.
// The "Adding" line names the file as -b gave it or as the search found it,
// so that a run that writes another file than the one meant shows which.
Status print_counts(const std::string& path, const Counts& counts) {
  util::write(stdout, fmt::format("\nAdding {} libs, {} tests, {} benches to {}\n", counts.written[0],
                                  counts.written[1], counts.written[2], path));
  if (counts.present != std::array<std::size_t, 3>{}) {
    util::write(stdout, fmt::format("Already present: {} libs, {} tests, {} benches\n", counts.present[0],
                                    counts.present[1], counts.present[2]));
  }
  return util::flush_stdout();
}

bool same_counts(const Counts& a, const Counts& b) {
  return a.written == b.written && a.present == b.present;
}

Result<Counts> dry_run(const std::string& path, const NewLines& new_lines, const Accept& accept) {
  auto text = util::fs::read_shared(path, util::waiting_notice());
  if (!text) return text.error();
  auto d = decide(path, *text, new_lines);
  if (!d) return d.error();
  if (auto s = print_counts(path, d->counts); !s) return s.error();
  if (auto s = accepted(accept, *d, new_lines); !s) return s.error();
  if (auto s = report::print_change(path, util::fs::Rewrite{std::move(*text), std::move(d->after)}); !s) {
    return s.error();
  }
  return d->counts;
}

// The locked edit: read and decide under the lock, print without it, write
// under it again if the file is still the one decided on.
Result<Counts> write_pass(const std::string& path, const NewLines& new_lines, const Accept& accept) {
  auto file = util::fs::LockedFile::open(path, util::waiting_notice());
  if (!file) return file.error();
  std::optional<Counts> printed;
  while (true) {
    auto d = decide(path, file->content(), new_lines);
    if (!d) return d.error();
    file->unlock();
    // A decision made again prints its counts only if they changed.
    if (!printed || !same_counts(*printed, d->counts)) {
      if (auto s = print_counts(path, d->counts); !s) return s.error();
      printed = d->counts;
    }
    auto still = file->relock();
    if (!still) return still.error();
    if (!*still) continue;  // another run changed the file meanwhile
    if (auto s = accepted(accept, *d, new_lines); !s) return s.error();
    d->counts.changed = d->after != file->content();
    if (auto s = file->write(d->after); !s) return s.error();
    return d->counts;
  }
}

Result<Counts> add_pass(const std::string& path, const std::vector<std::string>& lines, const Accept& accept,
                        HandleMode mode) {
  auto walked = walk(lines, stdout, [&path](std::string_view line) { return refuse_forbidden(path, line); });
  if (!walked) return walked.error();
  if (auto s = refuse_unreadable(path, *walked); !s) return s.error();
  const NewLines new_lines = print_listing(*walked);
  // Out before the file is locked, so that a slow reader of a long listing
  // does not hold up other runs.
  if (auto s = util::flush_stdout(); !s) return s.error();
  if (mode == HandleMode::DryRun) return dry_run(path, new_lines, accept);
  return write_pass(path, new_lines, accept);
}

}  // namespace

Result<Counts> add_impl(const std::string& build_constraints, const std::vector<std::string>& lines,
                        const Accept& accept, HandleMode mode) {
  try {
    return add_pass(build_constraints, lines, accept, mode);
  } catch (const std::system_error& e) {
    // fmt reports a failed write to standard output by throwing; every
    // write of a pass comes before its write of the file.
    if (std::ferror(stdout) != 0) return util::stdout_error(e);
    throw;
  }
}

Status add(const std::string& build_constraints, HandleMode mode) {
  // Someone who typed the command without a redirect sees why it waits.
  if (::isatty(STDIN_FILENO) == 1) {
    if (auto s =
            util::print_err("Reading a bounds-failure report from standard input (end it with Ctrl-D)\n");
        !s)
      return s;
  }
  auto lines = read_stdin_lines();
  if (!lines) return lines.error();
  // Told after the run, which changed nothing: the input was probably not
  // the report that was meant (a file of the check's standard output).
  const bool no_report = std::find(lines->begin(), lines->end(), kStartLine) == lines->end();
  auto added = add_impl(build_constraints, *lines, {}, mode);
  if (!added) {
    // A dry run only reads: it ends as the reports do.
    if (mode == HandleMode::DryRun) return added.error();
    return report::not_changed_if_closed(added.error(), build_constraints);
  }
  if (no_report) {
    return util::print_err(
        fmt::format("WARN: no bounds-failure report in the input (no line \"{}\")\n", kStartLine));
  }
  return Status::Ok();
}

}  // namespace velmark::command::add
