// The YAML layer on arbitrary bytes: a document or an error with its
// position, never a crash, a hang or a leak; the records read from it are
// either filled or refused with a positioned error; and the build-constraints
// model reads it or refuses it with its one message.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <re2/re2.h>

#include "fuzz_support.hpp"
#include "model/build_constraints.hpp"
#include "model/yaml.hpp"
#include "util/fs.hpp"

namespace yaml = velmark::yaml;
using velmark::fuzz::broken;
using velmark::fuzz::check;

namespace {

// The shape of a snapshot file, as a record of the YAML layer.
struct Item {
  std::string hackage;
  static Item from_yaml(yaml::Node node) {
    yaml::Record rec(node, "struct SnapshotPackage");
    return Item{rec.required("hackage").as_string()};
  }
};

struct Snapshot {
  std::vector<Item> packages;
  static Snapshot from_yaml(yaml::Node node) {
    yaml::Record rec(node, "struct SnapshotYaml");
    Snapshot s;
    for (yaml::Node item : rec.required("packages").as_sequence()) {
      s.packages.push_back(Item::from_yaml(item));
    }
    return s;
  }
};

bool positioned(const std::string& message) {
  static const RE2 re(" at line [1-9][0-9]* column [1-9][0-9]*", RE2::Quiet);
  return RE2::PartialMatch(message, re) || message == "out of memory while parsing YAML";
}

// Visits the tree as readers do, aliases expanded, within a budget.
void visit(yaml::Node node, std::size_t& budget) {
  if (budget == 0) return;
  --budget;
  std::string described = node.describe();
  check(!described.empty(), "every node describes itself");
  check(node.mark().line >= 1 && node.mark().column >= 1, "marks count from 1");
  switch (node.kind()) {
    case yaml::Kind::Scalar:
      check(node.size() == 0, "a scalar has no children");
      break;
    case yaml::Kind::Sequence:
      for (yaml::Node item : node.as_sequence()) visit(item, budget);
      break;
    case yaml::Kind::Mapping:
      try {
        (void)node.as_map();
      } catch (yaml::ReadError& e) {
        check(positioned(e.error.full()), "a refused map names the position", e.error.full());
      }
      for (std::size_t i = 0; i < node.size(); ++i) {
        visit(node.key(i), budget);
        visit(node.value(i), budget);
      }
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  auto doc = yaml::Document::parse(text);
  if (!doc) {
    check(positioned(doc.error().full()), "a refused document names the position", doc.error().full());
  } else {
    std::size_t budget = 100000;
    visit(doc->root(), budget);
  }

  auto snapshot = yaml::yaml_from_string<Snapshot>(text);
  check(snapshot.ok() || positioned(snapshot.error().full()), "a refused snapshot record names the position",
        snapshot.ok() ? "" : snapshot.error().full());
  if (!doc) check(!snapshot.ok(), "no record without a document");

  static const std::string path = velmark::fuzz::scratch_dir() + "/build-constraints.yaml";
  if (auto s = velmark::util::fs::replace(path, text); !s) broken("cannot write the scratch file");
  auto bc = velmark::build_constraints::parse(path);
  if (!bc) {
    check(bc.error().full().starts_with("Could not open build-constraints file at \"" + path + "\", error: "),
          "the model refuses with its one message", bc.error().full());
  } else {
    check(doc.ok(), "the model reads only documents");
    auto by_package = std::move(*bc).by_package();
    for (const auto& [package, info] : by_package.packages) {
      check(!info.maintainers.empty(), "every package of the index is in a section", package.name);
    }
  }
  return 0;
}
