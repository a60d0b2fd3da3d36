/*
 * Turns YAML text into a flat node tree and reads typed values out of it. Document::parse pulls
 * libyaml events one at a time and hands them to Builder, which keeps a stack of open collections
 * and writes nodes, child links and scalar text into the Tree. Node is then an id into that Tree,
 * and its readers and Record look up children by position in the links. Building reports problems
 * as returned text; reading throws ReadError with the node's position. The Tree stays at one heap
 * address from parse on, so nodes keep working when the Document is moved.
 */
#include "model/yaml.hpp"

#include <yaml.h>

#include <limits>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "util/text.hpp"

namespace velmark::yaml {

namespace detail {

struct NodeData {
  Kind kind;
  bool plain;          // a plain scalar without a tag
  std::size_t line;    // from 0, as libyaml counts
  std::size_t column;  // from 0, in characters
  // A scalar: its text in Tree::pool. A collection: its children in
  // Tree::links (a mapping's as key, value, key, value...).
  std::size_t first;
  std::size_t count;
  // Nodes in this node's expansion, itself included (saturating).
  std::uint64_t weight;
};

// All nodes of one document in flat arrays, so that no depth of nesting
// costs stack, and an alias is just a second link to the same node.
struct Tree {
  std::vector<NodeData> nodes;
  // Each collection's child ids lie in one run, written when it closes, so inner runs come before
  // outer ones. For {a: [x, y]} the ids are 0 for the mapping, 1 for a, 2 for the sequence, 3 and
  // 4 for x and y; links becomes 3, 4, 1, 2, with first 0 for the sequence and 2 for the mapping.
  std::vector<std::uint32_t> links;
  std::string pool;
  std::uint32_t root = 0;

  const NodeData& at(std::uint32_t id) const { return nodes[id]; }
  Node node(std::uint32_t id) const { return Node(this, id); }
};

}  // namespace detail

using detail::NodeData;
using detail::Tree;

namespace {

// Tests by subtraction, since a + b could wrap round to a small number and slip under the alias
// limit.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max()
                                                           : a + b;
}

Mark mark_of(const yaml_mark_t& m) { return Mark{m.line + 1, m.column + 1}; }

// libyaml reports encoding problems by byte offset only; count the lines and
// characters before it so that every message has the same form.
Mark mark_at_offset(std::string_view text, std::size_t offset) {
  Mark mark;
  if (offset > text.size()) offset = text.size();
  for (std::size_t i = 0; i < offset; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n' || (c == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'))) {
      ++mark.line;
      mark.column = 1;
    } else if (c != '\r' && (c & 0xC0) != 0x80) {
      ++mark.column;
    }
  }
  return mark;
}

std::string parser_error(const yaml_parser_t& parser, std::string_view text) {
  if (parser.error == YAML_MEMORY_ERROR) return "out of memory while parsing YAML";
  std::string message = parser.problem != nullptr ? parser.problem : "invalid YAML";
  // The offset counts from the start of the text the parser was given, so text must be that same
  // view, after the byte-order mark is cut off.
  if (parser.error == YAML_READER_ERROR) return message + at(mark_at_offset(text, parser.problem_offset));
  Mark problem = mark_of(parser.problem_mark);
  message += at(problem);
  if (parser.context != nullptr) {
    message += ", ";
    message += parser.context;
    Mark context = mark_of(parser.context_mark);
    if (!(context == problem)) message += at(context);
  }
  return message;
}

struct ParserGuard {
  yaml_parser_t* parser;
  ~ParserGuard() { yaml_parser_delete(parser); }
};

// Frees the event at the end of each turn of the parse loop; Builder must therefore copy what it
// keeps, as it does with scalar text and anchor names.
struct EventGuard {
  yaml_event_t* event;
  ~EventGuard() { yaml_event_delete(event); }
};

// Builds a Tree from the events of one document.
class Builder {
 public:
  explicit Builder(Tree& tree) : tree_(tree) {}

