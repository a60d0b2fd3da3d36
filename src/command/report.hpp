// What the read-only reports find, as plain values, and the two ways of
// printing each: the text lines people read and one JSON document for
// scripts. A command computes its value once (selection, order, counts);
// the printers only render it, so both forms always hold the same rows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "command/modes.hpp"
#include "error.hpp"
#include "model/types.hpp"
#include "util/fs.hpp"
#include "util/output.hpp"

namespace velmark::command::report {

// Text for standard output and standard error, in the order it is meant to
// be seen.
class Output {
 public:
  // The paint is the colour that the output layer gives the text on a
  // coloured stream; standard error's "WARN:" is always painted.
  void out(std::string_view text, util::Paint paint = util::Paint::None) { add(false, text, paint); }
  void err(std::string_view text) { add(true, text, util::Paint::Warnings); }

  std::string out_text() const;
  std::string err_text() const;

  // Writes the text to the process's streams in order; standard output is
  // flushed before each piece of standard error so that a terminal shows
  // them interleaved as written. With `errors_only`, only standard error.
  Status write(bool errors_only = false) const;

 private:
  struct Chunk {
    bool err;
    util::Paint paint;
    std::string text;
  };
  void add(bool err, std::string_view text, util::Paint paint);
  std::vector<Chunk> chunks_;
};

// The document on one line, followed by "\n". Fails (instead of writing
// anything) when a text in it is not valid UTF-8.
Result<std::string> dump(const nlohmann::ordered_json& document);

// ------------------------------------------------------------ the reports

// `maintainers`: the maintainer sections without a GitHub handle.
struct Maintainers {
  std::vector<std::string> sections;
};

// `multiple`: packages listed by two or more maintainer sections.
struct Multiple {
  struct Row {
    Package package;
    std::vector<std::string> sections;
  };
  std::vector<Row> rows;
};

// `disabled`: how many packages each disabled package holds back, in the
// printed order; and the packages left without a count: those on a
// dependency cycle, and those whose count waits for one.
struct Disabled {
  struct Row {
    Package package;
    std::uint64_t dependents;
  };
  std::vector<Row> rows;
  std::vector<Package> in_cycle;
  std::vector<Package> held_back;
};

// `grandfather`: the causes that no section lists.
struct Grandfather {
  std::vector<Package> packages;
};

// `affected`: the removed packages with the sections that list them; no
// sections means that no section does ("UNMAINTAINED").
struct Affected {
  struct Row {
    Package package;
    Version version;
    std::vector<std::string> maintainers;
  };
  std::vector<Row> rows;
};

// `diff-snapshot` as a list: a removed package has no newer version, an
// added one no older version.
struct DiffSnapshot {
  struct Row {
    Package package;
    std::optional<Version> older;
    std::optional<Version> newer;
  };
  std::vector<Row> rows;
};

// `diff-snapshot --mode cabal`: the new versions of the added and changed
// packages; ignored ones stay, commented out. Text only.
struct CabalDepends {
  struct Row {
    Package package;
    Version version;
    bool ignored;
  };
  std::vector<Row> rows;
};

// `history`: every change of the package in each series, oldest first; an
// added package has no older version, a removed one no newer version.
struct History {
  struct Change {
    std::string snapshot;  // its display form: nightly-2022-07-05, lts-19.3
    std::optional<Version> older;
    std::optional<Version> newer;
  };
  Package package;
  std::vector<Change> nightly;
  std::vector<Change> lts;
  // No file at all of a series under the snapshots directory: warned about,
  // since an empty or wrong directory would otherwise read like an answer.
  std::string snapshots_path;
  bool no_nightly_files = false;
  bool no_lts_files = false;
  // `--since`: only its series is shown, with the changes after it;
  // `listed`: whether the series lists the package at all.
  struct Since {
    std::string snapshot;
    bool lts = false;
    bool listed = false;
  };
  std::optional<Since> since;
  // One of several packages: under a line "<package>:", indented.
  bool headed = false;
};

// `outdated`.
struct Outdated {
  struct Noted {
    Package package;
    bool manual;  // noted by hand, or tried by a generated entry ("auto")
    Version noted;
    Version latest;
  };
  struct Dependency {
    Package package;
    Version snapshot;
    Version latest;
    std::vector<VersionedPackage> dependents;  // all of them, in order
  };
  std::vector<Package> disabled_without_version;
  std::vector<Noted> noted;
  std::vector<Dependency> dependencies;
};

// `package-info` for one package.
struct PackageInfo {
  struct Listed {
    std::vector<std::string> bounds;
    std::vector<std::string> maintainers;
  };
  struct Found {
    std::string snapshot;  // its display form: nightly-2022-07-05, lts-19.3
    Version version;
  };
  Package package;
  std::optional<Version> hackage_latest;
  std::optional<Listed> build_constraints;
  bool searched = false;                       // false when the search is skipped
  std::optional<std::string> snapshots_error;  // the search ended with this message
  // No file at all of a series under the snapshots directory: warned about,
  // since an empty or wrong directory would otherwise read like an answer.
  std::string snapshots_path;
  bool no_nightly_files = false;
  bool no_lts_files = false;
  std::optional<Found> nightly;
  std::optional<Found> lts;
};

// The text form: the lines the command prints on standard output and
// standard error.
void text(const Maintainers& r, Output& o);
void text(const Multiple& r, Output& o);
void text(const Disabled& r, Output& o);
void text(const Grandfather& r, Output& o);
void text(const Affected& r, Output& o);
void text(const DiffSnapshot& r, Output& o);
void text(const CabalDepends& r, Output& o);
void text(const History& r, Output& o);
void text(const Outdated& r, Output& o);

// `outdated` prints its warnings before it asks the package index, and
// `package-info` each source's answer before it asks the next: the parts of
// their text, so that a later failure leaves the earlier ones in place.
void text_warnings(const Outdated& r, Output& o);
void text_mismatches(const Outdated& r, Output& o);
void text_name(const PackageInfo& r, Output& o);
void text_hackage(const PackageInfo& r, Output& o);
void text_build_constraints(const PackageInfo& r, Output& o);
void text_snapshots(const PackageInfo& r, Output& o);

// The JSON form: the document alone. Diagnostics stay on standard error,
// as the text form writes them.
nlohmann::ordered_json json(const Maintainers& r);
nlohmann::ordered_json json(const Multiple& r);
nlohmann::ordered_json json(const Disabled& r);
nlohmann::ordered_json json(const Grandfather& r);
nlohmann::ordered_json json(const Affected& r);
nlohmann::ordered_json json(const DiffSnapshot& r);
nlohmann::ordered_json json(const History& r);
nlohmann::ordered_json json(const Outdated& r);
nlohmann::ordered_json json(const PackageInfo& r);

// Prints a part of a report: in text form all of it; in JSON form only what
// goes to standard error (the document comes once the value is complete).
template <class Report, class Part>
Status print_part(const Report& r, Format format, Part part) {
  Output o;
  part(r, o);
  return o.write(format == Format::Json);
}

// `--dry-run` of add and clear: the change the run would make, as a unified
// diff of the file on standard output; nothing when there is none. In a git
// checkout the file is labelled by its path from the checkout's root
// (`a/build-constraints.yaml`), elsewhere by `path`.
Status print_change(const std::string& path, const util::fs::Rewrite& change);

// A run that writes `file` and stopped, before it wrote, because standard
// output was closed says so, as a shell without pipefail would not tell:
//   <file> was not changed: standard output was closed
// with the same status. Other failures come as they are.
Error not_changed_if_closed(const Error& error, const std::string& file);

// The files that OLDER and NEWER of `diff-snapshot` and `affected` name (as
// snapshot names, looked up under `snapshots_path`, or as paths), after
// saying on standard error what the lookup skipped and, when OLDER is the
// newer snapshot, that the changes are shown from OLDER to NEWER all the same.
Result<std::pair<std::string, std::string>> snapshot_pair(const std::string& older, const std::string& newer,
                                                          const std::string& snapshots_path);

// Writes the document on one line to standard output, after what the text
// form puts on standard error (`diagnostics`).
Status write_document(const nlohmann::ordered_json& document, const Output& diagnostics);

// Prints a whole report in the chosen form: the text, or what the text puts
// on standard error followed by the document. A report is a plain value with
// `text(r, Output&)` and `json(r)` beside it, found by its namespace: a new
// report declares nothing here.
template <class Report>
Status print(const Report& r, Format format) {
  Output o;
  text(r, o);
  if (format == Format::Text) return o.write();
  return write_document(json(r), o);
}

Status print(const CabalDepends& r, Format format);  // text only

// The document alone, on standard output: how the reports printed in parts
// end in JSON form.
template <class Report>
Status print_json(const Report& r) {
  return write_document(json(r), Output());
}

}  // namespace velmark::command::report
