// The program's YAML reader: one document, parsed with libyaml's event API
// into a small node tree, then mapped onto records by a few lines per record.
//
// Describing a record:
//
//   struct Point {
//     std::string name;
//     std::vector<std::string> tags;
//     static Point from_yaml(yaml::Node node) {
//       yaml::Record rec(node, "struct Point");
//       Point p;
//       p.name = rec.required("name").as_string();
//       for (yaml::Node tag : rec.required("tags").as_sequence()) p.tags.push_back(tag.as_string());
//       return p;
//     }
//   };
//   Result<Point> p = yaml::yaml_from_file<Point>("point.yaml");
//
// Inside from_yaml the readers throw; yaml_from_string / yaml_from_file catch
// that and return the error, so a record reads like a plain description.
// Every error of a node ends in " at line L column C" (1-based).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error.hpp"
#include "util/fs.hpp"

namespace velmark::yaml {

// A position in the text, both from 1; the column counts characters.
struct Mark {
  std::size_t line = 1;
  std::size_t column = 1;
  friend bool operator==(const Mark&, const Mark&) = default;
};

// " at line L column C"
std::string at(Mark mark);

// What the readers throw while a record is read; never escapes yaml_from_*.
struct ReadError {
  Error error;
};

enum class Kind { Scalar, Sequence, Mapping };

namespace detail {
struct Tree;
}
class Sequence;

// One node of a parsed document: a scalar, a sequence or a mapping. A cheap
// handle; valid while its Document lives. Nodes reached through an alias are
// the anchored node itself.
class Node {
 public:
  Kind kind() const;
  Mark mark() const;  // where the node starts
  bool is_scalar() const { return kind() == Kind::Scalar; }
  bool is_sequence() const { return kind() == Kind::Sequence; }
  bool is_mapping() const { return kind() == Kind::Mapping; }
  // A plain (unquoted) scalar "", "~", "null", "Null" or "NULL".
  bool is_null() const;
  // The scalar's text; empty for collections.
  std::string_view text() const;

  // Number of items of a sequence or entries of a mapping; 0 for a scalar.
  std::size_t size() const;
  Node item(std::size_t i) const;   // sequence
  Node key(std::size_t i) const;    // mapping
  Node value(std::size_t i) const;  // mapping

  // How error messages name this node where another kind was expected:
  // "sequence", "map", "null", or "string" and the quoted text.
  std::string describe() const;

  // Typed readers. Each throws "invalid type: <describe()>, expected
  // <expected> at line L column C" when the node is of another kind.
  std::string as_string(std::string_view expected = "a string") const;  // any scalar
  Sequence as_sequence(std::string_view expected = "a sequence") const;
  // A mapping with scalar keys, in document order; a key given twice throws
  // "duplicate entry with key "<key>" at ...".
  std::vector<std::pair<std::string, Node>> as_map(std::string_view expected = "a map") const;

  // Throws "<message> at line L column C".
  [[noreturn]] void throw_error(std::string_view message) const;
  // Throws "invalid value: <text>, expected <expected> at line L column C".
  [[noreturn]] void invalid_value(std::string_view expected) const;
  // Throws "invalid type: <describe()>, expected <expected> at line L column C".
  [[noreturn]] void invalid_type(std::string_view expected) const;
  // The value, or the error's message thrown at this node.
  template <class T>
  T check(Result<T> result) const {
    if (!result) throw_error(result.error().full());
    return std::move(result).value();
  }

 private:
  friend struct detail::Tree;
  friend class Document;
  Node(const detail::Tree* tree, std::uint32_t id) : tree_(tree), id_(id) {}
  const detail::Tree* tree_;
  std::uint32_t id_;
};

// The items of a sequence node, for range-for.
class Sequence {
 public:
  class iterator {
   public:
    iterator(Node seq, std::size_t i) : seq_(seq), i_(i) {}
    Node operator*() const { return seq_.item(i_); }
    iterator& operator++() {
      ++i_;
      return *this;
    }
    bool operator!=(const iterator& other) const { return i_ != other.i_; }

   private:
    Node seq_;
    std::size_t i_;
  };
  explicit Sequence(Node node) : node_(node) {}
  iterator begin() const { return {node_, 0}; }
  iterator end() const { return {node_, node_.size()}; }
  std::size_t size() const { return node_.size(); }

 private:
  Node node_;
};

// A mapping read as a record: named fields, every other key ignored.
class Record {
 public:
  // Throws "invalid type: ..., expected <expected>" unless the node is a mapping.
  Record(Node node, std::string_view expected);

  // The field's value; throws "missing field `<key>`" (at the mapping) or
  // "duplicate field `<key>`" (at the second key).
  Node required(std::string_view key) const;
  std::optional<Node> optional(std::string_view key) const;

  Node node() const { return node_; }

 private:
  Node node_;
};

// A parsed document. Aliases share the anchored node; their expansion is
// limited, so a small file cannot stand for an enormous tree.
class Document {
 public:
  // The largest number of nodes that aliases may repeat in one document.
  static constexpr std::uint64_t kAliasExpansionLimit = 1'000'000;
  // The deepest nesting of collections. libyaml's cost grows with the depth
  // of flow collections times the size of the text, so a few megabytes nested
  // some hundred levels deep would keep it busy for many seconds; the files
  // read here nest fewer than ten levels.
  static constexpr std::size_t kMaxDepth = 64;

  // Parses exactly one document (an empty text reads as one null node).
  // Errors: libyaml's problem with its position (and its context with its
  // position), "more than one document at ...", "unknown anchor `a` at ...",
  // "aliases repeat more than 1000000 nodes at ...",
  // "nesting deeper than 64 levels at ...".
  static Result<Document> parse(std::string_view text);

  Node root() const;

  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  ~Document();

 private:
  explicit Document(std::unique_ptr<detail::Tree> tree);
  std::unique_ptr<detail::Tree> tree_;
};

// Reads a record type T that has `static T from_yaml(yaml::Node)`.
template <class T>
Result<T> yaml_from_node(Node node) {
  try {
    return T::from_yaml(node);
  } catch (ReadError& e) {
    return std::move(e.error);
  }
}

// Parses the text as one document and reads it as T.
template <class T>
Result<T> yaml_from_string(std::string_view text) {
  auto doc = Document::parse(text);
  if (!doc) return doc.error();
  return yaml_from_node<T>(doc->root());
}

// Reads the whole file once and parses it as one document of T. A file that
// cannot be read gives the system's error text alone.
template <class T>
Result<T> yaml_from_file(const std::string& path) {
  auto text = util::fs::read_file(path);
  if (!text) return text.error();
  return yaml_from_string<T>(*text);
}

}  // namespace velmark::yaml
