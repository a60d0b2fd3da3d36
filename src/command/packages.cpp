// `packages`: the package names of the file, one per line, for scripts and fzf.
#include <algorithm>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "command/commands.hpp"
#include "command/questions.hpp"

namespace velmark::command::packages {

Status packages(const std::string& build_constraints, bool disabled, Format format) {
  auto g = questions::read_graph(build_constraints);
  if (!g) return g.error();
  // Listed by a section, or with an entry of its own: a name that only a
  // reason names is no package of the file.
  std::vector<std::string> names;
  for (questions::Id p = 0; p < g->package_count(); ++p) {
    if (g->sections_of(p).empty() && g->entries_of(p).empty()) continue;
    if (disabled && !g->disabled(p)) continue;
    names.push_back(g->name(p));
  }
  std::sort(names.begin(), names.end());
  report::Output o;
  if (format == Format::Json) {
    if (auto s = questions::write_document(nlohmann::ordered_json(names), o); !s) return s;
  } else {
    std::string out;
    for (const auto& n : names) out += n + "\n";
    o.out(out);
  }
  return o.write();
}

}  // namespace velmark::command::packages
