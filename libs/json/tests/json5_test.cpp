/*
 * Checks the JSON5 parser through three entry points: parse_json5 for plain values,
 * parse_json5_document for a tree with source spans, and read_json5_entry for a lookup by key
 * path. Two helpers, compact5 and entry, turn a result or its failure into one string, so tables
 * of inputs can be compared with expected text. The accepted inputs are written back as compact
 * JSON, which also shows how values without a JSON spelling come out. The tests share no state and
 * can run in any order.
 */
#include "corvane/json/json5.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "corvane/json/write.hpp"

namespace corvane::json {
namespace json5_test {

// The default key order of to_compact_string is sorted, so expected texts list keys by byte value,
// not as typed. A refusal becomes text too, which makes a failing case show its reason.
std::string compact5(std::string_view text) {
  auto value = parse_json5(text);
  if (!value) return "error: " + value.error().to_string();
  return to_compact_string(*value);
}

TEST(Json5, ReadsTheJson5Forms) {
  // Infinities, NaN and the overflowing 1e400 come out as null. In the escape case, a backslash
  // before a newline joins the lines, and the unknown escape \q yields plain q. The two long
  // integers are the u64 maximum and the i64 minimum, kept exactly.
  const std::pair<std::string, std::string> cases[] = {
      {"{a: 1}", R"({"a":1})"},
      {"// lead\n{/* inner */ 'b': 'x\\'y', $c_1: [1, 2,], \"d\": +5,}\n",
       R"({"$c_1":[1,2],"b":"x'y","d":5})"},
      {"[0x1F, 0XfF, -0x10, .5, 5., +.5e1, 1e3, -0, 0]", "[31,255,-16,0.5,5.0,5.0,1000.0,-0.0,0]"},
      {"[Infinity, -Infinity, +Infinity, NaN, -NaN]", "[null,null,null,null,null]"},
      {"'a\\\nb\\x41\\u00e9\\v\\0\\q'", "\"abA\xC3\xA9\\u000b\\u0000q\""},
      {"\"\\ud83d\\ude00\"", "\"\xF0\x9F\x98\x80\""},
      {"\xEF\xBB\xBF {\xC2\xA0x\xE2\x80\xA8:\t1}", R"({"x":1})"},
      {"{\xC3\xA9t\xC3\xA9: 1, \\u0061b: 2}", "{\"ab\":2,\"\xC3\xA9t\xC3\xA9\":1}"},
      {"{a: 1, a: 2}", R"({"a":2})"},
      {"[true, false, null]", "[true,false,null]"},
      {"18446744073709551615", "18446744073709551615"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"1e400", "null"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(compact5(text), expected) << text;
}

TEST(Json5, RefusesWhatJson5DoesNot) {
  // The integers lie one step outside the range: 2^64 in decimal and in hex, and one below the i64
  // minimum. They are refused, not turned into floating point. An escaped lone surrogate and a
  // byte that is not UTF-8 fail as well.
  const char* cases[] = {
      "",
      "{a: 1} x",
      "{a: 1",
      "[1,,2]",
      "{,}",
      "/* open",
      "{a b: 1}",
      "'line\nbreak'",
      "01",
      "18446744073709551616",
      "-9223372036854775809",
      "0x10000000000000000",
      "'\\1'",
      "'\\ud800'",
      "{1: 2}",
      "5x",
      "tru",
      "nulll",
      "\"\xff\"",
  };
  for (const char* text : cases) {
    EXPECT_FALSE(parse_json5(text)) << text;
  }
  // Depth 127 parses and 200 does not; the exact limit between them is not fixed by this test.
  std::string deep = std::string(200, '[') + std::string(200, ']');
  EXPECT_EQ(parse_json5(deep).error().message, "recursion limit exceeded");
  EXPECT_TRUE(parse_json5(std::string(127, '[') + std::string(127, ']')));
}

TEST(Json5, ErrorsCarryPositions) {
  auto failed = parse_json5("{\n  a: 1,\n  b: ?\n}");
  ASSERT_FALSE(failed);
  // Lines and columns count from one: on the third line, two spaces, b, the colon and a space put
  // the question mark at column 6.
  EXPECT_EQ(failed.error().to_string(), "expected value at line 3 column 6");
}

TEST(Json5, RecordsSpansOfValuesAndMembers) {
  std::string text =
      "{\n  // keep\n  agent: {reviewer: {a: 1}, // note\n  },\n  'x': [1, 'two'],\n}";
  auto document = parse_json5_document(text);
  ASSERT_TRUE(document) << document.error();
  const Json5Node& root = document->root;
  EXPECT_EQ(root.span.start, 0u);
  EXPECT_EQ(root.span.end, text.size());
  ASSERT_EQ(root.members.size(), 2u);
  const Json5Member& agent = root.members[0];
  EXPECT_EQ(agent.key, "agent");
  // Spans are half-open byte offsets, so end minus start is the length to cut out of the text.
  EXPECT_EQ(text.substr(agent.key_span.start, agent.key_span.end - agent.key_span.start), "agent");
  const Json5Member& reviewer = agent.value.members.at(0);
  EXPECT_EQ(
      text.substr(reviewer.value.span.start, reviewer.value.span.end - reviewer.value.span.start),
      "{a: 1}");
  ASSERT_TRUE(reviewer.comma);
  EXPECT_EQ(text[*reviewer.comma], ',');
  const Json5Member& x = root.members[1];
  // The span of a quoted key includes its quotes, while the key field holds the bare name, as
  // "agent" shows above.
  EXPECT_EQ(text.substr(x.key_span.start, x.key_span.end - x.key_span.start), "'x'");
  ASSERT_EQ(x.value.elements.size(), 2u);
  EXPECT_EQ(text.substr(x.value.elements[1].span.start, 5), "'two'");
}

// Keeps three outcomes apart: the error code, "none" for an absent entry, and the value as text. A
// stored null therefore reads "null", not "none".
std::string entry(std::string_view text, std::vector<std::string> keys) {
  auto found = read_json5_entry(text, keys);
  if (!found) return std::string(found.error());
  if (!*found) return "none";
  return to_compact_string(**found);
}

TEST(Json5, LooksUpEntriesByKeyPath) {
  // An empty path selects the whole document. A missing key gives "none", but stepping into
  // something that is not an object, such as the 5 under agent, is an error.
  EXPECT_EQ(entry("{a: 1}", {}), R"({"a":1})");
  EXPECT_EQ(entry("{agent: {y: 1}}", {"agent", "x"}), "none");
  EXPECT_EQ(entry("{agent: 5}", {"agent", "x"}), "subagent_native_config_invalid");
  EXPECT_EQ(entry("{}", {"agent", "x"}), "none");
  EXPECT_EQ(entry("{a: null}", {"a"}), "null");
  EXPECT_EQ(entry("{a: 1, a: 2}", {"a"}), "2");
  EXPECT_EQ(entry("{a: NaN}", {"a"}), "null");
  EXPECT_EQ(entry("{A: 1}", {"a"}), "none");
  EXPECT_EQ(entry("[1]", {"a"}), "subagent_native_config_invalid");
  EXPECT_EQ(entry("{a: 1", {}), "subagent_native_config_invalid");
  EXPECT_EQ(entry("{a: {b: [1, {c: 2}]}} // end", {"a", "b"}), R"([1,{"c":2}])");
}

}  // namespace json5_test
}  // namespace corvane::json

namespace corvane::json {
namespace json5_test {

TEST(Json5, LargeObjectsKeepTheLaterDuplicate) {
  std::string text = "{";
  // The loop leaves a trailing comma, which the next append relies on. With k7 and k1999 repeated,
  // 2002 members are written but 2000 remain.
  for (int i = 0; i < 2000; ++i) text += "k" + std::to_string(i) + ": " + std::to_string(i) + ",";
  text += "k7: 'late', k1999: null}";
  auto value = parse_json5(text);
  ASSERT_TRUE(value) << value.error();
  EXPECT_EQ(value->as_object().size(), 2000u);
  EXPECT_EQ(*value->find("k7"), Value("late"));
  EXPECT_TRUE(value->find("k1999")->is_null());
  // Under strict options the same text is refused at a duplicate instead of keeping the later
  // value.
  auto strict = parse_json5(text, ValueOptions::strict());
  ASSERT_FALSE(strict);
  EXPECT_EQ(strict.error().message, "duplicate_json_key");
}

}  // namespace json5_test
}  // namespace corvane::json
