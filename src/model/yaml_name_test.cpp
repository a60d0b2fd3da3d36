/*
 * Checks which names must be quoted as YAML list items, and that quoting and unquoting undo each
 * other. Fixed lists state the rule by example; a second test runs the same predicate against two
 * Python YAML readers, so the pattern is held to what readers do and not only to what the lists
 * say. The names go to one Python process on standard input, and the answers come back one per
 * line in the same order. That test needs python3 with both modules.
 */
#include "model/yaml_name.hpp"

#include <gtest/gtest.h>

#include "util/process.hpp"
#include "util/text.hpp"

namespace velmark {
namespace {

// What the YAML 1.1 resolvers (PyYAML's, and y/n of the 1.1 types) and the
// 1.2 core schema (ruamel.yaml's) read as null, a boolean, a number or a
// date. The end-to-end property test checks the rule against both readers.
TEST(YamlNameTest, PlainNamesThatReadAsSomethingElse) {
  // Examples for the separate forms in the pattern: "017" is octal, "0b101" binary, "1:20" base 60
  // (1 * 60 + 20 = 80), "1." a float without digits after the dot. The empty string is here
  // because an empty scalar is null.
  for (std::string_view name : {"null",
                                "Null",
                                "NULL",
                                "~",
                                "",
                                "true",
                                "TRUE",
                                "False",
                                "yes",
                                "No",
                                "on",
                                "OFF",
                                "y",
                                "Y",
                                "n",
                                "N",
                                "123",
                                "0",
                                "017",
                                "0o17",
                                "0x1F",
                                "0b101",
                                "1e3",
                                "1E-3",
                                "1_000",
                                "+1",
                                "-2",
                                ".inf",
                                "-.Inf",
                                ".nan",
                                "1.5",
                                "1.",
                                ".5",
                                "1:20",
                                "1:20.5",
                                "2001-12-14",
                                "2001-12-14t21:59:43.10-05:00",
                                "<<",
                                "="}) {
    EXPECT_TRUE(plain_reads_otherwise(name)) << name;
  }
  // Near misses, which hold the rule to the whole name. "0x" and "1e" lack the digits that must
  // follow, "0b2" has a digit outside its base, "inf" and "nan" lack the dot, and "2001-1-14" has
  // a one-digit month, which the pattern takes only with a time of day.
  for (std::string_view name :
       {"foo", "nullable", "yes-no",       "Yes2", "on-off",    "0x",       "0xG", "0b2",
        "1e",  "1-2",      "2001-12-14-1", "_1",   "1a",        "\xd9\xa3", "e3",  "inf",
        "nan", "ON-1",     "n-1",          "ye",   "2001-1-14", "-",        "x1"}) {
    EXPECT_FALSE(plain_reads_otherwise(name)) << name;
  }
}

// The rule against the readers themselves: for each name, whether PyYAML's
// SafeLoader (YAML 1.1) or ruamel.yaml's safe loader (YAML 1.2, and 1.1 for
// y and n) reads "- NAME" as anything but the name. Names that YAML reads as
// no plain scalar at all ("[x", "-") are add's to refuse, not quoted here.
TEST(YamlNameTest, AgreesWithPyYamlAndRuamelYaml) {
  // Reads names from standard input and prints 1 or 0 for each, loading it as a list item with a
  // comment behind it. An exception counts as misread, and the type test catches a value equal to
  // the name but not a plain str. The r=r default ties each lambda to its own reader; without it
  // both would use the last one. [:-1] drops the empty piece after the final newline.
  static constexpr std::string_view kReaders = R"(
import io, sys, warnings
import yaml
from ruamel.yaml import YAML
warnings.simplefilter("ignore")
loaders = [lambda t: yaml.load(t, Loader=yaml.SafeLoader)]
for version in (None, (1, 1)):
    r = YAML(typ="safe", pure=True)
    if version:
        r.version = version
    loaders.append(lambda t, r=r: r.load(io.StringIO(t)))
def misread(name):
    for load in loaders:
        try:
            value = load("- " + name + " # c\n")
        except Exception:
            return True
        if value != [name] or type(value[0]) is not str:
            return True
    return False
for name in sys.stdin.read().split("\n")[:-1]:
    print(1 if misread(name) else 0)
)";
  // No expected answers are listed, since both sides are computed. A name must not hold a newline,
  // which would split it into two questions.
  const std::vector<std::string> names = {"null",
                                          "Null",
                                          "NULL",
                                          "~",
                                          "true",
                                          "True",
                                          "TRUE",
                                          "false",
                                          "FALSE",
                                          "yes",
                                          "Yes",
                                          "YES",
                                          "no",
                                          "NO",
                                          "on",
                                          "On",
                                          "off",
                                          "OFF",
                                          "y",
                                          "Y",
                                          "n",
                                          "N",
                                          "123",
                                          "0",
                                          "00",
                                          "017",
                                          "08",
                                          "0o17",
                                          "0x1F",
                                          "0xff",
                                          "0b101",
                                          "1e3",
                                          "1E-3",
                                          "1_000",
                                          "+1",
                                          "-2",
                                          "1.5",
                                          "1.",
                                          ".5",
                                          ".inf",
                                          "-.Inf",
                                          ".nan",
                                          "NaN",
                                          "1:20",
                                          "1:20.5",
                                          "2001-12-14",
                                          "2001-12-14 21:59:43.10 -5",
                                          "2001-12-14t21:59:43.10-05:00",
                                          "<<",
                                          "=",
                                          "foo",
                                          "nullable",
                                          "yes-no",
                                          "Yes2",
                                          "on-off",
                                          "ON-1",
                                          "n-1",
                                          "0x",
                                          "0xG",
                                          "0b2",
                                          "1e",
                                          "e3",
                                          "1a",
                                          "_1",
                                          "_x",
                                          "^x",
                                          "\\x",
                                          "1-2",
                                          "2001-1-14",
                                          "2001-12-14-1",
                                          "inf",
                                          "nan",
                                          "\xd9\xa3",
                                          "\xd9\xa3\xd9\xa4",
                                          "\xef\xbc\x90"};
  std::string input;
  for (const auto& n : names) input += n + "\n";
  // A module that cannot be imported ends the script with a nonzero status, so the test fails at
  // the status check below and is not skipped.
  auto r = util::process::run("/usr/bin/python3", {"-c", std::string(kReaders)}, {.input = input});
  ASSERT_TRUE(r.ok()) << r.error().full();
  ASSERT_EQ(r->status, 0) << r->err;
  std::string expected;
  for (const auto& n : names) expected += plain_reads_otherwise(n) ? "1\n" : "0\n";
  // Each answer is a digit and a newline, two bytes, so equal sizes make the indexing below stay
  // in range.
  ASSERT_EQ(r->out.size(), expected.size()) << r->out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Answer i sits at byte 2 * i: the one for "~", fourth in the list, at 6. Comparing one by one
    // lets the message name the word that differs.
    EXPECT_EQ(r->out[2 * i], expected[2 * i]) << util::quoted(names[i]);
  }
}

