/*
 * Checks UUID parsing, formatting and generation. Parsing is judged by printing the result back in
 * canonical form. The random parts of generated values cannot be predicted, so those tests look at
 * version, variant, uniqueness and order, while v7_from_parts with fixed input allows an exact
 * comparison.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "corvane/base/clock.hpp"
#include "corvane/base/uuid.hpp"

namespace corvane::base {
namespace uuid_test {

// The third group starts with 4, which is the version the parsing test expects.
constexpr const char* k_canonical = "67e55044-10b1-426f-9247-bb680e5fe0c8";

TEST(Uuid, ParsesTheFourTextForms) {
  const char* forms[] = {
      "67e55044-10b1-426f-9247-bb680e5fe0c8",
      "67e5504410b1426f9247bb680e5fe0c8",
      "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
      "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8",
      "67E55044-10B1-426F-9247-BB680E5FE0C8",
  };
  for (const char* form : forms) {
    auto parsed = Uuid::parse(form);
    ASSERT_TRUE(parsed.has_value()) << form;
    // The capital-letter form must also print in lowercase, so letter case is lost in parsing.
    EXPECT_EQ(parsed->to_string(), k_canonical) << form;
    EXPECT_EQ(parsed->version(), 4);
  }
}

TEST(Uuid, RefusesMalformedText) {
  // Some entries have the length of an accepted form and so reach the checks behind the length
  // test: the "xxxx" one has 9 + 32 + 4 = 45 characters, like a proper URN. Others, such as the
  // braced simple form with 34, fail on length alone.
  const char* refused[] = {
      "",
      "67e55044-10b1-426f-9247-bb680e5fe0c",     // one digit short
      "67e55044-10b1-426f-9247-bb680e5fe0c8a",   // one digit long
      "67e5504410b1-426f-9247-bb680e5fe0c8-",    // hyphens misplaced
      "67e55044-10b1-426f-9247-bb680e5fe0cg",    // not a digit
      "{67e55044-10b1-426f-9247-bb680e5fe0c8",   // unclosed brace
      "(67e55044-10b1-426f-9247-bb680e5fe0c8)",  // wrong brackets
      "urn:uuid:67e5504410b1426f9247bb680e5fe0c8xxxx",
      "URN:UUID:67e55044-10b1-426f-9247-bb680e5fe0c8",
      " 67e55044-10b1-426f-9247-bb680e5fe0c8",
      "{67e5504410b1426f9247bb680e5fe0c8}",
  };
  for (const char* text : refused) {
    EXPECT_FALSE(Uuid::parse(text).has_value()) << text;
  }
}

TEST(Uuid, FormatsSimpleAndHyphenated) {
  auto parsed = Uuid::parse(k_canonical).value();
  EXPECT_EQ(parsed.to_simple_string(), "67e5504410b1426f9247bb680e5fe0c8");
  EXPECT_FALSE(parsed.is_nil());
  EXPECT_TRUE(Uuid().is_nil());
}

TEST(Uuid, V4HasVersionAndVariantAndIsUnique) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    Uuid id = Uuid::new_v4();
    EXPECT_EQ(id.version(), 4);
    // The mask keeps the top two bits of byte 8, which must be binary 10.
    EXPECT_EQ(id.bytes()[8] & 0xc0, 0x80);
    seen.insert(id.to_string());
  }
  EXPECT_EQ(seen.size(), 1000u);
}

TEST(Uuid, V7CarriesTheTimeAndOrdersByIt) {
  ManualClock clock(1'700'000'000'123);
  Uuid first = Uuid::new_v7(clock);
  EXPECT_EQ(first.version(), 7);
  EXPECT_EQ(first.bytes()[8] & 0xc0, 0x80);
  // 1700000000123 = 0x018bcfe5687b
  EXPECT_TRUE(first.to_string().starts_with("018bcfe5-687b-7")) << first.to_string();

  Uuid previous = first;
  for (int i = 0; i < 100; ++i) {
    // Moving the clock by a millisecond makes the timestamps differ, so the order does not hang on
    // the random bits; two values from the same millisecond have no promised order.
    clock.advance_millis(1);
    Uuid next = Uuid::new_v7(clock);
    EXPECT_LT(previous, next);
    // Text sorts like the bytes because hyphens sit at fixed places and lowercase hex digits sort
    // by value.
    EXPECT_LT(previous.to_string(), next.to_string());
    previous = next;
  }
}

TEST(Uuid, V7FromPartsSetsOnlyVersionAndVariantBits) {
  std::array<std::uint8_t, 10> ones{};
  ones.fill(0xff);
  Uuid id = Uuid::v7_from_parts(0, ones);
  // Among the bytes set to FF, only byte 6 (FF to 7F) and byte 8 (FF to BF) change; the six time
  // bytes are zero.
  EXPECT_EQ(id.to_string(), "00000000-0000-7fff-bfff-ffffffffffff");
}

}  // namespace uuid_test
}  // namespace corvane::base
