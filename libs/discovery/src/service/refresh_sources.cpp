/*
 * Refreshes stored sources through their providers and records the run as an operation.
 * refresh_sources resolves the selection to one registered provider, starts the operation, hands
 * the work to refresh_single or refresh_batch, and finishes the operation whether that worked or
 * not. Both workers follow the same order: lock, list members, call the provider, check coverage,
 * convert records, list members again, then commit once through a gate that cancellation can
 * close. A single refresh fails on the first problem, while a batch turns most problems of one
 * source into diagnostics and carries on.
 */
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <map>
#include <set>

#include "corvane/discovery/records/stored_source_record.hpp"
#include "service/member_versions.hpp"
#include "service/service_internals.hpp"

namespace corvane::discovery {
namespace {

namespace ext = extension_runtime;
using source_providers::RefreshCoverage;
using source_providers::SourceOperationContext;

constexpr std::string_view k_invalid_targeted_coverage =
    "provider returned invalid targeted refresh coverage";

// Cancellation is a successful result with a flag, not an error. The errors are counted before the
// diagnostics are moved away, and processed and reported keep their defaults because nothing was
// committed.
SourceBatchResult cancelled_result(std::vector<SourceProviderError> diagnostics) {
  SourceBatchResult result;
  result.errors = count_errors(diagnostics);
  result.diagnostics = std::move(diagnostics);
  result.cancelled = true;
  return result;
}

// True only for an "only" coverage with exactly this one id. For target "a", {"a"} passes, while
// {"a", "b"}, {} and any "all except" coverage fail.
bool covers_exactly(const RefreshCoverage& coverage, std::string_view source_id) {
  const auto* only = std::get_if<RefreshCoverage::Only>(&coverage.value);
  return only != nullptr && only->source_ids.size() == 1 && only->source_ids.front() == source_id;
}

std::vector<SavedSourceRecord> saved_sources_of(const std::vector<StoredSource>& sources,
                                                std::string_view provider_id) {
  std::vector<SavedSourceRecord> saved;
  for (const StoredSource& source : sources) {
    if (source.provider_id == provider_id) saved.push_back(build_saved_source(source));
  }
  return saved;
}

using SourceGroups = std::map<std::string, std::set<std::string>>;

// Groups the requested ids by the provider of their stored source. Repeated ids collapse: "a",
// "b", "a", all of provider "p", give {"p": {"a", "b"}}. One id that is not stored fails the whole
// call.
std::expected<SourceGroups, SourceLifecycleError> group_by_provider(
    const std::vector<std::string>& source_ids, const std::vector<StoredSource>& sources) {
  SourceGroups groups;
  for (const std::string& id : source_ids) {
    auto found = std::ranges::find(sources, id, &StoredSource::id);
    if (found == sources.end()) return std::unexpected(SourceLifecycleError::source_not_found(id));
    groups[found->provider_id].insert(id);
  }
  return groups;
}

// Records whose provider cannot list members yield no update, so the result can be shorter than
// the records.
std::vector<SourceMemberUpdate> member_updates(const std::vector<StoredSourceRecord>& records,
                                               const ProviderIndex& index,
                                               const detail::MemberListings& before,
                                               const CancellationFlag& cancellation) {
  std::vector<SourceMemberUpdate> updates;
  for (const StoredSourceRecord& record : records) {
    if (auto update = detail::member_version_update(record, index, before, cancellation)) {
      updates.push_back(std::move(*update));
    }
  }
  return updates;
}

}  // namespace

// Refreshes one source or a whole provider. An empty target stands for the provider case and
// drives the choices of scope, error and coverage check below.
std::expected<SourceBatchResult, SourceLifecycleError> DiscoveryService::refresh_single(
    const RefreshSelection& selection, RunningOperation& operation,
    SourceOperationContext& context) const {
  const ProviderIndex& index = *lifecycle_->providers;
  auto sources = lifecycle_->repository->list_present_sources();
  if (!sources) return std::unexpected(SourceLifecycleError::persistence(sources.error()));

  std::string provider_id;
  std::optional<std::string> target;
  if (const auto* one = std::get_if<RefreshSelection::Source>(&selection.value)) {
    auto found = std::ranges::find(*sources, one->source_id, &StoredSource::id);
    if (found == sources->end()) {
      return std::unexpected(SourceLifecycleError::source_not_found(one->source_id));
    }
    provider_id = found->provider_id;
    target = one->source_id;
  } else {
    provider_id = std::get<RefreshSelection::Provider>(selection.value).provider_id;
  }

  const SourceProvider* provider = index.find(provider_id);
  if (provider == nullptr) {
    // With a target, a stored source led to this provider, so it is reported as unavailable.
    // Without one the caller named the provider directly, so it is reported as not found.
    return std::unexpected(target ? SourceLifecycleError::provider_unavailable(provider_id)
                                  : SourceLifecycleError::provider_not_found(provider_id));
  }
  // The lock object lives until the function returns, so it spans the provider call, both member
  // listings and the commit.
  auto lock = CORVANE_TRY(index.lock_provider(provider_id));
  const SourceProviderDescriptor descriptor = provider->descriptor();
  if (!descriptor.availability.available) {
    return std::unexpected(SourceLifecycleError::provider_unavailable(
        fmt::format("{}: {}", descriptor.id, descriptor.availability.message)));
  }
  const auto scope = target ? ext::SourceRefreshScope::source : ext::SourceRefreshScope::provider;
  if (std::ranges::find(descriptor.refresh_scopes, scope) == descriptor.refresh_scopes.end()) {
    return std::unexpected(SourceLifecycleError::operation_not_supported(fmt::format(
        "provider {} does not support {} refresh", provider_id, target ? "Source" : "Provider")));
  }

  const std::vector<SavedSourceRecord> saved = saved_sources_of(*sources, provider_id);
  // The provider receives all its saved sources, even for a targeted refresh; only the selected
  // ones are listed for member changes.
  std::vector<std::pair<std::string, SavedSourceRecord>> selected;
  for (const SavedSourceRecord& source : saved) {
    if (!target || source.source_id == *target) selected.emplace_back(provider_id, source);
  }
  // Has to run before the provider is called, because the refresh may change the content that the
  // earlier listing must describe.
  const auto before = detail::capture_member_versions(index, selected, operation.cancellation);

  auto outcome = provider->refresh_with_progress(target, saved, context);
  if (!outcome) {
    // A provider that stops because of cancellation reports it as an error code. It is turned into
    // a cancelled result here so that it does not count as a failure.
    if (outcome.error().code == content_contracts::k_cancelled_code) return cancelled_result({});
    return std::unexpected(SourceLifecycleError::provider(std::move(outcome.error())));
  }
  if (operation.cancellation.is_cancelled()) return cancelled_result({});

  // Counted now because outcome->errors is moved into the result before this number is used.
  const std::uint64_t errors = count_errors(outcome->errors);
  std::vector<StoredSourceRecord> records;
  records.reserve(outcome->records.size());
  for (const auto& record : outcome->records) {
    // One record that cannot be converted fails the whole refresh, before anything is written. The
    // batch path only notes such a record and goes on.
    records.push_back(CORVANE_TRY(convert_provider_record(index, descriptor, record)));
  }
  std::vector<SourceMemberUpdate> updates =
      member_updates(records, index, before, operation.cancellation);
  // A targeted refresh speaks for its target alone: an answer for the whole provider would
  // retire every other source of it.
  if (target && !covers_exactly(outcome->coverage, *target)) {
    return std::unexpected(
        SourceLifecycleError::provider_contract(std::string(k_invalid_targeted_coverage)));
  }
  if (operation.cancellation.is_cancelled()) return cancelled_result(std::move(outcome->errors));

  // Set only when the coverage is "all except", which the check above rules out for a targeted
  // refresh. Replacing a provider's sources is therefore reached from a provider refresh alone.
  const auto* kept = std::get_if<RefreshCoverage::AllExcept>(&outcome->coverage.value);
  // The gate can still turn the commit down. False means that the save did not take place, and the
  // result is then a cancelled one that keeps the diagnostics.
  const bool committed =
      CORVANE_TRY(detail::gated_commit(*operation.handle, operation.cancellation, [&] {
        if (kept != nullptr) {
          return lifecycle_->repository->replace_provider_sources(
              descriptor.id, records, kept->source_ids, outcome->errors);
        }
        return lifecycle_->repository->save_source_refresh(records, outcome->errors);
      }));
  if (!committed) return cancelled_result(std::move(outcome->errors));

  SourceBatchResult result;
  result.updates = std::move(updates);
  result.diagnostics = std::move(outcome->errors);
  result.processed = records.size();
  result.reported = outcome->records.size();
  result.errors = errors;
  return result;
}

// Refreshes the chosen sources one at a time, possibly across several providers, and saves all
// their records in one commit. Cancellation at any point before that commit leaves the stored
// sources as they were.
std::expected<SourceBatchResult, SourceLifecycleError> DiscoveryService::refresh_batch(
    const std::vector<std::string>& source_ids, RunningOperation& operation,
    SourceOperationContext& context) const {
  const ProviderIndex& index = *lifecycle_->providers;
  auto first_listing = lifecycle_->repository->list_present_sources();
  if (!first_listing) {
    return std::unexpected(SourceLifecycleError::persistence(first_listing.error()));
  }
  // This first grouping serves only to learn which providers to guard. The map is ordered by
  // provider id, so batches that share providers take their guards in the same order and do not
  // wait on each other in a circle.
  const SourceGroups first_groups = CORVANE_TRY(group_by_provider(source_ids, *first_listing));

  // Held to the end, commit included.
  std::vector<std::unique_ptr<ProviderAccessGuard>> guards;
  for (const auto& [provider_id, ids] : first_groups) {
    // An unregistered provider needs no guard, since it is never called; its sources end up as a
    // diagnostic in the main loop.
    if (index.find(provider_id) == nullptr) continue;
    auto guard = lock_provider_access(*lifecycle_->access_guards, provider_id);
    if (!guard) return std::unexpected(SourceLifecycleError::provider(std::move(guard.error())));
    guards.push_back(std::move(*guard));
  }

  // The sources as they are once no other process works on these providers.
  auto sources = lifecycle_->repository->list_present_sources();
  if (!sources) return std::unexpected(SourceLifecycleError::persistence(sources.error()));
  // Grouped again because the stored sources may have changed while the guards were being taken. A
  // source that vanished meanwhile fails the batch with source_not_found.
  const SourceGroups groups = CORVANE_TRY(group_by_provider(source_ids, *sources));

  std::vector<std::pair<std::string, SavedSourceRecord>> selected;
  for (const StoredSource& source : *sources) {
    if (std::ranges::find(source_ids, source.id) != source_ids.end()) {
      selected.emplace_back(source.provider_id, build_saved_source(source));
    }
  }
  // All chosen sources are listed up front, before the first provider is called.
  const auto before = detail::capture_member_versions(index, selected, operation.cancellation);

  std::vector<SourceProviderError> diagnostics;
  // Records wait here, keyed by id, until the single commit. If two refreshes return the same
  // record, the later one replaces the earlier, so each id is saved once.
  std::map<std::string, StoredSourceRecord> held;
  for (const auto& [provider_id, ids] : groups) {
    if (operation.cancellation.is_cancelled()) return cancelled_result(std::move(diagnostics));
    const SourceProvider* provider = index.find(provider_id);
    if (provider == nullptr) {
      // Its extension was removed or is not loaded: reinstalling or enabling it helps, so the
      // source's failure is one a later refresh can get past.
      diagnostics.push_back(SourceProviderError::with_message(
          "provider_unavailable", "source provider is not available: " + provider_id, true));
      continue;
    }
    // Unlike the guards, this lock lasts for one pass of the loop. Failing to get it ends the
    // whole batch rather than adding a diagnostic.
    auto lock = CORVANE_TRY(index.lock_provider(provider_id));
    const SourceProviderDescriptor descriptor = provider->descriptor();
    if (!descriptor.availability.available) {
      diagnostics.push_back(SourceProviderError::with_message(
          "provider_unavailable",
          fmt::format("source provider is not available: {}: {}", descriptor.id,
                      descriptor.availability.message),
          true));
      continue;
    }
    if (std::ranges::find(descriptor.refresh_scopes, ext::SourceRefreshScope::source) ==
        descriptor.refresh_scopes.end()) {
      diagnostics.push_back(SourceProviderError::with_message(
          "operation_not_supported",
          fmt::format("provider {} does not support source refresh", provider_id), false));
      continue;
    }
    // Taken from the listing made under the guards. Records gathered earlier in this batch are not
    // in it, as they are not stored yet.
    const std::vector<SavedSourceRecord> saved = saved_sources_of(*sources, provider_id);
    for (const std::string& source_id : ids) {
      auto outcome = provider->refresh_with_progress(source_id, saved, context);
      if (!outcome) {
        if (outcome.error().code == content_contracts::k_cancelled_code) {
          return cancelled_result(std::move(diagnostics));
        }
        SourceProviderError failure = std::move(outcome.error());
        // Puts the source id on the failure, so that a reader of the mixed diagnostics can tell
        // which source it belongs to.
        failure.field = source_id;
        diagnostics.push_back(std::move(failure));
        continue;
      }
      // An answer that covers anything but this source is dropped whole, its records and errors
      // included, and one contract diagnostic takes its place.
      if (!covers_exactly(outcome->coverage, source_id)) {
        diagnostics.push_back(SourceProviderError::with_message(
            "provider_contract",
            SourceLifecycleError::provider_contract(std::string(k_invalid_targeted_coverage))
                .message(),
            false));
        continue;
      }
      std::ranges::move(outcome->errors, std::back_inserter(diagnostics));
      for (const auto& record : outcome->records) {
        auto converted = convert_provider_record(index, descriptor, record);
        if (!converted) {
          // Only this record is lost; the other records of the same answer are still kept.
          diagnostics.push_back(to_provider_error(converted.error()));
          continue;
        }
        // The id is copied out first because the record it sits in is moved in the same call.
        std::string id = converted->id;
        held.insert_or_assign(std::move(id), std::move(*converted));
      }
    }
  }

  std::vector<StoredSourceRecord> records;
  records.reserve(held.size());
  for (auto& [id, record] : held) records.push_back(std::move(record));
  std::vector<SourceMemberUpdate> updates =
      member_updates(records, index, before, operation.cancellation);
  if (operation.cancellation.is_cancelled()) return cancelled_result(std::move(diagnostics));

  // Diagnostics are saved along with the records, so a batch in which every source failed still
  // commits its diagnostics with an empty record list. They are passed without a move because the
  // result needs them afterwards.
  const bool committed =
      CORVANE_TRY(detail::gated_commit(*operation.handle, operation.cancellation, [&] {
        return lifecycle_->repository->save_source_refresh(records, diagnostics);
      }));
  if (!committed) return cancelled_result(std::move(diagnostics));

  SourceBatchResult result;
  result.updates = std::move(updates);
  // Must come before the move on the next line, which empties the list being counted.
  result.errors = count_errors(diagnostics);
  result.diagnostics = std::move(diagnostics);
  // Counts distinct records after merging by id, so two answers with the same record count as one.
  result.processed = result.reported = records.size();
  return result;
}

// Errors found before the operation starts while resolving the selection carry no operation id.
// Once it has started, the failures built here carry its id, so the caller can find its record.
std::expected<SourceBatchResult, SourceOperationFailure> DiscoveryService::refresh_sources(
    const RefreshSelection& selection, const CancellationFlag& token, std::uint8_t concurrency,
    std::optional<std::string> operation_id) const {
  std::string provider_id;
  std::vector<std::string> targets;
  std::string target_label;
  std::optional<std::string> scope;
  // Stays true for one provider or one source; a selection of several sources clears it.
  bool exclusive = true;
  if (const auto* provider = std::get_if<RefreshSelection::Provider>(&selection.value)) {
    provider_id = provider->provider_id;
    targets = {provider_id};
    target_label = provider_id;
  } else {
    const auto* one = std::get_if<RefreshSelection::Source>(&selection.value);
    const auto* many = std::get_if<RefreshSelection::Sources>(&selection.value);
    // Checked before front() is called below, which needs at least one element.
    if (many != nullptr && many->source_ids.empty()) {
      return std::unexpected(SourceOperationFailure{
          std::nullopt, SourceLifecycleError::operation_not_supported(
                            "multi-source refresh requires at least one source")});
    }
    // For a selection, the first id stands for the rest until a registered provider is found. Only
    // this id is checked for existence here; the others are checked in refresh_batch, after the
    // operation has started.
    const std::string& named = one != nullptr ? one->source_id : many->source_ids.front();
    auto sources = list_sources_with_availability();
    if (!sources) return std::unexpected(SourceOperationFailure{std::nullopt, sources.error()});
    auto found = std::ranges::find(*sources, named, &StoredSource::id);
    if (found == sources->end()) {
      return std::unexpected(
          SourceOperationFailure{std::nullopt, SourceLifecycleError::source_not_found(named)});
    }
    provider_id = found->provider_id;
    // The operation runs under a provider that is registered: its files are named after it. A
    // selection runs under the first of its sources whose provider is; the others are told
    // apart inside it, each with its own reason.
    if (many != nullptr && lifecycle_->providers->find(provider_id) == nullptr) {
      // Example: for ids "a", "b", "c" where the provider of "a" is gone and "b" belongs to a
      // registered "p2", the operation runs under "p2". If none is registered, provider_id keeps
      // its first value and the parse below refuses it.
      for (const std::string& id : many->source_ids) {
        auto other = std::ranges::find(*sources, id, &StoredSource::id);
        if (other != sources->end() && lifecycle_->providers->find(other->provider_id) != nullptr) {
          provider_id = other->provider_id;
          break;
        }
      }
    }
    if (one != nullptr) {
      targets = {one->source_id};
      target_label = one->source_id;
      // Only a single-source refresh sets a scope; for a provider or a selection it stays empty.
      scope = one->source_id;
    } else {
      targets = many->source_ids;
      target_label = fmt::format("{}", fmt::join(many->source_ids, ","));
      exclusive = false;
    }
  }
  // Nothing is written for a provider that is not registered, whether the caller named it or a
  // stored source still names it (its extension removed): "provider_not_found" before the start.
  auto provider =
      CORVANE_TRY(detail::parse_registered_provider(*lifecycle_->providers, provider_id));
  OperationStart start{std::move(operation_id),
                       SourceOperationKind::refresh_sources,
                       std::move(provider),
                       std::move(targets),
                       std::move(target_label),
                       std::move(scope),
                       exclusive,
                       token};

  auto operation = CORVANE_TRY(start_operation(std::move(start)));
  const std::string id = operation.record.id;
  // The preview scope and the progress context are locals that outlive the provider work. The
  // context passed to the workers holds a pointer to the latter, so it must not be declared in a
  // narrower block.
  detail::PreviewScope preview(previews_, id, operation.record.provider_id);
  detail::OperationProgressContext progress(id, operation.record.provider_id, previews_, events_);
  SourceOperationContext context{operation.cancellation, &progress, concurrency};

  auto result = std::holds_alternative<RefreshSelection::Sources>(selection.value)
                    ? refresh_batch(std::get<RefreshSelection::Sources>(selection.value).source_ids,
                                    operation, context)
                    : refresh_single(selection, operation, context);
  OperationOutcome outcome;
  const SourceLifecycleError* error = nullptr;
  if (result) {
    // Copied rather than moved, because the same result is returned to the caller at the end.
    outcome.updates = result->updates;
    outcome.diagnostics = result->diagnostics;
    outcome.processed = outcome.succeeded = result->processed;
    outcome.failed = result->errors;
    outcome.cancelled = result->cancelled;
  } else {
    // Points into result, so result.error() must stay unmoved until finish_operation has used it.
    // The move into the returned failure therefore comes last.
    error = &result.error();
    outcome.diagnostics = {to_provider_error(*error)};
    outcome.failed = 1;
    // An error can also stem from cancellation; the operation is then marked cancelled although
    // the caller still receives the error.
    outcome.cancelled = detail::ended_by_cancellation(*error);
  }
  // Reached on success, failure and cancellation alike, so that a started operation is closed. If
  // closing fails, that error is returned even when the refresh itself worked or had an error of
  // its own.
  auto finished = finish_operation(operation.record, std::move(outcome), error, *operation.handle);
  if (!finished) return std::unexpected(SourceOperationFailure{id, std::move(finished.error())});
  if (!result) return std::unexpected(SourceOperationFailure{id, std::move(result.error())});
  return std::move(*result);
}

// Uses the default concurrency and a newly made operation id, for callers that choose neither.
std::expected<SourceBatchResult, SourceOperationFailure>
DiscoveryService::refresh_sources_with_defaults(const RefreshSelection& selection,
                                                const CancellationFlag& token) const {
  return refresh_sources(selection, token, k_default_scan_concurrency, new_operation_id());
}

}  // namespace corvane::discovery
