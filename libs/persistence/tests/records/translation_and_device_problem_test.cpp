/*
 * Fixes the stored form of translation operations and snapshot device problems. Sample records are
 * round-tripped against exact JSON, alternative spellings are decoded and written again to show
 * the one form the writer uses, and tables of bad input are checked against parts of the error
 * message. The two record families differ in strictness: operations and their items skip unknown
 * keys, while device problems refuse them.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "corvane/persistence/records/description_translation_operation.hpp"
#include "corvane/persistence/records/snapshot_device_problem.hpp"
#include "record_test_support.hpp"

namespace corvane::persistence {
namespace translation_and_device_problem_test {

using testing::decode_message;
using testing::expect_round_trip;

// One item has no error code and the other has one, so both the null and the string form of
// `errorCode` show up in the written text.
DescriptionTranslationOperation sample_operation(CommitMode mode) {
  DescriptionTranslationOperation operation;
  operation.operation_id = "op-1";
  operation.target_language = "zh-CN";
  operation.agent_id = "codex";
  operation.commit_mode = mode;
  operation.items = {{"item-a", "req-a", TranslationItemState::queued, std::nullopt},
                     {"item-b", "req-b", TranslationItemState::failed, "agent_timeout"}};
  return operation;
}

TEST(DescriptionTranslationOperation, DraftIsWrittenWithoutCommitModeDirectWithIt) {
  // Shared by both expected texts, so `commitMode` is the one difference between them. Draft is
  // the mode left unwritten, which means that a text without the key has to read as draft.
  const std::string items =
      R"("items":[{"itemId":"item-a","requestId":"req-a","state":"queued","errorCode":null},)"
      R"({"itemId":"item-b","requestId":"req-b","state":"failed","errorCode":"agent_timeout"}]})";
  expect_round_trip(sample_operation(CommitMode::draft),
                    R"({"operationId":"op-1","targetLanguage":"zh-CN","agentId":"codex",)" + items);
  expect_round_trip(
      sample_operation(CommitMode::direct),
      R"({"operationId":"op-1","targetLanguage":"zh-CN","agentId":"codex","commitMode":"direct",)" +
          items);
}

// The reader takes more than the writer produces: an explicit `draft`, a state given as
// `{"running":null}`, a missing `errorCode`, and unknown keys on both levels. Writing the item
// again gives the plain state name and an explicit null.
TEST(DescriptionTranslationOperation, ExplicitDraftAndMissingErrorCodeRead) {
  auto read = decode_stored_record<DescriptionTranslationOperation>(
      R"({"operationId":"o","targetLanguage":"en","agentId":"a","commitMode":"draft",)"
      R"("items":[{"itemId":"i","requestId":"r","state":{"running":null},"extra":true}],"x":1})");
  ASSERT_TRUE(read.has_value()) << read.error().to_string();
  EXPECT_EQ(read->commit_mode, CommitMode::draft);
  ASSERT_EQ(read->items.size(), 1u);
  EXPECT_EQ(read->items[0].state, TranslationItemState::running);
  EXPECT_FALSE(read->items[0].error_code.has_value());
  EXPECT_EQ(*encode_stored_record(read->items[0]),
            R"({"itemId":"i","requestId":"r","state":"running","errorCode":null})");
}

TEST(DescriptionTranslationOperation, ArrayFormsAndFailures) {
  struct Case {
    std::string_view text;
    std::string_view message;
  };
  // The array form keeps a place for the commit mode. With four values, `[]` is read as the mode
  // and fails there, not as the item list. With three, the mode at position 3 is passed over and
  // the items at position 4 are named, hence length 4. In an object, leaving `commitMode` out is
  // fine but null is not. Items given as arrays need the error code place too, even though an
  // object may omit it.
  const Case cases[] = {
      {R"(["o","en","a","direct",[]])", "ok"},
      {R"(["o","en","a",[]])", "expected value"},
      {R"(["o","en","a"])",
       "invalid length 4, expected struct DescriptionTranslationOperation with 5 elements"},
      {R"(["o","en","a","draft"])",
       "invalid length 4, expected struct DescriptionTranslationOperation with 5 elements"},
      {R"({"operationId":"o","targetLanguage":"en","agentId":"a","commitMode":null,"items":[]})",
       "expected value"},
      {R"({"operationId":"o","targetLanguage":"en","agentId":"a"})", "missing field `items`"},
      {R"({"operationId":"o","targetLanguage":"en","agentId":"a","items":[["i","r","reused"]]})",
       "invalid length 3, expected struct DescriptionTranslationItem with 4 elements"},
      {R"({"operationId":"o","targetLanguage":"en","agentId":"a","items":[["i","r","done",null]]})",
       "unknown variant `done`, expected one of `queued`, `running`, `reused`, `completed`, "
       "`failed`, `cancelled`"},
  };
  for (const Case& c : cases) {
    // Searching within the message lets a row give just the part it is about.
    const std::string message = decode_message<DescriptionTranslationOperation>(c.text);
    EXPECT_TRUE(message.find(c.message) != std::string::npos) << c.text << " gave " << message;
  }
}

// The two states here and the four in the loop are the full set named by the unknown-variant
// message above. A new state has to be placed on one side or the other.
TEST(DescriptionTranslationOperation, OnlyQueuedAndRunningAreOpen) {
  EXPECT_TRUE(is_open(TranslationItemState::queued));
  EXPECT_TRUE(is_open(TranslationItemState::running));
  for (auto state : {TranslationItemState::reused, TranslationItemState::completed,
                     TranslationItemState::failed, TranslationItemState::cancelled}) {
    EXPECT_FALSE(is_open(state));
  }
}

TEST(SnapshotDeviceProblem, EveryKindRoundTrips) {
  for (auto kind :
       {SnapshotObjectKind::preferences, SnapshotObjectKind::agent_configuration,
        SnapshotObjectKind::skill, SnapshotObjectKind::subagent, SnapshotObjectKind::source}) {
    // The expected kind comes from `stored_name`, so this checks that writing and reading agree
    // with that function. The literal spellings are pinned by the unknown-variant row further
    // down.
    SnapshotDeviceProblem problem{"codex", kind, "my-skill", "agent_target_unavailable"};
    expect_round_trip(problem,
                      R"({"agentId":"codex","objectKind":")" + std::string(stored_name(kind)) +
                          R"(","objectKey":"my-skill","code":"agent_target_unavailable"})");
  }
}

TEST(SnapshotDeviceProblem, ObjectAndArrayFormsReadAlike) {
  auto object = decode_stored_record<SnapshotDeviceProblem>(
      R"({"agentId":"a","objectKind":{"subagent":null},"objectKey":"","code":"c"})");
  // The kind is an object with a null payload in one text and a plain string in the other, and
  // both must decode to equal records. An empty `objectKey` is accepted as a value and is not
  // treated as missing.
  auto array = decode_stored_record<SnapshotDeviceProblem>(R"(["a","subagent","","c"])");
  ASSERT_TRUE(object.has_value()) << object.error().to_string();
  ASSERT_TRUE(array.has_value()) << array.error().to_string();
  EXPECT_EQ(*object, *array);
  EXPECT_EQ(*encode_stored_record(*object),
            R"({"agentId":"a","objectKind":"subagent","objectKey":"","code":"c"})");
}

TEST(SnapshotDeviceProblem, RefusesWhatItDoesNotKnow) {
  struct Case {
    std::string_view text;
    std::string_view message;
  };
  // Unknown keys fail even when their value is null. Kind names are matched by exact case, so
  // `Skill` and `SKILL` are both unknown. The object spelling of a kind may not carry a real
  // payload: `{"skill":1}` is a type error, whereas null passes in the test above.
  const Case cases[] = {
      {R"({"agentId":"a","objectKind":"skill","objectKey":"k","code":"c","note":null})",
       "unknown field `note`, expected one of `agentId`, `objectKind`, `objectKey`, `code`"},
      {R"({"agentId":"a","objectKind":"Skill","objectKey":"k","code":"c"})",
       "unknown variant `Skill`, expected one of `preferences`, `agent_configuration`, `skill`, "
       "`subagent`, `source`"},
      {R"({"agentId":"a","objectKind":"SKILL","objectKey":"k","code":"c"})", "unknown variant"},
      {R"({"agentId":"a","objectKind":{"skill":1},"objectKey":"k","code":"c"})", "invalid type"},
      {R"({"agentId":null,"objectKind":"skill","objectKey":"k","code":"c"})", "invalid type"},
      {R"({"agentId":"a","agentId":"b","objectKind":"skill","objectKey":"k","code":"c"})",
       "duplicate field `agentId`"},
      {R"({"agentId":"a","objectKind":"skill","objectKey":"k"})", "missing field `code`"},
      {R"(["a","skill","k"])",
       "invalid length 3, expected struct SnapshotDeviceProblem with 4 elements"},
  };
  for (const Case& c : cases) {
    const std::string message = decode_message<SnapshotDeviceProblem>(c.text);
    // Comparing just the start allows short entries such as `unknown variant` to stand for a
    // longer message.
    EXPECT_TRUE(message.starts_with(c.message)) << c.text << " gave " << message;
  }
}

}  // namespace translation_and_device_problem_test
}  // namespace corvane::persistence
