#include "model/handle.hpp"

#include <array>

#include <fmt/format.h>

#include "model/regex.hpp"
#include "util/fs.hpp"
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
  return VersionedPackage{Package(std::string(*c.group(1))), std::move(*version)};
}

}  // namespace

SectionMarkers section_markers(GeneratedSection section) {
  return kMarkers[static_cast<std::size_t>(section)];
}

std::optional<VersionedPackage> parse_versioned_package_yaml(std::string_view line) {
  static const RE2 bound(R"(- *([^ ]+) < *0 *# *([\p{Nd}.]+))", RE2::Quiet);
  static const RE2 comment(R"(- *([^ ]+) *# *([\p{Nd}.]+))", RE2::Quiet);
  // Every form needs "- " and "#": most lines of the file have neither.
  if (line.find('#') == std::string_view::npos || line.find('-') == std::string_view::npos) {
    return std::nullopt;
  }
  // The first pattern that matches decides, even when its version does not convert.
  if (auto c = regex::Captures::find(bound, line)) return versioned_from(*c);
  if (auto c = regex::Captures::find(comment, line)) return versioned_from(*c);
  return std::nullopt;
}

std::optional<DisabledPackage> parse_disabled_package(std::string_view line) {
  static const RE2 tried(R"(- *([^ ]+) < *0 *# tried)", RE2::Quiet);
  static const RE2 disabled(R"(- *([^ ]+) < *0 *# *\p{Nd}*[^\p{Nd} ])", RE2::Quiet);
  if (line.find('#') == std::string_view::npos) return std::nullopt;
  if (regex::matches(tried, line)) return std::nullopt;
  auto c = regex::Captures::find(disabled, line);
  if (!c) return std::nullopt;
  return DisabledPackage{std::string(*c->group(1))};
}

std::vector<std::string> clear_callback(GeneratedSection section, std::vector<std::string>) {
  if (section == GeneratedSection::LibraryAndExe) return {std::string(kEmptyList)};
  return {};
}

namespace {

// The new lines of the file, with the facts of the old ones collected on the way.
Result<std::vector<std::string>> edit_lines(const std::string& build_constraints, std::string_view text,
                                            const SectionCallback& callback, Unclosed unclosed,
                                            HandleResult& facts) {
  auto lines = util::fs::lines_of(build_constraints, text);
  if (!lines) return lines.error();

  std::vector<std::string> output;
  output.reserve(lines->size() + 1);
  std::vector<std::string> section;
  Scanner scan;

  for (std::size_t n = 0; n < lines->size(); ++n) {
    std::string& line = (*lines)[n];
    if (auto vp = parse_versioned_package_yaml(line)) {
      facts.versioned.push_back(std::move(*vp));
    } else if (auto dp = parse_disabled_package(line)) {
      facts.disabled.push_back(std::move(*dp));
    }

    if (scan.next >= kMarkers.size()) {
      output.push_back(std::move(line));
    } else if (!scan.inside) {
      if (line == kMarkers[scan.next].open) {
        scan.inside = true;
        scan.opened_at = n + 1;
      }
      output.push_back(std::move(line));
    } else if (line == kMarkers[scan.next].close) {
      auto replaced = callback(static_cast<GeneratedSection>(scan.next), std::move(section));
      section.clear();
      for (auto& r : replaced) output.push_back(std::move(r));
      output.push_back(std::move(line));
      scan.inside = false;
      ++scan.next;
    } else if (scan.next == 0 && line == kEmptyList) {
      // The empty-list filler of the library section; callbacks never see it.
    } else {
      section.push_back(std::move(line));
    }
  }

  if (scan.inside && unclosed == Unclosed::Warn) {
    const SectionMarkers& m = kMarkers[scan.next];
    facts.unclosed_warning = fmt::format(
        "WARN: {}: the {} section opened at line {} is not closed (expected {}); its lines are ignored",
        build_constraints, m.name, scan.opened_at, util::quoted(m.close));
    // Kept where they stood, should the result be written.
    for (auto& l : section) output.push_back(std::move(l));
  } else if (scan.inside) {
    // Writing now would drop or misplace the section's lines.
    return Error(fmt::format(
        "Could not edit {}: the generated section opened at line {} is not closed; expected the line {}",
        util::quoted(build_constraints), scan.opened_at, util::quoted(kMarkers[scan.next].close)));
  }

  return output;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string content;
  std::size_t size = 0;
  for (const auto& l : lines) size += l.size() + 1;
  content.reserve(size);
  for (const auto& l : lines) {
    content += l;
    content += '\n';
  }
  return content;
}

}  // namespace

Result<HandleResult> handle(const std::string& build_constraints, HandleMode mode,
                            const SectionCallback& callback, Unclosed unclosed,
                            const BeforeWrite& before_write) {
  HandleResult facts;
  if (mode == HandleMode::ReadOnly) {
    auto text = util::fs::read_shared(build_constraints);
    if (!text) return text.error();
    if (auto output = edit_lines(build_constraints, *text, callback, unclosed, facts); !output) {
      return output.error();
    }
    return facts;
  }
  auto rewritten = util::fs::rewrite(
      build_constraints, mode == HandleMode::Write ? util::fs::Mode::Write : util::fs::Mode::DryRun,
      [&](const std::string& before) -> Result<std::string> {
        auto output = edit_lines(build_constraints, before, callback, unclosed, facts);
        if (!output) return output.error();
        if (before_write) {
          if (auto s = before_write(facts); !s) return s.error();
        }
        return joined(*output);
      });
  if (!rewritten) return rewritten.error();
  facts.content = std::move(*rewritten);
  return facts;
}

}  // namespace velmark
