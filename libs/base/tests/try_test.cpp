/*
 * Checks that CORVANE_TRY yields the value of a successful result and otherwise returns the error
 * from the enclosing function, converted where that function's error type differs.
 */
#include <gtest/gtest.h>

#include "corvane/base/error.hpp"

namespace corvane::base {
namespace try_test {

Result<int> parse_positive(int value) {
  if (value <= 0) return make_error("invalid_input", "not positive");
  return value;
}

Result<int> doubled(int value) {
  // For -1 the function returns here, before the doubling.
  int parsed = CORVANE_TRY(parse_positive(value));
  return parsed * 2;
}

Result<void> check(int value) {
  CORVANE_TRY(parse_positive(value));
  return {};
}

struct OtherError {
  Error inner;
  // Left implicit so that an Error can become the caller's error type without a cast.
  OtherError(Error e) : inner(std::move(e)) {}  // NOLINT: converting on purpose
};

// Used inside a larger expression: 1 gives 1 + 1 = 2, while 0 skips the addition.
std::expected<int, OtherError> converted(int value) { return CORVANE_TRY(parse_positive(value)) + 1; }

TEST(Try, PassesValuesAndReturnsErrors) {
  EXPECT_EQ(doubled(4).value(), 8);
  ASSERT_FALSE(doubled(-1).has_value());
  EXPECT_EQ(doubled(-1).error(), (Error{"invalid_input", "not positive"}));
  EXPECT_TRUE(check(1).has_value());
  EXPECT_FALSE(check(0).has_value());
}

TEST(Try, ConvertsTheErrorToTheCallersType) {
  EXPECT_EQ(converted(1).value(), 2);
  EXPECT_EQ(converted(0).error().inner.code, "invalid_input");
}

}  // namespace try_test
}  // namespace corvane::base
