// One-sentence descriptions of sources, written by one of the user's agents from the source's
// readme and Skills, kept as drafts until the user edits, confirms or discards them. Every
// start, save and confirm first stores the current input, so a draft or a confirmation is
// checked against the input it was made from; a description confirmed for one input and
// language is remembered and reused by later jobs.
//
// A store refusal keeps its meaning ("translation_stale", "translation_busy",
// "translation_request_mismatch"); a store that fails is "translation_storage_failed", never a
// stale draft.
//
// Thread-safety: any thread; the jobs run on the job service's workers.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/base/message_result.hpp"
#include "corvane/discovery/descriptions/source_description_input.hpp"
#include "corvane/discovery/text_jobs/description_job_service.hpp"

namespace corvane::discovery {

class SourceDescriptions {
 public:
  // The source-description job service over the state store's candidate lookup (unused by this
  // kind), source listing and source description store, the shared runner and the event sink,
  // with the source-description adapter over the lifecycle's providers.
  static base::MessageResult<SourceDescriptions> create(
      std::shared_ptr<const SourceLifecycle> lifecycle,
      std::shared_ptr<const persistence::DecisionStore> candidates,
      std::shared_ptr<const persistence::DiscoveryRepository> sources,
      std::shared_ptr<const persistence::SourceDescriptionStore> store,
      std::shared_ptr<agent_detection::AgentRunner> runner,
      std::shared_ptr<DescriptionEventSink> events,
      const base::Clock& clock = base::SystemClock::instance(), DescriptionJobTiming timing = {});

  // Cancelling, status, agents, idleness, shutdown and the sweep.
  DescriptionJobService& jobs() const { return *jobs_; }
  const std::shared_ptr<DescriptionJobService>& shared_jobs() const { return jobs_; }

  // Drafts only, one item: the source.
  std::expected<DescriptionTranslationOperation, DescriptionJobError> start_source_description(
      std::string_view operation_id, std::string_view source_id, std::string_view target_language,
      std::string_view agent_id, const std::vector<AgentCliArgument>& arguments) const;
  // At most 65536 bytes, stored trimmed in the given language; no expected revision for a
  // source that has no description yet. The stored agent stays with the text.
  std::expected<TranslationDraftState, DescriptionJobError> save_source_description_draft(
      std::string_view source_id, std::string_view text, std::string_view target_language,
      std::optional<std::uint64_t> expected_revision) const;
  std::expected<TranslationDraftState, DescriptionJobError> confirm_source_description(
      std::string_view source_id, std::uint64_t expected_revision) const;
  std::expected<TranslationDraftState, DescriptionJobError> discard_source_description_draft(
      std::string_view source_id, std::uint64_t expected_revision) const;

 private:
  SourceDescriptions(std::shared_ptr<DescriptionJobService> jobs,
                     std::shared_ptr<const SourceDescriptionAdapter> adapter,
                     std::shared_ptr<const SourceDescriptionJobStore> store)
      : jobs_(std::move(jobs)), adapter_(std::move(adapter)), store_(std::move(store)) {}

  // Builds the input and stores it with the source's revision.
  std::expected<std::string, DescriptionJobError> prepare_input(std::string_view source_id) const;

  std::shared_ptr<DescriptionJobService> jobs_;
  std::shared_ptr<const SourceDescriptionAdapter> adapter_;
  std::shared_ptr<const SourceDescriptionJobStore> store_;
};

}  // namespace corvane::discovery
