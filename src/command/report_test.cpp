/*
 * Pins the exact bytes of the JSON that `dump` produces and the text and JSON forms of one report,
 * all as strings in memory, with no output to the process's streams. Where nlohmann's own
 * serializer can give the expected text or error detail, the test asks it at run time; elsewhere
 * the text is spelled out by hand.
 */
#include "command/report.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace velmark::command::report {
using nlohmann::ordered_json;

namespace {

TEST(ReportTest, DocumentIsOneLineWithTextAsUtf8) {
  Maintainers r{{"Zoë \"Z\" Back\\slash", "tab\there"}};
  auto line = dump(json(r));
  ASSERT_TRUE(line) << line.error().message();
  EXPECT_EQ(*line, "[{\"section\":\"Zoë \\\"Z\\\" Back\\\\slash\"},{\"section\":\"tab\\there\"}]\n");
}

TEST(ReportTest, NameThatIsNotUtf8IsAnError) {
  PackageInfo r;
  // The byte 0xff occurs nowhere in valid UTF-8, so the package name alone must make the dump
  // fail.
  r.package = Package("ab\xff");
  auto line = dump(json(r));
  ASSERT_FALSE(line);
  // `rfind` from position 0 can match only at the start, so 0 means the message begins with this
  // text; what follows is left open here.
  EXPECT_EQ(
      line.error().message().rfind("Could not write the report as JSON: a name in it is not valid UTF-8", 0),
      0u)
      << line.error().message();
  // The same words as nlohmann's own, for a name deep in a document.
  const ordered_json document = {{"a", {{"b", ordered_json::array({"ok", "ab\xff"})}}}};
  std::string what;
  try {
    (void)document.dump();
  } catch (const ordered_json::type_error& e) {
    what = e.what();
  }
  auto deep = dump(document);
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().message(),
            "Could not write the report as JSON: a name in it is not valid UTF-8 (" + what + ")");
}

// dump() writes what nlohmann's dump() writes, without its recursion.
TEST(ReportTest, DocumentIsWrittenAsNlohmannWritesIt) {
  // Covers edge cases: the largest unsigned 64-bit number, a control character that needs an
  // escape, keys out of alphabetical order, and empty containers between siblings, where a comma
  // is easily misplaced.
  const std::vector<ordered_json> documents = {
      ordered_json(nullptr),
      ordered_json(true),
      ordered_json(-7),
      ordered_json(18446744073709551615u),
      ordered_json(0.1),
      ordered_json("a \"quoted\" \x01 text, ü"),
      ordered_json::array(),
      ordered_json::object(),
      ordered_json::parse(R"({"z":[],"a":{},"m":[[],{},[1,[2,[3]]],{"k":{"l":null}}],"b":"x"})"),
      ordered_json::parse(R"([{"a":1,"b":[true,false,1.5e300]},[{"c":"d"}],"e"])"),
  };
  for (const auto& d : documents) {
    auto line = dump(d);
    ASSERT_TRUE(line) << d.dump();
    EXPECT_EQ(*line, d.dump() + "\n");
  }
}

TEST(ReportTest, DeeplyNestedDocumentIsWritten) {
  const std::size_t depth = 200000;
  ordered_json d = ordered_json::array();
  // Each round wraps the nest in an object and an array, so depth 3 would give [{"k":[{"k":[]}]}].
  // Without the move, every round would copy the whole nest.
  for (std::size_t i = 1; i < depth; ++i)
    d = ordered_json::array({ordered_json::object({{"k", std::move(d)}})});
  auto line = dump(d);
  ASSERT_TRUE(line);
  // Built by hand, because nlohmann's recursive dump could exhaust the stack at this depth.
  std::string expected;
  for (std::size_t i = 1; i < depth; ++i) expected += "[{\"k\":";
  expected += "[]";
  for (std::size_t i = 1; i < depth; ++i) expected += "}]";
  EXPECT_EQ(*line, expected + "\n");
}

TEST(ReportTest, TextAndJsonOfOneValue) {
  Outdated r;
  r.disabled_without_version = {Package("foo")};
  r.dependencies.push_back({Package("dep"),
                            *Version::parse("1.0"),
                            *Version::parse("2.0"),
                            {{Package("a1"), *Version::parse("1.0")},
                             {Package("a2"), *Version::parse("1.0")},
                             {Package("a3"), *Version::parse("2.0")},
                             {Package("a4"), *Version::parse("0.1")}}});
  Output o;
  text(r, o);
  // The text names three of the four dependents and counts the rest; the JSON below must hold all
  // four.
  EXPECT_EQ(o.out_text(),
            "WARN: foo is disabled without a noted version\n"
            "dep mismatch, snapshot: 1.0, hackage: 2.0, dependents: a1-1.0, a2-1.0, a3-2.0 and 1 more\n");
  // This report's "WARN:" line belongs to standard output, so standard error stays empty.
  EXPECT_EQ(o.err_text(), "");
  EXPECT_EQ(json(r)["dependencies"][0]["dependents"].size(), 4u);
  EXPECT_EQ(json(r)["dependencies"][0]["dependents"][3],
            nlohmann::ordered_json::parse(R"({"package":"a4","version":"0.1"})"));
}

}  // namespace
}  // namespace velmark::command::report
