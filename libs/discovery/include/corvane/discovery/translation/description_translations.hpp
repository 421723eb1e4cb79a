// Translating candidates' descriptions into the user's language with one of the user's agents,
// and the drafts the translations are kept as until the user edits, confirms or discards them.
// The input is a candidate's description exactly as stored; a translation confirmed for one
// input and language is remembered and reused by later jobs without running an agent.
//
// Every draft operation names the revision the caller last saw; a change made meanwhile (by a
// job or another window), or a description that changed in its source, fails with
// "translation_stale". A store that fails is reported as "translation_storage_failed", never as
// a stale draft.
//
// Thread-safety: any thread; the jobs run on the job service's workers.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/base/message_result.hpp"
#include "corvane/discovery/text_jobs/description_job_service.hpp"

namespace corvane::discovery {

class DescriptionTranslations {
 public:
  // The translation job service over the state store's candidate lookup, source listing and
  // translation store, the shared runner and the event sink; no adapter.
  static base::MessageResult<DescriptionTranslations> create(
      std::shared_ptr<const persistence::DecisionStore> candidates,
      std::shared_ptr<const persistence::DiscoveryRepository> sources,
      std::shared_ptr<const persistence::TranslationStore> store,
      std::shared_ptr<agent_detection::AgentRunner> runner,
      std::shared_ptr<DescriptionEventSink> events,
      const base::Clock& clock = base::SystemClock::instance(), DescriptionJobTiming timing = {});

  explicit DescriptionTranslations(std::shared_ptr<DescriptionJobService> jobs)
      : jobs_(std::move(jobs)) {}

  // Cancelling, status, agents, idleness, shutdown and the sweep.
  DescriptionJobService& jobs() const { return *jobs_; }
  const std::shared_ptr<DescriptionJobService>& shared_jobs() const { return jobs_; }

  // Drafts only: a translation is never confirmed without the user.
  std::expected<DescriptionTranslationOperation, DescriptionJobError> start_description_translation(
      std::string_view operation_id, const std::vector<std::string>& item_ids,
      std::string_view target_language, std::string_view agent_id,
      const std::vector<AgentCliArgument>& arguments) const;
  // Replaces the draft text (trimmed); the stored language and agent stay.
  std::expected<TranslationDraftState, DescriptionJobError> save_description_translation_draft(
      std::string_view item_id, std::string_view text, std::uint64_t expected_revision) const;
  std::expected<TranslationDraftState, DescriptionJobError> discard_description_translation_draft(
      std::string_view item_id, std::uint64_t expected_revision) const;
  // Makes the draft the confirmed translation and remembers it.
  std::expected<TranslationDraftState, DescriptionJobError> confirm_description_translation(
      std::string_view item_id, std::uint64_t expected_revision) const;

 private:
  std::expected<std::string, DescriptionJobError> current_description(
      std::string_view item_id) const;

  std::shared_ptr<DescriptionJobService> jobs_;
};

}  // namespace corvane::discovery
