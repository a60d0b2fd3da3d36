#include "model/yaml_name.hpp"

#include <gtest/gtest.h>

namespace velmark {
namespace {

// What the YAML 1.1 resolvers (PyYAML's, and y/n of the 1.1 types) and the
// 1.2 core schema (ruamel.yaml's) read as null, a boolean, a number or a
// date. The end-to-end property test checks the rule against both readers.
TEST(YamlNameTest, PlainNamesThatReadAsSomethingElse) {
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
  for (std::string_view name :
       {"foo", "nullable", "yes-no",       "Yes2", "on-off",    "0x",       "0xG", "0b2",
        "1e",  "1-2",      "2001-12-14-1", "_1",   "1a",        "\xd9\xa3", "e3",  "inf",
        "nan", "ON-1",     "n-1",          "ye",   "2001-1-14", "-",        "x1"}) {
    EXPECT_FALSE(plain_reads_otherwise(name)) << name;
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
  for (const auto& c : cases) {
    EXPECT_EQ(list_item_name(c.name), c.item);
    EXPECT_EQ(unquoted_name(c.item), c.name);
  }
  for (std::string_view word : {"'null'", "\"null\""}) EXPECT_EQ(unquoted_name(word), "null") << word;
  // Escapes and inner quotes are not names; neither are half-quoted words.
  for (std::string_view word : {"\"a\\\"b\"", "'a''b'", "\"null", "null\"", "'x\"", "\"", "''x"}) {
    EXPECT_EQ(unquoted_name(word), word) << word;
  }
}

}  // namespace
}  // namespace velmark
