// `causes`: every root cause of the generated entries, the one that holds back the most first.
#include "command/commands.hpp"
#include "command/questions.hpp"

#include <nlohmann/json.hpp>

namespace velmark::command::causes {

Status causes(const std::string& build_constraints, std::optional<std::size_t> top, Format format, bool dot) {
  auto g = questions::read_graph(build_constraints);
  if (!g) return g.error();
  report::Output o;
  if (dot) {
    o.out(questions::dot(*g, questions::all_entries(*g)));
    return o.write();
  }
  auto rows = questions::causes(*g, top);
  if (format == Format::Json) {
    if (auto s = questions::write_document(questions::json(*g, rows), o); !s) return s;
  } else {
    questions::text(*g, rows, o);
  }
  return o.write();
}

}  // namespace velmark::command::causes
