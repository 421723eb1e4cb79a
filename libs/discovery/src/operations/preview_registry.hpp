// The previews of the running source operations, and the progress sink a provider reports to:
// each accepted batch is merged into its operation's preview under the registry's mutex, then
// published as one preview event after the mutex is released.
//
// Thread-safety: any thread; the mutex is held for one map change or copy only.
#pragma once

#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/discovery/operations/discovery_event_sink.hpp"
#include "corvane/discovery/operations/operation_preview.hpp"
#include "corvane/discovery/sync/poisonable_mutex.hpp"
#include "corvane/source_providers/source_provider.hpp"

namespace corvane::discovery::detail {

inline constexpr std::string_view k_invalid_provider_result = "invalid_provider_result";
inline constexpr std::string_view k_invalid_progress_batch =
    "provider returned an invalid source progress batch";
inline constexpr std::string_view k_preview_inactive =
    "source operation preview is no longer active";

// The batch checked and converted into the preview source it stands for on its own, or the
// refusal ("invalid_provider_result").
std::expected<PreviewSource, SourceProviderError> convert_progress_batch(
    std::string_view provider_id, const source_providers::ProgressBatch& batch);

class PreviewRegistry {
 public:
  // A fresh preview (sequence 0, no sources), replacing one under the id.
  void begin(const std::string& operation_id, const std::string& provider_id);
  void end(std::string_view operation_id);
  std::optional<OperationPreview> copy(std::string_view operation_id);
  // Merges the converted batch; the event to publish, or "cancelled" when the operation has no
  // preview any more, or the sequence overflow.
  std::expected<PreviewEvent, SourceProviderError> merge(std::string_view operation_id,
                                                         const PreviewSource& batch);

 private:
  // A poisoned mutex empties the map: running operations lose their previews, and their next
  // batch is refused, which ends their provider work.
  PoisonableMutex::Guard lock();

  PoisonableMutex mutex_;
  std::map<std::string, OperationPreview, std::less<>> previews_;
};

// The progress sink of one operation.
class OperationProgressContext final : public source_providers::ProgressSink {
 public:
  OperationProgressContext(std::string operation_id, std::string provider_id,
                           std::shared_ptr<PreviewRegistry> previews,
                           std::shared_ptr<DiscoveryEventSink> events)
      : operation_id_(std::move(operation_id)),
        provider_id_(std::move(provider_id)),
        previews_(std::move(previews)),
        events_(std::move(events)) {}

  std::expected<void, SourceProviderError> report(source_providers::ProgressBatch batch) override;

 private:
  std::string operation_id_;
  std::string provider_id_;
  std::shared_ptr<PreviewRegistry> previews_;
  std::shared_ptr<DiscoveryEventSink> events_;
};

}  // namespace corvane::discovery::detail
