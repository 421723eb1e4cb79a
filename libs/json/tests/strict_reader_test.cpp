/*
 * Feeds JSON texts to the reader and checks the value, or the exact failure, that comes back.
 * `parse_value` is run with strict and buffered options and compared with the lenient
 * `json_value_from_slice`, mainly over repeated keys, number kinds and nesting depth. The
 * `Document` tests cover the layer above, which adds a size limit, reduces reading failures to one
 * code and writes a canonical text. Where member order matters, values are printed with
 * `KeyOrder::as_held`, so that sorting by the writer cannot hide what the reader did.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "corvane/json/document.hpp"
#include "corvane/json/reader.hpp"
#include "corvane/json/write.hpp"

namespace corvane::json {
namespace strict_reader_test {

// Reduces a parse to one comparable string: "ok" on success, otherwise the message with its
// position.
std::string error_text(std::string_view text, ValueOptions options = ValueOptions::strict()) {
  auto value = parse_value(text, options);
  if (value) return "ok";
  return value.error().to_string();
}

struct FailureCase {
  std::string text;
  std::string expected;
};

class StrictReaderFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(StrictReaderFailure, ReportsMessageAndPosition) {
  EXPECT_EQ(error_text(GetParam().text), GetParam().expected) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StrictReaderFailure,
    testing::Values(
        FailureCase{"", "EOF while parsing a value at line 1 column 0"},
        FailureCase{"   ", "EOF while parsing a value at line 1 column 3"},
        FailureCase{"\n", "EOF while parsing a value at line 2 column 0"},
        FailureCase{"{} x", "trailing characters at line 1 column 4"},
        FailureCase{"1 2", "trailing characters at line 1 column 3"},
        FailureCase{"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        FailureCase{"[1,]", "trailing comma at line 1 column 4"},
        FailureCase{"{\"a\":1,}", "trailing comma at line 1 column 8"},
        FailureCase{"{\"a\":1,\"a\":2}", "duplicate_json_key at line 1 column 10"},
        FailureCase{"{\"a\":1,\"\\u0061\":2}", "duplicate_json_key at line 1 column 15"},
        FailureCase{"{\"x\":{\"a\":1,\"a\":1}}", "duplicate_json_key at line 1 column 15"},
        FailureCase{"[1 2]", "expected `,` or `]` at line 1 column 4"},
        FailureCase{"{\"a\" 1}", "expected `:` at line 1 column 6"},
        FailureCase{"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        FailureCase{"{1:2}", "key must be a string at line 1 column 2"},
        FailureCase{"[", "EOF while parsing a list at line 1 column 1"},
        FailureCase{"{", "EOF while parsing an object at line 1 column 1"},
        FailureCase{"\"abc", "EOF while parsing a string at line 1 column 4"},
        FailureCase{"nul", "EOF while parsing a value at line 1 column 3"},
        FailureCase{"nulx", "expected ident at line 1 column 4"},
        FailureCase{"tru", "EOF while parsing a value at line 1 column 3"},
        FailureCase{"01", "invalid number at line 1 column 2"},
        FailureCase{"1.", "EOF while parsing a value at line 1 column 2"},
        FailureCase{"1.x", "invalid number at line 1 column 3"},
        FailureCase{"1e", "EOF while parsing a value at line 1 column 2"},
        FailureCase{"1ex", "invalid number at line 1 column 3"},
        FailureCase{"-", "EOF while parsing a value at line 1 column 1"},
        FailureCase{"-x", "invalid number at line 1 column 2"},
        FailureCase{"1e400", "number out of range at line 1 column 5"},
        FailureCase{"\"\\x\"", "invalid escape at line 1 column 3"},
        FailureCase{"\"\\u12g4\"", "invalid escape at line 1 column 7"},
        FailureCase{"\"a\x01\"",
                    "control character (\\u0000-\\u001F) found while parsing a string "
                    "at line 1 column 2"},
        FailureCase{"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        FailureCase{"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
        FailureCase{"\"\\ud800\\u0041\"",
                    "lone leading surrogate in hex escape at line 1 column 13"},
        FailureCase{"\"\xff\"", "invalid unicode code point at line 1 column 3"},
        FailureCase{"x", "expected value at line 1 column 1"},
        FailureCase{"{\n  \"a\": x\n}", "expected value at line 2 column 8"}));

TEST(StrictReader, KeepsNumberKindsApart) {
  auto value = parse_value(
      "[0, 18446744073709551615, 18446744073709551616, -1, -9223372036854775808, "
      "-9223372036854775809, -0, 1.0, 1e3, 1e-400]");
  ASSERT_TRUE(value) << value.error();
  const Array& a = value->as_array();
  EXPECT_TRUE(a[0].is_unsigned());
  EXPECT_EQ(a[1].as_unsigned(), 18446744073709551615ull);
  // 2^64 is one more than the unsigned range holds, so it is kept as a double instead of being
  // refused; the same happens one below the signed minimum in `a[5]`.
  EXPECT_TRUE(a[2].is_double());
  EXPECT_DOUBLE_EQ(a[2].as_double(), 18446744073709551616.0);
  EXPECT_EQ(a[3].as_signed(), -1);
  EXPECT_EQ(a[4].as_signed(), INT64_MIN);
  EXPECT_TRUE(a[5].is_double());
  // Integers have no negative zero, so `-0` becomes a double to keep its sign. `signbit` is needed
  // because -0.0 compares equal to 0.0.
  ASSERT_TRUE(a[6].is_double());
  EXPECT_TRUE(std::signbit(a[6].as_double()));
  EXPECT_TRUE(a[7].is_double());
  // A fraction or an exponent makes a double even when the value is whole, as with `1e3`.
  EXPECT_TRUE(a[8].is_double());
  // Underflow is accepted and gives zero, whereas overflow such as `1e400` is an error.
  EXPECT_EQ(a[9].as_double(), 0.0);
}

TEST(StrictReader, DecodesEscapesAndSurrogatePairs) {
  auto value = parse_value(R"("a\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00")");
  ASSERT_TRUE(value) << value.error();
  // The pair d83d, de00 joins into the single code point U+1F600: 0x10000 + (0x3D << 10) + 0x200,
  // four bytes in UTF-8.
  EXPECT_EQ(value->as_string(), "a\"\\/\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80");
}

TEST(StrictReader, SortsKeysByBytes) {
  auto value = parse_value(R"({"b":1,"a":2,"B":3})");
  ASSERT_TRUE(value);
  EXPECT_EQ(to_compact_string(*value, KeyOrder::as_held), R"({"B":3,"a":2,"b":1})");
}

TEST(StrictReader, LenientReaderKeepsLaterDuplicate) {
  auto value = json_value_from_slice(R"({"b":1,"a":2,"b":3})");
  ASSERT_TRUE(value) << value.error();
  // The strict reader refuses this text. Here the second `b` replaces the first, and the keys are
  // held sorted.
  EXPECT_EQ(to_compact_string(*value, KeyOrder::as_held), R"({"a":2,"b":3})");
}

TEST(StrictReader, BufferedReaderKeepsEveryMemberInTextOrder) {
  // Buffered options neither sort nor merge, so an object read this way can hold the same key
  // twice.
  auto value = parse_value(R"({"b":1,"a":2,"b":3})", ValueOptions::buffered());
  ASSERT_TRUE(value) << value.error();
  EXPECT_EQ(to_compact_string(*value, KeyOrder::as_held), R"({"b":1,"a":2,"b":3})");
}

TEST(StrictReader, FindsDuplicatesInLargeObjects) {
  std::string text = "{";
  for (int i = 0; i < 100; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  text += "\"k57\":0}";
  // Only the 18 characters of the code are compared, which leaves out the position in this long
  // text.
  EXPECT_EQ(error_text(text).substr(0, 18), "duplicate_json_key");
  auto lenient = json_value_from_slice(text);
  ASSERT_TRUE(lenient);
  EXPECT_EQ(lenient->as_object().size(), 100u);
  // The text holds 101 members but 100 distinct keys. `k57` must be the later 0, not the 57
  // written first.
  EXPECT_EQ(*lenient->find("k57"), Value(0));
}

std::string nested(int depth, char open, char close) {
  return std::string(static_cast<std::size_t>(depth), open) +
         std::string(static_cast<std::size_t>(depth), close);
}

// Column 128 is the opening bracket that goes one level too deep; the closing ones are not
// reached.
TEST(StrictReader, NestingBudgetAccepts127AndRefuses128) {
  EXPECT_EQ(error_text(nested(127, '[', ']')), "ok");
  EXPECT_EQ(error_text(nested(128, '[', ']')), "recursion limit exceeded at line 1 column 128");
  std::string objects;
  for (int i = 0; i < 126; ++i) objects += "{\"a\":";
  // Objects and arrays draw on the same budget: 126 objects around one array make 127 levels and
  // pass, 127 around one make 128 and fail.
  objects += "[]" + std::string(126, '}');
  EXPECT_EQ(error_text(objects), "ok");
  std::string deeper;
  for (int i = 0; i < 127; ++i) deeper += "{\"a\":";
  deeper += "[]" + std::string(127, '}');
  EXPECT_EQ(error_text(deeper).substr(0, 24), "recursion limit exceeded");
}

TEST(StrictReader, AcceptsAnyTopLevelValueAndSurroundingWhitespace) {
  EXPECT_EQ(error_text(" \t\r\n\"x\" \t\r\n"), "ok");
  EXPECT_EQ(error_text("12"), "ok");
  EXPECT_EQ(error_text("null"), "ok");
}

TEST(Document, SizeLimitIsCheckedBeforeParsing) {
  // A single `0` padded with spaces is valid JSON of any length, so only the size decides the
  // outcome. A text of exactly the limit is accepted.
  std::string exact(k_document_limit, ' ');
  exact[0] = '0';
  EXPECT_TRUE(decode_strict_document(exact));
  std::string over(k_document_limit + 1, ' ');
  over[0] = '0';
  EXPECT_EQ(decode_strict_document(over).error(), k_metadata_too_large);
  // This text is both too long and unreadable. Getting the size code shows that the length is
  // checked first.
  std::string garbage(k_document_limit + 1, 'x');
  EXPECT_EQ(decode_strict_document(garbage).error(), k_metadata_too_large);
}

TEST(Document, EveryReadingFailureIsInvalidJson) {
  for (std::string_view text : {"{\"a\":1,\"a\":1}", "1 2", "[1,]", "\xEF\xBB\xBF{}", "", "{"}) {
    EXPECT_EQ(decode_strict_document(text).error(), k_invalid_json) << text;
  }
  EXPECT_TRUE(decode_strict_document(" {\"a\":[1]} \n\n"));
}

TEST(Document, EncodesCanonicalTextWithinTheLimit) {
  auto value = parse_value(R"({"b": [], "a": [1], "B": {"y": null, "x": "é/"}})");
  ASSERT_TRUE(value);
  // Canonical text has sorted keys, two-space indents, empty arrays on one line, unescaped `é` and
  // `/`, and a final line feed.
  EXPECT_EQ(encode_canonical_document(*value).value(),
            "{\n  \"B\": {\n    \"x\": \"é/\",\n    \"y\": null\n  },\n  \"a\": [\n    1\n  ],\n"
            "  \"b\": []\n}\n");
  // A string document whose text is exactly at the limit with its line feed.
  std::string body(k_document_limit - 3, 'a');
  // The body is three bytes short of the limit: two quotes and the line feed fill it exactly, so
  // one more `a` goes over.
  EXPECT_EQ(encode_canonical_document(Value(body))->size(), k_document_limit);
  body.push_back('a');
  EXPECT_EQ(encode_canonical_document(Value(body)).error(), k_metadata_too_large);
}

}  // namespace strict_reader_test
}  // namespace corvane::json