  // Returns an error text, or nothing.
  std::optional<std::string> add_scalar(const yaml_event_t& e) {
    auto id = new_node(Kind::Scalar, e.start_mark);
    if (!id) return too_many(e.start_mark);
    NodeData& n = tree_.nodes[*id];
    n.plain = e.data.scalar.plain_implicit != 0;
    n.first = tree_.pool.size();
    n.count = e.data.scalar.length;
    tree_.pool.append(reinterpret_cast<const char*>(e.data.scalar.value), e.data.scalar.length);
    define(e.data.scalar.anchor, *id);
    attach(*id);
    return std::nullopt;
  }

  // The new collection stays unattached until close, when its weight is complete. Depth is tested
  // before the push, so 64 open levels are accepted and the 65th is refused.
  std::optional<std::string> open(Kind kind, const yaml_event_t& e, const yaml_char_t* anchor) {
    if (depth_ >= Document::kMaxDepth) {
      return fmt::format("nesting deeper than {} levels{}", Document::kMaxDepth, at(mark_of(e.start_mark)));
    }
    auto id = new_node(kind, e.start_mark);
    if (!id) return too_many(e.start_mark);
    // Frames at depth_ and above are leftovers of closed collections; one is reused when there is
    // one, which is why every field is reset below.
    if (depth_ == frames_.size()) frames_.emplace_back();
    Frame& f = frames_[depth_++];
    f.node = *id;
    f.children.clear();
    f.anchor.clear();
    f.has_anchor = anchor != nullptr;
    if (f.has_anchor) f.anchor = reinterpret_cast<const char*>(anchor);
    return std::nullopt;
  }

  void close() {
    // Lowering depth_ first makes attach see the parent. The frame itself stays in the vector, so
    // f remains valid.
    Frame& f = frames_[--depth_];
    NodeData& n = tree_.nodes[f.node];
    n.first = tree_.links.size();
    n.count = f.children.size();
    tree_.links.insert(tree_.links.end(), f.children.begin(), f.children.end());
    // Defined only now: an alias inside its own anchor's collection would
    // make the tree a cycle, so it reads as an unknown anchor instead.
    if (f.has_anchor) anchors_[f.anchor] = f.node;
    attach(f.node);
  }

  std::optional<std::string> alias(const yaml_event_t& e) {
    std::string name = reinterpret_cast<const char*>(e.data.alias.anchor);
    auto it = anchors_.find(name);
    if (it == anchors_.end()) return "unknown anchor `" + name + "`" + at(mark_of(e.start_mark));
    // The target's whole expansion is charged, before it is linked. A list of ten scalars weighs
    // 11, so 90909 aliases to it come to 999999 and pass, and the next one is refused. A list of
    // ten such aliases weighs 111, so nested repeats are charged in full too.
    repeated_ = saturating_add(repeated_, tree_.nodes[it->second].weight);
    if (repeated_ > Document::kAliasExpansionLimit) {
      return fmt::format("aliases repeat more than {} nodes{}", Document::kAliasExpansionLimit,
                         at(mark_of(e.start_mark)));
    }
    attach(it->second);
    return std::nullopt;
  }

  std::optional<std::string> empty_document(const yaml_event_t& e) {
    auto id = new_node(Kind::Scalar, e.start_mark);
    if (!id) return too_many(e.start_mark);
    // first and count stay 0, so the text is empty and, being plain, reads as null.
    tree_.nodes[*id].plain = true;
    attach(*id);
    return std::nullopt;
  }

 private:
  struct Frame {
    std::uint32_t node = 0;
    std::vector<std::uint32_t> children;
    std::string anchor;
    bool has_anchor = false;
  };

