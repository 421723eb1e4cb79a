// A source provider that only describes itself: the skill action service looks providers up by
// their descriptor and asks nothing else of them here.
#pragma once

#include <mutex>
#include <string>

#include "corvane/source_providers/source_provider.hpp"

namespace corvane::catalog::testing {

// Keeps one descriptor behind a mutex and hands out copies of it, while the source operations all
// answer with the same operation_not_supported error. The id is fixed at construction and only the
// availability can change afterwards, also while another thread is asking for the descriptor.
// FolderSourceProvider borrows the static error helper for the operations it does not carry out.
class DescriptorOnlySourceProvider final : public source_providers::SourceProvider {
 public:
  explicit DescriptorOnlySourceProvider(std::string id) { descriptor_.id = std::move(id); }

  // Lasts for the rest of the object's life, since no method here sets the availability back. It
  // shows in later descriptor() calls; copies handed out earlier keep their old availability.
  void set_unavailable(std::string code, std::string message) {
    std::lock_guard lock(mutex_);
    descriptor_.availability = {false, std::move(code), std::move(message)};
  }

  // Returns by value, and the copy is made before the lock is released, so a caller never holds a
  // reference that set_unavailable could change under it.
  source_providers::SourceProviderDescriptor descriptor() const override {
    std::lock_guard lock(mutex_);
    return descriptor_;
  }

  // T occurs only in the return type, so callers have to name it. The unexpected value converts to
  // whichever ProviderResult the operation declares.
  template <typename T>
  static source_providers::ProviderResult<T> unsupported() {
    return std::unexpected(source_providers::SourceProviderError::make(
        "operation_not_supported", "not supported here", false));
  }
  source_providers::ProviderResult<source_providers::RestoredSourceConfiguration>
  restore_configuration(const source_providers::SourceObject&,
                        const std::optional<std::string>&) const override {
    return unsupported<source_providers::RestoredSourceConfiguration>();
  }
  source_providers::ProviderResult<source_providers::SourceObject> export_configuration(
      const source_providers::SavedSourceRecord&) const override {
    return unsupported<source_providers::SourceObject>();
  }
  source_providers::ProviderResult<source_providers::ProviderSourceRecord> add_with_progress(
      const source_providers::SourceInput&,
      source_providers::SourceOperationContext&) const override {
    return unsupported<source_providers::ProviderSourceRecord>();
  }
  source_providers::ProviderResult<source_providers::AddManyOutcome> add_many(
      const std::vector<source_providers::SourceInput>&,
      source_providers::SourceOperationContext&) const override {
    return unsupported<source_providers::AddManyOutcome>();
  }
  source_providers::ProviderResult<source_providers::RefreshOutcome> refresh_with_progress(
      const std::optional<std::string>&, const std::vector<source_providers::SavedSourceRecord>&,
      source_providers::SourceOperationContext&) const override {
    return unsupported<source_providers::RefreshOutcome>();
  }
  source_providers::ProviderResult<source_providers::ContentBundle> read(
      const source_providers::CandidateReference&,
      const source_providers::CancellationFlag&) const override {
    return unsupported<source_providers::ContentBundle>();
  }
  source_providers::ProviderResult<source_providers::CandidateCheckOutcome> check(
      const source_providers::CandidateCheckRequest&,
      const source_providers::CancellationFlag&) const override {
    return unsupported<source_providers::CandidateCheckOutcome>();
  }

 private:
  // Mutable because descriptor() is const and still has to lock.
  mutable std::mutex mutex_;
  source_providers::SourceProviderDescriptor descriptor_;
};

}  // namespace corvane::catalog::testing
