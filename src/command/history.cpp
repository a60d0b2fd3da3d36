#include <cstdio>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "command/commands.hpp"
#include "command/report.hpp"
#include "error.hpp"
#include "snapshot.hpp"
#include "snapshot_history.hpp"
#include "snapshot_search.hpp"
#include "types.hpp"
#include "util/output.hpp"

namespace velmark::command::history {

namespace {

using nlohmann::ordered_json;
using snapshot::history::Change;
using snapshot::history::Kind;

const char* kind_name(Kind kind) {
  switch (kind) {
    case Kind::Added:
      return "added";
    case Kind::Changed:
      return "changed";
    case Kind::Removed:
      return "removed";
  }
  return "";
}

template <class Id>
void text_series(fmt::memory_buffer& out, const char* heading, const std::vector<Change<Id>>& changes) {
  auto to = std::back_inserter(out);
  fmt::format_to(to, "{}:\n", heading);
  if (changes.empty()) fmt::format_to(to, "  never listed\n");
  for (const auto& c : changes) {
    switch (c.kind) {
      case Kind::Added:
        fmt::format_to(to, "  {} added {}\n", c.id.to_string(), *c.newer);
        break;
      case Kind::Changed:
        fmt::format_to(to, "  {} changed {} -> {}\n", c.id.to_string(), *c.older, *c.newer);
        break;
      case Kind::Removed:
        fmt::format_to(to, "  {} removed {}\n", c.id.to_string(), *c.older);
        break;
    }
  }
}

ordered_json version_json(const std::optional<Version>& v) {
  return v ? ordered_json(v->to_string()) : ordered_json();
}

template <class Id>
ordered_json json_series(const std::vector<Change<Id>>& changes) {
  ordered_json list = ordered_json::array();
  for (const auto& c : changes) {
    list.push_back(ordered_json{{"snapshot", c.id.to_string()},
                                {"change", kind_name(c.kind)},
                                {"old", version_json(c.older)},
                                {"new", version_json(c.newer)}});
  }
  return list;
}

}  // namespace

Status history(const std::string& tarvel_snapshots_path, const std::string& name, Format format) {
  const Package package(name);
  auto snapshots = snapshot::find_snapshots(tarvel_snapshots_path);
  if (!snapshots) return snapshots.error();
  // An empty or wrong directory would otherwise read like a real answer.
  std::vector<std::string> warnings;
  if (snapshots->nightly.empty()) warnings.push_back("nightly");
  if (snapshots->lts.empty()) warnings.push_back("LTS");
  auto order = snapshot::search::newest_first(std::move(*snapshots));
  auto jobs = snapshot::search::jobs(order.size());
  if (!jobs) return jobs.error();
  auto h = snapshot::history::history(order, package, *jobs);
  if (!h) return h.error();

  std::string out;
  if (format == Format::Json) {
    auto line = report::dump(ordered_json{
        {"package", package.name}, {"nightly", json_series(h->nightly)}, {"lts", json_series(h->lts)}});
    if (!line) return line.error();
    out = std::move(*line);
  } else {
    fmt::memory_buffer text;
    text_series(text, "nightly", h->nightly);
    text_series(text, "LTS", h->lts);
    out = fmt::to_string(text);
  }

  for (const auto& series : warnings) {
    auto s =
        util::print_err(fmt::format("WARN: no {} snapshot files under {}\n", series, tarvel_snapshots_path));
    if (!s) return s;
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return Status::Ok();
}

}  // namespace velmark::command::history
