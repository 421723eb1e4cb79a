// What the entry operations of the discovery service share inside the module: the started
// operation, the preview that lives as long as the operation, the gated commit and the small
// helpers over descriptors.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "../operations/preview_registry.hpp"
#include "../operations/update_result_cache.hpp"
#include "corvane/base/message_result.hpp"
#include "corvane/discovery/service/discovery_service.hpp"

namespace corvane::discovery {

struct DiscoveryService::OperationStart {
  std::optional<std::string> operation_id;
  SourceOperationKind kind = SourceOperationKind::add_source;
  SourceProviderId provider_id;
  std::vector<std::string> targets;
  std::string target_label;
  std::optional<std::string> source_id;
  bool provider_exclusive = false;
  CancellationFlag token;
};

struct DiscoveryService::RunningOperation {
  SourceOperationRecord record;
  std::unique_ptr<SourceOperationHandle> handle;
  CancellationFlag cancellation;
};

struct DiscoveryService::AddWork {
  std::vector<AddSourcesResult::Succeeded> accepted;
  std::vector<AddSourcesResult::Failed> refused;
};

namespace detail {

// Keeps an operation's preview from its start until just after its finish, on every path.
class PreviewScope {
 public:
  PreviewScope(std::shared_ptr<PreviewRegistry> previews, const std::string& operation_id,
               const std::string& provider_id)
      : previews_(std::move(previews)), operation_id_(operation_id) {
    previews_->begin(operation_id_, provider_id);
  }
  PreviewScope(const PreviewScope&) = delete;
  PreviewScope& operator=(const PreviewScope&) = delete;
  ~PreviewScope() { previews_->end(operation_id_); }

 private:
  std::shared_ptr<PreviewRegistry> previews_;
  std::string operation_id_;
};

// Writes through the operation's commit gate. True once written; false when a cancellation came
// first (the flag is then set and nothing was written). A gate error or a failed write is
// Persistence; end_commit follows every write attempt.
std::expected<bool, SourceLifecycleError> gated_commit(
    SourceOperationHandle& handle, const CancellationFlag& cancellation,
    const std::function<base::MessageResult<void>()>& write);

bool has_capability(const SourceProviderDescriptor& descriptor,
                    extension_runtime::SourceManagementCapability capability);

// The provider id a caller named, checked before any file is named after it.
std::expected<SourceProviderId, SourceOperationFailure> parse_requested_provider(
    std::string_view provider_id);
// The same, and the provider must be one of `index`: an operation is started, with its files and
// its record, only for a provider that can run it ("provider_not_found" otherwise, without an
// operation id).
std::expected<SourceProviderId, SourceOperationFailure> parse_registered_provider(
    const ProviderIndex& index, std::string_view provider_id);

// The cancelled error of the operations ("cancelled", "source operation cancelled").
SourceLifecycleError cancelled_error();
// Whether an error carries the code "cancelled" of its own (the coded and provider variants).
bool ended_by_cancellation(const SourceLifecycleError& error);

}  // namespace detail
}  // namespace corvane::discovery