TEST(YamlNameTest, ListItemNamesAndBack) {
  struct Case {
    const char* name;
    const char* item;
  } cases[] = {
      {"null", "\"null\""},
      {"2001-12-14", "\"2001-12-14\""},
      {"foo-bar", "foo-bar"},
      {"0x1F", "\"0x1F\""},
  };
  // Both directions use the same row: what list_item_name writes, unquoted_name must turn back
  // into the name, also where nothing was quoted, as with "foo-bar".
  for (const auto& c : cases) {
    EXPECT_EQ(list_item_name(c.name), c.item);
    EXPECT_EQ(unquoted_name(c.item), c.name);
  }
  // list_item_name writes double quotes only, yet single quotes are accepted on reading.
  for (std::string_view word : {"'null'", "\"null\""}) EXPECT_EQ(unquoted_name(word), "null") << word;
  // Escapes and inner quotes are not names; neither are half-quoted words.
  for (std::string_view word : {"\"a\\\"b\"", "'a''b'", "\"null", "null\"", "'x\"", "\"", "''x"}) {
    // Each comes back unchanged. A lone quote is shorter than two characters, so it does not count
    // as both its opening and closing quote; "''x" starts with a quote but ends in x.
    EXPECT_EQ(unquoted_name(word), word) << word;
  }
}

}  // namespace
}  // namespace velmark
