// Fixture files: a build-constraints.yaml with chosen content in its three
// generated sections, bounds reports and snapshot files.
#pragma once

#include <string>
#include <vector>

namespace velmark::test {

// The line that starts the report proper.
inline const std::string kStart = "grovik: Snapshot dependency graph contains errors:\n";

inline const std::string kAliceSection = "    \"Alice @alice\":\n        - foo\n";

// The test and benchmark sections sit under top-level keys of their own, so
// the file stays valid YAML whatever they hold.
inline std::string generated_file(const std::string& library, const std::string& tests = "",
                                  const std::string& benches = "",
                                  const std::string& sections = kAliceSection,
                                  const std::string& ghc_version = "9.2.5") {
  return "ghc-version: \"" + ghc_version + "\"\n" + "packages:\n" + sections +
         "    \"Library and exe bounds failures\":\n" + library +
         "    # End of Library and exe bounds failures\n"
         "skipped-tests:\n"
         "    # Test bounds issues\n" +
         tests +
         "    # End of Test bounds issues\n"
         "skipped-benchmarks:\n"
         "    # Benchmark bounds issues\n" +
         benches + "    # End of Benchmark bounds issues\n";
}

// A report in which `count` libraries, pkg0-1.0 and on, are out of bounds
// with `dependency`.
inline std::string long_report(int count, const std::string& dependency = "dep-2.0") {
  std::string out = kStart + dependency + " (latest) is out of bounds for:\n";
  for (int i = 0; i < count; ++i) out += "- [ ] pkg" + std::to_string(i) + "-1.0 (<2). n. Used by: library\n";
  return out;
}

// A snapshot in the published layout that lists the given hackage items
// ("name-version").
inline std::string snapshot_listing(const std::vector<std::string>& hackage) {
  std::string out = "resolver: ghc-9.2.5\npackages:\n";
  for (const auto& h : hackage) out += "- hackage: " + h + "@sha256:ab12,34\n  source-tree:\n    size: 3\n";
  return out;
}

}  // namespace velmark::test
