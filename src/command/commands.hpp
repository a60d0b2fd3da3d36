// Every command of the program; the entry calls exactly one of them.
// Each returns its failure to the entry, which alone prints it and ends the
// process.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "command/modes.hpp"
#include "error.hpp"
#include "model/handle.hpp"
#include "util/fs.hpp"

namespace velmark::command {

// The reports print text for people or, with --json, one JSON document.
using report::Format;

namespace add {
// With HandleMode::DryRun, prints the change instead of making it.
Status add(const std::string& build_constraints, HandleMode mode = HandleMode::Write);
}  // namespace add

namespace add_loop {
// `target`: the nightly the tools check ("nightly-YYYY-MM-DD"); none: today's,
// in UTC. `tools_directory`: where grovik and bromt run (said on standard
// error first); empty: the working directory.
Status add_loop(const std::string& build_constraints, bool clear,
                const std::optional<std::string>& target = std::nullopt,
                const std::string& tools_directory = {});
}  // namespace add_loop

// OLDER and NEWER are snapshot files or snapshot names, looked up under
// `tarvel_snapshots_path` (snapshot_name.hpp).
namespace affected {
Status affected(const std::string& build_constraints, const std::string& older, const std::string& newer,
                const std::string& tarvel_snapshots_path, Format format = Format::Text);
}

Status clear(const std::string& build_constraints, HandleMode mode = HandleMode::Write);

namespace complete {
// For a shell's completion: the names of the kind ("snapshot": the snapshot
// names of the checkout, newest first; "package": the packages of
// build-constraints.yaml, in name order) that start with `prefix`, one a
// line. What cannot be read adds no names; the only failure is standard
// output's.
Status complete(const std::string& kind, const std::string& prefix, const std::string& build_constraints,
                const std::string& tarvel_snapshots_path);
}  // namespace complete

namespace diff_snapshot {
// JSON is a form of the list (Text), not of the Cabal file.
Status diff_snapshot(const std::string& older, const std::string& newer, Mode mode,
                     const std::optional<std::string>& ignore_file, const std::string& tarvel_snapshots_path,
                     Format format = Format::Text);
}  // namespace diff_snapshot

namespace disabled {
// Which view of the disabled packages to print. With none of these, the
// count of every package that entries name: how many entries it holds back.
// `package` (or a release): what it holds back, as a tree; `top`: only the N
// largest counts, largest first; `dot`: the graph of the library entries (or
// of what `package` holds back, or of the N largest).
struct View {
  std::optional<std::string> package;
  std::optional<std::size_t> top;
  bool dot = false;
};
Status disabled(const std::string& build_constraints, const View& view, Format format);
}  // namespace disabled

// The curator's questions (command/questions.hpp); `dot`: the graph instead.
namespace why {
Status why(const std::string& build_constraints, const std::vector<std::string>& packages, Format format,
           bool dot);
}
namespace causes {
// `only`: the releases, or the packages (disabled by hand, or not in the
// file), among the causes. With `dot` and `top`, the picture of those.
enum class Only { All, Releases, Packages };
Status causes(const std::string& build_constraints, std::optional<std::size_t> top, Format format, bool dot,
              Only only = Only::All);
}  // namespace causes
namespace notify {
// Which entries to tell, and how: those that `changes` shows as added or
// changed since REV or FILE (`since`, `since_file`); those of `packages`;
// `max_chars`: the Markdown in parts of at most N code points.
struct Selection {
  std::optional<std::string> since;
  std::optional<std::string> since_file;
  std::vector<std::string> packages;
  std::optional<std::size_t> max_chars;
};
Status notify(const std::string& build_constraints, const Selection& selection, Format format);
}  // namespace notify

namespace changes {
// The entries added, removed and changed since `since` (a git revision of
// the file's checkout; none: HEAD) or since the file `since_file`.
Status changes(const std::string& build_constraints, const std::optional<std::string>& since,
               const std::optional<std::string>& since_file, const std::vector<std::string>& packages,
               Format format);
}  // namespace changes

namespace site {
// `site DIR`: the status site, written into DIR through a temporary
// directory beside it (command/site_tree.hpp says which DIR it replaces).
struct Options {
  std::string dir;
  std::string build_constraints;
  std::string tarvel_snapshots_path;
  std::size_t pictures = 30;              // the causes drawn, most held back first
  std::optional<std::string> since;       // a git revision
  std::optional<std::string> since_file;  // an older build-constraints.yaml
};
Status site(const Options& options);
}  // namespace site

namespace grandfather {
Status grandfather(const std::string& build_constraints, Format format = Format::Text);
}

namespace history {
// Every change of each package in each series, as text or as one JSON
// document per package; several packages each under a line "<package>:".
// `since`: a snapshot name, or a snapshot file; only the changes after it, in
// its series.
Status history(const std::string& tarvel_snapshots_path, const std::vector<std::string>& packages,
               Format format, const std::optional<std::string>& since = std::nullopt);
}  // namespace history

namespace packages {
// Every package that a section lists or that has an entry, in byte order;
// `disabled`: only those with a library entry, generated or by hand.
Status packages(const std::string& build_constraints, bool disabled, Format format);
}  // namespace packages

namespace snapshots {
// Every snapshot name of the checkout, newest first, nightly then LTS;
// `series`: "nightly" or "lts" only.
Status snapshots(const std::string& tarvel_snapshots_path, const std::optional<std::string>& series,
                 Format format);
}  // namespace snapshots

namespace maintainers {
Status maintainers(const std::string& build_constraints, Format format = Format::Text);
}

namespace multiple {
Status multiple(const std::string& build_constraints, Format format = Format::Text);
}

namespace outdated {
// `package_db`: the package database named on the command line, if any.
Status outdated(const std::string& build_constraints, const std::optional<std::string>& ignore_file,
                const std::optional<std::string>& package_db = std::nullopt, Format format = Format::Text);
}  // namespace outdated

namespace package_info {
// One report per package, in the order given; the snapshots are searched
// once for all of them.
Status package_info(const std::string& tarvel_snapshots_path, bool no_search_snapshots,
                    const std::string& build_constraints, const std::vector<std::string>& packages,
                    const std::optional<std::string>& package_db = std::nullopt,
                    Format format = Format::Text);
}  // namespace package_info

}  // namespace velmark::command
