// The results and events of the source operations as they leave the back end: every issue's
// message replaced by the public message of its code (public_error.hpp's table), and an
// operation's internal detail text dropped. Codes, fields and flags stay as they were.
//
// Pure functions; any thread.
#pragma once

#include <vector>

#include "corvane/bootstrap/public_error.hpp"
#include "corvane/discovery/operations/operation_preview.hpp"
#include "corvane/discovery/operations/source_operation_results.hpp"
#include "corvane/discovery/snapshot/discovery_snapshot.hpp"
#include "corvane/extension_runtime/contracts/source_provider_descriptor.hpp"
#include "corvane/persistence/discovery/source_operation_log.hpp"

namespace corvane::bootstrap {

std::vector<SourceProviderError> publicize_issues(std::vector<SourceProviderError> issues);
discovery::AddSourcesResult publicize_add_results(discovery::AddSourcesResult result);
discovery::SourceBatchResult publicize_batch_result(discovery::SourceBatchResult result);
// An operation record: its diagnostics made public, its detail message cleared.
persistence::SourceOperationRecord redact_failures(persistence::SourceOperationRecord record);
discovery::OperationPreview publicize_operation_preview(discovery::OperationPreview preview);
discovery::PreviewEvent publicize_preview_event(discovery::PreviewEvent event);
// An unavailable provider's problem message.
extension_runtime::SourceProviderDescriptor publicize_provider_message(
    extension_runtime::SourceProviderDescriptor descriptor);
// The sources and discovery pages' snapshot: every provider's problem message, every source's
// last error and every operation record made public; a source's error text without a code is
// dropped.
discovery::DiscoverySnapshot publicize_discovery_snapshot(discovery::DiscoverySnapshot snapshot);

}  // namespace corvane::bootstrap