  std::optional<std::uint32_t> new_node(Kind kind, const yaml_mark_t& mark) {
    if (tree_.nodes.size() >= std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    tree_.nodes.push_back(NodeData{kind, false, mark.line, mark.column, 0, 0, 1});
    return static_cast<std::uint32_t>(tree_.nodes.size() - 1);
  }

  static std::string too_many(const yaml_mark_t& mark) {
    return "too many nodes in one document" + at(mark_of(mark));
  }

  // An anchor name given again replaces the earlier one for later aliases; those already linked
  // keep their node.
  void define(const yaml_char_t* anchor, std::uint32_t id) {
    if (anchor != nullptr) anchors_[reinterpret_cast<const char*>(anchor)] = id;
  }

  // Without an open collection the node becomes the root; otherwise it joins the innermost one.
  // Mapping keys and values arrive here alternately, which gives the key, value order in links.
  void attach(std::uint32_t id) {
    if (depth_ == 0) {
      tree_.root = id;
      return;
    }
    Frame& parent = frames_[depth_ - 1];
    parent.children.push_back(id);
    NodeData& p = tree_.nodes[parent.node];
    p.weight = saturating_add(p.weight, tree_.nodes[id].weight);
  }

  Tree& tree_;
  std::vector<Frame> frames_;  // kept between collections to reuse their buffers
  std::size_t depth_ = 0;
  std::unordered_map<std::string, std::uint32_t> anchors_;
  std::uint64_t repeated_ = 0;
};

[[noreturn]] void throw_at(Mark mark, std::string_view message) {
  throw ReadError{Error(std::string(message) + at(mark))};
}

}  // namespace

std::string at(Mark mark) { return fmt::format(" at line {} column {}", mark.line, mark.column); }

// ---- Node ----

Kind Node::kind() const { return tree_->at(id_).kind; }

Mark Node::mark() const {
  const NodeData& n = tree_->at(id_);
  return Mark{n.line + 1, n.column + 1};
}

std::string_view Node::text() const {
  const NodeData& n = tree_->at(id_);
  // A collection's first and count index links, and must not be applied to the pool.
  if (n.kind != Kind::Scalar) return {};
  return std::string_view(tree_->pool).substr(n.first, n.count);
}

bool Node::is_null() const {
  const NodeData& n = tree_->at(id_);
  if (n.kind != Kind::Scalar || !n.plain) return false;
  auto t = text();
  return t.empty() || t == "~" || t == "null" || t == "Null" || t == "NULL";
}

std::size_t Node::size() const {
  const NodeData& n = tree_->at(id_);
  if (n.kind == Kind::Scalar) return 0;
  return n.kind == Kind::Mapping ? n.count / 2 : n.count;
}

// No bounds check in these three: i must be below size().
Node Node::item(std::size_t i) const { return tree_->node(tree_->links[tree_->at(id_).first + i]); }
Node Node::key(std::size_t i) const { return tree_->node(tree_->links[tree_->at(id_).first + 2 * i]); }
Node Node::value(std::size_t i) const { return tree_->node(tree_->links[tree_->at(id_).first + 2 * i + 1]); }

std::string Node::describe() const {
  switch (kind()) {
    case Kind::Sequence:
      return "sequence";
    case Kind::Mapping:
      return "map";
    case Kind::Scalar:
      break;
  }
  if (is_null()) return "null";
  return "string " + util::quoted(text());
}

void Node::throw_error(std::string_view message) const { throw_at(mark(), message); }

void Node::invalid_value(std::string_view expected) const {
  throw_at(mark(), fmt::format("invalid value: {}, expected {}", text(), expected));
}

void Node::invalid_type(std::string_view expected) const {
  throw_at(mark(), fmt::format("invalid type: {}, expected {}", describe(), expected));
}

std::string Node::as_string(std::string_view expected) const {
  if (!is_scalar()) invalid_type(expected);
  return std::string(text());
}

Sequence Node::as_sequence(std::string_view expected) const {
  if (!is_sequence()) invalid_type(expected);
  return Sequence(*this);
}

