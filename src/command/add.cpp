// `add`: turns a bounds-failure report on standard input into entries of the generated sections.
#include "command/add.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <optional>
#include <unordered_set>

#include <fmt/format.h>

#include "command/commands.hpp"
#include "error.hpp"
#include "model/regex.hpp"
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
  auto [it, fresh] = index_.try_emplace(header, headers_.size());
  if (fresh) headers_.emplace_back(std::move(header), std::vector<Entry>{});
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
  return fmt::format("    - {} # tried {}-{}, but its *{}* {}", e.package, e.package, e.version, e.component,
                     reason);
}

namespace {

// A section's lines with the new ones merged in, sorted. An empty library
// section keeps its "[]": without it the key holds null and the file no
// longer reads as a list of sections.
std::vector<std::string> merged(GeneratedSection section, std::vector<std::string> lines,
                                const std::vector<std::string>& more) {
  lines.insert(lines.end(), more.begin(), more.end());
  std::stable_sort(lines.begin(), lines.end());
  if (lines.empty() && section == GeneratedSection::LibraryAndExe) {
    lines.emplace_back("        []");
  }
  return lines;
}

}  // namespace

Status adder(const std::string& build_constraints, std::vector<std::string> library,
             std::vector<std::string> tests, std::vector<std::string> benchmarks) {
  std::array<std::vector<std::string>, 3> fresh = {std::move(library), std::move(tests),
                                                   std::move(benchmarks)};
  auto callback = [&fresh](GeneratedSection section, std::vector<std::string> lines) {
    return merged(section, std::move(lines), fresh[static_cast<std::size_t>(section)]);
  };
  if (auto r = handle(build_constraints, HandleMode::Write, callback); !r) return r.error();
  return Status::Ok();
}

