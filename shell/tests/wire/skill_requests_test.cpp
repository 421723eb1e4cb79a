/*
 * Checks five readers that turn parsed JSON into typed values or refuse it with an exact message.
 * Refused inputs mostly sit in tables of Refusal rows, and a parameterised test sends each row's
 * JSON through refusal_of to one reader. Accepted inputs go through value_of and then the reader,
 * and the fields are looked at once a value is known to be there. Requests may be objects, read by
 * key, or arrays, read by position. Two request readers refuse unknown keys and two ignore them,
 * so a row cannot be moved between tables without checking that rule.
 */
#include "corvane/shell/wire/skill_requests.hpp"

#include <gtest/gtest.h>

#include "wire_test_support.hpp"

namespace corvane::shell::wire {
namespace skill_requests_test {

using testing::Refusal;
using testing::refusal_of;
using testing::value_of;

class SkillApplicationRequestRefusal : public ::testing::TestWithParam<Refusal> {};

// Runs once per table row. The whole message is compared, so a change of wording or quoting in the
// reader fails here even when the input is still refused.
TEST_P(SkillApplicationRequestRefusal, GivesTheReadersMessage) {
  EXPECT_EQ(refusal_of(GetParam().json, skill_application_request_from_value), GetParam().message);
}

// A macro and not a constant, because neighbouring string literals are joined only while
// compiling. The text has no comma at either end, so the rows supply the separators.
#define TARGET_ALL R"("target":{"kind":"all_detected"})"
// Valid text for the last three keys, used by rows whose fault lies elsewhere. Rows that need one
// of these wrong or absent spell the keys out.
#define REST R"("command":"enable","revision":"r","requestId":"q")"

// Lengths are counted in two ways. The outer array counts its own elements, so 4 and 6 are refused
// where 5 are wanted. A target array is counted after its tag is taken off: agent alone leaves 0,
// agent with a and b leaves 2, and all_detected with a leaves 1 where 0 are wanted. An empty
// target array has no tag, so it gives the same message as an object without kind. A number keeps
// the form it was written in: 2e0 is reported as floating point 2.0 and not as an integer.
INSTANTIATE_TEST_SUITE_P(
    Table, SkillApplicationRequestRefusal,
    ::testing::Values(
        Refusal{R"({"centerId":"c",)" TARGET_ALL R"(,"command":"enable","revision":"r"})",
                "missing field `requestId`"},
        Refusal{"{" TARGET_ALL R"(,"command":"enable","revision":"r"})",
                "missing field `centerId`"},
        Refusal{R"({"centerId":"c",)" TARGET_ALL
                R"(,"command":"enable","revision":5,"requestId":"q"})",
                "invalid type: integer `5`, expected a string"},
        Refusal{R"({"centerId":"c",)" TARGET_ALL
                R"(,"command":"enable","revision":2e0,"requestId":"q"})",
                "invalid type: floating point `2.0`, expected a string"},
        Refusal{R"({"centerId":"c",)" TARGET_ALL
                R"(,"command":"enable","revision":"r","requestId":null})",
                "invalid type: null, expected a string"},
        // Two wrong values: the key that sorts first decides.
        Refusal{R"({"revision":2,"centerId":1,)" TARGET_ALL
                R"(,"command":"enable","requestId":"q"})",
                "invalid type: integer `1`, expected a string"},
        Refusal{R"({"centerId":"c","target":{"agentId":"a"},)" REST "}", "missing field `kind`"},
        Refusal{R"({"centerId":"c","target":{"kind":"agent"},)" REST "}",
                "missing field `agentId`"},
        Refusal{R"({"centerId":"c","target":{"kind":"all"},)" REST "}",
                "unknown variant `all`, expected `agent` or `all_detected`"},
        Refusal{R"({"centerId":"c","target":{"kind":3},)" REST "}",
                "invalid type: integer `3`, expected variant identifier"},
        Refusal{R"({"centerId":"c","target":"agent",)" REST "}",
                "invalid type: string \"agent\", expected internally tagged enum "
                "SkillApplicationTarget"},
        Refusal{R"({"centerId":"c","target":[],)" REST "}", "missing field `kind`"},
        Refusal{R"({"centerId":"c","target":["agent"],)" REST "}",
                "invalid length 0, expected struct variant SkillApplicationTarget::Agent with 1 "
                "element"},
        Refusal{R"({"centerId":"c","target":["agent","a","b"],)" REST "}",
                "invalid length 2, expected 1 element in sequence"},
        Refusal{R"({"centerId":"c","target":["all_detected","a"],)" REST "}",
                "invalid length 1, expected 0 elements in sequence"},
        Refusal{R"({"centerId":"c",)" TARGET_ALL
                R"(,"command":"Enable","revision":"r","requestId":"q"})",
                "unknown variant `Enable`, expected `enable` or `disable`"},
        Refusal{R"({"centerId":"c",)" TARGET_ALL
                R"(,"command":{"enable":null,"disable":null},"revision":"r","requestId":"q"})",
                "invalid value: map, expected map with a single key"},
        Refusal{R"({"centerId":"c",)" TARGET_ALL R"(,"command":{},"revision":"r","requestId":"q"})",
                "invalid value: map, expected map with a single key"},
        Refusal{R"({"centerId":"c",)" TARGET_ALL
                R"(,"command":{"enable":1},"revision":"r","requestId":"q"})",
                "invalid type: integer `1`, expected unit"},
        Refusal{R"({"centerId":"c",)" TARGET_ALL
                R"(,"command":true,"revision":"r","requestId":"q"})",
                "invalid type: boolean `true`, expected string or map"},
        Refusal{R"(["c",["all_detected"],"enable","r"])",
                "invalid length 4, expected struct SkillApplicationRequest with 5 elements"},
        Refusal{R"(["c",["all_detected"],"enable","r","q","x"])",
                "invalid length 6, expected fewer elements in array"},
        Refusal{R"("c")", "invalid type: string \"c\", expected struct SkillApplicationRequest"},
        Refusal{"null", "invalid type: null, expected struct SkillApplicationRequest"},
        // A key given twice is refused, at every level.
        Refusal{R"({"centerId":"c","centerId":"d",)" TARGET_ALL "," REST "}",
                "duplicate field `centerId`"},
        Refusal{R"({"centerId":"c","target":{"kind":"agent","kind":"agent","agentId":"a"},)" REST
                "}",
                "duplicate field `kind`"},
        Refusal{R"({"centerId":"c","target":{"kind":"agent","agentId":"a","agentId":"b"},)" REST
                "}",
                "duplicate field `agentId`"}));

#undef TARGET_ALL
#undef REST

TEST(SkillApplicationRequest, AcceptsBothFormsAndIgnoresUnknownKeys) {
  // The keys are out of order and unknown ones stand both at the top level and inside the target,
  // so a reader that relied on position or refused extras would fail here.
  auto read = skill_application_request_from_value(value_of(
      R"({"requestId":"not-a-uuid","revision":"12","extra":[1],"command":{"disable":null},)"
      R"("target":{"agentId":"codex","kind":"agent","more":true},"centerId":""})"));
  // Has to be an ASSERT, since the next line dereferences the result and that needs a value. The
  // streamed message tells why a refusal happened.
  ASSERT_TRUE(read.has_value()) << read.error().message;
  // Reading checks types and not content: the empty centerId, the revision 12 as text and a
  // requestId that is no UUID come through unchanged. Code that uses the request cannot rely on
  // this reader for those checks.
  EXPECT_EQ(*read, (catalog::SkillApplicationRequest{
                       "", catalog::SkillApplicationTarget::agent("codex"),
                       catalog::SkillApplicationCommand::disable, "12", "not-a-uuid"}));

  auto array =
      skill_application_request_from_value(value_of(R"(["c",["agent","codex"],"enable","r","q"])"));
  ASSERT_TRUE(array.has_value()) << array.error().message;
  EXPECT_EQ(array->target, catalog::SkillApplicationTarget::agent("codex"));

  // An object of kind all_detected may carry an agentId, which is dropped, although the array form
  // refuses a leftover element in the table above. Both spellings here must give the same target.
  for (const char* target : {R"({"kind":"all_detected","agentId":"a"})", R"(["all_detected"])"}) {
    auto all = skill_application_request_from_value(value_of(
        std::string(R"({"centerId":"c","command":"enable","revision":"r","requestId":"q",)") +
        R"("target":)" + target + "}"));
    ASSERT_TRUE(all.has_value()) << target << ": " << all.error().message;
    EXPECT_EQ(all->target, catalog::SkillApplicationTarget::all_detected()) << target;
  }
}

// The command reader is tested here without a request around it. It takes a plain name, or an
// object whose single key is the name and whose value is null. The request table covers objects
// with no key, with two keys and with a value other than null.
TEST(SkillApplicationCommand, ReadsTheTextOrItsOneKeyObject) {
  EXPECT_EQ(skill_application_command_from_value(value_of(R"("enable")")).value(),
            catalog::SkillApplicationCommand::enable);
  EXPECT_EQ(skill_application_command_from_value(value_of(R"({"disable":null})")).value(),
            catalog::SkillApplicationCommand::disable);
  // Names are matched with their case, so the capital D alone makes this an unknown variant.
  EXPECT_EQ(refusal_of(R"("Disable")", skill_application_command_from_value),
            "unknown variant `Disable`, expected `enable` or `disable`");
}

class AgentConflictRequestRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(AgentConflictRequestRefusal, GivesTheReadersMessage) {
  EXPECT_EQ(refusal_of(GetParam().json, agent_conflict_request_from_value), GetParam().message);
}

#define CONFLICT_REST R"("choice":"use_center","previewToken":"t","requestId":"q")"

// This reader is strict: an unknown key is refused, and the message lists the six known names, the
// optional candidateItemId among them. That field may be left out, but 5 is refused because it is
// neither null nor text. One row lacks centerId, agentId and requestId, and only centerId, the
// first of them, is named. In the array form the candidate cannot be skipped: null holds its
// place, and the five-element row is short because requestId is missing.
INSTANTIATE_TEST_SUITE_P(
    Table, AgentConflictRequestRefusal,
    ::testing::Values(
        Refusal{R"({"centerId":"c","agentId":"a",)" CONFLICT_REST R"(,"extra":1})",
                "unknown field `extra`, expected one of `centerId`, `agentId`, `candidateItemId`, "
                "`choice`, `previewToken`, `requestId`"},
        Refusal{R"({"centerId":"c","agentId":"a","candidateItemId":5,)" CONFLICT_REST "}",
                "invalid type: integer `5`, expected a string"},
        Refusal{R"({"centerId":"c","agentId":"a","choice":"use_source","previewToken":"t",)"
                R"("requestId":"q"})",
                "unknown variant `use_source`, expected `use_center`"},
        Refusal{R"({"centerId":"c","agentId":"a","choice":{"use_center":null,"x":null},)"
                R"("previewToken":"t","requestId":"q"})",
                "invalid value: map, expected map with a single key"},
        Refusal{R"({"centerId":"c","agentId":"a","choice":"use_center","requestId":"q"})",
                "missing field `previewToken`"},
        Refusal{R"({"choice":"use_center","previewToken":"t"})", "missing field `centerId`"},
        Refusal{R"(["c","a",null,"use_center","t"])",
                "invalid length 5, expected struct AgentConflictRequest with 6 elements"},
        Refusal{R"(["c","a",null,"use_center","t","q",7])",
                "invalid length 7, expected fewer elements in array"},
        Refusal{"true", "invalid type: boolean `true`, expected struct AgentConflictRequest"},
        Refusal{R"({"centerId":"c","agentId":"a","agentId":"a",)" CONFLICT_REST "}",
                "duplicate field `agentId`"}));

#undef CONFLICT_REST

TEST(AgentConflictRequest, ReadsWithAndWithoutCandidate) {
  // An absent candidate and a null one must read the same. The second text brings its own trailing
  // comma, so the joined JSON is valid in both passes.
  for (const char* candidate : {"", R"("candidateItemId":null,)"}) {
    auto read = agent_conflict_request_from_value(value_of(
        std::string(R"({"requestId":"q","previewToken":"t","choice":{"use_center":null},)") +
        candidate + R"("agentId":"codex","centerId":"c1"})"));
    ASSERT_TRUE(read.has_value()) << read.error().message;
    EXPECT_EQ(read->center_id, "c1");
    EXPECT_EQ(read->agent_id, "codex");
    EXPECT_EQ(read->candidate_item_id, std::nullopt);
    EXPECT_EQ(read->preview_token, "t");
    EXPECT_EQ(read->request_id, "q");
  }
  // The third place now holds a value, which shows that a given candidate is kept and not read as
  // null.
  auto array =
      agent_conflict_request_from_value(value_of(R"(["c1","codex","item-1","use_center","t",""])"));
  ASSERT_TRUE(array.has_value()) << array.error().message;
  EXPECT_EQ(array->candidate_item_id, "item-1");
  // An empty requestId counts as text and is not treated as a missing field.
  EXPECT_EQ(array->request_id, "");
}

class RestoreAgentOriginalRequestRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(RestoreAgentOriginalRequestRefusal, GivesTheReadersMessage) {
  EXPECT_EQ(refusal_of(GetParam().json, restore_agent_original_request_from_value),
            GetParam().message);
}

// Arrays need exactly five elements: four are too few, and six are refused even though the first
// five would do. The last row repeats centerId with the same value, so the repeated key is what
// gets refused, not a conflict between two values.
INSTANTIATE_TEST_SUITE_P(
    Table, RestoreAgentOriginalRequestRefusal,
    ::testing::Values(
        Refusal{R"({"centerId":"c","agentId":"a","originalId":"o","requestId":"q"})",
                "missing field `confirmation`"},
        Refusal{R"({"centerId":"c","agentId":"a","originalId":1,"confirmation":"k",)"
                R"("requestId":"q"})",
                "invalid type: integer `1`, expected a string"},
        Refusal{R"(["c","a","o","k"])",
                "invalid length 4, expected struct RestoreAgentOriginalRequest with 5 elements"},
        Refusal{R"(["c","a","o","k","q","z"])",
                "invalid length 6, expected fewer elements in array"},
        Refusal{R"("c")",
                "invalid type: string \"c\", expected struct RestoreAgentOriginalRequest"},
        Refusal{R"({"centerId":"c","centerId":"c","agentId":"a","originalId":"o",)"
                R"("confirmation":"k","requestId":"q"})",
                "duplicate field `centerId`"}));

// The five fields are all text and easy to swap, so each has its own letter and a mix-up shows as
// a wrong one.
TEST(RestoreAgentOriginalRequest, IgnoresUnknownKeys) {
  auto read = restore_agent_original_request_from_value(
      value_of(R"({"requestId":"q","extra":[],"originalId":"o","confirmation":"k",)"
               R"("centerId":"c","agentId":"a"})"));
  ASSERT_TRUE(read.has_value()) << read.error().message;
  EXPECT_EQ(read->center_id, "c");
  EXPECT_EQ(read->agent_id, "a");
  EXPECT_EQ(read->original_id, "o");
  EXPECT_EQ(read->confirmation, "k");
  EXPECT_EQ(read->request_id, "q");
}

class ExportAgentOriginalRequestRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(ExportAgentOriginalRequestRefusal, GivesTheReadersMessage) {
  EXPECT_EQ(refusal_of(GetParam().json, export_agent_original_request_from_value),
            GetParam().message);
}

// Unknown keys are refused here, as in the conflict request, and the message lists the four known
// names. The destination is read as a path, so a number there gives a message about a path string,
// where text fields in the other requests say expected a string.
INSTANTIATE_TEST_SUITE_P(
    Table, ExportAgentOriginalRequestRefusal,
    ::testing::Values(
        Refusal{R"({"centerId":"c","originalId":"o","destination":"/d","requestId":"q","x":1})",
                "unknown field `x`, expected one of `centerId`, `originalId`, `destination`, "
                "`requestId`"},
        Refusal{R"({"centerId":"c","originalId":"o","destination":7,"requestId":"q"})",
                "invalid type: integer `7`, expected path string"},
        Refusal{R"(["c","o","/d"])",
                "invalid length 3, expected struct ExportAgentOriginalRequest with 4 elements"},
        Refusal{R"(["c","o","/d","q","r"])", "invalid length 5, expected fewer elements in array"},
        Refusal{"5", "invalid type: integer `5`, expected struct ExportAgentOriginalRequest"},
        Refusal{R"({"centerId":"c","originalId":"o","requestId":"q"})",
                "missing field `destination`"}));

// Positions are the only thing that ties array elements to fields, so moving a field in the reader
// would change the meaning of arrays that are sent already.
TEST(ExportAgentOriginalRequest, ReadsTheArrayInDeclarationOrder) {
  auto read = export_agent_original_request_from_value(value_of(R"(["c","o","/home/u/x","q"])"));
  ASSERT_TRUE(read.has_value()) << read.error().message;
  EXPECT_EQ(read->center_id, "c");
  EXPECT_EQ(read->original_id, "o");
  EXPECT_EQ(read->destination, std::filesystem::path("/home/u/x"));
  EXPECT_EQ(read->request_id, "q");
}

}  // namespace skill_requests_test
}  // namespace corvane::shell::wire
