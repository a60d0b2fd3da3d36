// End-to-end tests of the snapshot commands over checkouts that mix files of
// the plain published layout (read by the one-pass scan) with files that only
// the full YAML reader takes: the output does not show which reader read what.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.hpp"
#include "package_db.hpp"

namespace velmark::test {
namespace {

struct Checkout {
  TempDir dir;
  TempDir home;
  Checkout() {
    PackageDb db(package_db_path(home.path()));
    db.add("pkg", "1.1");
    write_file(dir / "build-constraints.yaml",
               "ghc-version: \"9.2.5\"\npackages:\n    \"Someone @one\":\n        - pkg\n");
    // Only the full reader: flow style, quotes.
    write_file(dir / "snaps/lts/1/0.yaml", "{packages: [{hackage: \"pkg-1.0@sha256:0f,1\"}]}\n");
    write_file(dir / "snaps/nightly/2022/1/1.yaml",
               "packages:\n- hackage: 'other-2@sha256:0f,1'\n- hackage: \"pkg-0.9@sha256:0f,1\"\n");
    // The plain layout.
    write_file(dir / "snaps/lts/1/1.yaml",
               "# lts-1.1\npackages:\n  - hackage: other-2@sha256:0f,1\n    source-tree:\n      size: 1\n"
               "  - hackage: pkg-1.1@sha256:0f,1\nflags:\n  pkg:\n    fast: true\n");
    write_file(dir / "snaps/nightly/2022/1/2.yaml", "packages:\n- hackage: other-3@sha256:0f,1\n");
  }
  RunResult run(std::vector<std::string> args) const {
    return velmark(args, {.cwd = dir.path(), .env = {{"HOME", home.path()}}});
  }
};

TEST(SnapshotReaderTest, PackageInfoOverMixedFiles) {
  Checkout c;
  auto r = c.run({"package-info", "-s", "snaps", "pkg"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "pkg:\n"
            "build-constraints: bounds: None\n"
            "build-constraints: maintainer sections: Someone @one\n"
            "nightly: Latest snapshot: nightly-2022-01-01\n"
            "nightly: latest version: 0.9\n"
            "LTS: latest snapshot lts-1.1\n"
            "LTS: latest version: 1.1\n");
  EXPECT_EQ(r.err, "Hackage: latest version: 1.1\n");
}

TEST(SnapshotReaderTest, FileBrokenAfterThePackageIsReportedBroken) {
  Checkout c;
  // The package comes first; the file is refused all the same.
  write_file(c.dir / "snaps/lts/1/2.yaml",
             "packages:\n- hackage: pkg-1.2@sha256:0f,1\n- hackage: other-2@sha256:0F,1\n");
  auto r = c.run({"package-info", "-s", "snaps", "pkg"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "pkg:\n"
            "build-constraints: bounds: None\n"
            "build-constraints: maintainer sections: Someone @one\n");
  EXPECT_EQ(r.err,
            "Hackage: latest version: 1.1\n"
            "ERROR querying tarvel-snapshots: ERROR parsing snapshot snaps/lts/1/2.yaml\n");
}

TEST(SnapshotReaderTest, DiffAndAffectedAcrossReaders) {
  Checkout c;
  auto diff = c.run({"diff-snapshot", "snaps/lts/1/0.yaml", "snaps/lts/1/1.yaml"});
  EXPECT_EQ(diff.status, 0) << diff.err;
  EXPECT_EQ(diff.out, "+ other-2\n^ pkg-1.0 -> 1.1\n");
  auto affected = c.run({"affected", "snaps/nightly/2022/1/1.yaml", "snaps/nightly/2022/1/2.yaml"});
  EXPECT_EQ(affected.status, 0) << affected.err;
  EXPECT_EQ(affected.out, "pkg-0.9: Someone @one\n");
  // The error of a broken file read by the fast path's fallback, with its position.
  write_file(c.dir / "snaps/broken.yaml",
             "packages:\n- hackage: pkg-1@sha256:0f,1\n  hackage: pkg-2@sha256:0f,1\n");
  auto broken = c.run({"diff-snapshot", "snaps/broken.yaml", "snaps/lts/1/1.yaml"});
  EXPECT_EQ(broken.status, 101);
  EXPECT_EQ(
      broken.err,
      "Could not read the snapshot \"snaps/broken.yaml\": duplicate field `hackage` at line 3 column 3\n");
}

}  // namespace
}  // namespace velmark::test
