// The gate every call into a provider on behalf of a saved candidate passes: the provider is
// looked up, its access guard (across processes) and then its operation lock (in the process)
// are taken, its availability is asked, and only then is the one provider operation called;
// the lock is released before the guard.
//
// Two users: the candidate content reader of candidate decisions, and the source content port
// through which the Skills actions check and read a library skill's source candidate.
//
// Thread-safety: any thread; calls on one provider run one after another.
#pragma once

#include <expected>
#include <memory>
#include <string_view>

#include "corvane/discovery/service/source_lifecycle.hpp"
#include "corvane/source_providers/source_provider.hpp"

namespace corvane::discovery {

using source_providers::CandidateCheckOutcome;
using source_providers::CandidateCheckRequest;
using source_providers::CandidateReference;

// The saved candidate a provider reads: the item's source, id, name, path, recorded content
// hash as the expected one, and read token.
CandidateReference build_saved_candidate(const persistence::StoredItem& item);

// The candidate content reader over the lifecycle's providers. Failures: "provider_unavailable"
// "source provider is not available: {id}" (with ": {availability message}" for an
// unavailable provider), the guard's or the lock's code and message, the provider's code and
// message.
class ProviderCandidateContentReader final : public CandidateContentReader {
 public:
  explicit ProviderCandidateContentReader(std::shared_ptr<const SourceLifecycle> lifecycle)
      : lifecycle_(std::move(lifecycle)) {}

  std::expected<content_contracts::ContentBundle, ContentReadFailure> read_candidate_content(
      const persistence::StoredItem& item) const override;
  // "source_busy" "source provider {id} is busy" when the guard or the lock stays held.
  std::expected<content_contracts::ContentBundle, ContentReadFailure> read_candidate_content_within(
      const persistence::StoredItem& item, std::chrono::milliseconds wait) const override;

 private:
  std::expected<content_contracts::ContentBundle, ContentReadFailure> read(
      const persistence::StoredItem& item, std::optional<std::chrono::milliseconds> wait) const;

  std::shared_ptr<const SourceLifecycle> lifecycle_;
};

// The source content port. A provider id that is not registered is "provider_not_found"; an
// unavailable provider answers its availability's code and message; a poisoned lock is a
// retryable "provider_contract"; the provider's own answer passes unchanged.
class SourceContentAccess {
 public:
  explicit SourceContentAccess(std::shared_ptr<const SourceLifecycle> lifecycle)
      : lifecycle_(std::move(lifecycle)) {}

  std::expected<CandidateCheckOutcome, SourceProviderError> check_source_candidate(
      std::string_view provider_id, const CandidateCheckRequest& request,
      const CancellationFlag& cancellation) const;
  std::expected<content_contracts::ContentBundle, SourceProviderError> read_source_candidate(
      std::string_view provider_id, const CandidateReference& candidate,
      const CancellationFlag& cancellation) const;

 private:
  std::shared_ptr<const SourceLifecycle> lifecycle_;
};

}  // namespace corvane::discovery
