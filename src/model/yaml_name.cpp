#include "model/yaml_name.hpp"

#include <re2/re2.h>

namespace velmark {

bool plain_reads_otherwise(std::string_view name) {
  // The implicit resolvers of YAML 1.1 and of the 1.2 core schema, as one
  // pattern: null, bool, int (binary, octal in both spellings, decimal with
  // "_", hex, base 60), float (with and without a dot in the exponent form,
  // base 60, .inf, .nan), timestamp, and the merge and value keys. Each
  // resolver is tried only on a plain scalar that starts with one of its
  // characters, which the alternatives keep: "_1" is a string. The empty
  // alternative after NULL is the empty scalar, null too.
  static const RE2 re(
      R"(~|null|Null|NULL|)"
      R"(|y|Y|yes|Yes|YES|n|N|no|No|NO|true|True|TRUE|false|False|FALSE|on|On|ON|off|Off|OFF)"
      R"(|[-+]?0b[0-1_]+|[-+]?0o?[0-7_]+|[-+][0-9_]+|[0-9][0-9_]*|[-+]?0x[0-9a-fA-F_]+)"
      R"(|[-+]?[1-9][0-9_]*(:[0-5]?[0-9])+)"
      R"(|[-+]?[0-9][0-9_]*\.[0-9_]*([eE][-+]?[0-9]+)?|[-+]?[0-9][0-9_]*[eE][-+]?[0-9]+)"
      R"(|[-+]?\.[0-9_]+([eE][-+]?[0-9]+)?|[-+]?[0-9][0-9_]*(:[0-5]?[0-9])+\.[0-9_]*)"
      R"(|[-+]?\.(inf|Inf|INF)|\.(nan|NaN|NAN))"
      R"(|[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9])"
      R"(|[0-9][0-9][0-9][0-9]-[0-9][0-9]?-[0-9][0-9]?([Tt]|[ \t]+)[0-9][0-9]?:[0-9][0-9]:[0-9][0-9](\.[0-9]*)?([ \t]*(Z|[-+][0-9][0-9]?(:[0-9][0-9])?))?)"
      R"(|<<|=)",
      RE2::Quiet);
  return RE2::FullMatch(re2::StringPiece(name.data(), name.size()), re);
}

std::string list_item_name(std::string_view name) {
  if (!plain_reads_otherwise(name)) return std::string(name);
  // None of the names the rule quotes holds a quote or a backslash; they
  // would be escaped all the same.
  std::string out = "\"";
  for (char c : name) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string_view unquoted_name(std::string_view word) {
  if (word.size() < 2) return word;
  const char quote = word.front();
  if ((quote != '"' && quote != '\'') || word.back() != quote) return word;
  const std::string_view inner = word.substr(1, word.size() - 2);
  if (inner.find(quote) != std::string_view::npos) return word;
  if (quote == '"' && inner.find('\\') != std::string_view::npos) return word;
  return inner;
}

}  // namespace velmark
