/*
 * Checks how `Value` and `Object` compare, look up and order their contents without going through
 * the writer. Plain equality is sensitive to member order, `equivalent` is not, and both keep
 * integers apart from doubles.
 */
#include "corvane/json/value.hpp"

#include <gtest/gtest.h>

#include "corvane/json/reader.hpp"

namespace corvane::json {
namespace value_test {

TEST(Value, NumbersKeepTheirKind) {
  EXPECT_TRUE(Value(5).is_unsigned());
  EXPECT_TRUE(Value(-5).is_signed());
  EXPECT_TRUE(Value(5.0).is_double());
  // A non-negative `int` is held as unsigned, so 5 and 5u are the same kind and compare equal.
  EXPECT_EQ(Value(5), Value(5u));
  EXPECT_NE(Value(1), Value(1.0));
  EXPECT_FALSE(equivalent(Value(1), Value(1.0)));
  EXPECT_FALSE(equivalent(Value(-1), Value(-1.0)));
}

TEST(Value, EquivalenceIgnoresMemberOrder) {
  Object built;
  built.push_back("b", Array{Value(1), Value(nullptr)});
  built.push_back("a", Object{{"y", true}, {"x", "s"}});
  auto parsed = parse_value(R"({"a":{"x":"s","y":true},"b":[1,null]})");
  ASSERT_TRUE(parsed);
  // `built` holds b before a and the parsed object a before b, which is enough to make them
  // unequal.
  EXPECT_NE(Value(built), *parsed);
  EXPECT_TRUE(equivalent(Value(built), *parsed));
  auto reordered_array = parse_value(R"({"a":{"x":"s","y":true},"b":[null,1]})");
  EXPECT_FALSE(equivalent(Value(built), *reordered_array));
  auto extra = parse_value(R"({"a":{"x":"s","y":true},"b":[1,null],"c":0})");
  EXPECT_FALSE(equivalent(Value(built), *extra));
}

TEST(Value, ObjectHelpersKeepKeysUnique) {
  Object object;
  object.insert_or_assign("k", 1);
  object.insert_or_assign("j", 2);
  object.insert_or_assign("k", 3);
  ASSERT_EQ(object.size(), 2u);
  // Assigning to an existing key replaces the value in place, so `k` stays ahead of `j`.
  EXPECT_EQ(object.members()[0].key, "k");
  EXPECT_EQ(*object.find("k"), Value(3));
  EXPECT_TRUE(object.erase("k"));
  EXPECT_FALSE(object.erase("k"));
  EXPECT_FALSE(object.contains("k"));
  Value tree(
      Object{{"b", Object{{"d", 1}, {"c", 2}}}, {"a", Array{Value(Object{{"z", 1}, {"y", 2}})}}});
  // The sort also reaches objects inside arrays, as `y` before `z` under `a` shows.
  tree.sort_keys_recursively();
  EXPECT_EQ(tree.as_object().members()[0].key, "a");
  EXPECT_EQ(tree.find("b")->as_object().members()[0].key, "c");
  EXPECT_EQ(tree.find("a")->as_array()[0].as_object().members()[0].key, "y");
}

}  // namespace value_test
}  // namespace corvane::json
