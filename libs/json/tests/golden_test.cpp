// The example texts of the stored documents, read and written back byte for byte.
#include <gtest/gtest.h>

#include <string>

#include "corvane/json/document.hpp"
#include "corvane/json/reader.hpp"
#include "corvane/json/write.hpp"

namespace corvane::json {
namespace golden_test {

// Expected text of the canonical form: keys in byte order within both objects, two-space indents,
// an empty object kept as {} and a newline at the end. "configuration" precedes
// "configurationVersion" because a prefix sorts before the longer key.
const char* k_canonical_configuration =
    "{\n"
    "  \"configuration\": {},\n"
    "  \"configurationVersion\": 1,\n"
    "  \"locator\": {\n"
    "    \"path\": \"Projects/skills\",\n"
    "    \"type\": \"homeRelative\"\n"
    "  }\n"
    "}\n";

// The same record on one line. Neither object is in sorted order here: type stands before path,
// and configuration comes last.
const char* k_compact_configuration =
    R"({"configurationVersion":1,"locator":{"type":"homeRelative","path":"Projects/skills"},)"
    R"("configuration":{}})";

TEST(Golden, PortableConfigurationCompactAndCanonicalFormsReadToOneValue) {
  auto compact = decode_strict_document(k_compact_configuration);
  auto canonical = decode_strict_document(k_canonical_configuration);
  ASSERT_TRUE(compact);
  ASSERT_TRUE(canonical);
  // Member order takes no part in equality, since the two texts list their members differently.
  EXPECT_EQ(*compact, *canonical);
  EXPECT_EQ(encode_canonical_document(*compact).value(), k_canonical_configuration);
  // The compact form keeps declaration order when written field by field.
  Object locator;
  // The order of the push_back calls matters: KeyOrder::as_held writes members as they were added,
  // whereas sorted output would begin with "configuration".
  locator.push_back("type", "homeRelative");
  locator.push_back("path", "Projects/skills");
  Object record;
  record.push_back("configurationVersion", 1);
  record.push_back("locator", locator);
  record.push_back("configuration", Object{});
  EXPECT_EQ(to_compact_string(record, KeyOrder::as_held), k_compact_configuration);
}

TEST(Golden, BindingIsSixLinesAndHashesStably) {
  // Keys are out of order and a stray space precedes "generation", so the text below can come only
  // from re-encoding.
  auto binding = decode_strict_document(
      R"({"serviceOrigin":"https://accounts.example","gitUri":"https://git.example/a.git",)"
      R"( "generation":3,"accountId":"acct-1"})");
  ASSERT_TRUE(binding);
  auto text = encode_canonical_document(*binding);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "{\n  \"accountId\": \"acct-1\",\n  \"generation\": 3,\n"
            "  \"gitUri\": \"https://git.example/a.git\",\n"
            "  \"serviceOrigin\": \"https://accounts.example\"\n}\n");
  EXPECT_EQ(encode_canonical_document(*binding).value(), *text);
}

TEST(Golden, RepositoryFormatIsTwentyFiveBytes) {
  Object format;
  format.push_back("formatVersion", 1);
  auto text = encode_canonical_document(format);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "{\n  \"formatVersion\": 1\n}\n");
  // Two bytes for the opening brace and its newline, 20 for the indented member, three for the
  // newline, closing brace and final newline: 2 + 20 + 3 = 25.
  EXPECT_EQ(text->size(), 25u);
}

TEST(Golden, AnyLayoutReadsBackToTheCanonicalText) {
  // Both layouts differ in spacing, key order, hex case and the spelling of negative zero. "B"
  // sorts before "a" because 0x42 is below 0x61, and -0 keeps its sign as -0.0.
  const char* layouts[] = {
      "{\"b\":[1,{\"y\":null,\"x\":-0}],\"B\":\"\\u001f\",\"a\":{}}",
      "\r\n{ \"a\" : { } ,\r\n \"B\" : \"\\u001F\" , \"b\" : [ 1 , { \"x\" : -0.0 , \"y\" : null } "
      "] }\r\n",
  };
  const char* canonical =
      "{\n  \"B\": \"\\u001f\",\n  \"a\": {},\n  \"b\": [\n    1,\n    {\n      \"x\": -0.0,\n"
      "      \"y\": null\n    }\n  ]\n}\n";
  for (const char* layout : layouts) {
    auto value = decode_strict_document(layout);
    ASSERT_TRUE(value) << layout;
    EXPECT_EQ(encode_canonical_document(*value).value(), canonical);
  }
}

}  // namespace golden_test
}  // namespace corvane::json
