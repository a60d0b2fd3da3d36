// `snapshots`: the snapshot names of the checkout, newest first, for scripts and fzf.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "command/commands.hpp"
#include "command/report.hpp"
#include "snapshot/snapshot.hpp"
#include "snapshot/snapshot_search.hpp"
#include "util/output.hpp"

namespace velmark::command::snapshots {

namespace {

// series is a bare pointer because add_series is given string literals, which outlive the rows.
struct Row {
  std::string name;
  const char* series;
  std::string path;  // of the file a search reads first
};

// Each snapshot once, though several files may be of it.
template <class Id>
void add_series(const std::vector<std::pair<Id, std::string>>& files, const char* series,
                std::vector<Row>& rows) {
  for (std::size_t i = 0; i < files.size(); ++i) {
    // Compares neighbours only, so files of one snapshot must be adjacent. For ids A, A, B the
    // rows are A, with the path of its first file, and B.
    if (i > 0 && files[i - 1].first == files[i].first) continue;
    rows.push_back(Row{files[i].first.to_string(), series, files[i].second});
  }
}

}  // namespace

Status snapshots(const std::string& tarvel_snapshots_path, const std::optional<std::string>& series,
                 Format format) {
  auto found = snapshot::find_snapshots(tarvel_snapshots_path);
  if (!found) return found.error();
  // Has to come before the move below, which gives up the contents of found.
  if (auto s = util::print_err_lines(found->warnings); !s) return s;
  const auto order = snapshot::search::newest_first(std::move(*found));
  std::vector<Row> rows;
  // Without a series both tests hold, so all nightlies come first and then the LTS snapshots, each
  // group in its own order.
  if (series != "lts") add_series(order.nightly, "nightly", rows);
  if (series != "nightly") add_series(order.lts, "lts", rows);

  report::Output o;
  if (format == Format::Json) {
    nlohmann::ordered_json a = nlohmann::ordered_json::array();
    for (const auto& r : rows) a.push_back({{"name", r.name}, {"series", r.series}, {"path", r.path}});
    // Nothing has been handed to the output yet, so a failure here leaves no partial document.
    auto line = report::dump(a);
    if (!line) return line.error();
    o.out(*line);
  } else {
    std::string out;
    for (const auto& r : rows) out += r.name + "\n";
    o.out(out);
  }
  return o.write();
}

}  // namespace velmark::command::snapshots
