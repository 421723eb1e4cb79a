/*
 * Checks how subagent requests and description draft requests are decoded from JSON, where each
 * can be an object with named fields or an array with fixed positions. Tables of refusals pair a
 * faulty text with the exact message of the reader, and the plain tests after them compare decoded
 * values. The two forms fail differently: a field missing from an object is reported by name, one
 * missing from an array by a length. Messages are compared whole, so a change of wording breaks
 * the rows that quote it.
 */
#include "corvane/shell/wire/subagent_requests.hpp"

#include <gtest/gtest.h>

#include "wire_test_support.hpp"

namespace corvane::shell::wire {
namespace subagent_requests_test {

using testing::Refusal;
using testing::refusal_of;
using testing::value_of;

class SubagentRequestRefusal : public ::testing::TestWithParam<Refusal> {};

// Runs once for each row of the table below, with the row as its parameter; the suite name given
// to the instantiation has to match this one.
TEST_P(SubagentRequestRefusal, GivesTheReadersMessage) {
  EXPECT_EQ(refusal_of(GetParam().json, subagent_request_from_value), GetParam().message);
}

// Wraps an action in an otherwise good request, so the fault can only come from the action. The
// argument must be a string literal, because it is joined to its neighbours by literal
// concatenation. Rows about the request itself are written out in full.
#define REQ(action) "{\"requestId\":\"q\",\"action\":" action "}"

// Object fields are read in key order, not as written, and the first fault wins. Arrays do not
// count the tag, and the length named is the position of the first required element that is
// absent: in `["create","n","d"]`, `n` is at 0 and `d` at 1, `rolePrompt` at 2 falls back to its
// default, and `memberNames` at 3 is missing, so the message says 3. `rolePrompt` may be absent
// but not `null`. `confirmation` may be absent from an object, yet an array must fill its place,
// if only with `null`.
INSTANTIATE_TEST_SUITE_P(
    Table, SubagentRequestRefusal,
    ::testing::Values(
        Refusal{R"({"action":{"kind":"delete","subagentId":"s","revision":1}})",
                "missing field `requestId`"},
        Refusal{R"({"confirmation":null})", "missing field `requestId`"},
        Refusal{R"({"requestId":"q"})", "missing field `action`"},
        Refusal{REQ("null"), "invalid type: null, expected internally tagged enum SubagentAction"},
        Refusal{REQ(R"({"name":"n"})"), "missing field `kind`"},
        Refusal{REQ(R"({"kind":"Create"})"),
                "unknown variant `Create`, expected one of `create`, `save`, `install`, "
                "`uninstall`, `delete`"},
        Refusal{REQ(R"({"kind":3})"), "invalid type: integer `3`, expected variant identifier"},
        Refusal{REQ(R"({"kind":"create","description":"d","memberNames":[]})"),
                "missing field `name`"},
        Refusal{REQ(R"({"kind":"create","name":"n","description":"d"})"),
                "missing field `memberNames`"},
        Refusal{REQ(R"({"kind":"create","name":"n","description":"d","memberNames":"a"})"),
                "invalid type: string \"a\", expected a sequence"},
        Refusal{REQ(R"({"kind":"create","name":"n","description":"d","memberNames":[1]})"),
                "invalid type: integer `1`, expected a string"},
        Refusal{
            REQ(R"({"kind":"create","name":"n","description":"d","rolePrompt":null,"memberNames":[]})"),
            "invalid type: null, expected a string"},
        // `description` sorts before `name`, so its fault hides the other one.
        Refusal{REQ(R"({"kind":"create","name":1,"description":2,"memberNames":[]})"),
                "invalid type: integer `2`, expected a string"},
        Refusal{REQ(R"({"kind":"save","subagentId":"s","description":"d","memberNames":[]})"),
                "missing field `name`"},
        Refusal{REQ(R"({"kind":"delete","subagentId":"s","revision":-1})"),
                "invalid value: integer `-1`, expected u64"},
        Refusal{REQ(R"({"kind":"delete","subagentId":"s","revision":2.0})"),
                "invalid type: floating point `2.0`, expected u64"},
        Refusal{REQ(R"({"kind":"delete","subagentId":"s","revision":"1\"2"})"),
                "invalid type: string \"1\\\"2\", expected u64"},
        Refusal{REQ(R"({"kind":"delete","subagentId":"s"})"), "missing field `revision`"},
        Refusal{REQ(R"({"kind":"install","subagentId":"s"})"), "missing field `agentId`"},
        Refusal{REQ(R"({"kind":"uninstall","agentId":"a"})"), "missing field `subagentId`"},
        Refusal{REQ(R"(["install","a"])"),
                "invalid length 1, expected struct variant SubagentAction::Install with 2 "
                "elements"},
        Refusal{REQ(R"(["create","n","d"])"),
                "invalid length 3, expected struct variant SubagentAction::Create with 4 "
                "elements"},
        Refusal{REQ(R"(["save","s","n","d"])"),
                "invalid length 4, expected struct variant SubagentAction::Save with 6 elements"},
        Refusal{REQ(R"(["create","n","d","",[],"x"])"),
                "invalid length 5, expected 4 elements in sequence"},
        Refusal{REQ("[]"), "missing field `kind`"},
        Refusal{R"({"requestId":"q","confirmation":5,"action":["delete","s",1]})",
                "invalid type: integer `5`, expected a string"},
        Refusal{R"({"requestId":null,"action":["delete","s",1]})",
                "invalid type: null, expected a string"},
        Refusal{R"(["q",["delete","s",1]])",
                "invalid length 2, expected struct SubagentRequest with 3 elements"},
        Refusal{R"(["q",["delete","s",1],null,1])",
                "invalid length 4, expected fewer elements in array"},
        Refusal{R"("q")",
                "invalid type: string \"q\", expected struct SubagentRequest with 3 elements"},
        Refusal{R"({"requestId":"q","requestId":"r","action":["delete","s",1]})",
                "duplicate field `requestId`"},
        Refusal{REQ(R"({"kind":"delete","subagentId":"s","revision":1,"revision":2})"),
                "duplicate field `revision`"}));

#undef REQ

TEST(SubagentRequest, DecodesEveryActionInBothForms) {
  // Leaves out `rolePrompt` and `confirmation`, which become an empty text and no value, and adds
  // the unknown key `other`, which is ignored.
  auto create = subagent_request_from_value(
      value_of(R"({"requestId":"q","action":{"kind":"create","name":"n","description":"d",)"
               R"("memberNames":[]},"other":{"x":1}})"));
  ASSERT_TRUE(create.has_value()) << create.error().message;
  // The struct takes action, confirmation, request id, while the array form is request id, action,
  // confirmation; take care not to mix the two orders.
  EXPECT_EQ(*create, (subagents::SubagentRequest{subagents::CreateSubagent{"n", "d", "", {}},
                                                 std::nullopt, "q"}));

  // After the tag come subagent id, name, description, role prompt, member names and revision. The
  // repeated member name `a` must survive, so decoding may not remove duplicates.
  auto save =
      subagent_request_from_value(value_of(R"(["q",["save","s","n","d","p",["a","a"],7],"abc"])"));
  ASSERT_TRUE(save.has_value()) << save.error().message;
  EXPECT_EQ(*save, (subagents::SubagentRequest{
                       subagents::SaveSubagent{"s", "n", "d", "p", {"a", "a"}, 7}, "abc", "q"}));

  // A `null` confirmation is accepted, and `name`, which belongs to other actions, is skipped
  // without an error.
  auto install = subagent_request_from_value(
      value_of(R"({"requestId":"q","confirmation":null,"action":{"kind":"install","agentId":"a",)"
               R"("subagentId":"s","name":"ignored"}})"));
  ASSERT_TRUE(install.has_value()) << install.error().message;
  EXPECT_EQ(install->action, (subagents::SubagentAction{subagents::InstallSubagent{"a", "s"}}));

  // The agent id comes before the subagent id. Both are texts, so swapping them would still
  // decode, and only the comparison of values would notice.
  auto uninstall = subagent_request_from_value(value_of(R"(["q",["uninstall","a","s"],null])"));
  ASSERT_TRUE(uninstall.has_value()) << uninstall.error().message;
  EXPECT_EQ(uninstall->action, (subagents::SubagentAction{subagents::UninstallSubagent{"a", "s"}}));

  // Revision 0 is the lowest value accepted; the table above has -1 refused.
  auto remove = subagent_request_from_value(value_of(
      R"({"requestId":"q","action":{"kind":"delete","subagentId":"s","revision":0,"name":"x"}})"));
  ASSERT_TRUE(remove.has_value()) << remove.error().message;
  EXPECT_EQ(remove->action, (subagents::SubagentAction{subagents::DeleteSubagent{"s", 0}}));
}

class DescriptionDraftRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(DescriptionDraftRefusal, GivesTheReadersMessage) {
  EXPECT_EQ(refusal_of(GetParam().json, description_draft_request_from_value), GetParam().message);
}

// Lengths follow the rule of the first table: five and six elements both give length 6, since
// `rolePrompt` at 5 has a default and `memberNames` at 6 is the first required element that is
// absent. Modes are case-sensitive, so `Fill` is refused.
INSTANTIATE_TEST_SUITE_P(
    Table, DescriptionDraftRefusal,
    ::testing::Values(
        Refusal{"{}", "missing field `requestId`"},
        Refusal{R"({"requestId":"q","agentId":"a","mode":"fill","name":"n","memberNames":[]})",
                "missing field `description`"},
        Refusal{R"({"requestId":"q","agentId":"a","mode":"Fill","name":"n","description":"",)"
                R"("memberNames":[]})",
                "unknown variant `Fill`, expected `fill` or `polish`"},
        Refusal{R"({"requestId":"q","agentId":"a","mode":1,"name":"n","description":"",)"
                R"("memberNames":[]})",
                "invalid type: integer `1`, expected string or map"},
        Refusal{R"(["q","a","fill","n","","p"])",
                "invalid length 6, expected struct DescriptionDraftRequest with 7 elements"},
        Refusal{R"(["q","a","fill","n",""])",
                "invalid length 6, expected struct DescriptionDraftRequest with 7 elements"},
        Refusal{R"(["q","a","fill","n","","p",[],1])",
                "invalid length 8, expected fewer elements in array"},
        Refusal{"true",
                "invalid type: boolean `true`, expected struct DescriptionDraftRequest with 7 "
                "elements"}));

// A mode can be a text or an object with the mode as its key and `null` as its value. An empty
// description is accepted, although a missing one is refused, and repeated member names are kept.
TEST(DescriptionDraftRequest, DefaultsTheRolePromptAndReadsTheModesObjectForm) {
  auto read = description_draft_request_from_value(value_of(
      R"({"requestId":"q","agentId":"a","mode":{"polish":null},"name":"n","description":"",)"
      R"("memberNames":["x","x"],"extra":1})"));
  ASSERT_TRUE(read.has_value()) << read.error().message;
  EXPECT_EQ(read->mode, subagents::DescriptionDraftMode::polish);
  EXPECT_EQ(read->role_prompt, "");
  EXPECT_EQ(read->member_names, (std::vector<std::string>{"x", "x"}));
  // In the array form the role prompt sits at position 5, between the description and the member
  // names.
  auto array = description_draft_request_from_value(value_of(R"(["q","a","fill","n","d","p",[]])"));
  ASSERT_TRUE(array.has_value()) << array.error().message;
  EXPECT_EQ(array->role_prompt, "p");
}

}  // namespace subagent_requests_test
}  // namespace corvane::shell::wire
