/*
 * Runs the life of a source's description: starting an agent job for it, and saving, confirming or
 * discarding its draft. Starting, saving and confirming first build the input afresh from the
 * source and store it, so that later steps work from the source as it is now. Changes to a draft
 * go to the store with the revision the caller expects, and are announced through the job service
 * once the store has accepted them.
 */
#include "corvane/discovery/descriptions/source_descriptions.hpp"

#include <algorithm>

#include "corvane/base/utf8.hpp"
#include "corvane/json/reader.hpp"

namespace corvane::discovery {
namespace {

// Something to describe: a readme that is not blank, or at least one Skill.
std::expected<void, DescriptionJobError> check_describable(std::string_view input) {
  auto value = json::parse_value(input);
  if (!value || !value->is_object()) return std::unexpected(DescriptionJobError::invalid_result);
  const json::Value* readme = value->find("readme");
  if (readme != nullptr && readme->is_string() &&
      !base::trim_unicode_white_space(readme->as_string()).empty()) {
    return {};
  }
  const json::Value* skills = value->find("skills");
  if (skills != nullptr && skills->is_array() && !skills->as_array().empty()) return {};
  return std::unexpected(DescriptionJobError::description_unavailable);
}

}  // namespace

base::MessageResult<SourceDescriptions> SourceDescriptions::create(
    std::shared_ptr<const SourceLifecycle> lifecycle,
    std::shared_ptr<const persistence::DecisionStore> candidates,
    std::shared_ptr<const persistence::DiscoveryRepository> sources,
    std::shared_ptr<const persistence::SourceDescriptionStore> store,
    std::shared_ptr<agent_detection::AgentRunner> runner,
    std::shared_ptr<DescriptionEventSink> events, const base::Clock& clock,
    DescriptionJobTiming timing) {
  auto adapter = std::make_shared<const SourceDescriptionAdapter>(std::move(lifecycle));
  auto job_store = std::make_shared<const SourceDescriptionJobStore>(std::move(store));
  // The job service and the returned object share one adapter and one job store. The ports
  // therefore get copies of both pointers here, and the originals are moved away only in the last
  // statement.
  DescriptionJobPorts ports{std::move(candidates), std::move(sources), job_store,
                            std::move(runner),     std::move(events),  adapter};
  auto jobs = CORVANE_TRY(DescriptionJobService::create(std::move(ports), clock, timing));
  return SourceDescriptions(std::move(jobs), std::move(adapter), std::move(job_store));
}

// Returns exactly the text that was stored, so a caller can hash or check it without loading it
// again. If storing fails, the caller gets the classified store error and no input.
std::expected<std::string, DescriptionJobError> SourceDescriptions::prepare_input(
    std::string_view source_id) const {
  std::string input = CORVANE_TRY(adapter_->load_input(source_id));
  auto saved = store_->save_input(source_id, input);
  if (!saved) return std::unexpected(classify_store_failure(saved.error()));
  return input;
}

std::expected<DescriptionTranslationOperation, DescriptionJobError>
SourceDescriptions::start_source_description(std::string_view operation_id,
                                             std::string_view source_id,
                                             std::string_view target_language,
                                             std::string_view agent_id,
                                             const std::vector<AgentCliArgument>& arguments) const {
  auto sources = jobs_->ports().sources->list_present_sources();
  if (!sources) return std::unexpected(DescriptionJobError::storage_failed);
  // Only a source as its last refresh read it whole: not one whose provider is gone, nor one
  // whose last refresh failed.
  const bool usable = std::ranges::any_of(*sources, [&](const persistence::StoredSource& source) {
    return source.id == source_id && source.status == persistence::SourceStatus::ready;
  });
  if (!usable) return std::unexpected(DescriptionJobError::source_unavailable);
  const std::string input = CORVANE_TRY(prepare_input(source_id));
  // The input is stored before this check, so a source with nothing to describe ends here with its
  // input saved but no operation started.
  CORVANE_TRY(check_describable(input));
  return jobs_->start_operation(operation_id, {std::string(source_id)}, target_language, agent_id,
                                arguments, CommitMode::draft);
}

std::expected<TranslationDraftState, DescriptionJobError>
SourceDescriptions::save_source_description_draft(
    std::string_view source_id, std::string_view text, std::string_view target_language,
    std::optional<std::uint64_t> expected_revision) const {
  // The limit counts bytes before trimming, so surrounding white space counts towards it. These
  // checks come before the store is touched, and a refused text leaves nothing behind.
  if (text.size() > k_agent_text_max_bytes || !is_target_language(target_language) ||
      !base::is_valid_utf8(text)) {
    return std::unexpected(DescriptionJobError::invalid_result);
  }
  const std::string input = CORVANE_TRY(prepare_input(source_id));
  auto stored = store_->load_item_state(source_id);
  if (!stored) return std::unexpected(classify_store_failure(stored.error()));
  std::optional<std::string> agent_id;
  // The agent recorded for the stored state is carried over, so saving an edited text does not
  // lose it. With no stored state, or one without an agent, the draft has none.
  if (*stored && (*stored)->agent_id) agent_id = (*stored)->agent_id;
  // The hash ties the draft to the input built just above. The text is saved without its outer
  // white space, so "  Hi " becomes "Hi". An absent expected revision is passed on to the store as
  // it is.
  const DescriptionDraft draft{expected_revision,
                               std::string(source_id),
                               persistence::description_source_hash(input),
                               std::string(target_language),
                               std::string(base::trim_unicode_white_space(text)),
                               std::move(agent_id)};
  auto saved = store_->save_draft(draft);
  if (!saved) return std::unexpected(classify_store_failure(saved.error()));
  jobs_->announce(k_draft_announcement, source_id);
  return std::move(*saved);
}

std::expected<TranslationDraftState, DescriptionJobError>
SourceDescriptions::confirm_source_description(std::string_view source_id,
                                               std::uint64_t expected_revision) const {
  CORVANE_TRY(prepare_input(source_id));
  const std::string input = CORVANE_TRY(adapter_->load_input(source_id));
  // Unlike saving, confirming demands a revision, so the caller must have seen a draft. The input
  // and its hash go along with it, and a refusal is sorted into a stale draft or a storage
  // failure.
  auto confirmed = store_->confirm_draft(
      source_id, input, persistence::description_source_hash(input), expected_revision);
  if (!confirmed) return std::unexpected(stale_or_storage_failure(confirmed.error()));
  jobs_->announce(k_confirm_announcement, source_id);
  return std::move(*confirmed);
}

std::expected<TranslationDraftState, DescriptionJobError>
SourceDescriptions::discard_source_description_draft(std::string_view source_id,
                                                     std::uint64_t expected_revision) const {
  // No input is built here, so a draft can be discarded even when its source can no longer be
  // read.
  auto discarded = store_->discard_draft(source_id, expected_revision);
  if (!discarded) return std::unexpected(stale_or_storage_failure(discarded.error()));
  jobs_->announce(k_discard_announcement, source_id);
  return std::move(*discarded);
}

}  // namespace corvane::discovery
