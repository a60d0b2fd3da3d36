// `disabled`: how many packages each disabled package holds back.
#include "command/commands.hpp"
#include "command/disabled_graph.hpp"
#include "command/report.hpp"

namespace velmark::command::disabled {

Status disabled(const std::string& build_constraints, Format format) {
  auto records = read_disabled_transitively(build_constraints);
  if (!records) return records.error();
  auto r = counts(*records);
  if (!r) return r.error();
  return report::print(*r, format);
}

}  // namespace velmark::command::disabled
