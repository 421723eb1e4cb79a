#include <algorithm>
#include <utility>

#include "corvane/content_contracts/identifiers.hpp"
#include "corvane/source_providers/git/git_source_operations.hpp"
#include "corvane/source_providers/wasm_source/wasm_source_provider.hpp"
#include "wasm_source/wasm_source_internal.hpp"

namespace corvane::source_providers {
namespace {

using namespace wasm_source;

constexpr std::string_view k_check_incomplete_code = "source_check_incomplete";
constexpr std::string_view k_check_incomplete =
    "source refresh completed without an inspectable snapshot";

}  // namespace

UnavailableSourceProvider::UnavailableSourceProvider(SourceProviderDescriptor descriptor,
                                                     GitAccessContext git, std::string_view reason)
    : descriptor_(std::move(descriptor)), git_(std::move(git)) {
  descriptor_.availability = extension_runtime::SourceProviderAvailability{
      false, std::string(k_provider_unavailable), std::string(reason)};
}

SourceProviderDescriptor UnavailableSourceProvider::descriptor() const { return descriptor_; }

ProviderResult<RestoredSourceConfiguration> UnavailableSourceProvider::restore_configuration(
    const SourceObject& /*object*/, const std::optional<std::string>& /*mapping*/) const {
  return failure("configuration_restore_not_supported",
                 "this Provider cannot restore saved configuration", false);
}

ProviderResult<SourceObject> UnavailableSourceProvider::export_configuration(
    const SavedSourceRecord& /*source*/) const {
  return failure("configuration_export_not_supported",
                 "saved source configuration cannot be exported by this Provider", false);
}

ProviderResult<ProviderSourceRecord> UnavailableSourceProvider::add_with_progress(
    const SourceInput& /*input*/, SourceOperationContext& /*context*/) const {
  return std::unexpected(source_extension_inactive_error());
}

ProviderResult<AddManyOutcome> UnavailableSourceProvider::add_many(
    const std::vector<SourceInput>& inputs, SourceOperationContext& /*context*/) const {
  return AddManyOutcome(inputs.size(), std::unexpected(source_extension_inactive_error()));
}

ProviderResult<RefreshOutcome> UnavailableSourceProvider::refresh_with_progress(
    const std::optional<std::string>& /*target*/, const std::vector<SavedSourceRecord>& /*sources*/,
    SourceOperationContext& /*context*/) const {
  return std::unexpected(source_extension_inactive_error());
}

ProviderResult<ContentBundle> UnavailableSourceProvider::read(
    const CandidateReference& /*reference*/, const CancellationFlag& /*cancellation*/) const {
  return std::unexpected(source_extension_inactive_error());
}

ProviderResult<CandidateCheckOutcome> UnavailableSourceProvider::check(
    const CandidateCheckRequest& request, const CancellationFlag& cancellation) const {
  return check_candidate_through_refresh(*this, request, cancellation);
}

ProviderResult<void> UnavailableSourceProvider::release_source(
    const SavedSourceRecord& source) const {
  return remove_git_source_cache(git_.cache_root, source.source_id);
}

ProviderResult<CandidateCheckOutcome> check_candidate_through_refresh(
    const SourceProvider& provider, const CandidateCheckRequest& request,
    const CancellationFlag& cancellation) {
  const SavedSourceRecord& saved = request.source;
  const auto scopes = provider.descriptor().refresh_scopes;
  const bool targeted = std::find(scopes.begin(), scopes.end(),
                                  extension_runtime::SourceRefreshScope::source) != scopes.end();
  std::optional<std::string> target;
  if (targeted) target = saved.source_id;
  auto refreshed = provider.refresh(target, {saved}, cancellation);
  if (!refreshed) return std::unexpected(std::move(refreshed.error()));
  for (const SourceProviderError& error : refreshed->errors) {
    const bool belongs = targeted ? (!error.field || *error.field == saved.source_id)
                                  : (error.field && *error.field == saved.source_id);
    if (belongs) return std::unexpected(error);
  }
  // The outcome is consumed: the matching record moves into the answer with its candidates,
  // the matching candidate is copied once, the other records are dropped.
  auto record = std::find_if(refreshed->records.begin(), refreshed->records.end(),
                             [&](const ProviderSourceRecord& candidate) {
                               return candidate.provider_key == saved.provider_key;
                             });
  if (record == refreshed->records.end()) {
    return failure(k_check_incomplete_code, k_check_incomplete, true);
  }
  const auto found = std::find_if(record->candidates.begin(), record->candidates.end(),
                                  [&](const ProviderCandidate& candidate) {
                                    return candidate.relative_path == request.relative_path;
                                  });
  if (found == record->candidates.end()) {
    return CandidateCheckOutcome{
        CandidateCheckOutcome::Absent{std::move(*record), std::move(refreshed->errors)}};
  }
  auto item_id = content_contracts::candidate_id(saved.source_id, found->relative_path);
  if (!item_id) return failure("invalid_provider_result", item_id.error(), false);
  CandidateReference reference{
      SavedSourceRecord{saved.source_id, record->provider_key, record->name, record->locator,
                        record->revision, record->provider_state, record->metadata},
      *item_id,
      found->name,
      found->relative_path,
      found->content_hash,
      found->read_token};
  auto bundle = provider.read(reference, cancellation);
  if (!bundle) return std::unexpected(std::move(bundle.error()));
  ProviderCandidate checked = *found;
  checked.content_hash = content_contracts::content_hash(*bundle);
  return CandidateCheckOutcome{CandidateCheckOutcome::Present{
      std::move(*record), std::move(checked), std::move(refreshed->errors)}};
}

}  // namespace corvane::source_providers
