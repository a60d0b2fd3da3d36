// The reports' printers: each report value as text or as one JSON document.
#include "command/report.hpp"

#include <unistd.h>

#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "model/yaml_name.hpp"
#include "snapshot/snapshot_name.hpp"
#include "util/checkout.hpp"
#include "util/diff.hpp"
#include "util/output.hpp"

namespace velmark::command::report {

using nlohmann::ordered_json;

// Neighbouring pieces for the same stream and paint are joined, but the order between the streams
// is kept: a and b for out, c for err, then d for out give the three chunks ab, c, d. The text is
// copied, so the view may point into a string that ends with the caller.
void Output::add(bool err, std::string_view text, util::Paint paint) {
  if (text.empty()) return;
  if (!chunks_.empty() && chunks_.back().err == err && chunks_.back().paint == paint) {
    chunks_.back().text += text;
  } else {
    chunks_.push_back(Chunk{err, paint, std::string(text)});
  }
}

// Joins the chunks for standard output in order and drops their paint, so callers get plain text.
std::string Output::out_text() const {
  std::string text;
  for (const auto& c : chunks_)
    if (!c.err) text += c.text;
  return text;
}

std::string Output::err_text() const {
  std::string text;
  for (const auto& c : chunks_)
    if (c.err) text += c.text;
  return text;
}

// Replays the chunks in the order they were added, so warnings appear between the lines they were
// made between. With errors_only the chunks for standard output are skipped. A failure to print an
// error chunk ends the replay; the status says nothing of the writes to stdout.
Status Output::write(bool errors_only) const {
  for (const auto& c : chunks_) {
    if (c.err) {
      if (auto s = util::print_err(c.text, c.paint); !s) return s;
    } else if (!errors_only) {
      util::write(stdout, c.text, c.paint);
    }
  }
  return Status::Ok();
}

namespace {

// What dump() writes, compact, but with a stack of its own: dump() recurses
// once per level of nesting, and the trees of a long chain nest tens of
// thousands deep. The values that hold no others it still writes itself.
std::string dump_iteratively(const ordered_json& document) {
  // An array or object whose bracket is open, and the index of its next child. The stack runs from
  // the outermost container to the innermost. The pointers reach into the document, which must
  // stay unchanged during the walk.
  struct Frame {
    const ordered_json* value;
    std::size_t next;
  };
  std::string out;
  std::vector<Frame> stack;
  // Writes a value that holds no others at once, or opens a container and leaves its children to
  // the loop. For {"a":[1,2]} the loop pushes the object, writes the key, pushes the array, writes
  // 1,2 and then closes both in turn.
  auto begin = [&](const ordered_json& v) {
    if (!v.is_structured()) {
      // Strings are escaped here, and one that is not valid UTF-8 makes the library throw, which
      // dump() below turns into an Error.
      out += v.dump();
    } else if (v.empty()) {
      out += v.is_object() ? "{}" : "[]";
    } else {
      out += v.is_object() ? '{' : '[';
      stack.push_back(Frame{&v, 0});
    }
  };
  // A document that is a single value or an empty container is finished here, and the loop does
  // not run.
  begin(document);
  while (!stack.empty()) {
    Frame& f = stack.back();
    const ordered_json& v = *f.value;
    // All children are written, so the bracket is closed and the parent goes on with its own next
    // child.
    if (f.next == v.size()) {
      out += v.is_object() ? '}' : ']';
      stack.pop_back();
      continue;
    }
    if (f.next > 0) out += ',';
    // Advanced before the child is begun: begin() may push, and a growing vector moves its frames,
    // so f cannot be touched afterwards. v refers to the document itself and is not affected.
    const std::size_t i = f.next++;
    if (v.is_object()) {
      // An ordered object is a vector of pairs.
      const auto& object = v.get_ref<const ordered_json::object_t&>();
      const auto& [key, value] = *(object.begin() + static_cast<std::ptrdiff_t>(i));
      // The key goes through a JSON string of its own to get the same quoting, escapes and UTF-8
      // check as a value.
      out += ordered_json(key).dump();
      out += ':';
      begin(value);  // invalidates f
    } else {
      begin(v.get_ref<const ordered_json::array_t&>()[i]);
    }
  }
  return out;
}

}  // namespace

// Returns the document on one line with a newline at the end. Only the library's type_error
// becomes an Error; other exceptions pass through.
Result<std::string> dump(const ordered_json& document) {
  try {
    return dump_iteratively(document) + "\n";
  } catch (const ordered_json::type_error& e) {
    // Names reach the reports as checked UTF-8, except a name typed on the
    // command line.
    return Error(std::string("Could not write the report as JSON: a name in it is not valid UTF-8 (") +
                 e.what() + ")");
  }
}

// The document is turned into text first, so one that cannot be written leaves both streams
// untouched. Of the diagnostics only the error chunks are printed, which keeps standard output to
// the one JSON line, and if they fail the document is not written.
Status write_document(const ordered_json& document, const Output& diagnostics) {
  auto line = dump(document);
  if (!line) return line.error();
  if (auto s = diagnostics.write(true); !s) return s;
  util::write(stdout, *line);
  return Status::Ok();
}

// The format has no influence: this report is printed as a cabal file whichever one is passed.
Status print(const CabalDepends& r, Format) {
  Output o;
  text(r, o);
  return o.write();
}

namespace {

// Formats the whole line with its newline before it is added, so it enters the Output as one piece
// for standard output. err_line does the same for the error stream.
template <class... Args>
void line(Output& o, fmt::format_string<Args...> format, Args&&... args) {
  std::string text = fmt::format(format, std::forward<Args>(args)...);
  text += '\n';
  o.out(text);
}

template <class... Args>
void err_line(Output& o, fmt::format_string<Args...> format, Args&&... args) {
  std::string text = fmt::format(format, std::forward<Args>(args)...);
  text += '\n';
  o.err(text);
}

ordered_json version(const Version& v) { return v.to_string(); }

// A missing version is written as null, so the key is present in each row and a reader need not
// test for it.
ordered_json version(const std::optional<Version>& v) {
  return v ? ordered_json(v->to_string()) : ordered_json(nullptr);
}

// A change from one version to the next, either of which may be missing.
const char* change_name(const std::optional<Version>& older, const std::optional<Version>& newer) {
  return !newer ? "removed" : !older ? "added" : "changed";
}

// Goes to the error stream, so the report on standard output keeps its form when a series has no
// files.
void no_files_warning(Output& o, std::string_view series, const std::string& path) {
  err_line(o, "WARN: no {} snapshot files under {}", series, path);
}

// `indent`: of the heading; the changes go two blanks further. `none`: what
// an empty series says.
void text_series(Output& o, std::string_view indent, std::string_view heading,
                 const std::vector<History::Change>& changes, std::string_view none = "never listed") {
  line(o, "{}{}:", indent, heading);
  if (changes.empty()) line(o, "{}  {}", indent, none);
  for (const auto& c : changes) {
    if (!c.newer) {
      // Reads older without a test, relying on a change having at least one of its two versions.
      line(o, "{}  {} removed {}", indent, c.snapshot, *c.older);
    } else if (!c.older) {
      line(o, "{}  {} added {}", indent, c.snapshot, *c.newer);
    } else {
      line(o, "{}  {} changed {} -> {}", indent, c.snapshot, *c.older, *c.newer);
    }
  }
}

ordered_json json_series(const std::vector<History::Change>& changes) {
  ordered_json a = ordered_json::array();
  for (const auto& c : changes) {
    a.push_back({{"snapshot", c.snapshot},
                 {"change", change_name(c.older, c.newer)},
                 {"old", version(c.older)},
                 {"new", version(c.newer)}});
  }
  return a;
}

// Starting from array() matters for an empty list: it comes out as [], where a default value would
// be null.
ordered_json names(const std::vector<std::string>& list) {
  ordered_json a = ordered_json::array();
  for (const auto& n : list) a.push_back(n);
  return a;
}

ordered_json names(const std::vector<Package>& list) {
  ordered_json a = ordered_json::array();
  for (const auto& p : list) a.push_back(p.name);
  return a;
}

}  // namespace

// ---------------------------------------------------------------- text

void text(const Maintainers& r, Output& o) {
  for (const auto& s : r.sections) line(o, "{}: Missing github handle", s);
}

void text(const Multiple& r, Output& o) {
  for (const auto& row : r.rows) line(o, "{}: {}", row.package, fmt::join(row.sections, ", "));
}

void text(const Disabled& r, Output& o) {
  // The cycle warnings go to the error stream, so standard output holds nothing but rows.
  if (!r.in_cycle.empty()) err_line(o, "WARN: dependency cycle among: {}", fmt::join(r.in_cycle, ", "));
  if (!r.held_back.empty()) err_line(o, "WARN: held back by the cycle: {}", fmt::join(r.held_back, ", "));
  for (const auto& row : r.rows) line(o, "{} is disabled with {} dependents", row.package, row.dependents);
}

void text(const Grandfather& r, Output& o) {
  // Items to paste into a section: quoted where YAML would read the plain name otherwise.
  for (const auto& p : r.packages) line(o, "        - {}", list_item_name(p.name));
}

void text(const Affected& r, Output& o) {
  for (const auto& row : r.rows) {
    if (row.maintainers.empty()) {
      line(o, "{}-{}: UNMAINTAINED", row.package, row.version);
    } else {
      line(o, "{}-{}: {}", row.package, row.version, fmt::join(row.maintainers, ", "));
    }
  }
}

void text(const DiffSnapshot& r, Output& o) {
  // line() takes no paint, so the rows are gathered in an Output of their own and then added as
  // one text painted as changes. A diff without rows adds nothing.
  Output plain;
  for (const auto& row : r.rows) {
    if (!row.newer) {
      line(plain, "- {}-{}", row.package, *row.older);
    } else if (!row.older) {
      line(plain, "+ {}-{}", row.package, *row.newer);
    } else {
      line(plain, "^ {}-{} -> {}", row.package, *row.older, *row.newer);
    }
  }
  const std::string lines = plain.out_text();
  o.out(lines, util::Paint::Changes);
}

void text(const CabalDepends& r, Output& o) {
  // The fixed head ends with a first dependency, base, so the rows below can each start with their
  // comma and none of them needs to be treated as the first.
  o.out(
      "cabal-version: 2.4\nname: velmark\nversion: 0\nlibrary\n"
      "  default-language: Haskell2010\n  build-depends: base\n");
  for (const auto& row : r.rows)
    line(o, "      {}, {} == {}", row.ignored ? "-- " : "", row.package, row.version);
}

void text(const History& r, Output& o) {
  if (r.no_nightly_files) no_files_warning(o, "nightly", r.snapshots_path);
  if (r.no_lts_files) no_files_warning(o, "LTS", r.snapshots_path);
  std::string_view indent;
  // Under a heading with the package name the series move in by two blanks and their changes to
  // four; without one they start at the margin.
  if (r.headed) {
    line(o, "{}:", r.package);
    indent = "  ";
  }
  if (!r.since) {
    text_series(o, indent, "nightly", r.nightly);
    text_series(o, indent, "LTS", r.lts);
    return;
  }
  // Used only if the series is empty. It tells a package that was listed and did not change from
  // one that was never listed.
  const std::string none = r.since->listed ? "no change since " + r.since->snapshot : "never listed";
  // A starting snapshot belongs to one series, so only that one is printed.
  if (r.since->lts) {
    text_series(o, indent, "LTS", r.lts, none);
  } else {
    text_series(o, indent, "nightly", r.nightly, none);
  }
}

// Added to the report's own output rather than the error stream. The newline is written out here
// because line() cannot pass on a paint.
void text_warnings(const Outdated& r, Output& o) {
  for (const auto& p : r.disabled_without_version) {
    o.out(fmt::format("WARN: {} is disabled without a noted version\n", p), util::Paint::Warnings);
  }
}

void text_mismatches(const Outdated& r, Output& o) {
  for (const auto& n : r.noted) {
    line(o, "{} mismatch, {}: {}, hackage: {}", n.package, n.manual ? "manual" : "auto", n.noted, n.latest);
  }
  // People read the first few dependents; the count says how many more.
  constexpr std::size_t kShown = 3;
  for (const auto& d : r.dependencies) {
    std::string list;
    // With five dependents the list reads a-1, b-1, c-1 and 2 more; with exactly three nothing is
    // added after them.
    for (std::size_t i = 0; i < d.dependents.size() && i < kShown; ++i) {
      if (i > 0) list += ", ";
      fmt::format_to(std::back_inserter(list), "{}-{}", d.dependents[i].package, d.dependents[i].version);
    }
    if (d.dependents.size() > kShown)
      fmt::format_to(std::back_inserter(list), " and {} more", d.dependents.size() - kShown);
    line(o, "{} mismatch, snapshot: {}, hackage: {}, dependents: {}", d.package, d.snapshot, d.latest, list);
  }
}

void text(const Outdated& r, Output& o) {
  text_warnings(r, o);
  text_mismatches(r, o);
}

void text_name(const PackageInfo& r, Output& o) { line(o, "{}:", r.package); }

// Both outcomes go to the error stream, unlike the build-constraints part, which goes to standard
// output in each case.
void text_hackage(const PackageInfo& r, Output& o) {
  if (r.hackage_latest) {
    err_line(o, "Hackage: latest version: {}", *r.hackage_latest);
  } else {
    err_line(o, "Hackage: Could not find package");
  }
}

void text_build_constraints(const PackageInfo& r, Output& o) {
  // A package absent from the file gets one line. One that is present can still have no bounds or
  // no maintainers, and each of those is said separately.
  if (!r.build_constraints) {
    line(o, "build-constraints: Could not find package");
    return;
  }
  const auto& listed = *r.build_constraints;
  if (listed.bounds.empty()) {
    line(o, "build-constraints: bounds: None");
  } else {
    line(o, "build-constraints: bounds: {}", fmt::join(listed.bounds, ", "));
  }
  if (listed.maintainers.empty()) {
    line(o, "build-constraints: Not present in maintainer sections!");
  } else {
    line(o, "build-constraints: maintainer sections: {}", fmt::join(listed.maintainers, ", "));
  }
}

// Nothing is printed if no search was made, and a failed search gives its error alone. Otherwise
// each series is reported by itself: what was found goes to standard output, a miss to the error
// stream, so one can be found without the other.
void text_snapshots(const PackageInfo& r, Output& o) {
  if (!r.searched) return;
  if (r.snapshots_error) {
    err_line(o, "ERROR querying tarvel-snapshots: {}", *r.snapshots_error);
    return;
  }
  if (r.no_nightly_files) no_files_warning(o, "nightly", r.snapshots_path);
  if (r.nightly) {
    line(o, "nightly: Latest snapshot: {}", r.nightly->snapshot);
    line(o, "nightly: latest version: {}", r.nightly->version);
  } else {
    err_line(o, "Could not find package in nightly");
  }
  if (r.no_lts_files) no_files_warning(o, "LTS", r.snapshots_path);
  if (r.lts) {
    line(o, "LTS: latest snapshot {}", r.lts->snapshot);
    line(o, "LTS: latest version: {}", r.lts->version);
  } else {
    err_line(o, "Could not find package in LTS");
  }
}

// ---------------------------------------------------------------- JSON

ordered_json json(const Maintainers& r) {
  ordered_json a = ordered_json::array();
  // The outer braces make the object and the inner ones its single pair. With one pair of braces
  // the library would read an array of two strings.
  for (const auto& s : r.sections) a.push_back({{"section", s}});
  return a;
}

ordered_json json(const Multiple& r) {
  ordered_json a = ordered_json::array();
  for (const auto& row : r.rows)
    a.push_back({{"package", row.package.name}, {"sections", names(row.sections)}});
  return a;
}

// Only the rows are in the document. The cycle warnings exist in the text form alone, as error
// chunks, which is the part of an Output that write_document prints beside the JSON.
ordered_json json(const Disabled& r) {
  ordered_json a = ordered_json::array();
  for (const auto& row : r.rows) a.push_back({{"package", row.package.name}, {"dependents", row.dependents}});
  return a;
}

ordered_json json(const Grandfather& r) {
  ordered_json a = ordered_json::array();
  for (const auto& p : r.packages) a.push_back({{"package", p.name}});
  return a;
}

// A package without maintainers has an empty array here, where the text says UNMAINTAINED.
ordered_json json(const Affected& r) {
  ordered_json a = ordered_json::array();
  for (const auto& row : r.rows) {
    a.push_back({{"package", row.package.name},
                 {"version", version(row.version)},
                 {"maintainers", names(row.maintainers)}});
  }
  return a;
}

// An added package has null as its old version and a removed one null as its new version; change
// says the same in a word.
ordered_json json(const DiffSnapshot& r) {
  ordered_json a = ordered_json::array();
  for (const auto& row : r.rows) {
    a.push_back({{"package", row.package.name},
                 {"change", change_name(row.older, row.newer)},
                 {"old", version(row.older)},
                 {"new", version(row.newer)}});
  }
  return a;
}

ordered_json json(const History& r) {
  // With a starting snapshot only its own series is in the document, under the key lts or nightly;
  // the other key is left out rather than empty. An empty array does not tell "never listed" from
  // "no change", as the text does.
  if (r.since) {
    return {{"package", r.package.name},
            {"since", r.since->snapshot},
            {r.since->lts ? "lts" : "nightly", json_series(r.since->lts ? r.lts : r.nightly)}};
  }
  return {{"package", r.package.name}, {"nightly", json_series(r.nightly)}, {"lts", json_series(r.lts)}};
}

ordered_json json(const Outdated& r) {
  ordered_json noted = ordered_json::array();
  for (const auto& n : r.noted) {
    noted.push_back({{"package", n.package.name},
                     {"source", n.manual ? "manual" : "auto"},
                     {"noted", version(n.noted)},
                     {"latest", version(n.latest)}});
  }
  ordered_json dependencies = ordered_json::array();
  for (const auto& d : r.dependencies) {
    // The dependents are all written; the limit of three applies to the text only.
    ordered_json dependents = ordered_json::array();
    for (const auto& vp : d.dependents)
      dependents.push_back({{"package", vp.package.name}, {"version", version(vp.version)}});
    dependencies.push_back({{"package", d.package.name},
                            {"snapshot", version(d.snapshot)},
                            {"latest", version(d.latest)},
                            {"dependents", std::move(dependents)}});
  }
  ordered_json doc = ordered_json::object();
  // The object keeps its keys in the order they are set, so these assignments decide the order in
  // the output.
  doc["disabled_without_version"] = names(r.disabled_without_version);
  doc["noted"] = std::move(noted);
  doc["dependencies"] = std::move(dependencies);
  return doc;
}

ordered_json json(const PackageInfo& r) {
  ordered_json doc = ordered_json::object();
  doc["package"] = r.package.name;
  doc["hackage_latest"] = version(r.hackage_latest);
  if (r.build_constraints) {
    doc["build_constraints"] = {{"bounds", names(r.build_constraints->bounds)},
                                {"maintainers", names(r.build_constraints->maintainers)}};
  } else {
    // Null means the package is not in the file, as opposed to an object with empty arrays for one
    // that is listed without bounds or maintainers.
    doc["build_constraints"] = nullptr;
  }
  // The keys that follow tell what became of the search: none of them if it was not made,
  // snapshots_error alone if it failed, and nightly and lts if it succeeded, each null where the
  // package was not found.
  if (!r.searched) return doc;
  if (r.snapshots_error) {
    doc["snapshots_error"] = *r.snapshots_error;
    return doc;
  }
  auto found = [](const std::optional<PackageInfo::Found>& f) {
    // The type is spelled out because both returns of the lambda must have the same one.
    if (!f) return ordered_json(nullptr);
    return ordered_json{{"snapshot", f->snapshot}, {"version", version(f->version)}};
  };
  doc["nightly"] = found(r.nightly);
  doc["lts"] = found(r.lts);
  return doc;
}

Status print_change(const std::string& path, const util::fs::Rewrite& change) {
  // Written piece by piece, so that a large diff is never held whole. After
  // a failed write the rest is dropped: the flush reports that failure.
  // Labelled as git names the file, so that the patch applies in the
  // checkout's root from whichever directory it was made.
  const std::string label = util::checkout::path_in_checkout(path);
  // The callback has no way to stop the diff, so after a failed write it ignores the remaining
  // pieces as they come.
  util::diff::unified(change.before, change.after, label, [](std::string_view piece) {
    if (std::ferror(stdout) != 0) return;
    util::write(stdout, piece, util::Paint::Changes);
  });
  return util::flush_stdout();
}

// Adds to a closed-pipe error that the file was left as it was and hands back other errors
// unchanged. It does not look at the file, so it may be called only before anything has been
// written there.
Error not_changed_if_closed(const Error& error, const std::string& file) {
  if (!error.is_closed_pipe()) return error;
  return error.said(fmt::format("{} was not changed: standard output was closed", file));
}

Result<std::pair<std::string, std::string>> snapshot_pair(const std::string& older, const std::string& newer,
                                                          const std::string& snapshots_path) {
  std::vector<std::string> skipped;
  auto files = snapshot::name::resolve(older, newer, snapshots_path, &skipped);
  // Printed before the result is looked at, so the lines on what was skipped appear even when
  // resolving fails. If they cannot be printed, that error is returned instead.
  if (auto s = util::print_err_lines(skipped); !s) return s.error();
  if (!files) return files.error();
  // A pair in the wrong order is only warned about; it is returned in the order given.
  if (auto warning = snapshot::name::swapped(files->first, files->second)) {
    if (auto s = util::print_err(*warning + "\n"); !s) return s.error();
  }
  return files;
}

}  // namespace velmark::command::report
