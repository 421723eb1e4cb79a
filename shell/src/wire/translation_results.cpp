/*
 * Writes description translation results as JSON: operations with their items, draft states, and
 * the payload that names an invalidated item. The write_* functions append to a string, and the
 * Body functions wrap them with write_body, so an operation has the same form whether it was just
 * started or looked up by its source description.
 */
#include "corvane/shell/wire/translation_results.hpp"

#include "corvane/persistence/records/stored_enums.hpp"

namespace corvane::shell::wire {
namespace {

json::Status write_item(std::string& out, const persistence::DescriptionTranslationItem& item) {
  return json::ObjectWriter(out)
      .field("itemId", item.item_id)
      .field("requestId", item.request_id)
      .field("state", persistence::stored_name(item.state))
      .field("errorCode", item.error_code)
      .finish();
}

}  // namespace

json::Status write_description_translation_operation(
    std::string& out, const persistence::DescriptionTranslationOperation& operation) {
  // The writer is a named variable because commitMode is conditional and the chain has to be
  // interrupted for it. A draft operation gives operationId, targetLanguage, agentId, items; any
  // other mode puts commitMode between agentId and items.
  json::ObjectWriter object(out);
  object.field("operationId", operation.operation_id)
      .field("targetLanguage", operation.target_language)
      .field("agentId", operation.agent_id);
  // Drafts are the default: only a direct commit is named.
  if (operation.commit_mode != persistence::CommitMode::draft) {
    object.field("commitMode", persistence::stored_name(operation.commit_mode));
  }
  return object.list("items", operation.items, write_item).finish();
}

json::Status write_translation_draft_state(std::string& out,
                                           const persistence::TranslationDraftState& state) {
  return json::ObjectWriter(out)
      .field("itemId", state.item_id)
      .field("sourceHash", state.source_hash)
      .field("targetLanguage", state.target_language)
      .field("draftText", state.draft_text)
      .field("confirmedText", state.confirmed_text)
      .field("agentId", state.agent_id)
      .field("revision", state.revision)
      .field("stale", state.stale)
      .finish();
}

Body start_operation_to_json_response(
    const persistence::DescriptionTranslationOperation& operation) {
  return write_body([&operation](std::string& out) {
    return write_description_translation_operation(out, operation);
  });
}

Body source_description_operation_to_json_response(
    const std::optional<persistence::DescriptionTranslationOperation>& operation) {
  // No operation is a normal answer, sent as a null response and not as an error.
  if (!operation) return null_response();
  return start_operation_to_json_response(*operation);
}

Body draft_state_to_json_response(const persistence::TranslationDraftState& state) {
  return write_body(
      [&state](std::string& out) { return write_translation_draft_state(out, state); });
}

Body translation_invalidated_to_json_payload(std::string_view operation_id,
                                             std::string_view item_id) {
  // The lambda copies the views, not the text behind them, so the ids must stay alive while the
  // body is written.
  return write_body([operation_id, item_id](std::string& out) {
    return json::ObjectWriter(out)
        .field("operationId", operation_id)
        .field("itemId", item_id)
        .finish();
  });
}

}  // namespace corvane::shell::wire
