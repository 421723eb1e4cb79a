/*
 * Replaces the text of the provider errors carried inside results, records and snapshots with the
 * public text that belongs to their code. Each function takes its argument by value, changes that
 * copy and returns it, so a caller may move a large record through. Lists of diagnostics pass
 * through one shared helper, which keeps their order and number.
 */
#include "corvane/bootstrap/public_records.hpp"

namespace corvane::bootstrap {

std::vector<SourceProviderError> publicize_issues(std::vector<SourceProviderError> issues) {
  for (auto& issue : issues) issue = publicize_issue(issue);
  return issues;
}

discovery::AddSourcesResult publicize_add_results(discovery::AddSourcesResult result) {
  for (auto& failed : result.failed) failed.error = publicize_issue(failed.error);
  return result;
}

discovery::SourceBatchResult publicize_batch_result(discovery::SourceBatchResult result) {
  result.diagnostics = publicize_issues(std::move(result.diagnostics));
  return result;
}

persistence::SourceOperationRecord redact_failures(persistence::SourceOperationRecord record) {
  record.diagnostics = publicize_issues(std::move(record.diagnostics));
  // The record's own message is dropped rather than translated; what remains to explain a failure
  // is the diagnostics.
  record.message.reset();
  return record;
}

discovery::OperationPreview publicize_operation_preview(discovery::OperationPreview preview) {
  for (auto& source : preview.sources) {
    source.diagnostics = publicize_issues(std::move(source.diagnostics));
  }
  return preview;
}

discovery::PreviewEvent publicize_preview_event(discovery::PreviewEvent event) {
  event.source.diagnostics = publicize_issues(std::move(event.source.diagnostics));
  return event;
}

extension_runtime::SourceProviderDescriptor publicize_provider_message(
    extension_runtime::SourceProviderDescriptor descriptor) {
  // public_message answers an unknown code, the empty one included, with its default text, so
  // without this test a provider that reports no code would be given an error message.
  if (!descriptor.availability.code.empty()) {
    descriptor.availability.message = public_message(descriptor.availability.code);
  }
  return descriptor;
}

discovery::DiscoverySnapshot publicize_discovery_snapshot(discovery::DiscoverySnapshot snapshot) {
  for (auto& provider : snapshot.providers) {
    provider = publicize_provider_message(std::move(provider));
  }
  for (discovery::SnapshotSource& entry : snapshot.sources) {
    persistence::StoredSource& source = entry.source;
    if (source.last_error_code) {
      source.last_error_message = public_message(*source.last_error_code);
    } else {
      // A message without a code cannot be translated, so it is removed instead of being passed on
      // as it was stored.
      source.last_error_message.reset();
    }
  }
  for (auto& operation : snapshot.operations) operation = redact_failures(std::move(operation));
  return snapshot;
}

}  // namespace corvane::bootstrap