bool is_blank(std::string_view line) {
  static const RE2 re(R"(^[\t\n\x{0B}\f\r\x{85}\p{Z}]*$)", RE2::Quiet);
  bool ascii_blank =
      std::all_of(line.begin(), line.end(), [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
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

// A report with lines for a section the file does not have stops here:
// writing the rest would drop those lines without a word.
Status refuse_unplaceable(const std::string& path, const std::array<bool, 3>& found,
                          const std::array<std::vector<std::string>, 3>& fresh) {
  static constexpr std::array<std::string_view, 3> kWhat = {"library and executable", "test", "benchmark"};
  static constexpr std::array<std::string_view, 3> kSection = {"library", "test", "benchmark"};
  std::vector<std::string> clauses;
  std::optional<std::vector<std::string>> file;
  for (std::size_t kind = 0; kind < 3; ++kind) {
    const std::size_t n = fresh[kind].size();
    if (n == 0 || found[kind]) continue;
    const SectionMarkers markers = section_markers(static_cast<GeneratedSection>(kind));
    std::string clause = fmt::format(
        "{} {} {} could not be placed, as the file has no {} section: expected the line {} and, "
        "further down, the line {}",
        n, kWhat[kind], n == 1 ? "line" : "lines", kSection[kind], util::quoted(markers.open),
        util::quoted(markers.close));
    if (kind > 0) clause += fmt::format(", after the {} section", kSection[kind - 1]);
    // Point at a line that looks like the opening line: most likely the one
    // that was meant.
    if (!file) {
      auto read = util::fs::read_lines(path);
      file = read ? std::move(*read) : std::vector<std::string>{};
    }
    for (std::size_t i = 0; i < file->size(); ++i) {
      const std::string& line = (*file)[i];
      if (line == markers.open) {
        clause += fmt::format(" (line {} is the opening line, but a section before it is missing)", i + 1);
        break;
      }
      const auto end = line.find_last_not_of(" \t");
      if (end != std::string::npos && line.size() > end + 1 &&
          std::string_view(line).substr(0, end + 1) == markers.open) {
        clause += fmt::format(" (line {} is the opening line followed by blanks)", i + 1);
        break;
      }
    }
    clauses.push_back(std::move(clause));
  }
  if (clauses.empty()) return Status::Ok();
  return Error(fmt::format("Could not add to {}: {}; the file is left unchanged", util::quoted(path),
                           fmt::join(clauses, "; ")));
}

// Standard input to its end, as lines; lines that are not UTF-8 are skipped.
Result<std::vector<std::string>> read_stdin_lines() {
  util::Buffer input;
  if (auto s = util::read_to_end(STDIN_FILENO, input); !s) {
    return Error(fmt::format("Could not read standard input, error: {}", s.error().message()));
  }
  auto lines = util::fs::split_lines(input.view());
  std::erase_if(lines, [](const std::string& l) { return !util::is_valid_utf8(l); });
  return lines;
}

}  // namespace

Result<Groupings> walk(const std::vector<std::string>& lines, std::FILE* info) {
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
      if (info != nullptr) fmt::print(info, "[INFO] {}\n", line);
      continue;
    }
    auto pl = parse_package_with_component(line);
    if (!pl) return pl.error();
    if (*pl) {
      if (!header) return Error("Package line before any header: " + util::quoted(line));
      auto kind = classify((*pl)->component);
      if (!kind) return Error("Bad component: " + (*pl)->component);
      groupings[static_cast<std::size_t>(*kind)].insert(*header, std::move(**pl));
      continue;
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
  }
  return groupings;
}

Result<Counts> add_impl(const std::string& build_constraints, std::vector<std::string> lines,
                        const Accept& accept, HandleMode mode) {
  auto walked = walk(lines, stdout);
  if (!walked) return walked.error();
  const Groupings& groupings = *walked;

  static constexpr std::array<std::string_view, 3> kHeadings = {"\nLIBS + EXES\n\n", "\nTESTS\n\n",
                                                                "\nBENCHMARKS\n\n"};
  std::array<std::vector<std::string>, 3> fresh;
  for (std::size_t kind = 0; kind < 3; ++kind) {
    if (groupings[kind].empty()) continue;
    std::fwrite(kHeadings[kind].data(), 1, kHeadings[kind].size(), stdout);
    for (const auto& [h, entries] : groupings[kind].groups()) {
      for (const auto& e : entries) {
        auto text = entry_line(static_cast<GeneratedSection>(kind), h, e);
        fmt::print(stdout, "{}\n", text);
        fresh[kind].push_back(std::move(text));
      }
    }
  }

  // Out before the file is locked, so that a slow reader of a long listing
  // does not hold up other runs.
  if (auto s = util::flush_stdout(); !s) return s.error();
  // Everything that depends on the file is decided in one locked pass, so
  // that a run that waited for another sees that run's lines.
  Counts counts;
  std::array<bool, 3> found{};
  auto callback = [&](GeneratedSection section, std::vector<std::string> section_lines) {
    const auto kind = static_cast<std::size_t>(section);
    found[kind] = true;
    // A line already in its section, or given before by this report, is not
    // written again, so a second run of the same report changes nothing.
    std::unordered_set<std::string> seen(section_lines.begin(), section_lines.end());
    std::vector<std::string> kept;
    for (const auto& line : fresh[kind]) {
      if (seen.insert(line).second) {
        kept.push_back(line);
      } else {
        ++counts.present[kind];
      }
    }
    counts.written[kind] = kept.size();
    return merged(section, std::move(section_lines), kept);
  };
  auto before_write = [&](const HandleResult&) -> Status {
    if (auto s = refuse_unplaceable(build_constraints, found, fresh); !s) return s;
    fmt::print(stdout, "\nAdding {} libs, {} tests, {} benches to build-constraints.yaml\n",
               counts.written[0], counts.written[1], counts.written[2]);
    if (counts.present != std::array<std::size_t, 3>{}) {
      fmt::print(stdout, "Already present: {} libs, {} tests, {} benches\n", counts.present[0],
                 counts.present[1], counts.present[2]);
    }
    // A caller that sees the failure and runs again must not get every line
    // twice: the file is written only once standard output is known good.
    if (auto s = util::flush_stdout(); !s) return s;
    if (accept) return accept(counts);
    return Status::Ok();
  };
  auto r = handle(build_constraints, mode, callback, Unclosed::Stop, before_write);
  if (!r) return r.error();
  if (mode == HandleMode::DryRun) {
    if (auto s = print_change(build_constraints, *r->content); !s) return s.error();
  }
  return counts;
}

Status add(const std::string& build_constraints, HandleMode mode) {
  auto lines = read_stdin_lines();
  if (!lines) return lines.error();
  if (auto added = add_impl(build_constraints, std::move(*lines), {}, mode); !added) return added.error();
  return Status::Ok();
}

}  // namespace velmark::command::add
