/*
 * Pins how JSON becomes source inputs: an object of texts becomes one input, a list of such
 * objects becomes several, and each refusal is compared by its exact message.
 */
#include "corvane/shell/wire/source_inputs.hpp"

#include <gtest/gtest.h>

#include "wire_test_support.hpp"

namespace corvane::shell::wire {
namespace source_inputs_test {

using testing::refusal_of;
using testing::value_of;

// The JSON names `url` first and the expected input lists `branch` first; an empty text stays as
// an entry.
TEST(SourceInputs, AnObjectOfTextsInKeyOrder) {
  EXPECT_EQ(source_input_from_value(value_of(R"({"url":"https://x","branch":""})")).value(),
            (source_providers::SourceInput{{"branch", ""}, {"url", "https://x"}}));
  EXPECT_TRUE(source_input_from_value(value_of("{}"))->empty());
  EXPECT_EQ(refusal_of(R"({"path":"/a","depth":2})", source_input_from_value),
            "invalid type: integer `2`, expected a string");
  EXPECT_EQ(refusal_of(R"(["/a"])", source_input_from_value),
            "invalid type: sequence, expected a map");
  EXPECT_EQ(refusal_of(R"({"path":"/a","path":"/b"})", source_input_from_value),
            "duplicate field `path`");
}

TEST(SourceInputs, AListRefusedByItsFirstBadElement) {
  EXPECT_TRUE(source_inputs_from_value(value_of("[]"))->empty());
  EXPECT_EQ(source_inputs_from_value(value_of(R"([{"path":"/a"},{}])"))->size(), 2u);
  // Index 1 is a text where a map is due and index 2 holds a number; the message speaks of `b`, so
  // the earlier fault wins.
  EXPECT_EQ(refusal_of(R"([{"path":"/a"},"b",{"path":1}])", source_inputs_from_value),
            "invalid type: string \"b\", expected a map");
  EXPECT_EQ(refusal_of(R"({"path":"/a"})", source_inputs_from_value),
            "invalid type: map, expected a sequence");
}

}  // namespace source_inputs_test
}  // namespace corvane::shell::wire
