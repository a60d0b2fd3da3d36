#include "command/report.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace velmark::command::report {
namespace {

TEST(ReportTest, DocumentIsOneLineWithTextAsUtf8) {
  Maintainers r{{"Zoë \"Z\" Back\\slash", "tab\there"}};
  auto line = dump(json(r));
  ASSERT_TRUE(line) << line.error().message();
  EXPECT_EQ(*line, "[{\"section\":\"Zoë \\\"Z\\\" Back\\\\slash\"},{\"section\":\"tab\\there\"}]\n");
}

TEST(ReportTest, NameThatIsNotUtf8IsAnError) {
  PackageInfo r;
  r.package = Package("ab\xff");
  auto line = dump(json(r));
  ASSERT_FALSE(line);
  EXPECT_EQ(
      line.error().message().rfind("Could not write the report as JSON: a name in it is not valid UTF-8", 0),
      0u)
      << line.error().message();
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
  EXPECT_EQ(o.out_text(),
            "WARN: foo is disabled without a noted version\n"
            "dep mismatch, snapshot: 1.0, hackage: 2.0, dependents: a1-1.0, a2-1.0, a3-2.0 and 1 more\n");
  EXPECT_EQ(o.err_text(), "");
  EXPECT_EQ(json(r)["dependencies"][0]["dependents"].size(), 4u);
  EXPECT_EQ(json(r)["dependencies"][0]["dependents"][3],
            nlohmann::ordered_json::parse(R"({"package":"a4","version":"0.1"})"));
}

}  // namespace
}  // namespace velmark::command::report
