/*
 * Pins the exact JSON text of the translation writers, so member order, spacing and explicit nulls
 * all count. Each test passes hand-built input to a writer and compares the unwrapped result with
 * a literal.
 */
#include "corvane/shell/wire/translation_results.hpp"

#include <gtest/gtest.h>

namespace corvane::shell::wire {
namespace translation_results_test {

TEST(TranslationResults, AnOperationInDraftModeHasNoCommitMode) {
  persistence::DescriptionTranslationOperation operation{
      "op-1", "zh-CN", "codex", persistence::CommitMode::draft, {}};
  // In draft mode commitMode is absent rather than null, while an empty item list still appears as
  // [].
  EXPECT_EQ(start_operation_to_json_response(operation).value(),
            R"({"operationId":"op-1","targetLanguage":"zh-CN","agentId":"codex","items":[]})");
  operation.commit_mode = persistence::CommitMode::direct;
  // One item without an error code and one with it cover both forms: nullopt keeps the errorCode
  // member and writes null.
  operation.items = {{"i1", "r1", persistence::TranslationItemState::completed, std::nullopt},
                     {"i2", "r2", persistence::TranslationItemState::failed, "agent_failed"}};
  EXPECT_EQ(source_description_operation_to_json_response(operation).value(),
            R"({"operationId":"op-1","targetLanguage":"zh-CN","agentId":"codex",)"
            R"("commitMode":"direct","items":[{"itemId":"i1","requestId":"r1",)"
            R"("state":"completed","errorCode":null},{"itemId":"i2","requestId":"r2",)"
            R"("state":"failed","errorCode":"agent_failed"}]})");
  // A missing operation is a successful result holding the JSON literal null.
  EXPECT_EQ(source_description_operation_to_json_response(std::nullopt).value(), "null");
}

TEST(TranslationResults, DraftState) {
  persistence::TranslationDraftState empty;
  empty.item_id = "i1";
  empty.revision = 1;
  // Unset optional texts and agent become null, but unset hash and language stay empty strings.
  EXPECT_EQ(draft_state_to_json_response(empty).value(),
            R"({"itemId":"i1","sourceHash":"","targetLanguage":"","draftText":null,)"
            R"("confirmedText":null,"agentId":null,"revision":1,"stale":false})");
  // Positional initialisation depends on the struct's field order; distinct values expose a swap.
  persistence::TranslationDraftState draft{"i1", "h", "en", "Draft", "Confirmed", "codex", 4, true};
  EXPECT_EQ(draft_state_to_json_response(draft).value(),
            R"({"itemId":"i1","sourceHash":"h","targetLanguage":"en","draftText":"Draft",)"
            R"("confirmedText":"Confirmed","agentId":"codex","revision":4,"stale":true})");
}

TEST(TranslationResults, InvalidationPayload) {
  EXPECT_EQ(translation_invalidated_to_json_payload("op-1", "i1").value(),
            R"({"operationId":"op-1","itemId":"i1"})");
}

}  // namespace translation_results_test
}  // namespace corvane::shell::wire
