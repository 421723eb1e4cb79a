/*
 * Pins the exact bytes the writer produces for doubles, strings, integers and whole values, in
 * compact and indented form. Keys are sorted unless `KeyOrder::as_held` is passed, and several
 * tests parse text first or read the output back to tie writer and reader together.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "corvane/json/reader.hpp"
#include "corvane/json/write.hpp"

namespace corvane::json {
namespace writer_test {

struct DoubleCase {
  double value;
  std::string text;
};

TEST(Writer, LaysOutDoublesFromShortestDigits) {
  // Plain notation covers 1e-5 to below 1e16; outside that an exponent is used, signed when
  // positive, as in `1e+16`. Whole numbers keep `.0` so that they read back as doubles.
  // 9007199254740993 is 2^53 + 1, which a double cannot hold, so the literal itself is already
  // 9007199254740992.
  const DoubleCase cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1e15, "1000000000000000.0"},
      {42, "42.0"},
      {3, "3.0"},
      {123.456, "123.456"},
      {12.5, "12.5"},
      {0.00012, "0.00012"},
      {0.00125, "0.00125"},
      {1e-5, "0.00001"},
      {1.5e-6, "1.5e-6"},
      {1e16, "1e+16"},
      {1.5e-7, "1.5e-7"},
      {-2.5e20, "-2.5e+20"},
      {0.1, "0.1"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {9007199254740993.0, "9007199254740992.0"},
      {123456789012345680.0, "1.2345678901234568e+17"},
  };
  for (const auto& c : cases) {
    std::string out;
    write_double(out, c.value);
    EXPECT_EQ(out, c.text) << c.value;
    auto back = parse_value(out);
    ASSERT_TRUE(back) << out;
    EXPECT_EQ(back->as_double(), c.value) << out;
  }
  std::string out;
  // JSON has no infinity or NaN, so both are written as null; the two results run together because
  // `write_double` appends.
  write_double(out, std::numeric_limits<double>::infinity());
  write_double(out, std::nan(""));
  EXPECT_EQ(out, "nullnull");
}

TEST(Writer, EscapesExactlyTheStoredCharacters) {
  std::string out;
  write_string(out, std::string("q\" b\\ n\n t\t \x01 \x1f \b \f \r / \x7f \xE4\xB8\xAD", 29));
  EXPECT_EQ(out, "\"q\\\" b\\\\ n\\n t\\t \\u0001 \\u001f \\b \\f \\r / \x7f \xE4\xB8\xAD\"");
}

TEST(Writer, WritesIntegerExtremes) {
  Value value(Array{Value(std::numeric_limits<std::int64_t>::min()),
                    Value(std::numeric_limits<std::uint64_t>::max()), Value(0), Value(-1)});
  EXPECT_EQ(to_compact_string(value), "[-9223372036854775808,18446744073709551615,0,-1]");
}

TEST(Writer, CompactSortsKeysUnlessAskedToKeepThem) {
  Object object;
  object.push_back("b", 1);
  object.push_back("B", 2);
  object.push_back("a", Array{});
  object.push_back("c", Object{});
  EXPECT_EQ(to_compact_string(object), R"({"B":2,"a":[],"b":1,"c":{}})");
  // The sorted write just before must leave the object itself alone, or the held order b, B, a, c
  // would be lost here.
  EXPECT_EQ(to_compact_string(object, KeyOrder::as_held), R"({"b":1,"B":2,"a":[],"c":{}})");
}

TEST(Writer, ReadValueIsWrittenBackSorted) {
  // Buffered options keep b before a, so the sorted output can only be the writer's work.
  auto value = parse_value(R"({"b":1,"a":2})", ValueOptions::buffered());
  ASSERT_TRUE(value);
  EXPECT_EQ(to_compact_string(*value), R"({"a":2,"b":1})");
}

TEST(Writer, PrettyFormMatchesTheSixLineExample) {
  Object object;
  object.push_back("b", Array{});
  object.push_back("a", Array{Value(1)});
  EXPECT_EQ(to_pretty_string(object), "{\n  \"a\": [\n    1\n  ],\n  \"b\": []\n}");
}

TEST(Writer, PrettyFormWithOtherIndentAndHeldOrder) {
  Object inner;
  inner.push_back("z", true);
  inner.push_back("y", nullptr);
  Object object;
  object.push_back("formatVersion", 1);
  object.push_back("executableFiles", Array{Value("run.sh")});
  object.push_back("inner", inner);
  // The indent string is repeated once per level, so members of `inner` get two tabs.
  EXPECT_EQ(to_pretty_string(object, "\t", KeyOrder::as_held),
            "{\n\t\"formatVersion\": 1,\n\t\"executableFiles\": [\n\t\t\"run.sh\"\n\t],\n"
            "\t\"inner\": {\n\t\t\"z\": true,\n\t\t\"y\": null\n\t}\n}");
}

TEST(Writer, RoundTripsStrictTextToCompactBytes) {
  const char* text = R"( { "s" : "a\u0001\u00e9\/" , "n" : [ -0 , 1.5e-7 , 1E16 , 3.0 , 7 ] } )";
  auto value = parse_value(text);
  ASSERT_TRUE(value) << value.error();
  EXPECT_EQ(to_compact_string(*value), "{\"n\":[-0.0,1.5e-7,1e+16,3.0,7],\"s\":\"a\\u0001é/\"}");
}

}  // namespace writer_test
}  // namespace corvane::json
