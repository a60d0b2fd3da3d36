// The bounds-failure report walk on arbitrary lines: it either groups the
// package lines or stops with one of its documented errors, never crashes,
// and every entry it groups gives a well-formed generated line.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "command/add.hpp"
#include "fuzz_support.hpp"
#include "model/entry_graph.hpp"
#include "model/handle.hpp"
#include "model/yaml_name.hpp"
#include "util/fs.hpp"

namespace add = velmark::command::add;
using velmark::GeneratedSection;
using velmark::fuzz::check;

// Whole on purpose: the properties of one input, checked in turn.
// NOLINTNEXTLINE(readability-function-cognitive-complexity)
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> lines = velmark::util::fs::split_lines(text);

  auto walked = add::walk(lines, nullptr);
  if (!walked) {
    const std::string& message = walked.error().full();
    check(velmark::fuzz::starts_with_any(message, {"Unhandled: \"", "Bad component: ",
                                                   "Package line before any header: \"", "Could not parse "}),
          "the walk stops only with its documented errors", message);
    return 0;
  }

  // Every package line after the start line became exactly one entry.
  std::size_t package_lines = 0;
  bool started = false;
  for (const auto& line : lines) {
    if (line == "grovik: Snapshot dependency graph contains errors:") started = true;
    if (!started) continue;
    auto pl = add::parse_package_with_component(line);
    check(pl.ok(), "a walk that succeeded converted every version");
    if (*pl) ++package_lines;
  }
  std::size_t entries = 0;
  for (std::size_t kind = 0; kind < 3; ++kind) {
    for (const auto& [header, group] : (*walked)[kind].groups()) {
      check(!group.empty(), "a header in a grouping has entries");
      for (const auto& e : group) {
        ++entries;
        const auto section = static_cast<GeneratedSection>(kind);
        const std::string& k = e.component;
        switch (section) {
          case GeneratedSection::LibraryAndExe:
            check(k == "library" || k == "executable", "library grouping holds libraries", k);
            break;
          case GeneratedSection::Test:
            check(k == "test-suite", "test grouping holds test suites", k);
            break;
          case GeneratedSection::Benchmark:
            check(k == "benchmarks", "benchmark grouping holds benchmarks", k);
            break;
        }
        std::string line = add::entry_line(section, header, e);
        const bool library = section == GeneratedSection::LibraryAndExe;
        std::string head = (library ? "        - " + e.package.name + " < 0"
                                    : "    - " + velmark::list_item_name(e.package.name)) +
                           " # tried " + e.package.name + "-" + e.version.to_string() + ", but its *" + k +
                           "* requires ";
        check(line.starts_with(head), "generated line form", line);
        check(line.find('\n') == std::string::npos, "a generated line is one line", line);
        // The curator's questions read the package back, quoted or not.
        const auto parsed = velmark::entry_graph::parse_entry(line);
        check(!parsed || parsed->package == e.package.name, "an entry line names its package", line);
        // The editor must not read a generated library line as a disabling.
        if (section == GeneratedSection::LibraryAndExe) {
          check(!velmark::parse_disabled_package(line).has_value(),
                "a generated library line is no disabling", line);
        }
      }
    }
  }
  check(entries == package_lines, "every package line after the start becomes one entry");
  return 0;
}
