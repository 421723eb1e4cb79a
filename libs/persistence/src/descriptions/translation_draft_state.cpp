/*
 * Builds a translation draft state from one joined row, preferring the draft's columns over the
 * confirmed ones, and supplies the hash and blank-text checks used for descriptions.
 */
#include "corvane/persistence/descriptions/translation_draft_state.hpp"

#include <utility>

#include "corvane/base/sha256.hpp"
#include "corvane/base/utf8.hpp"

namespace corvane::persistence {

DbResult<TranslationDraftState> map_translation_draft_row(const Row& row) {
  using Text = std::optional<std::string>;
  auto [item_id, draft_text, draft_language, draft_hash, draft_agent, confirmed_text,
        confirmed_language, confirmed_hash, confirmed_agent, revision, source_text] =
      CORVANE_TRY((read_columns<std::string, Text, Text, Text, Text, Text, Text, Text, Text,
                                std::uint64_t, Text>(row)));
  TranslationDraftState state;
  state.item_id = std::move(item_id);
  // Hash, language and agent each fall back on their own, so a row with a draft hash but no draft
  // language takes the confirmed language.
  state.source_hash = draft_hash ? std::move(*draft_hash) : confirmed_hash.value_or("");
  state.target_language =
      draft_language ? std::move(*draft_language) : confirmed_language.value_or("");
  state.draft_text = std::move(draft_text);
  state.confirmed_text = std::move(confirmed_text);
  state.agent_id = draft_agent ? std::move(draft_agent) : std::move(confirmed_agent);
  state.revision = revision;
  const std::string current_hash = source_text ? description_source_hash(*source_text) : "";
  // Compares against the hash chosen above: while a draft hash exists, the confirmed hash has no
  // say in staleness.
  state.stale = current_hash != state.source_hash;
  return state;
}

std::string description_source_hash(std::string_view text) { return base::sha256_hex(text); }

bool has_confirmable_text(const std::optional<std::string>& text) {
  return text.has_value() && !base::trim_unicode_white_space(*text).empty();
}

}  // namespace corvane::persistence
