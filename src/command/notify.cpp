// `notify`: one Markdown block per maintainer section of the entries to tell its maintainers.
#include "command/commands.hpp"
#include "command/questions.hpp"

#include <nlohmann/json.hpp>

namespace velmark::command::notify {

Status notify(const std::string& build_constraints, Format format) {
  auto g = questions::read_graph(build_constraints);
  if (!g) return g.error();
  auto blocks = questions::notify(*g);
  report::Output o;
  if (format == Format::Json) {
    if (auto s = questions::write_document(questions::json(*g, blocks), o); !s) return s;
  } else {
    questions::text(*g, blocks, o);
  }
  return o.write();
}

}  // namespace velmark::command::notify