std::vector<std::pair<std::string, Node>> Node::as_map(std::string_view expected) const {
  if (!is_mapping()) invalid_type(expected);
  std::vector<std::pair<std::string, Node>> entries;
  entries.reserve(size());
  std::unordered_set<std::string_view> seen;
  for (std::size_t i = 0; i < size(); ++i) {
    Node k = key(i);
    if (!k.is_scalar()) k.invalid_type("a string");
    // Keys are compared by text alone, so 1 and "1" are duplicates. The views in seen point into
    // the pool, which no longer changes.
    if (!seen.insert(k.text()).second) k.throw_error("duplicate entry with key " + util::quoted(k.text()));
    entries.emplace_back(std::string(k.text()), value(i));
  }
  return entries;
}

// ---- Record ----

Record::Record(Node node, std::string_view expected) : node_(node) {
  if (!node.is_mapping()) node.invalid_type(expected);
}

// Goes through the whole mapping even after a hit, to catch a second key of that name. Keys that
// are not scalars are skipped here, whereas as_map refuses them.
std::optional<Node> Record::optional(std::string_view name) const {
  std::optional<Node> found;
  for (std::size_t i = 0; i < node_.size(); ++i) {
    Node k = node_.key(i);
    if (!k.is_scalar() || k.text() != name) continue;
    if (found) k.throw_error(fmt::format("duplicate field `{}`", name));
    found = node_.value(i);
  }
  return found;
}

Node Record::required(std::string_view name) const {
  auto value = optional(name);
  // A field written with no value is present and gives a null node; only an absent key ends here.
  if (!value) node_.throw_error(fmt::format("missing field `{}`", name));
  return *value;
}

// ---- Document ----

Document::Document(std::unique_ptr<Tree> tree) : tree_(std::move(tree)) {}
// Defined here because destroying the unique_ptr needs the complete Tree, which the header only
// declares.
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

Node Document::root() const { return tree_->node(tree_->root); }

Result<Document> Document::parse(std::string_view text) {
  // A UTF-8 byte-order mark is no content; libyaml, told the encoding, would
  // count it as a character of the first line.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  yaml_parser_t parser;
  if (yaml_parser_initialize(&parser) == 0) return Error("out of memory while parsing YAML");
  ParserGuard parser_guard{&parser};
  yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  // The program's files are UTF-8; no guessing of UTF-16 from a byte-order mark.
  yaml_parser_set_encoding(&parser, YAML_UTF8_ENCODING);

  auto tree = std::make_unique<Tree>();
  Builder builder(*tree);
  int documents = 0;
  while (true) {
    yaml_event_t event;
    if (yaml_parser_parse(&parser, &event) == 0) return Error(parser_error(parser, text));
    EventGuard event_guard{&event};
    std::optional<std::string> problem;
    switch (event.type) {
      case YAML_DOCUMENT_START_EVENT:
        if (++documents > 1) problem = "more than one document" + at(mark_of(event.start_mark));
        break;
      case YAML_SCALAR_EVENT:
        problem = builder.add_scalar(event);
        break;
      case YAML_SEQUENCE_START_EVENT:
        problem = builder.open(Kind::Sequence, event, event.data.sequence_start.anchor);
        break;
      case YAML_MAPPING_START_EVENT:
        problem = builder.open(Kind::Mapping, event, event.data.mapping_start.anchor);
        break;
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT:
        builder.close();
        break;
      case YAML_ALIAS_EVENT:
        problem = builder.alias(event);
        break;
      case YAML_STREAM_END_EVENT:
        // No document start was seen, as with text of blanks and comments only, so nothing has set
        // the root.
        if (documents == 0) {
          problem = builder.empty_document(event);
          if (problem) return Error(*problem);
        }
        return Document(std::move(tree));
      default:
        break;
    }
    if (problem) return Error(*problem);
  }
}

}  // namespace velmark::yaml
