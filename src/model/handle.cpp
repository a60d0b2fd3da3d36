#include "model/handle.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "model/regex.hpp"
#include "model/yaml_name.hpp"
#include "util/fs.hpp"
#include "util/output.hpp"
#include "util/text.hpp"

namespace velmark {

namespace {

constexpr std::array<SectionMarkers, 3> kMarkers = {{
    {"Library and exe bounds failures",
     "    \"Library and exe bounds failures\":", "    # End of Library and exe bounds failures"},
    {"Test bounds issues", "    # Test bounds issues", "    # End of Test bounds issues"},
    {"Benchmark bounds issues", "    # Benchmark bounds issues", "    # End of Benchmark bounds issues"},
}};

constexpr std::string_view kEmptyList = "        []";

// Where the scanner is: before the opening line of section `next`, or inside it.
struct Scanner {
  std::size_t next = 0;  // the section whose opening line is expected
  bool inside = false;
  std::size_t opened_at = 0;  // line number of the open section's opening line
};

// A noted "version" that is not one (1..2) is no version fact.
std::optional<VersionedPackage> versioned_from(const regex::Captures& c) {
  auto version = Version::parse(*c.group(2));
  if (!version) return std::nullopt;
  return VersionedPackage{Package(std::string(unquoted_name(*c.group(1)))), std::move(*version)};
}

}  // namespace

SectionMarkers section_markers(GeneratedSection section) {
  return kMarkers[static_cast<std::size_t>(section)];
}

namespace {

// Whether some "#" is followed, after blanks, by what [\p{Nd}.] can start
// with: an ASCII digit, a dot, or the first byte of another character.
bool has_number_after_hash(std::string_view line) {
  for (auto at = line.find('#'); at != std::string_view::npos; at = line.find('#', at + 1)) {
    const auto next = line.find_first_not_of(' ', at + 1);
    if (next == std::string_view::npos) return false;
    const auto c = static_cast<unsigned char>(line[next]);
    if ((c >= '0' && c <= '9') || c == '.' || c >= 0x80) return true;
  }
  return false;
}

const RE2& versioned_bound_re() {
  static const RE2 bound(R"(- *([^ ]+) < *0 *# *([\p{Nd}.]+))", RE2::Quiet);
  return bound;
}
}  // namespace

std::optional<VersionedPackage> parse_versioned_bound(std::string_view line) {
  if (line.find('#') == std::string_view::npos) return std::nullopt;
  if (auto c = regex::Captures::find(versioned_bound_re(), line)) return versioned_from(*c);
  return std::nullopt;
}

std::optional<VersionedPackage> parse_versioned_package_yaml(std::string_view line) {
  const RE2& bound = versioned_bound_re();
  static const RE2 comment(R"(- *([^ ]+) *# *([\p{Nd}.]+))", RE2::Quiet);
  // Every form needs "- " and "#": most lines of the file have neither.
  if (line.find('#') == std::string_view::npos || line.find('-') == std::string_view::npos) {
    return std::nullopt;
  }
  // Both need a "#", blanks, then a digit or a dot; the generated lines
  // ("# tried ...") have none, and a large section is mostly those.
  if (!has_number_after_hash(line)) return std::nullopt;
  // The first pattern that matches decides, even when its version does not convert.
  if (auto c = regex::Captures::find(bound, line)) return versioned_from(*c);
  if (auto c = regex::Captures::find(comment, line)) return versioned_from(*c);
  return std::nullopt;
}

namespace {

// Whether the line has the form of a generated library line: blanks, "- ",
// a name of printable ASCII, then " < 0 # tried". The `tried` pattern of
// parse_disabled_package matches every such line, so no regex needs to look
// at it; a large section is mostly those.
bool is_generated_tried_bound(std::string_view line) {
  const auto dash = line.find_first_not_of(' ');
  if (dash == std::string_view::npos || line.substr(dash, 2) != "- ") return false;
  const std::string_view rest = line.substr(dash + 2);
  const auto end = rest.find(' ');
  if (end == 0 || end == std::string_view::npos) return false;
  const std::string_view name = rest.substr(0, end);
  const bool printable = std::all_of(name.begin(), name.end(), [](char c) { return c > ' ' && c < 0x7f; });
  return printable && rest.substr(end).starts_with(" < 0 # tried");
}

}  // namespace

std::optional<DisabledPackage> parse_disabled_package(std::string_view line) {
  static const RE2 tried(R"(- *([^ ]+) < *0 *# tried)", RE2::Quiet);
  static const RE2 disabled(R"(- *([^ ]+) < *0 *# *\p{Nd}*[^\p{Nd} ])", RE2::Quiet);
  // Both patterns need a "#" and a "<": a test or benchmark line has no "<".
  if (line.find('#') == std::string_view::npos || line.find('<') == std::string_view::npos) {
    return std::nullopt;
  }
  if (is_generated_tried_bound(line) || regex::matches(tried, line)) return std::nullopt;
  auto c = regex::Captures::find(disabled, line);
  if (!c) return std::nullopt;
  return DisabledPackage{std::string(unquoted_name(*c->group(1)))};
}

std::vector<std::string> clear_callback(GeneratedSection section, const std::vector<std::string>&) {
  if (section == GeneratedSection::LibraryAndExe) return {std::string(kEmptyList)};
  return {};
}

bool SplitFile::found(GeneratedSection section) const {
  return closing[static_cast<std::size_t>(section)].has_value();
}

Result<SplitFile> split_sections(const std::string& build_constraints, std::string_view text,
                                 Unclosed unclosed, const LineObserver& observe, Facts facts) {
  if (auto s = util::fs::check_utf8_lines(build_constraints, text); !s) return s.error();

  SplitFile file;
  std::vector<std::string_view> section;
  Scanner scan;
  util::fs::LineCursor cursor(text);
  std::size_t n = 0;  // the lines before `line`

  for (std::string_view line; cursor.next(line); ++n) {
    if (facts == Facts::Skip) {
    } else if (auto vp = parse_versioned_package_yaml(line)) {
      file.facts.versioned.push_back(std::move(*vp));
    } else if (auto dp = parse_disabled_package(line)) {
      file.facts.disabled.push_back(std::move(*dp));
    }

    if (observe) {
      const bool content = scan.next < kMarkers.size() && scan.inside && line != kMarkers[scan.next].close &&
                           !(scan.next == 0 && line == kEmptyList);
      observe(
          n + 1, line,
          content ? std::optional<GeneratedSection>(static_cast<GeneratedSection>(scan.next)) : std::nullopt);
    }

    if (scan.next >= kMarkers.size()) {
      file.lines.push_back(line);
    } else if (!scan.inside) {
      if (line == kMarkers[scan.next].open) {
        scan.inside = true;
        scan.opened_at = n + 1;
      }
      file.lines.push_back(line);
    } else if (line == kMarkers[scan.next].close) {
      file.closing[scan.next] = file.lines.size();
      file.sections[scan.next] = std::move(section);
      section.clear();
      file.lines.push_back(line);
      scan.inside = false;
      ++scan.next;
    } else if (scan.next == 0 && line == kEmptyList) {
      // The empty-list filler of the library section; callbacks never see it.
    } else {
      section.push_back(line);
    }
  }

  if (scan.inside && unclosed == Unclosed::Warn) {
    const SectionMarkers& m = kMarkers[scan.next];
    file.facts.unclosed_warning = fmt::format(
        "WARN: {}: the {} section opened at line {} is not closed (expected {}); its lines are ignored",
        build_constraints, m.name, scan.opened_at, util::quoted(m.close));
    // Kept where they stood, should the result be written.
    file.lines.insert(file.lines.end(), section.begin(), section.end());
  } else if (scan.inside) {
    // Writing now would drop or misplace the section's lines.
    return Error(fmt::format(
        "Could not edit {}: the generated section opened at line {} is not closed; expected the line {}",
        util::quoted(build_constraints), scan.opened_at, util::quoted(kMarkers[scan.next].close)));
  }

  return file;
}

std::string join_sections(const SplitFile& file,
                          const std::array<std::vector<std::string_view>, 3>& sections) {
  std::size_t size = 0;
  for (const auto& l : file.lines) size += l.size() + 1;
  for (std::size_t k = 0; k < sections.size(); ++k) {
    if (!file.closing[k]) continue;
    for (const auto& l : sections[k]) size += l.size() + 1;
  }
  std::string content;
  content.reserve(size);
  auto put = [&content](std::string_view line) {
    content += line;
    content += '\n';
  };
  std::size_t next = 0;  // the next section whose closing line may come
  for (std::size_t i = 0; i < file.lines.size(); ++i) {
    if (next < sections.size() && file.closing[next] == i) {
      for (const auto& l : sections[next]) put(l);
      ++next;
    }
    put(file.lines[i]);
  }
  return content;
}

namespace {

using Sections = std::array<std::vector<std::string>, 3>;

// Builds the new lines of each section found, in file order.
using EditSections = std::function<Sections(const SplitFile&)>;

// Hands each section found to the callback, in file order, its lines copied
// out of the file's text for the callback to keep.
Sections edited(const SplitFile& file, const SectionCallback& callback) {
  Sections sections;
  for (std::size_t k = 0; k < sections.size(); ++k) {
    if (!file.closing[k]) break;
    const auto& lines = file.sections[k];
    sections[k] =
        callback(static_cast<GeneratedSection>(k), std::vector<std::string>(lines.begin(), lines.end()));
  }
  return sections;
}

std::array<std::vector<std::string_view>, 3> views_of(const Sections& sections) {
  std::array<std::vector<std::string_view>, 3> views;
  for (std::size_t k = 0; k < sections.size(); ++k) views[k].assign(sections[k].begin(), sections[k].end());
  return views;
}

// handle(), with the edit of the sections given as a whole.
Result<HandleResult> pass(const std::string& build_constraints, HandleMode mode, const EditSections& edit,
                          Unclosed unclosed, const BeforeWrite& before_write, const LineObserver& observe) {
  std::optional<util::fs::LockedFile> locked;
  std::string read;
  if (mode == HandleMode::Write) {
    auto file = util::fs::LockedFile::open(build_constraints, util::waiting_notice());
    if (!file) return file.error();
    locked.emplace(std::move(*file));
  } else {
    auto text = util::fs::read_shared(build_constraints, util::waiting_notice());
    if (!text) return text.error();
    read = std::move(*text);
  }
  const std::string& before = locked ? locked->content() : read;
  auto file = split_sections(build_constraints, before, unclosed, observe);
  if (!file) return file.error();
  const Sections sections = edit(*file);
  HandleResult facts = std::move(file->facts);
  if (mode == HandleMode::ReadOnly) return facts;
  if (before_write) {
    if (auto s = before_write(facts); !s) return s.error();
  }
  std::string after = join_sections(*file, views_of(sections));
  if (locked) {
    facts.written = after != before;
    if (auto s = locked->write(after); !s) return s.error();
  } else {
    facts.content = util::fs::Rewrite{std::move(read), std::move(after)};
  }
  return facts;
}

}  // namespace

Result<HandleResult> handle(const std::string& build_constraints, HandleMode mode,
                            const SectionCallback& callback, Unclosed unclosed,
                            const BeforeWrite& before_write, const LineObserver& observe) {
  return pass(
      build_constraints, mode, [&callback](const SplitFile& file) { return edited(file, callback); },
      unclosed, before_write, observe);
}

Result<HandleResult> clear_sections(const std::string& build_constraints, HandleMode mode) {
  // clear_callback looks at no line: each section found gets its lines
  // without the old ones being copied out.
  auto clear = [](const SplitFile& file) {
    Sections sections;
    for (std::size_t k = 0; k < sections.size() && file.closing[k]; ++k) {
      sections[k] = clear_callback(static_cast<GeneratedSection>(k), {});
    }
    return sections;
  };
  return pass(build_constraints, mode, clear, Unclosed::Stop, {}, {});
}

}  // namespace velmark
