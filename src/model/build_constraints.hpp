// The YAML model of build-constraints.yaml: sections, packages, bounds.
#pragma once

#include <compare>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "error.hpp"
#include "model/types.hpp"

namespace velmark {

// The name of a section that belongs to people, with their GitHub handles.
struct Maintainer {
  std::string name;
  friend bool operator==(const Maintainer&, const Maintainer&) = default;
  friend std::strong_ordering operator<=>(const Maintainer&, const Maintainer&) = default;
  // The blank-separated words that start with "@", in order.
  std::vector<std::string> github_users() const;
  // The handles as GitHub reads them, for a ping: "@" and a login (letters,
  // digits, hyphens), optionally "/team", without the separators around
  // them ("," ";" "." ":" and brackets), in order. None when github_users()
  // has none: a section that `maintainers` reports is never pinged.
  std::vector<std::string> mentions() const;
};

// The key of a section: a maintainer's section, or one of the eight fixed
// ones. Every maintainer section orders before every fixed one.
struct Maintenance {
  enum class Kind { Maintainer = 0, Other = 1 };
  Kind kind;
  std::string name;  // the section name exactly as written

  static Maintenance from_name(std::string name);
  bool is_maintainer() const { return kind == Kind::Maintainer; }
  Maintainer maintainer() const { return Maintainer{name}; }

  friend bool operator==(const Maintenance&, const Maintenance&) = default;
  // Kind first: every maintainer section before every fixed one.
  friend std::strong_ordering operator<=>(const Maintenance&, const Maintenance&) = default;
};

// One package entry of a section.
struct BCPackage {
  Package package;
  std::optional<std::string> bound;

  static Result<BCPackage> parse(std::string_view entry);
  friend bool operator==(const BCPackage&, const BCPackage&) = default;
};

// What the file says about one package, over all sections.
struct BCPackage2 {
  std::vector<std::string> bounds;
  std::vector<Maintenance> maintainers;
};

struct BuildConstraintsByPackage {
  std::string ghc_version;
  std::map<Package, BCPackage2> packages;
};

struct BuildConstraints {
  std::string ghc_version;
  std::map<Maintenance, std::vector<BCPackage>> packages;

  BuildConstraintsByPackage by_package() &&;
};

namespace build_constraints {

// Reads the file; any failure is
// "Could not open build-constraints file at "<path>", error: <reason>".
Result<BuildConstraints> parse(const std::string& path);
// The two steps of parse(), for a text that other readers share
// (`path` names the file in messages).
Result<std::string> read(const std::string& path);
Result<BuildConstraints> parse_text(const std::string& path, std::string_view text);
// Whether parse_text() would take the text, with its error when not; without
// building the model, at about half the cost.
Status check_text(const std::string& path, std::string_view text);

}  // namespace build_constraints

}  // namespace velmark
