/*
 * Runs description translations for candidates and handles the user's edits of the resulting
 * drafts. Starting a translation is handed to the shared job service, while saving, discarding and
 * confirming go directly to the job store held in that service's ports. Saving and confirming
 * first load the candidate's current description, because a translation counts only for the text
 * it was made from. Each of the three edits announces its event after the store has accepted the
 * write, so a refused edit announces nothing.
 */
#include "corvane/discovery/translation/description_translations.hpp"

#include "corvane/base/utf8.hpp"

namespace corvane::discovery {

base::MessageResult<DescriptionTranslations> DescriptionTranslations::create(
    std::shared_ptr<const persistence::DecisionStore> candidates,
    std::shared_ptr<const persistence::DiscoveryRepository> sources,
    std::shared_ptr<const persistence::TranslationStore> store,
    std::shared_ptr<agent_detection::AgentRunner> runner,
    std::shared_ptr<DescriptionEventSink> events, const base::Clock& clock,
    DescriptionJobTiming timing) {
  // The translation store is wrapped in a TranslationJobStore, which makes the general job service
  // work on candidate translations. The ports take over the shared pointers, so the parameters are
  // empty from here on.
  DescriptionJobPorts ports{std::move(candidates),
                            std::move(sources),
                            std::make_shared<TranslationJobStore>(std::move(store)),
                            std::move(runner),
                            std::move(events),
                            nullptr};
  auto jobs = CORVANE_TRY(DescriptionJobService::create(std::move(ports), clock, timing));
  return DescriptionTranslations(std::move(jobs));
}

std::expected<DescriptionTranslationOperation, DescriptionJobError>
DescriptionTranslations::start_description_translation(
    std::string_view operation_id, const std::vector<std::string>& item_ids,
    std::string_view target_language, std::string_view agent_id,
    const std::vector<AgentCliArgument>& arguments) const {
  // CommitMode::draft is fixed here: callers of this class get drafts that still have to be
  // confirmed.
  return jobs_->start_operation(operation_id, item_ids, target_language, agent_id, arguments,
                                CommitMode::draft);
}

std::expected<std::string, DescriptionJobError> DescriptionTranslations::current_description(
    std::string_view item_id) const {
  auto candidate = jobs_->ports().candidates->load_candidate_item(item_id);
  // The outer test is for a failed read, the next for a candidate that does not exist. Their order
  // matters, as the inner optional may be touched only after the read succeeded.
  if (!candidate) return std::unexpected(DescriptionJobError::storage_failed);
  if (!*candidate) return std::unexpected(DescriptionJobError::candidate_not_found);
  const std::optional<std::string>& description = (*candidate)->description;
  // A description of nothing but white space counts as missing. Trimming serves the test alone:
  // the text is returned untrimmed, and its hash is computed from that form.
  if (!description || base::trim_unicode_white_space(*description).empty()) {
    return std::unexpected(DescriptionJobError::description_unavailable);
  }
  return *description;
}

std::expected<TranslationDraftState, DescriptionJobError>
DescriptionTranslations::save_description_translation_draft(std::string_view item_id,
                                                            std::string_view text,
                                                            std::uint64_t expected_revision) const {
  const std::string input = CORVANE_TRY(current_description(item_id));
  const DescriptionJobStore& store = *jobs_->ports().store;
  auto stored = store.load_item_state(item_id);
  if (!stored) return std::unexpected(DescriptionJobError::storage_failed);
  // Nothing was ever translated, or the translation was made from another description.
  const std::string source_hash = persistence::description_source_hash(input);
  // The test for a missing state must come first, since the second half reads through the
  // optional. After it, the stored hash and the new one are equal.
  if (!*stored || (*stored)->source_hash != source_hash) {
    return std::unexpected(DescriptionJobError::stale);
  }
  // Only the text comes from the user, trimmed. Language and agent are carried over from the
  // stored state, so an edit cannot move a draft to another language or lose track of its agent.
  const DescriptionDraft draft{expected_revision,
                               std::string(item_id),
                               source_hash,
                               (*stored)->target_language,
                               std::string(base::trim_unicode_white_space(text)),
                               (*stored)->agent_id};
  auto saved = store.save_draft(draft);
  if (!saved) return std::unexpected(stale_or_storage_failure(saved.error()));
  jobs_->announce(k_draft_announcement, item_id);
  return std::move(*saved);
}

std::expected<TranslationDraftState, DescriptionJobError>
DescriptionTranslations::discard_description_translation_draft(
    std::string_view item_id, std::uint64_t expected_revision) const {
  // The description is not loaded here, so a draft can be given up even when its candidate no
  // longer has a usable description.
  auto discarded = jobs_->ports().store->discard_draft(item_id, expected_revision);
  if (!discarded) return std::unexpected(stale_or_storage_failure(discarded.error()));
  jobs_->announce(k_discard_announcement, item_id);
  return std::move(*discarded);
}

std::expected<TranslationDraftState, DescriptionJobError>
DescriptionTranslations::confirm_description_translation(std::string_view item_id,
                                                         std::uint64_t expected_revision) const {
  const std::string input = CORVANE_TRY(current_description(item_id));
  // No comparison happens in this method: the store receives the hash of the description as it is
  // now, together with the revision the user saw.
  auto confirmed = jobs_->ports().store->confirm_draft(
      item_id, input, persistence::description_source_hash(input), expected_revision);
  if (!confirmed) return std::unexpected(stale_or_storage_failure(confirmed.error()));
  jobs_->announce(k_confirm_announcement, item_id);
  return std::move(*confirmed);
}

}  // namespace corvane::discovery
