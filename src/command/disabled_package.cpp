// `disabled`: the counts, and with its additions what one package (or
// release) holds back, the largest counts only, and the pictures.
#include <algorithm>

#include "command/commands.hpp"
#include "command/disabled_graph.hpp"
#include "command/questions.hpp"
#include "command/unknown_names.hpp"

#include <nlohmann/json.hpp>

namespace velmark::command::disabled {

namespace {

// The N largest counts, largest first and ties by name; the counts of the
// report are smallest first.
void keep_largest(report::Disabled& r, std::size_t top) {
  std::stable_sort(r.rows.begin(), r.rows.end(),
                   [](const report::Disabled::Row& a, const report::Disabled::Row& b) {
                     return a.dependents > b.dependents;
                   });
  if (top < r.rows.size()) r.rows.resize(top);
}

Result<report::Disabled> read_counts(const std::string& build_constraints) {
  auto records = read_disabled_transitively(build_constraints);
  if (!records) return records.error();
  return counts(*records);
}

// The picture of the N largest: each with the library entries that name it,
// and the rest of what it holds back folded.
Status largest_picture(const std::string& build_constraints, std::size_t top) {
  auto r = read_counts(build_constraints);
  if (!r) return r.error();
  keep_largest(*r, top);
  auto g = questions::read_graph(build_constraints);
  if (!g) return g.error();
  std::vector<questions::Id> packages;
  for (const auto& row : r->rows)
    if (auto id = g->find(row.package.name)) packages.push_back(*id);
  report::Output o;
  o.out(questions::dot(*g, questions::disabled_rows(*g, packages), true));
  return o.write();
}

}  // namespace

Status disabled(const std::string& build_constraints, const View& view, Format format) {
  if (view.top && view.dot) return largest_picture(build_constraints, *view.top);
  if (!view.package && !view.dot) {
    auto r = read_counts(build_constraints);
    if (!r) return r.error();
    if (view.top) keep_largest(*r, *view.top);
    return report::print(*r, format);
  }

  auto g = questions::read_graph(build_constraints);
  if (!g) return g.error();
  report::Output o;
  if (!view.package) {
    o.out(questions::dot(*g, questions::library_entries(*g)));
    return o.write();
  }
  auto r = questions::holds_back(*g, *view.package);
  unknown_names::Tally unknown;
  unknown.note(r.known);
  // The answer ("... holds back 0 packages") does not say that the name is
  // unknown; the status alone would not either.
  if (!r.known) o.err(r.asked + " is not in build-constraints.yaml\n");
  if (view.dot) {
    questions::suggest(r.asked, r.suggestions, o);
    o.out(questions::dot(*g, questions::tree_entries(r)));
  } else if (format == Format::Json) {
    questions::suggest(r.asked, r.suggestions, o);
    if (auto s = questions::write_document(questions::json(*g, r), o); !s) return s;
  } else {
    questions::text(*g, r, o);
  }
  if (auto s = o.write(); !s) return s;
  return unknown.status();
}

}  // namespace velmark::command::disabled
