#include "error.hpp"

#include <optional>
#include <variant>

#include <gtest/gtest.h>

namespace velmark {
namespace {

// Asking a success for its error is a caller's mistake that must show up as
// an exception, never as reading an empty optional or the wrong variant.
TEST(ErrorTest, AskingASuccessForItsErrorThrows) {
  Status ok = Status::Ok();
  EXPECT_TRUE(ok.ok());
  EXPECT_THROW(static_cast<void>(ok.error()), std::bad_optional_access);

  Result<int> value = 7;
  ASSERT_TRUE(value.ok());
  EXPECT_THROW(static_cast<void>(value.error()), std::bad_variant_access);

  Result<int> failed = Error("no");
  EXPECT_THROW(static_cast<void>(failed.value()), std::bad_variant_access);
}

TEST(ErrorTest, ContextShowsOutermostAndKeepsHowTheProcessEnds) {
  struct Case {
    const char* name;
    Error root;
    int status;
    bool quiet;
  } cases[] = {
      {"an ordinary failure", Error("Broken"), 101, false},
      {"a closed pipe", Error::closed_pipe(), 141, true},
  };
  for (const auto& c : cases) {
    Error wrapped = c.root.context("inner").context("outer");
    EXPECT_EQ(wrapped.message(), "outer") << c.name;
    EXPECT_EQ(wrapped.full(), "outer: inner: " + c.root.message()) << c.name;
    EXPECT_EQ(wrapped.exit_status(), c.status) << c.name;
    EXPECT_EQ(wrapped.quiet(), c.quiet) << c.name;
    ASSERT_NE(wrapped.cause(), nullptr) << c.name;
    EXPECT_EQ(wrapped.cause()->message(), "inner") << c.name;
    // Wrapping copies: the original is untouched.
    EXPECT_EQ(c.root.cause(), nullptr) << c.name;
  }
}

}  // namespace
}  // namespace velmark
