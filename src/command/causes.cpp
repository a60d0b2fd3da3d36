// `causes`: every root cause of the generated entries, the one that holds back the most first.
#include "command/commands.hpp"
#include "command/questions.hpp"

#include <nlohmann/json.hpp>

namespace velmark::command::causes {

namespace {

// The return after the switch serves All and also keeps the function defined for a value outside
// the enumeration.
questions::CauseKind kind_of(Only only) {
  switch (only) {
    case Only::Releases:
      return questions::CauseKind::Releases;
    case Only::Packages:
      return questions::CauseKind::Packages;
    case Only::All:
      break;
  }
  return questions::CauseKind::All;
}

}  // namespace

Status causes(const std::string& build_constraints, std::optional<std::size_t> top, Format format, bool dot,
              Only only) {
  auto g = questions::read_graph(build_constraints);
  if (!g) return g.error();
  report::Output o;
  // The whole graph is drawn just when nothing narrows the question. With a top count or a kind
  // filter, the graph is drawn from the selected rows further down. Either way, dot takes
  // precedence over the format.
  if (dot && !top && only == Only::All) {
    o.out(questions::dot(*g, questions::all_entries(*g)));
    return o.write();
  }
  auto rows = questions::causes(*g, top, kind_of(only));
  if (dot) {
    o.out(questions::dot(*g, rows, false));
  } else if (format == Format::Json) {
    // A failure here returns before the final write.
    if (auto s = questions::write_document(questions::json(*g, rows), o); !s) return s;
  } else {
    questions::text(*g, rows, o);
  }
  return o.write();
}

}  // namespace velmark::command::causes
