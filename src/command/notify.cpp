// `notify`: one Markdown block per maintainer section of the entries to tell its maintainers.
#include <set>
#include <variant>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "command/changes.hpp"
#include "command/commands.hpp"
#include "command/notify_parts.hpp"
#include "command/questions.hpp"
#include "command/unknown_names.hpp"

namespace velmark::command::notify {

namespace {

// The entries of the packages asked about.
std::vector<char> of_packages(const questions::Graph& g, const std::vector<std::string>& packages) {
  const std::set<std::string> asked(packages.begin(), packages.end());
  // One flag per entry, indexed by entry id; a package with several entries keeps them all.
  std::vector<char> keep(g.entries().size(), 0);
  for (questions::Id e = 0; e < keep.size(); ++e)
    keep[e] = asked.count(g.name(g.entry(e).package)) > 0 ? 1 : 0;
  return keep;
}

unknown_names::Tally tell_unknown(const questions::Graph& g, const std::vector<std::string>& packages,
                                  report::Output& o) {
  unknown_names::Tally unknown;
  for (const auto& p : packages) {
    const bool is_known = questions::known(g, p);
    // Known names are noted too, so the tally covers the whole request; a name given twice is
    // noted and told twice.
    unknown.note(is_known);
    if (is_known) continue;
    unknown_names::tell(p, "build-constraints.yaml", questions::nearest_names(g, p), o);
  }
  return unknown;
}

Status print_text(const questions::Graph& g, const std::vector<questions::NotifyBlock>& blocks,
                  std::optional<std::size_t> max_chars, report::Output& o) {
  if (!max_chars) {
    questions::text(g, blocks, o);
    return Status::Ok();
  }
  // The limit applies to the Markdown form, cut into parts that come back as one string with the
  // separators already in it.
  auto parts = notify_parts::split(questions::markdown(g, blocks), *max_chars);
  // No output is added to `o` in this case; the error carries the smallest limit that works and
  // exit status 2.
  if (const auto* small = std::get_if<notify_parts::TooSmall>(&parts)) {
    return Error(fmt::format("error: Invalid value '{}' for '--max-chars <N>': the longest heading with one "
                             "entry does not fit; the smallest N that works is {}",
                             *max_chars, small->smallest))
        .with_status(2);
  }
  o.out(std::get<std::string>(parts));
  return Status::Ok();
}

// The file now, and which of its entries to tell; what could not be asked
// about goes to `o`.
struct Told {
  questions::Graph g;
  std::vector<char> keep;  // empty: every entry
  unknown_names::Tally unknown;
};

Result<Told> select(const std::string& build_constraints, const Selection& selection, report::Output& o) {
  if (!selection.since && !selection.since_file) {
    auto g = questions::read_graph(build_constraints);
    if (!g) return g.error();
    // The empty `keep` stands for every entry, so a call without packages needs no flags at all.
    Told told{std::move(*g), {}, {}};
    if (!selection.packages.empty()) {
      told.keep = of_packages(told.g, selection.packages);
      told.unknown = tell_unknown(told.g, selection.packages, o);
    }
    return told;
  }
  // With an earlier state to compare against, the package names go into the reading itself instead
  // of through of_packages().
  auto both = changes::read_both(build_constraints, {selection.since, selection.since_file},
                                 selection.packages, changes::Reading::Questions);
  if (!both) return both.error();
  changes::note(build_constraints, both->change, o);
  // The flags and the tally are both worked out from `both->now`, so they must come before the
  // return moves it away.
  std::vector<char> keep = changes::added_or_changed(both->now, both->change);
  const auto unknown = changes::tell_unknown(both->now, both->change, selection.packages, o);
  return Told{std::move(both->now), std::move(keep), unknown};
}

}  // namespace

Status notify(const std::string& build_constraints, const Selection& selection, Format format) {
  // Collects the notes about unknown names and the change while selecting. They are kept apart
  // from `answer` because they arise first but are written last.
  report::Output o;
  auto told = select(build_constraints, selection, o);
  if (!told) return told.error();
  const questions::Graph& g = told->g;
  const auto blocks = questions::notify(g, told->keep);
  report::Output answer;
  if (format == Format::Json) {
    if (auto s = questions::write_document(questions::json(g, blocks), answer); !s) return s;
  } else if (auto s = print_text(g, blocks, selection.max_chars, answer); !s) {
    return s;
  }
  // The answer first, then what could not be answered.
  if (auto s = answer.write(); !s) return s;
  if (auto s = o.write(); !s) return s;
  // Returned last, so an unknown name can affect the result only after the answer for the known
  // ones is out.
  return told->unknown.status();
}

}  // namespace velmark::command::notify
