// A small build-constraints.yaml for the curator's questions: one case of
// every kind of answer. The line numbers in the tests are the lines here.
#pragma once

namespace velmark::test {

// A chain of two disabled packages down to a release (app-a, lib-b, lib-c,
// aeson-2.2.1.0); a package disabled by hand at the top of a chain
// (old-hand, line 16); required packages in no section (gone, base-d); a
// diamond (dia-top through dia-l and dia-r to base-d); a cycle (cyc-x,
// cyc-y); a test-suite and a benchmark entry (tool-t); a package in two
// maintainer sections (shared); a section without handles (Carol Quiet).
inline constexpr const char* kQuestionsFile = R"(ghc-version: "9.2.5"

packages:
    "Alice Ash @alice":
        - app-a
        - lib-b
        - shared

    "Bob Birch @bob @bb":
        - lib-c
        - shared
        - tool-t

    "Carol Quiet":
        - quiet-q
        - old-hand < 0 # compilation failure

    "Abandoned packages":
        - legacy < 0 # 1.0.2

    "Library and exe bounds failures":
        - app-a < 0 # tried app-a-1.0, but its *library* requires the disabled package: lib-b
        - cyc-x < 0 # tried cyc-x-1.0, but its *library* requires the disabled package: cyc-y
        - cyc-y < 0 # tried cyc-y-2.0, but its *library* requires the disabled package: cyc-x
        - dia-l < 0 # tried dia-l-1.0, but its *library* requires the disabled package: base-d
        - dia-r < 0 # tried dia-r-1.0, but its *library* requires the disabled package: base-d
        - dia-top < 0 # tried dia-top-1.0, but its *library* requires the disabled package: dia-l
        - dia-top < 0 # tried dia-top-1.0, but its *library* requires the disabled package: dia-r
        - lib-b < 0 # tried lib-b-2.0, but its *library* requires the disabled package: lib-c
        - lib-c < 0 # tried lib-c-3.1, but its *library* requires aeson >=1.5 && <2.2 and the snapshot contains aeson-2.2.1.0
        - quiet-q < 0 # tried quiet-q-0.1, but its *executable* requires the disabled package: old-hand
        - shared < 0 # tried shared-1.1, but its *library* requires the disabled package: gone
    # End of Library and exe bounds failures

skipped-tests:
    # Test bounds issues
    - tool-t # tried tool-t-0.2, but its *test-suite* requires aeson <2.1 and the snapshot contains aeson-2.2.1.0
    # End of Test bounds issues

skipped-benchmarks:
    # Benchmark bounds issues
    - tool-t # tried tool-t-0.2, but its *benchmarks* requires the disabled package: lib-b
    # End of Benchmark bounds issues
)";

}  // namespace velmark::test
