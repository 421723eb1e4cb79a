/*
 * Puts two sets of rows behind one method vocabulary: TranslationJobStore turns the calls of the
 * description jobs into the candidate translation calls of the persistence store,
 * SourceDescriptionJobStore turns the same calls into its source description calls. Arguments go
 * through unchanged and the store's result, value or error, comes back as it is. The only state
 * used is store_; nothing is cached or checked on this level, so revision conflicts and write
 * failures have to be told apart by the caller from the returned error.
 */
#include "corvane/discovery/text_jobs/description_job_store.hpp"

namespace corvane::discovery {

base::MessageResult<TranslationDraftState> TranslationJobStore::record_draft_result(
    const DescriptionDraft& draft, std::string_view operation_id, TranslationItemState state,
    std::string_view owner_id, std::int64_t now_ms) const {
  return store_->record_translation_draft_result(draft, operation_id, state, owner_id, now_ms);
}

// Takes the input text besides the draft, which record_draft_result does not: a confirmed result
// is stored together with the text it was made from.
base::MessageResult<TranslationDraftState> TranslationJobStore::record_confirmed_result(
    const DescriptionDraft& draft, std::string_view input_text, std::string_view operation_id,
    TranslationItemState state, std::string_view owner_id, std::int64_t now_ms) const {
  return store_->record_confirmed_translation_result(draft, input_text, operation_id, state,
                                                     owner_id, now_ms);
}

base::MessageResult<std::vector<TranslationDraftState>> TranslationJobStore::list_draft_states()
    const {
  return store_->list_candidate_translations();
}

// Two kinds of absence come back: an error when the lookup itself failed, and an empty optional in
// a successful result when there is no state for the item. Callers must test the outer result
// before the inner one.
base::MessageResult<std::optional<TranslationDraftState>> TranslationJobStore::load_item_state(
    std::string_view item_id) const {
  return store_->find_candidate_translation(item_id);
}

// The source hash, the full input text and the language all go into the lookup, so the caller must
// have the text at hand and not just its hash.
base::MessageResult<std::optional<std::string>> TranslationJobStore::find_memory(
    std::string_view source_hash, std::string_view input_text,
    std::string_view target_language) const {
  return store_->find_translation_memory(source_hash, input_text, target_language);
}

base::MessageResult<TranslationDraftState> TranslationJobStore::save_draft(
    const DescriptionDraft& draft) const {
  return store_->save_translation_draft(draft);
}

base::MessageResult<TranslationDraftState> TranslationJobStore::discard_draft(
    std::string_view item_id, std::uint64_t expected_revision) const {
  return store_->discard_translation_draft(item_id, expected_revision);
}

// The revision speaks for the draft and the hash for the input, so both a changed draft and a
// changed description can be noticed by the store.
base::MessageResult<TranslationDraftState> TranslationJobStore::confirm_draft(
    std::string_view item_id, std::string_view input_text, std::string_view source_hash,
    std::uint64_t expected_revision) const {
  return store_->confirm_translation_draft(item_id, input_text, source_hash, expected_revision);
}

base::MessageResult<TranslationDraftState> SourceDescriptionJobStore::record_draft_result(
    const DescriptionDraft& draft, std::string_view operation_id, TranslationItemState state,
    std::string_view owner_id, std::int64_t now_ms) const {
  return store_->record_source_draft_result(draft, operation_id, state, owner_id, now_ms);
}

base::MessageResult<TranslationDraftState> SourceDescriptionJobStore::record_confirmed_result(
    const DescriptionDraft& draft, std::string_view input_text, std::string_view operation_id,
    TranslationItemState state, std::string_view owner_id, std::int64_t now_ms) const {
  return store_->record_source_confirmed_result(draft, input_text, operation_id, state, owner_id,
                                                now_ms);
}

base::MessageResult<std::vector<TranslationDraftState>>
SourceDescriptionJobStore::list_draft_states() const {
  return store_->list_source_descriptions();
}

// Here item_id is the id of a source, since a source description job has the source itself as its
// item.
base::MessageResult<std::optional<TranslationDraftState>>
SourceDescriptionJobStore::load_item_state(std::string_view item_id) const {
  return store_->load_source_description(item_id);
}

base::MessageResult<std::optional<std::string>> SourceDescriptionJobStore::find_memory(
    std::string_view source_hash, std::string_view input_text,
    std::string_view target_language) const {
  return store_->find_source_description_memory(source_hash, input_text, target_language);
}

base::MessageResult<TranslationDraftState> SourceDescriptionJobStore::save_draft(
    const DescriptionDraft& draft) const {
  return store_->save_source_draft(draft);
}

base::MessageResult<TranslationDraftState> SourceDescriptionJobStore::discard_draft(
    std::string_view item_id, std::uint64_t expected_revision) const {
  return store_->discard_source_draft(item_id, expected_revision);
}

base::MessageResult<TranslationDraftState> SourceDescriptionJobStore::confirm_draft(
    std::string_view item_id, std::string_view input_text, std::string_view source_hash,
    std::uint64_t expected_revision) const {
  return store_->confirm_source_draft(item_id, input_text, source_hash, expected_revision);
}

// Has no counterpart in TranslationJobStore. A candidate's description can be loaded again from
// its record, whereas the input for a source is put together from several parts and is kept as
// text.
base::MessageResult<void> SourceDescriptionJobStore::save_input(std::string_view source_id,
                                                                std::string_view input_text) const {
  return store_->save_source_input(source_id, input_text);
}

}  // namespace corvane::discovery
