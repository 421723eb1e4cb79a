// The answers of description translations and source descriptions in their wire forms: the
// operation with its items, the draft state of one item, and the payload of the event that
// tells the page a draft changed. Nothing here can fail to write. Plain functions; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "corvane/persistence/descriptions/translation_draft_state.hpp"
#include "corvane/persistence/records/description_translation_operation.hpp"
#include "corvane/shell/wire/result_json.hpp"

namespace corvane::shell::wire {

json::Status write_description_translation_operation(
    std::string& out, const persistence::DescriptionTranslationOperation& operation);
json::Status write_translation_draft_state(std::string& out,
                                           const persistence::TranslationDraftState& state);

// Both start commands.
Body start_operation_to_json_response(
    const persistence::DescriptionTranslationOperation& operation);
// `description_translation_operation` and `source_description_operation`: null when there is no
// such operation.
Body source_description_operation_to_json_response(
    const std::optional<persistence::DescriptionTranslationOperation>& operation);
// The six draft commands.
Body draft_state_to_json_response(const persistence::TranslationDraftState& state);
// The payload of "discovery://description-translation-invalidated".
Body translation_invalidated_to_json_payload(std::string_view operation_id,
                                             std::string_view item_id);

}  // namespace corvane::shell::wire
