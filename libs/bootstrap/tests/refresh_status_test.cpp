/*
 * Checks how a refresh status is written as JSON and read back, including the exact error text for
 * input that is refused. The reader takes an object with its keys in any order or an array with
 * the six values in a fixed order, and both must give the same status. The state is kept as text
 * and mapped to an enum value only when asked for. Refused inputs stand in one table and run as
 * one test per row.
 */
#include "corvane/bootstrap/refresh_status.hpp"

#include <gtest/gtest.h>

#include <string>

namespace corvane::bootstrap {
namespace refresh_status_test {

// The values stand in the order the writer uses: id, state, targets, cancellable, cancelRequested,
// failures. Later tests read the same status from other forms and compare with it.
const RefreshStatus k_running{"a", "running", {}, true, false, {}};

TEST(RefreshStatus, WritesCompactJsonInDeclarationOrder) {
  EXPECT_EQ(k_running.to_json(), R"({"id":"a","state":"running","targets":[],"cancellable":true,)"
                                 R"("cancelRequested":false,"failures":[]})");
  // The quote in the id has to be escaped on writing and restored on reading.
  RefreshStatus failed{"op\"1", "failed", {"s1", "s2"},
                       false,   true,     {"network", "refresh_interrupted"}};
  EXPECT_EQ(failed.to_json(),
            R"({"id":"op\"1","state":"failed","targets":["s1","s2"],"cancellable":false,)"
            R"("cancelRequested":true,"failures":["network","refresh_interrupted"]})");
  auto back = RefreshStatus::read(failed.to_json());
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, failed);
}

TEST(RefreshStatus, ReadsTheObjectInAnyKeyOrderSkippingOtherKeys) {
  // Unknown keys with nested values stand between the known ones. White space after the closing
  // brace is allowed, while other text there is refused, as the TrailingText case shows.
  auto status = RefreshStatus::read(
      " {\"failures\":[],\"extra\":{\"deep\":[1,{\"x\":null}]},\"cancelRequested\":false,"
      "\"targets\":[],\"cancellable\":true,\"state\":\"running\",\"more\":[[]],\"id\":\"a\"}\n\t ");
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(*status, k_running);
}

TEST(RefreshStatus, ReadsTheSixElementArray) {
  auto status = RefreshStatus::read(R"(["a","running",[],true,false,[]])");
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(*status, k_running);
}

// Reading accepts all of these texts, and it is state_value that falls back to Running. The match
// is exact, so Completed with a capital letter is an unknown state as well.
TEST(RefreshStatus, UnknownStateCountsAsRunning) {
  const std::pair<const char*, RefreshState> cases[] = {
      {"running", RefreshState::Running},     {"completed", RefreshState::Completed},
      {"partial", RefreshState::Partial},     {"failed", RefreshState::Failed},
      {"cancelled", RefreshState::Cancelled}, {"paused", RefreshState::Running},
      {"Completed", RefreshState::Running},
  };
  for (const auto& [text, state] : cases) {
    auto status = RefreshStatus::read(std::string(R"({"id":"a","state":")") + text +
                                      R"(","targets":[],"cancellable":true,)"
                                      R"("cancelRequested":false,"failures":[]})");
    ASSERT_TRUE(status) << text;
    EXPECT_EQ(status->state_value(), state) << text;
  }
}

struct BadCase {
  const char* name;
  const char* text;
  const char* message;  // the error's text with its position
};

class RefreshStatusRefuses : public ::testing::TestWithParam<BadCase> {};

TEST_P(RefreshStatusRefuses, WithTheReadersMessage) {
  auto status = RefreshStatus::read(GetParam().text);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().to_string(), GetParam().message);
}

// GoogleTest finds this function through the namespace of BadCase and prints the parameter with
// it; otherwise a failure would show the raw bytes of the three pointers.
void PrintTo(const BadCase& c, std::ostream* out) { *out << c.name; }

// Columns mark where reading stopped. In MissingFailures that is the closing brace, character 84,
// since only there a field is known to be missing; without the nine characters of the id member it
// is 75. DuplicateState stops at 35, the closing quote of the second key, before its value is
// read. A value of the wrong type is reported at its end: null after 95 characters gives 99. With
// two fields missing, the one declared first is named.
const BadCase k_bad[] = {
    {"Empty", "", "EOF while parsing a value at line 1 column 0"},
    {"OnlyWhitespace", "  \n", "EOF while parsing a value at line 2 column 0"},
    {"NotARecord", "\"a\"",
     "invalid type: string \"a\", expected struct RefreshStatus at line 1 column 3"},
    {"MissingFailures",
     R"({"id":"a","state":"running","targets":[],"cancellable":true,"cancelRequested":false})",
     "missing field `failures` at line 1 column 84"},
    {"MissingIdAndFailures",
     R"({"state":"running","targets":[],"cancellable":true,"cancelRequested":false})",
     "missing field `id` at line 1 column 75"},
    {"DuplicateState",
     R"({"id":"a","state":"running","state":"running","targets":[],"cancellable":true,"cancelRequested":false,"failures":[]})",
     "duplicate field `state` at line 1 column 35"},
    {"ShortArray", R"(["a","running"])",
     "invalid length 2, expected struct RefreshStatus with 6 elements at line 1 column 15"},
    {"SeventhElement", R"(["a","running",[],true,false,[],7])",
     "trailing characters at line 1 column 33"},
    {"CancellableAsString",
     R"({"id":"a","state":"running","targets":[],"cancellable":"true","cancelRequested":false,"failures":[]})",
     "invalid type: string \"true\", expected a boolean at line 1 column 61"},
    {"FailuresNull",
     R"({"id":"a","state":"running","targets":[],"cancellable":true,"cancelRequested":false,"failures":null})",
     "invalid type: null, expected a sequence at line 1 column 99"},
    {"IdNull",
     R"({"id":null,"state":"running","targets":[],"cancellable":true,"cancelRequested":false,"failures":[]})",
     "invalid type: null, expected a string at line 1 column 10"},
    {"TargetNotString",
     R"({"id":"a","state":"running","targets":[1],"cancellable":true,"cancelRequested":false,"failures":[]})",
     "invalid type: integer `1`, expected a string at line 1 column 40"},
    {"TrailingText",
     R"({"id":"a","state":"running","targets":[],"cancellable":true,"cancelRequested":false,"failures":[]} x)",
     "trailing characters at line 1 column 100"},
};

// The row's name becomes part of the test's name, so it has to be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, RefreshStatusRefuses, ::testing::ValuesIn(k_bad),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RefreshStatus, DeepValuesOfUnknownKeysAreSkipped) {
  std::string deep = R"({"id":"a","state":"running","targets":[],"cancellable":true,)"
                     R"("cancelRequested":false,"failures":[],"x":)";
  // A skipped value uses no depth, so deep nesting in an unknown key still reads.
  deep += std::string(200, '[') + std::string(200, ']') + "}";
  // Reading has to get past 200 nested arrays to reach the brace that ends the object, although
  // all known fields came before them.
  EXPECT_TRUE(RefreshStatus::read(deep));
}

}  // namespace refresh_status_test
}  // namespace corvane::bootstrap
