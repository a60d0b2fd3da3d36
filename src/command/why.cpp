// `why`: each package's entries, down the chain of disabled packages to the
// root causes; for a release, the entries that name it and what it holds back.
#include "command/commands.hpp"
#include "command/questions.hpp"
#include "command/unknown_names.hpp"

#include <nlohmann/json.hpp>

namespace velmark::command::why {

Status why(const std::string& build_constraints, const std::vector<std::string>& packages, Format format,
           bool dot) {
  auto g = questions::read_graph(build_constraints);
  if (!g) return g.error();
  std::vector<questions::Why> answers;
  answers.reserve(packages.size());
  unknown_names::Tally unknown;
  for (const auto& p : packages) {
    answers.push_back(questions::why(*g, p, format == Format::Json && !dot));
    unknown.note(answers.back().known());
  }

  report::Output o;
  if (dot) {
    for (const auto& a : answers)
      if (!a.known()) o.err(a.asked + " is not in build-constraints.yaml\n");
    o.out(questions::dot(*g, questions::why_entries(*g, answers)));
    if (auto s = o.write(); !s) return s;
    return unknown.status();
  }
  for (std::size_t i = 0; i < answers.size(); ++i) {
    if (format == Format::Json) {
      // The text says so in its answer; the document cannot.
      if (!answers[i].known()) o.err(answers[i].asked + " is not in build-constraints.yaml\n");
      questions::suggest(answers[i].asked, answers[i].suggestions, o);
      if (auto s = questions::write_document(questions::json(*g, answers[i]), o); !s) return s;
    } else {
      if (i > 0) o.out("\n");
      questions::text(*g, answers[i], o);
    }
  }
  if (auto s = o.write(); !s) return s;
  return unknown.status();
}

}  // namespace velmark::command::why
