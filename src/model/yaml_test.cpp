/*
 * Pins down what the YAML reader returns and the exact wording of its errors. Nearly every test
 * hands a string to `yaml_from_string<T>`, which builds a `T` through its static `from_yaml` and
 * gives back either the value or an error. `from_yaml` itself returns a plain record, so a failed
 * accessor inside it surfaces as the error of that result. Messages about the text carry a line
 * and column counted from one, so editing an input string can shift the place that its expected
 * message must name.
 */
#include "model/yaml.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "harness.hpp"

namespace velmark::yaml {
namespace {

// Two small records in the shape the program's readers have.
struct Item {
  std::string name;
  std::optional<std::string> note;
  // The fields are read in a fixed order, so an item with several faults reports the first one met
  // here. An absent `note` leaves the optional empty and is no error.
  static Item from_yaml(Node node) {
    Record rec(node, "struct Item");
    Item item;
    item.name = rec.required("name").as_string();
    if (auto note = rec.optional("note")) item.note = note->as_string();
    // A reader can refuse a well-formed value by its own rule; the name "bad" exists to trigger
    // that path for the error table below.
    if (item.name == "bad") rec.required("name").invalid_value("a good name");
    return item;
  }
};

struct Doc {
  std::string title;
  std::vector<Item> items;
  static Doc from_yaml(Node node) {
    // The string given to `Record` is what a type error later quotes after "expected".
    Record rec(node, "struct Doc");
    Doc doc;
    doc.title = rec.required("title").as_string();
    for (Node item : rec.required("items").as_sequence()) doc.items.push_back(Item::from_yaml(item));
    return doc;
  }
};

// Uses EXPECT rather than ASSERT because a fatal assertion returns without a value, which a
// function returning a string cannot do. The conditional keeps `error()` from being called on a
// result that holds a document.
std::string error_of(std::string_view text) {
  auto r = yaml_from_string<Doc>(text);
  EXPECT_FALSE(r.ok()) << text;
  return r.ok() ? "" : r.error().message();
}

TEST(YamlTest, ReadsRecordsAndIgnoresUnknownKeys) {
  auto doc = yaml_from_string<Doc>(
      "# a comment\n"
      "extra: {deep: [1, 2, {x: y}]}\n"
      "title: \"My list\"\n"
      "items:\n"
      "- name: one\n"
      "  note: 'first'\n"
      "  other: 5\n"
      "- {name: two}\n"
      "trailer: |\n"
      "  text\n");
  ASSERT_TRUE(doc.ok()) << doc.error().message();
  EXPECT_EQ(doc->title, "My list");
  // Fatal, because the lines below index into the vector.
  ASSERT_EQ(doc->items.size(), 2u);
  EXPECT_EQ(doc->items[0].name, "one");
  EXPECT_EQ(doc->items[0].note, "first");
  EXPECT_EQ(doc->items[1].name, "two");
  EXPECT_FALSE(doc->items[1].note.has_value());
}

TEST(YamlTest, ScalarsReadAsTheirText) {
  // Numbers, nulls and tagged values all read as the text written.
  auto doc = yaml_from_string<Doc>(
      "title: 9.2\n"
      "items:\n"
      "- name: ~\n"
      "- name:\n"
      "- name: !!str 007\n"
      "- name: >-\n"
      "    folded\n"
      "    text\n");
  ASSERT_TRUE(doc.ok()) << doc.error().message();
  EXPECT_EQ(doc->title, "9.2");
  ASSERT_EQ(doc->items.size(), 4u);
  EXPECT_EQ(doc->items[0].name, "~");
  EXPECT_EQ(doc->items[1].name, "");
  EXPECT_EQ(doc->items[2].name, "007");
  // Folding turns the inner line break into a space, and the `-` after `>` strips the final one.
  EXPECT_EQ(doc->items[3].name, "folded text");
}

TEST(YamlTest, ResolvesAnchorsAndAliases) {
  // The anchor `it` sits under `base`, a key that `Doc` does not read, and must still resolve. An
  // alias may stand for a whole mapping or for a single scalar.
  auto doc = yaml_from_string<Doc>(
      "base: &it {name: shared, note: n}\n"
      "title: &t T\n"
      "items: [*it, {name: *t}, *it]\n");
  ASSERT_TRUE(doc.ok()) << doc.error().message();
  EXPECT_EQ(doc->title, "T");
  ASSERT_EQ(doc->items.size(), 3u);
  EXPECT_EQ(doc->items[0].name, "shared");
  EXPECT_EQ(doc->items[1].name, "T");
  EXPECT_EQ(doc->items[2].note, "n");

  // A redefined anchor holds from its new definition on.
  auto re = yaml_from_string<Doc>("a: &x one\nb: &x two\ntitle: *x\nitems: []\n");
  ASSERT_TRUE(re.ok()) << re.error().message();
  EXPECT_EQ(re->title, "two");
}

TEST(YamlTest, AliasErrors) {
  EXPECT_EQ(error_of("title: *nope\nitems: []\n"), "unknown anchor `nope` at line 1 column 8");
  // An alias inside its own anchor would make a cycle.
  EXPECT_EQ(error_of("title: x\nitems: &a [*a]\n"), "unknown anchor `a` at line 2 column 12");

  // Nine levels of ten aliases each stand for a billion nodes.
  std::string bomb = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
  // Each round adds a line such as `a1: &a1 [*a0, *a0, ...]`, so every level holds ten times the
  // scalars of the one before while the text grows by one short line.
  for (int i = 1; i <= 9; ++i) {
    bomb += fmt::format("a{}: &a{} [", i, i);
    for (int j = 0; j < 10; ++j) bomb += fmt::format("{}*a{}", j ? ", " : "", i - 1);
    bomb += "]\n";
  }
  // Completes the fields `Doc` needs, which leaves the aliases as the only reason to fail.
  bomb += "title: x\nitems: []\n";
  std::string message = error_of(bomb);
  EXPECT_TRUE(message.starts_with("aliases repeat more than 1000000 nodes at line 6 column ")) << message;
}

TEST(YamlTest, RecordErrorsNameTheFieldAndPlace) {
  struct Case {
    std::string text;
    std::string error;
  };
  // The place depends on the kind of error: a missing field points at the start of the mapping
  // that lacks it, a duplicate at the second key, and a wrong type or value at the value itself.
  // In the last row, `bad` starts at column 11, after two spaces, the dash and `name:`.
  const Case cases[] = {
      {"items: []\n", "missing field `title` at line 1 column 1"},
      {"title: x\nitems:\n  - name: a\n  - note: b\n", "missing field `name` at line 4 column 5"},
      {"title: x\ntitle: y\nitems: []\n", "duplicate field `title` at line 2 column 1"},
      {"title: x\nitems:\n- name: a\n  name: b\n", "duplicate field `name` at line 4 column 3"},
      {"- title\n", "invalid type: sequence, expected struct Doc at line 1 column 1"},
      {"just text\n", "invalid type: string \"just text\", expected struct Doc at line 1 column 1"},
      {"title: [a]\nitems: []\n", "invalid type: sequence, expected a string at line 1 column 8"},
      {"title: x\nitems: {a: b}\n", "invalid type: map, expected a sequence at line 2 column 8"},
      {"title: x\nitems: ~\n", "invalid type: null, expected a sequence at line 2 column 8"},
      {"title: x\nitems:\n  - plain\n",
       "invalid type: string \"plain\", expected struct Item at line 3 column 5"},
      {"title: x\nitems:\n  - name: bad\n", "invalid value: bad, expected a good name at line 3 column 11"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.error) << c.text;
}

TEST(YamlTest, QuotedNullIsAString) {
  auto doc = Document::parse("a: '~'\nb: ~\nc: null\nd: \"\"\n");
  ASSERT_TRUE(doc.ok());
  Node root = doc->root();
  // `value(i)` follows document order, so the indexes 0 to 3 below are the keys a to d.
  ASSERT_EQ(root.size(), 4u);
  EXPECT_FALSE(root.value(0).is_null());
  EXPECT_TRUE(root.value(1).is_null());
  EXPECT_TRUE(root.value(2).is_null());
  EXPECT_FALSE(root.value(3).is_null());
  // `describe()` uses the same wording that type errors show for a found value.
  EXPECT_EQ(root.value(3).describe(), "string \"\"");
}

TEST(YamlTest, MapsRefuseDuplicateKeys) {
  // Reads through `as_map`, which accepts any key name, where `Record` looks up fixed fields.
  struct Names {
    std::vector<std::string> keys;
    static Names from_yaml(Node node) {
      Names n;
      for (auto& [k, v] : node.as_map()) n.keys.push_back(k);
      return n;
    }
  };
  auto ok = yaml_from_string<Names>("b: 1\na: 2\n\"c d\": 3\n");
  ASSERT_TRUE(ok.ok());
  // Keys keep the order of the document; a sorted map would put "a" first.
  EXPECT_EQ(ok->keys, (std::vector<std::string>{"b", "a", "c d"}));
  // Quoting is not part of a key, so `'b'` collides with the plain `b`.
  auto dup = yaml_from_string<Names>("b: 1\na: 2\n'b': 3\n");
  ASSERT_FALSE(dup.ok());
  EXPECT_EQ(dup.error().message(), "duplicate entry with key \"b\" at line 3 column 1");
  // The `?` introduces an explicit key, which lets a sequence stand where a key belongs; it is
  // refused because keys are read as strings.
  auto complex = yaml_from_string<Names>("? [x]\n: 1\n");
  ASSERT_FALSE(complex.ok());
  EXPECT_EQ(complex.error().message(), "invalid type: sequence, expected a string at line 1 column 3");
  auto not_map = yaml_from_string<Names>("[]");
  ASSERT_FALSE(not_map.ok());
  EXPECT_EQ(not_map.error().message(), "invalid type: sequence, expected a map at line 1 column 1");
}

TEST(YamlTest, SyntaxErrorsGiveTheParsersProblemAndContext) {
  EXPECT_EQ(error_of("title: x\n  bad: y\n"),
            "mapping values are not allowed in this context at line 2 column 6");
  // Two places are given for an unclosed construct: where the input ended, and where the construct
  // was opened, here the bracket at column 8.
  EXPECT_EQ(error_of("title: [a, b\n"),
            "did not find expected ',' or ']' at line 2 column 1, while parsing a flow sequence "
            "at line 1 column 8");
  EXPECT_EQ(error_of("title: \"open\n"),
            "found unexpected end of stream at line 2 column 1, while scanning a quoted scalar "
            "at line 1 column 8");
}

TEST(YamlTest, EmptyAndMultipleDocuments) {
  // A stream without content reads as null, so it fails as a type mismatch and not as a syntax
  // error.
  EXPECT_EQ(error_of(""), "invalid type: null, expected struct Doc at line 1 column 1");
  EXPECT_EQ(error_of("# only a comment\n"), "invalid type: null, expected struct Doc at line 2 column 1");
  EXPECT_EQ(error_of("---\n...\n"), "invalid type: null, expected struct Doc at line 2 column 1");
  // The first document would be valid alone; the error points at the marker that opens the second.
  EXPECT_EQ(error_of("title: x\nitems: []\n---\ntitle: y\n"), "more than one document at line 3 column 1");
  // One explicit document is fine.
  EXPECT_TRUE(yaml_from_string<Doc>("---\ntitle: x\nitems: []\n...\n").ok());
}

TEST(YamlTest, InvalidUtf8IsReportedWithItsPlace) {
  // Columns count characters and not bytes: the two-byte é takes column 9 and `t` column 10, which
  // puts the stray byte at 11.
  EXPECT_EQ(error_of("title: x\nitems: [\xc3\xa9t\xff]\n"),
            "invalid leading UTF-8 octet at line 2 column 11");
  EXPECT_EQ(error_of("title: \xe2\x82\n"), "invalid trailing UTF-8 octet at line 1 column 9");
  // The same two bytes as above, but the input stops there, so the sequence is cut short instead
  // of being followed by a wrong byte.
  EXPECT_EQ(error_of("title: \xe2\x82"), "incomplete UTF-8 octet sequence at line 1 column 8");
  // The length is passed because a string built from the bare literal would stop at the NUL.
  EXPECT_EQ(error_of(std::string("title: a\0b\n", 11)),
            "control characters are not allowed at line 1 column 9");
  // A UTF-16 byte-order mark is no reason to read the file as UTF-16.
  EXPECT_FALSE(yaml_from_string<Doc>("\xff\xfet\0i\0").ok());
  // A UTF-8 byte-order mark is skipped.
  EXPECT_TRUE(yaml_from_string<Doc>("\xef\xbb\xbftitle: x\nitems: []\n").ok());
}

TEST(YamlTest, NestingIsLimited) {
  // Gives `depth` nested flow sequences under a key that `Doc` does not read, so the limit is seen
  // to hold for skipped content too.
  auto nested = [](std::size_t depth) {
    return "title: x\nitems: []\nextra: " + std::string(depth, '[') + std::string(depth, ']') + "\n";
  };
  // The document's mapping is the first level.
  auto deep = yaml_from_string<Doc>(nested(63));
  ASSERT_TRUE(deep.ok()) << deep.error().message();
  EXPECT_EQ(deep->title, "x");
  // With the mapping as level one, the 64th bracket would open level 65. It follows the seven
  // characters of `extra: `, hence column 71.
  EXPECT_EQ(error_of(nested(64)), "nesting deeper than 64 levels at line 3 column 71");
  // The same place as for 64 brackets: the first one too deep decides, however many follow.
  EXPECT_EQ(error_of(nested(200000)), "nesting deeper than 64 levels at line 3 column 71");
  // Block collections count as well.
  std::string block = "title: x\nitems: []\nextra:\n";
  for (int level = 1; level < 64; ++level)
    block += std::string(static_cast<std::size_t>(2 * level), ' ') + "- \n";
  EXPECT_EQ(error_of(block + std::string(128, ' ') + "- []\n"),
            "nesting deeper than 64 levels at line 67 column 129");
}

TEST(YamlTest, FromFile) {
  test::TempDir dir;
  test::write_file(dir / "doc.yaml", "title: from file\nitems:\n- name: a\n");
  auto doc = yaml_from_file<Doc>(dir / "doc.yaml");
  ASSERT_TRUE(doc.ok()) << doc.error().message();
  EXPECT_EQ(doc->title, "from file");

  // Failures to read the file carry the system's own text, with no line or column.
  auto missing = yaml_from_file<Doc>(dir / "missing.yaml");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "No such file or directory");
  auto directory = yaml_from_file<Doc>(dir.path());
  ASSERT_FALSE(directory.ok());
  EXPECT_EQ(directory.error().message(), "Is a directory");
}

}  // namespace
}  // namespace velmark::yaml
