/*
 * Lets callers reach a source provider one gate at a time: find it, take its access guard, take
 * its lock, check that it is available, then call it. Guard and lock are held until the call
 * returns. Checks and reads for a candidate reference go through a shared template, while reads
 * for a stored item have their own path, which can limit the waiting and reports failures in
 * another type.
 */
#include "corvane/discovery/gate/provider_gate.hpp"

#include <fmt/format.h>

#include "corvane/content_contracts/content_bundle.hpp"

namespace corvane::discovery {
namespace {

using content_contracts::ContentBundle;

constexpr std::string_view k_provider_unavailable_code = "provider_unavailable";

// The lookup, guard and lock of the content port, then `call` on the provider.
template <typename Call>
auto through_content_gate(const SourceLifecycle& lifecycle, std::string_view provider_id,
                          Call&& call) -> decltype(call(std::declval<const SourceProvider&>())) {
  // An unknown provider is refused before anything is locked.
  const SourceProvider* provider = lifecycle.providers->find(provider_id);
  if (provider == nullptr) {
    return std::unexpected(SourceProviderError::with_message(
        "provider_not_found", fmt::format("source provider was not found: {}", provider_id),
        false));
  }
  // Guard and lock are locals, so they stay held while the provider works and are released in
  // reverse order, the lock first. Each return below releases them too.
  auto guard = CORVANE_TRY(lock_provider_access(*lifecycle.access_guards, provider_id));
  auto lock = lifecycle.providers->lock_provider(provider_id);
  if (!lock) {
    return std::unexpected(
        SourceProviderError::with_message(lock.error().code(), lock.error().message(), true));
  }
  // Availability is read under the lock, just before the call, so the answer is not one from
  // before a long wait.
  const auto availability = provider->descriptor().availability;
  if (!availability.available) {
    return std::unexpected(
        SourceProviderError::with_message(availability.code, availability.message, false));
  }
  return call(*provider);
}

}  // namespace

// The members are filled by position and many are texts, so the compiler would not notice two that
// were swapped. The order must follow the declarations. The provider id is not included; the
// readers use it separately to find the provider.
CandidateReference build_saved_candidate(const persistence::StoredItem& item) {
  return CandidateReference{
      source_providers::SavedSourceRecord{
          item.source_id, item.source_provider_key, item.source_name, item.source_locator,
          item.source_revision, item.source_provider_state, item.source_metadata},
      item.id,
      item.name,
      item.relative_path,
      item.content_hash,
      item.read_token};
}

std::expected<ContentBundle, ContentReadFailure>
ProviderCandidateContentReader::read_candidate_content(const persistence::StoredItem& item) const {
  return read(item, std::nullopt);
}

std::expected<ContentBundle, ContentReadFailure>
ProviderCandidateContentReader::read_candidate_content_within(
    const persistence::StoredItem& item, std::chrono::milliseconds wait) const {
  return read(item, wait);
}

// Without a wait, the read blocks until the provider is free. With one, the guard and the lock are
// each given the full time, so a wait of 200 ms can add up to about 400 ms before the read begins.
std::expected<ContentBundle, ContentReadFailure> ProviderCandidateContentReader::read(
    const persistence::StoredItem& item, std::optional<std::chrono::milliseconds> wait) const {
  const std::string& provider_id = item.source_provider_id;
  const SourceProvider* provider = lifecycle_->providers->find(provider_id);
  if (provider == nullptr) {
    return std::unexpected(
        ContentReadFailure{std::string(k_provider_unavailable_code),
                           fmt::format("source provider is not available: {}", provider_id)});
  }
  auto busy = [&] {
    return std::unexpected(ContentReadFailure{
        std::string(k_source_busy_code), fmt::format("source provider {} is busy", provider_id)});
  };
  auto guard = wait ? lock_provider_access_within(*lifecycle_->access_guards, provider_id, *wait)
                    : lock_provider_access(*lifecycle_->access_guards, provider_id);
  if (!guard) return std::unexpected(ContentReadFailure{guard.error().code, guard.error().message});
  // A null guard is not an error but a wait that ran out, so it is reported as busy.
  if (*guard == nullptr) return busy();
  // The optional lets both branches fill the same variable, so the lock outlives the branch that
  // took it and is held through the provider's read.
  std::optional<PoisonableMutex::Guard> lock;
  if (wait) {
    auto tried = lifecycle_->providers->try_lock_provider(provider_id, *wait);
    if (!tried)
      return std::unexpected(ContentReadFailure{tried.error().code(), tried.error().message()});
    // Two layers are told apart here: a failed result means that the lock could not be taken, an
    // empty one that the time ran out.
    if (!*tried) return busy();
    lock.emplace(std::move(**tried));
  } else {
    auto taken = lifecycle_->providers->lock_provider(provider_id);
    if (!taken)
      return std::unexpected(ContentReadFailure{taken.error().code(), taken.error().message()});
    lock.emplace(std::move(*taken));
  }
  const auto availability = provider->descriptor().availability;
  if (!availability.available) {
    return std::unexpected(
        ContentReadFailure{std::string(k_provider_unavailable_code),
                           fmt::format("source provider is not available: {}: {}", provider_id,
                                       availability.message)});
  }
  // Nothing ever cancels a read made for a decision.
  const CancellationFlag never_cancelled;
  auto bundle = provider->read(build_saved_candidate(item), never_cancelled);
  if (!bundle) {
    // Only the code and message are carried over at first. The entry stays unset for codes other
    // than the two below, where the field does not name a file or folder.
    ContentReadFailure failure{bundle.error().code, bundle.error().message};
    // The provider names the file or folder its reader refused.
    if (failure.code == "unsafe_content" ||
        failure.code == content_contracts::k_skill_too_large_code)
      failure.entry = bundle.error().field;
    return std::unexpected(std::move(failure));
  }
  return std::move(*bundle);
}

std::expected<CandidateCheckOutcome, SourceProviderError>
SourceContentAccess::check_source_candidate(std::string_view provider_id,
                                            const CandidateCheckRequest& request,
                                            const CancellationFlag& cancellation) const {
  // The lambda captures by reference, which holds because it runs before this function returns.
  return through_content_gate(*lifecycle_, provider_id, [&](const SourceProvider& provider) {
    return provider.check(request, cancellation);
  });
}

std::expected<ContentBundle, SourceProviderError> SourceContentAccess::read_source_candidate(
    std::string_view provider_id, const CandidateReference& candidate,
    const CancellationFlag& cancellation) const {
  // Takes a reference the caller already has, not a stored item, and waits for the provider
  // without a time limit. The cancellation flag is seen by the provider alone and does not shorten
  // the wait for the lock.
  return through_content_gate(*lifecycle_, provider_id, [&](const SourceProvider& provider) {
    return provider.read(candidate, cancellation);
  });
}

}  // namespace corvane::discovery
