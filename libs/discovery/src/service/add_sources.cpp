/*
 * Adds sources from user input through one provider. add_sources registers an operation, lets
 * run_add_work do the work and then finishes the operation whether or not that work succeeded;
 * add_source wraps it for a single input. run_add_work holds the provider's lock while it checks
 * the inputs, calls the provider, converts the outcomes and saves the records in one commit. A
 * refused input is reported beside the accepted ones, while cancellation or a broken provider
 * contract over the whole batch fails it before anything is saved.
 */
#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "corvane/base/utf8.hpp"
#include "corvane/discovery/records/stored_source_record.hpp"
#include "service/service_internals.hpp"

namespace corvane::discovery {
namespace {

namespace ext = extension_runtime;
using source_providers::SourceOperationContext;

// Names the field at fault in the error, so that a caller can tie the message to it.
SourceProviderError input_refusal(std::string message, std::string field) {
  SourceProviderError error =
      SourceProviderError::with_message("invalid_input", std::move(message), false);
  error.field = std::move(field);
  return error;
}

// Every key must be declared, then every required field must hold more than white space.
std::optional<SourceProviderError> check_input(const ext::SourceInputForm& form,
                                               const SourceInput& input) {
  for (const auto& [key, value] : input) {
    const bool declared = std::ranges::any_of(
        form.fields, [&](const ext::SourceInputField& field) { return field.key == key; });
    if (!declared) return input_refusal("source field is not supported: " + key, key);
  }
  for (const ext::SourceInputField& field : form.fields) {
    if (!field.required) continue;
    auto it = input.find(field.key);
    const bool blank = it == input.end() || (base::is_valid_utf8(it->second) &&
                                             base::trim_unicode_white_space(it->second).empty());
    if (blank) return input_refusal("source field is required: " + field.key, field.key);
  }
  return std::nullopt;
}

}  // namespace

// Refused inputs are part of a successful result; an error means the batch as a whole failed.
// Positions in the result refer to the caller's list of inputs.
std::expected<DiscoveryService::AddWork, SourceLifecycleError> DiscoveryService::run_add_work(
    std::string_view provider_id, const std::vector<SourceInput>& inputs,
    RunningOperation& operation, SourceOperationContext& context) const {
  if (inputs.empty()) {
    return std::unexpected(SourceLifecycleError::provider(SourceProviderError::make(
        "invalid_input", "at least one source input is required", false)));
  }
  const ProviderIndex& index = *lifecycle_->providers;
  const SourceProvider* provider = index.find(provider_id);
  if (provider == nullptr) {
    return std::unexpected(SourceLifecycleError::provider_not_found(std::string(provider_id)));
  }
  // Held until the function returns, so the commit is covered as well as the provider call.
  auto lock = CORVANE_TRY(index.lock_provider(provider_id));
  const SourceProviderDescriptor descriptor = provider->descriptor();
  // A provider that offers no form is reported as unsupported even when it is also unavailable,
  // because this test comes first.
  if (!descriptor.add_form) {
    return std::unexpected(SourceLifecycleError::operation_not_supported(
        fmt::format("provider {} cannot be added manually", provider_id)));
  }
  if (!descriptor.availability.available) {
    return std::unexpected(SourceLifecycleError::provider_unavailable(
        fmt::format("{}: {}", provider_id, descriptor.availability.message)));
  }

  // The provider sees only the inputs that pass the form check, and valid_indexes keeps where each
  // came from. With inputs 0, 1 and 2 and input 1 refused, it holds 0 and 2, so the provider's
  // outcome 1 belongs to input 2.
  AddWork work;
  std::vector<SourceInput> valid;
  std::vector<std::size_t> valid_indexes;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    if (auto refused = check_input(*descriptor.add_form, inputs[i])) {
      work.refused.push_back({i, std::move(*refused)});
      continue;
    }
    valid.push_back(inputs[i]);
    valid_indexes.push_back(i);
  }

  auto outcomes = provider->add_many(valid, context);
  if (!outcomes) {
    if (outcomes.error().code == content_contracts::k_cancelled_code) {
      return std::unexpected(detail::cancelled_error());
    }
    return std::unexpected(SourceLifecycleError::provider(std::move(outcomes.error())));
  }
  // Outcomes are matched to inputs by position alone, so with a different count none of them could
  // be assigned reliably.
  if (outcomes->size() != valid.size()) {
    return std::unexpected(SourceLifecycleError::provider_contract(
        "provider returned a mismatched add outcome count"));
  }
  // Cancellation may have come during the provider call even though it returned normally; stopping
  // here spares the conversion.
  if (operation.cancellation.is_cancelled()) return std::unexpected(detail::cancelled_error());

