// A source operation runtime for the tests, kept in files of one directory as the application's
// runtime keeps them, so that a second process opening the same directory sees the same
// operations and holds the same locks: "refresh.<key>.state" (the status as JSON, read and
// written under an exclusive flock), "refresh.<key>.active" (locked by the running operation's
// handle) and "provider.<key>.lock" (the provider's access guard). A watcher thread per running
// operation turns a cancellation written by any process into the operation's flag.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "corvane/discovery/operations/source_operation_runtime.hpp"

namespace corvane::discovery::testing {

class FileSourceOperationRuntime final : public SourceOperationRuntime,
                                         public ProviderAccessGuards {
 public:
  explicit FileSourceOperationRuntime(std::filesystem::path directory)
      : directory_(std::move(directory)) {}

  std::expected<std::unique_ptr<SourceOperationHandle>, SourceProviderError> start(
      const SourceOperationStartRequest& request, const CancellationFlag& token) override;
  std::expected<std::optional<LiveOperationStatus>, SourceProviderError> status(
      std::string_view operation_id) override;
  std::expected<LiveOperationStatus, SourceProviderError> cancel(
      std::string_view operation_id) override;

  std::expected<std::unique_ptr<ProviderAccessGuard>, SourceProviderError> lock_provider(
      const SourceProviderId& provider_id) override;
  std::expected<std::unique_ptr<ProviderAccessGuard>, SourceProviderError> lock_provider_within(
      const SourceProviderId& provider_id, std::chrono::milliseconds wait) override;

  const std::filesystem::path& directory() const { return directory_; }

 private:
  std::filesystem::path directory_;
};

}  // namespace corvane::discovery::testing
