#include "model/build_constraints.hpp"

#include <algorithm>
#include <array>

#include "model/regex.hpp"
#include "model/yaml.hpp"
#include "util/fs.hpp"
#include "util/output.hpp"
#include "util/text.hpp"

namespace velmark {

namespace {

const RE2& package_entry_re() {
  // "A-z" (not "A-Z") is deliberate: it also admits [ \ ] ^ _ ` as the first
  // character, as the documented pattern does. Do not "fix" it.
  static const RE2 re(R"(^(?P<package>[\p{Nd}a-zA-z][\p{Nd}a-zA-Z-]*) *(?:(?P<bound>.+?))? *$)", RE2::Quiet);
  return re;
}

// Reads the document into `into`; with none, only checks it, with the same
// errors: an entry that the pattern takes needs no captures then, the
// costliest part of the reading.
void read_document(yaml::Node node, BuildConstraints* into) {
  yaml::Record rec(node, "struct BuildConstraintsYaml");
  std::string ghc_version = rec.required("ghc-version").as_string();
  if (into != nullptr) into->ghc_version = std::move(ghc_version);
  for (auto& [name, entries] : rec.required("packages").as_map()) {
    std::vector<BCPackage>* list = into != nullptr ? &into->packages[Maintenance::from_name(name)] : nullptr;
    for (yaml::Node entry : entries.as_sequence()) {
      const std::string text = entry.as_string();
      if (list != nullptr) {
        list->push_back(entry.check(BCPackage::parse(text)));
      } else if (!regex::matches(package_entry_re(), text)) {
        entry.check(BCPackage::parse(text));  // throws what the reading would
      }
    }
  }
}

// The document as read; only these two keys count.
struct BuildConstraintsYaml {
  BuildConstraints constraints;

  static BuildConstraintsYaml from_yaml(yaml::Node node) {
    BuildConstraintsYaml doc;
    read_document(node, &doc.constraints);
    return doc;
  }
};

// The same document, only checked.
struct BuildConstraintsCheck {
  static BuildConstraintsCheck from_yaml(yaml::Node node) {
    read_document(node, nullptr);
    return {};
  }
};

}  // namespace

std::vector<std::string> Maintainer::github_users() const {
  static const RE2 handle("^@[^ ]+$", RE2::Quiet);
  std::vector<std::string> users;
  std::string_view rest = name;
  // Pieces between runs of spaces; tabs do not split.
  while (true) {
    auto space = rest.find(' ');
    std::string_view piece = rest.substr(0, space);
    if (regex::matches(handle, piece)) users.emplace_back(piece);
    if (space == std::string_view::npos) break;
    rest.remove_prefix(space);
    rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
  }
  return users;
}

namespace {

bool login_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// What may stand right before or after a handle.
bool around_handle(char c) {
  static constexpr std::string_view kAround = " \t,;.:()[]{}<>";
  return kAround.find(c) != std::string_view::npos;
}

std::size_t login_end(std::string_view name, std::size_t from) {
  while (from < name.size() && login_char(name[from])) ++from;
  return from;
}

}  // namespace

std::vector<std::string> Maintainer::mentions() const {
  std::vector<std::string> found;
  if (github_users().empty()) return found;
  const std::string_view text = name;
  for (std::size_t at = text.find('@'); at != std::string_view::npos; at = text.find('@', at + 1)) {
    if (at > 0 && !around_handle(text[at - 1])) continue;  // an address, say
    std::size_t end = login_end(text, at + 1);
    if (end == at + 1) continue;
    if (end < text.size() && text[end] == '/') {
      const std::size_t team = login_end(text, end + 1);
      if (team > end + 1) end = team;
    }
    if (end < text.size() && !around_handle(text[end])) continue;
    found.emplace_back(text.substr(at, end - at));
  }
  return found;
}

Maintenance Maintenance::from_name(std::string name) {
  static constexpr std::array<std::string_view, 8> kFixed = {
      "Grandfathered dependencies",
      "Abandoned packages",
      "Unmaintained packages with compilation failures",
      "Removed packages",
      "GHC upper bounds",
      "Tarvel upper bounds",
      "Library and exe bounds failures",
      "Compilation failures",
  };
  for (auto fixed : kFixed) {
    if (name == fixed) return Maintenance{Kind::Other, std::move(name)};
  }
  return Maintenance{Kind::Maintainer, std::move(name)};
}

Result<BCPackage> BCPackage::parse(std::string_view entry) {
  auto c = regex::Captures::find_or_error(package_entry_re(), entry);
  if (!c) return c.error();
  auto package = c->name("package");
  if (!package) return package.error();
  BCPackage result{Package(std::move(*package)), std::nullopt};
  if (auto bound = c->name("bound")) result.bound = std::move(*bound);
  return result;
}

BuildConstraintsByPackage BuildConstraints::by_package() && {
  BuildConstraintsByPackage result;
  result.ghc_version = std::move(ghc_version);
  for (auto& [section, entries] : packages) {
    for (auto& entry : entries) {
      BCPackage2& p = result.packages[std::move(entry.package)];
      if (entry.bound) p.bounds.push_back(std::move(*entry.bound));
      p.maintainers.push_back(section);
    }
  }
  packages.clear();
  return result;
}

namespace build_constraints {

namespace {

Error failed(const std::string& path, const std::string& why) {
  return Error("Could not open build-constraints file at " + util::quoted(path) + ", error: " + why);
}

}  // namespace

Result<std::string> read(const std::string& path) {
  auto fail = [&path](const std::string& why) { return failed(path, why); };
  // Read as the editor's own passes read it: never while a rewrite is under way.
  return util::fs::read_shared(path, fail, fail, util::waiting_notice());
}

Result<BuildConstraints> parse_text(const std::string& path, std::string_view text) {
  auto doc = yaml::yaml_from_string<BuildConstraintsYaml>(text);
  if (!doc) return failed(path, doc.error().message());
  return std::move(doc->constraints);
}

Status check_text(const std::string& path, std::string_view text) {
  auto doc = yaml::yaml_from_string<BuildConstraintsCheck>(text);
  if (!doc) return failed(path, doc.error().message());
  return Status::Ok();
}

Result<BuildConstraints> parse(const std::string& path) {
  auto text = read(path);
  if (!text) return text.error();
  return parse_text(path, *text);
}

}  // namespace build_constraints

}  // namespace velmark
