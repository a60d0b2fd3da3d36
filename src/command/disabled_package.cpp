// `disabled`: the counts, and with its additions what one package holds
// back, the largest counts only, and the picture.
#include "command/commands.hpp"
#include "command/disabled_graph.hpp"
#include "command/questions.hpp"

#include <nlohmann/json.hpp>

namespace velmark::command::disabled {

Status disabled(const std::string& build_constraints, const View& view, Format format) {
  if (!view.package && !view.dot) {
    auto records = read_disabled_transitively(build_constraints);
    if (!records) return records.error();
    auto r = counts(*records);
    if (!r) return r.error();
    // The largest counts are the last rows; their order stays.
    if (view.top && *view.top < r->rows.size())
      r->rows.erase(r->rows.begin(), r->rows.end() - static_cast<std::ptrdiff_t>(*view.top));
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
  if (view.dot) {
    o.out(questions::dot(*g, questions::tree_entries(r)));
  } else if (format == Format::Json) {
    questions::suggest(r.asked, r.suggestions, o);
    if (auto s = questions::write_document(questions::json(*g, r), o); !s) return s;
  } else {
    questions::text(*g, r, o);
  }
  return o.write();
}

}  // namespace velmark::command::disabled
