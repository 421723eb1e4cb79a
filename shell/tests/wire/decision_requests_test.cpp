/*
 * Checks how JSON values become decision changes and conflict resolutions, and the exact message
 * when they do not. Valid input is compared with the typed values, while the refusals sit in
 * tables whose rows pair a JSON text with the expected message. Each table has its own
 * parameterized fixture, so a row runs as a separate test. The helper `refusal_of` gives ACCEPTED
 * for input that reads well, which lets valid rows stand in a table too.
 */
#include "corvane/shell/wire/decision_requests.hpp"

#include <gtest/gtest.h>

#include "wire_test_support.hpp"

namespace corvane::shell::wire {
namespace decision_requests_test {

using discovery::Decision;
using discovery::DecisionChange;
using testing::Refusal;
using testing::refusal_of;
using testing::value_of;

TEST(DecisionChanges, BothFormsReadTheSameChangesInOrder) {
  // Three spellings of a change: an object with an unknown key `note`, which is ignored; a list of
  // id and decision; and an object with its keys swapped and the decision written as a one-key map
  // holding null. The result keeps the order b, a, c of the input and is not sorted by id.
  auto read = decision_changes_from_value(
      value_of(R"([{"item_id":"b","decision":"managed","note":[1]},["a","ignored"],)"
               R"({"decision":{"pending":null},"item_id":"c"}])"));
  ASSERT_TRUE(read.has_value()) << read.error().message;
  EXPECT_EQ(*read,
            (std::vector<DecisionChange>{
                {"b", Decision::managed}, {"a", Decision::ignored}, {"c", Decision::pending}}));
  // An empty list is a valid request for no changes, not a refusal.
  auto empty = decision_changes_from_value(value_of("[]"));
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
}

class DecisionChangesRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(DecisionChangesRefusal, GivesTheReadersMessage) {
  EXPECT_EQ(refusal_of(GetParam().json, decision_changes_from_value), GetParam().message);
}

// The map form of a decision needs exactly one key, and its value must be null: `{"managed":1}`
// fails on the value, and two keys fail even though both hold null. Variant names are
// case-sensitive, so `Managed` is unknown. The list form takes exactly two values; one and three
// are refused with different messages.
INSTANTIATE_TEST_SUITE_P(
    Table, DecisionChangesRefusal,
    ::testing::Values(
        Refusal{"null", "invalid type: null, expected a sequence"},
        Refusal{R"({"item_id":"a","decision":"managed"})",
                "invalid type: map, expected a sequence"},
        Refusal{R"(["a"])", "invalid type: string \"a\", expected struct DecisionChange"},
        Refusal{"[{}]", "missing field `item_id`"},
        Refusal{R"([{"item_id":"a"}])", "missing field `decision`"},
        // The decision sorts first, so its fault is the one reported.
        Refusal{R"([{"item_id":1,"decision":"kept"}])",
                "unknown variant `kept`, expected one of `pending`, `managed`, `ignored`"},
        Refusal{R"([{"item_id":1,"decision":"managed"}])",
                "invalid type: integer `1`, expected a string"},
        Refusal{R"([{"item_id":"a","decision":"Managed"}])",
                "unknown variant `Managed`, expected one of `pending`, `managed`, `ignored`"},
        Refusal{R"([{"item_id":"a","decision":2}])",
                "invalid type: integer `2`, expected string or map"},
        Refusal{R"([{"item_id":"a","decision":{"managed":1}}])",
                "invalid type: integer `1`, expected unit"},
        Refusal{R"([{"item_id":"a","decision":{"managed":null,"ignored":null}}])",
                "invalid value: map, expected map with a single key"},
        Refusal{R"([{"item_id":"a","item_id":"b","decision":"managed"}])",
                "duplicate field `item_id`"},
        Refusal{R"([["a"]])", "invalid length 1, expected struct DecisionChange with 2 elements"},
        Refusal{R"([["a","managed","x"]])", "invalid length 3, expected fewer elements in array"},
        // The first refused element refuses the whole list.
        Refusal{R"([["a","managed"],{"decision":"ignored"}])", "missing field `item_id`"}));

class ConflictResolutionRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(ConflictResolutionRefusal, GivesTheReadersMessage) {
  EXPECT_EQ(refusal_of(GetParam().json, conflict_resolution_from_value), GetParam().message);
}

// The first two rows show that both spellings of a variant, a plain string and a map holding null,
// are accepted. With two variants the message says `expected ... or ...` instead of `expected one
// of`.
INSTANTIATE_TEST_SUITE_P(
    Table, ConflictResolutionRefusal,
    ::testing::Values(
        Refusal{R"("use_current")", "ACCEPTED"}, Refusal{R"({"rename":null})", "ACCEPTED"},
        Refusal{R"("Rename")", "unknown variant `Rename`, expected `use_current` or `rename`"},
        Refusal{R"("keep")", "unknown variant `keep`, expected `use_current` or `rename`"},
        Refusal{"null", "invalid type: null, expected string or map"},
        Refusal{"[]", "invalid type: sequence, expected string or map"}));

// The table above proves acceptance alone; here the value that comes out is pinned, so swapped
// variants would be caught.
TEST(ConflictResolutions, NameTheirResolution) {
  EXPECT_EQ(*conflict_resolution_from_value(value_of(R"("use_current")")),
            discovery::ConflictResolution::use_current);
  EXPECT_EQ(*conflict_resolution_from_value(value_of(R"({"rename":null})")),
            discovery::ConflictResolution::rename);
}

}  // namespace decision_requests_test
}  // namespace corvane::shell::wire
