/*
 * Checks how package and version text is read, ordered and printed. The parse tests feed text in
 * and look either at the parts that come back or at the reason for refusal; the ordering tests
 * compare values directly or sort them and print the result.
 */
#include "model/types.hpp"

#include <algorithm>

#include <gtest/gtest.h>

namespace velmark {
namespace {

TEST(VersionedPackageTest, SplitsAtTheLastHyphen) {
  struct Case {
    const char* text;
    const char* package;  // nullptr: the conversion fails
    const char* version;
  } cases[] = {
      {"foo-1.2.3", "foo", "1.2.3"},
      {"foo-bar-1.0", "foo-bar", "1.0"},
      {"-1.0", "", "1.0"},
      {"foo-007", "foo", "7"},
      {"foo-+1", "foo", "1"},
      {"foo", nullptr, nullptr},
      {"foo-", nullptr, nullptr},
      {"foo-1..2", nullptr, nullptr},
      {"foo-1.2-rc", nullptr, nullptr},
      {"foo-1.2.3 ", nullptr, nullptr},
      {"foo-+", nullptr, nullptr},
      {"foo-18446744073709551615", "foo", "18446744073709551615"},
      {"foo-18446744073709551616", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    auto vp = VersionedPackage::parse(c.text);
    if (c.package == nullptr) {
      EXPECT_FALSE(vp.has_value()) << c.text;
    } else {
      // Stops the test here, because the lines below read through the optional.
      ASSERT_TRUE(vp.has_value()) << c.text;
      EXPECT_EQ(vp->package.name, c.package);
      // Compared as printed text: components are numbers, so "007" comes back as "7" and "+1" as
      // "1".
      EXPECT_EQ(vp->version.to_string(), c.version);
    }
  }
}

TEST(VersionTest, ParseReasons) {
  EXPECT_EQ(Version::parse("1..2").error().message(), "cannot parse integer from empty string");
  EXPECT_EQ(Version::parse("1.x").error().message(), "invalid digit found in string");
  EXPECT_EQ(Version::parse("99999999999999999999").error().message(),
            "number too large to fit in target type");
  // Empty text splits into one empty piece, hence the same reason as for the gap in "1..2".
  EXPECT_EQ(Version::parse("").error().message(), "cannot parse integer from empty string");
}

TEST(VersionTest, OrdersNumericallyWithPrefixFirst) {
  std::vector<Version> vs;
  // The results are dereferenced unchecked, so each text in the list must parse.
  for (auto t : {"1.10", "1.2.0", "1.2", "1.9"}) vs.push_back(*Version::parse(t));
  std::sort(vs.begin(), vs.end());
  std::vector<std::string> printed;
  for (auto& v : vs) printed.push_back(v.to_string());
  EXPECT_EQ(printed, (std::vector<std::string>{"1.2", "1.2.0", "1.9", "1.10"}));
  EXPECT_NE(*Version::parse("1.2"), *Version::parse("1.2.0"));
}

TEST(PackageTest, OrdersByBytesAndPrintsItsName) {
  EXPECT_LT(Package("Zed"), Package("abc"));
  EXPECT_LT(Package("ab"), Package("abc"));
  EXPECT_LT(Package("z"), Package("\xc3\xa9"));  // bytes >= 0x80 sort last
  EXPECT_EQ(fmt::format("{}", Package("foo")), "foo");
}

}  // namespace
}  // namespace velmark