  // A later input that yields the same source replaces the earlier record.
  std::map<std::string, StoredSourceRecord> held;
  for (std::size_t n = 0; n < outcomes->size(); ++n) {
    auto& outcome = (*outcomes)[n];
    const std::size_t input_index = valid_indexes[n];
    if (!outcome) {
      // One cancelled outcome ends the whole batch instead of counting as a refused input. Nothing
      // has been saved yet, so no undo is needed.
      if (outcome.error().code == content_contracts::k_cancelled_code) {
        return std::unexpected(detail::cancelled_error());
      }
      work.refused.push_back({input_index, std::move(outcome.error())});
      continue;
    }
    auto converted = convert_provider_record(index, descriptor, *outcome);
    if (!converted) {
      // An error that carries a provider error concerns this input only and is listed as refused.
      // Any other conversion error ends the batch.
      if (const SourceProviderError* refusal = converted.error().provider_error()) {
        work.refused.push_back({input_index, *refusal});
        continue;
      }
      return std::unexpected(std::move(converted.error()));
    }
    // Each input gets its own entry even when two yield the same source: if inputs 0 and 2 do,
    // both are listed with the same id, but one record is saved, the one from input 2. The id is
    // copied before the record is moved.
    work.accepted.push_back({input_index, converted->id});
    std::string id = converted->id;
    held.insert_or_assign(std::move(id), std::move(*converted));
  }

  // Stays false when cancellation is seen before the commit; a commit that reports false is
  // likewise answered as cancelled below.
  bool committed = false;
  if (!operation.cancellation.is_cancelled()) {
    std::vector<StoredSourceRecord> records;
    records.reserve(held.size());
    for (auto& [id, record] : held) records.push_back(std::move(record));
    committed = CORVANE_TRY(detail::gated_commit(*operation.handle, operation.cancellation, [&] {
      return lifecycle_->repository->save_source_refresh(records, {});
    }));
  }
  if (!committed) return std::unexpected(detail::cancelled_error());

  // Form refusals were collected before provider refusals, so the list can be out of order: input
  // 2 refused by the form and input 0 by the provider arrive as 2, 0 and leave as 0, 2.
  std::ranges::stable_sort(work.accepted, {}, &AddSourcesResult::Succeeded::index);
  std::ranges::stable_sort(work.refused, {}, &AddSourcesResult::Failed::index);
  return work;
}

std::expected<AddSourcesResult, SourceOperationFailure> DiscoveryService::add_sources(
    std::string_view provider_id, const std::vector<SourceInput>& inputs,
    const CancellationFlag& token, std::uint8_t concurrency,
    std::optional<std::string> operation_id) const {
  auto provider =
      CORVANE_TRY(detail::parse_registered_provider(*lifecycle_->providers, provider_id));
  auto operation = CORVANE_TRY(start_operation(OperationStart{std::move(operation_id),
                                                              SourceOperationKind::add_source,
                                                              provider,
                                                              {std::string(provider_id)},
                                                              std::string(provider_id),
                                                              std::nullopt,
                                                              true,
                                                              token}));
  // Copied because the id is needed for the preview, the progress and each failure below.
  const std::string id = operation.record.id;
  detail::PreviewScope preview(previews_, id, operation.record.provider_id);
  detail::OperationProgressContext progress(id, operation.record.provider_id, previews_, events_);
  SourceOperationContext context{operation.cancellation, &progress, concurrency};

  auto work = run_add_work(provider_id, inputs, operation, context);
  OperationOutcome outcome;
  // Points into work, so work must not be moved from until finish_operation has returned.
  const SourceLifecycleError* error = nullptr;
  if (work) {
    for (const auto& refused : work->refused) outcome.diagnostics.push_back(refused.error);
    outcome.processed = outcome.succeeded = work->accepted.size();
    outcome.failed = work->refused.size();
  } else {
    // The batch failed as a whole, so it counts as one failure with one diagnostic, however many
    // inputs there were.
    error = &work.error();
    outcome.diagnostics = {to_provider_error(*error)};
    outcome.failed = 1;
    outcome.cancelled = detail::ended_by_cancellation(*error);
  }
  auto finished = finish_operation(operation.record, std::move(outcome), error, *operation.handle);
  // A failure to finish the operation is reported first, even when the work itself failed too.
  if (!finished) return std::unexpected(SourceOperationFailure{id, std::move(finished.error())});
  if (!work) return std::unexpected(SourceOperationFailure{id, std::move(work.error())});
  return AddSourcesResult{std::move(work->accepted), std::move(work->refused)};
}

std::expected<std::string, SourceOperationFailure> DiscoveryService::add_source(
    std::string_view provider_id, const SourceInput& input, const CancellationFlag& token,
    std::uint8_t concurrency, std::optional<std::string> operation_id) const {
  // The id is fixed before the call, so the failures built below carry the same id as the
  // operation.
  const std::string id = operation_id ? std::move(*operation_id) : new_operation_id();
  auto result = CORVANE_TRY(add_sources(provider_id, {input}, token, concurrency, id));
  // For add_sources a refused input is still a success; with a single input it has to become this
  // call's error, so both lists are inspected.
  if (!result.succeeded.empty()) return std::move(result.succeeded.front().source_id);
  if (!result.failed.empty()) {
    return std::unexpected(
        SourceOperationFailure{id, SourceLifecycleError::provider(result.failed.front().error)});
  }
  return std::unexpected(SourceOperationFailure{
      id, SourceLifecycleError::provider(SourceProviderError::make(
              "provider_contract", "add source returned no outcome", false))});
}

}  // namespace corvane::discovery
