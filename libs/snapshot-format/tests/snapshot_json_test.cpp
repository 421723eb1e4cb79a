#include "corvane/snapshot_format/snapshot_json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "corvane/snapshot_format/library_documents.hpp"
#include "corvane/snapshot_format/source_documents.hpp"
#include "snapshot_fixture.hpp"

namespace corvane::snapshot_format {
namespace snapshot_json_test {

using testing::code_of;

// A document of exactly `size` bytes: {"a": "xxx…"} and a line feed.
std::string document_of_size(std::size_t size) {
  const std::string frame = "{\n  \"a\": \"\"\n}\n";
  return "{\n  \"a\": \"" + std::string(size - frame.size(), 'x') + "\"\n}\n";
}

TEST(SnapshotJson, WritesTheCanonicalLayout) {
  EXPECT_EQ(*write_snapshot_json(RepositoryFormat{}.to_json_value()),
            "{\n  \"formatVersion\": 1\n}\n");
  EXPECT_EQ(write_snapshot_json(RepositoryFormat{}.to_json_value())->size(), 25u);

  json::Object nested;
  nested.push_back("b", json::Value(json::Array{json::Value(1), json::Value(json::Object{})}));
  nested.push_back("a", json::Value(json::Array{}));
  nested.push_back("\xC3\xA9/", json::Value("\x1F\t\"\\/\x7F\xC3\xA9"));
  EXPECT_EQ(*write_snapshot_json(json::Value(nested)),
            "{\n  \"a\": [],\n  \"b\": [\n    1,\n    {}\n  ],\n"
            "  \"\xC3\xA9/\": \"\\u001f\\t\\\"\\\\/\x7F\xC3\xA9\"\n}\n");
  EXPECT_EQ(*write_snapshot_json(skill_intents_to_json_value({})), "{}\n");
  EXPECT_EQ(*write_snapshot_json(Invocation{}.to_json_value()), "{\n  \"arguments\": []\n}\n");
}

TEST(SnapshotJson, WritesDoublesInTheirShortestLayout) {
  const std::pair<double, const char*> cases[] = {
      {3.0, "3.0"},
      {12.5, "12.5"},
      {0.00125, "0.00125"},
      {1e16, "1e+16"},
      {1.5e-7, "1.5e-7"},
      {1000000000000000.0, "1000000000000000.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {-2.5, "-2.5"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(*write_snapshot_json(json::Value(value)), std::string(text) + "\n") << text;
  }
}

TEST(SnapshotJson, RefusesTextThatIsNotUtf8) {
  EXPECT_EQ(code_of(write_snapshot_json(json::Value("\xFF"))), "invalid_json");
  json::Object bad_key;
  bad_key.push_back("\xC3", json::Value(1));
  EXPECT_EQ(code_of(write_snapshot_json(json::Value(bad_key))), "invalid_json");
}

TEST(SnapshotJson, SizeLimitIsInclusiveOnBothSides) {
  const std::string exact = document_of_size(k_snapshot_document_limit);
  ASSERT_EQ(exact.size(), 1048576u);
  auto read = read_snapshot_json(exact);
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(*write_snapshot_json(*read), exact);

  const std::string over = document_of_size(k_snapshot_document_limit + 1);
  EXPECT_EQ(code_of(read_snapshot_json(over)), "metadata_too_large");
  json::Object one_more;
  one_more.push_back("a", json::Value(std::string(k_snapshot_document_limit, 'x')));
  EXPECT_EQ(code_of(write_snapshot_json(json::Value(one_more))), "metadata_too_large");
  // Oversized input is refused before it is parsed, whatever it holds.
  EXPECT_EQ(code_of(read_snapshot_json(std::string(k_snapshot_document_limit + 1, '{'))),
            "metadata_too_large");
}

TEST(SnapshotJson, ReadsStrictly) {
  struct Case {
    std::string text;
    bool accepted;
  };
  const Case cases[] = {
      {"{\"a\": 1}  \n\n", true},
      {"\r\n{\"b\":1,\r\n\"a\":2}\t", true},
      {"{\"a\": 1, \"a\": 1}", false},
      {"{\"a\": {\"b\": 1, \"b\": 2}}", false},
      {"{\"a\": 1} x", false},
      {"{\"a\": 1} {}", false},
      {"\xEF\xBB\xBF{\"a\": 1}", false},
      {"", false},
      {"  ", false},
      {"{\"a\": 1e400}", false},
      {"{\"a\": -1e400}", false},
      {"{\"a\": 01}", false},
      {"{\"a\": \"\xFF\"}", false},
      {"{\"a\": \"\\ud800\"}", false},
      {"{\"a\": \"tab\tin\"}", false},
      {"[1,]", false},
  };
  for (const Case& c : cases) {
    auto value = read_snapshot_json(c.text);
    EXPECT_EQ(value.has_value(), c.accepted) << c.text;
    if (!c.accepted) {
      EXPECT_EQ(code_of(value), "invalid_json") << c.text;
    }
  }
}

TEST(SnapshotJson, NestingBudgetAccepts127LevelsAndRefusesThe128th) {
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(read_snapshot_json(nested(127)));
  EXPECT_EQ(code_of(read_snapshot_json(nested(128))), "invalid_json");
  auto objects = [](std::size_t depth) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += "{\"a\":";
    text += "1";
    return text + std::string(depth, '}');
  };
  EXPECT_TRUE(read_snapshot_json(objects(127)));
  EXPECT_EQ(code_of(read_snapshot_json(objects(128))), "invalid_json");
  // The lower budget of the value reader counts the same way.
  EXPECT_TRUE(parse_snapshot_json_value(nested(9), 10));
  EXPECT_FALSE(parse_snapshot_json_value(nested(10), 10));
}

TEST(SnapshotJson, NumbersKeepTheirKinds) {
  auto value = read_snapshot_json("[1, -1, 1.0, 18446744073709551615, 18446744073709551616]");
  ASSERT_TRUE(value);
  const json::Array& numbers = value->as_array();
  EXPECT_TRUE(numbers[0].is_unsigned());
  EXPECT_TRUE(numbers[1].is_signed());
  EXPECT_TRUE(numbers[2].is_double());
  EXPECT_TRUE(numbers[3].is_unsigned());
  EXPECT_TRUE(numbers[4].is_double());
}

TEST(SnapshotJson, AnyLayoutReadsToTheObjectThatWritesTheCanonicalText) {
  const std::string canonical = "{\n  \"emptyDirectories\": [\n    \"a\",\n    \"b\"\n  ]\n}\n";
  for (const std::string& text :
       {canonical, std::string("{\"emptyDirectories\":[\"b\",\"a\"]}"),
        std::string("{\r\n\"emptyDirectories\" : [ \"a\" ,\"b\", \"a\"]\r\n}")}) {
    auto layout = read_snapshot_document<ContentLayout>(text, &ContentLayout::from_json_value);
    ASSERT_TRUE(layout) << text;
    EXPECT_EQ(*write_snapshot_json(layout->to_json_value()), canonical) << text;
  }
  EXPECT_EQ(code_of(read_snapshot_document<ContentLayout>("{}", &ContentLayout::from_json_value)),
            "invalid_json");
}

}  // namespace snapshot_json_test
}  // namespace corvane::snapshot_format
