// The providers of source-provider extensions. The extension decides what a source is and
// answers JSON plans; the host checks each plan's identity against what the user typed or saved
// and against the user's grants, and carries it out itself: through the source's Git cache or a
// local folder inside the granted roots. The extension never touches a file.
//
// `UnavailableSourceProvider` stands in for an installed extension that is removed, disabled or
// failed to load: its sources stay listed, say why they cannot be used, and can be removed
// (their Git cache with them).
//
// Both are immutable after construction and shared between threads; operations run on the
// worker threads of source operations, several at once.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/extension_runtime/adapter/source_component.hpp"
#include "corvane/extension_runtime/contracts/permission.hpp"
#include "corvane/source_providers/git/git_access.hpp"
#include "corvane/source_providers/source_provider.hpp"
#include "corvane/source_providers/wasm_source/extension_records.hpp"
#include "corvane/source_providers/wasm_source/source_extension.hpp"

namespace corvane::source_providers {

inline constexpr std::string_view k_github_provider_id = "github";

// The registry's reasons for an unavailable extension.
inline constexpr std::string_view k_source_extension_removed = "Source extension was removed";
inline constexpr std::string_view k_source_extension_disabled = "Source extension is disabled";
inline constexpr std::string_view k_source_extension_not_loaded =
    "Source extension could not be loaded";

// "provider_unavailable" / "Source extension is inactive".
SourceProviderError source_extension_inactive_error();

struct WasmSourceSettings {
  SourceProviderDescriptor descriptor;  // as the extension declares it, available
  std::vector<extension_runtime::Permission> requested_permissions;  // manifest order
  bool file_access_granted = false;
  bool git_access_granted = false;
  std::filesystem::path home;
  std::shared_ptr<const SourceExtension> extension;
};

class WasmSourceProvider final : public SourceProvider {
 public:
  WasmSourceProvider(WasmSourceSettings settings, GitAccessContext git);

  // The provider of a prepared component: its descriptor, the manifest's permissions and the
  // grants it was prepared with.
  static std::shared_ptr<const WasmSourceProvider> from_component(
      std::shared_ptr<const extension_runtime::adapter::SourceComponent> component,
      GitAccessContext git);

  const std::string& provider_id() const { return settings_.descriptor.id; }
  const GitAccessContext& git_access() const { return git_; }

  ProviderResult<std::optional<SavedContentListing>> saved_content_listing(
      const SavedSourceRecord& source, const CancellationFlag& cancellation) const override;
  ProviderResult<std::string> prepare_browse_directory(
      const SavedSourceRecord& source, const std::optional<std::string>& relative_path,
      const CancellationFlag& cancellation) const override;
  ProviderResult<std::optional<std::string>> saved_readme_text(
      const SavedSourceRecord& source, const CancellationFlag& cancellation) const override;
  ProviderResult<std::string> browser_address(const SavedSourceRecord& source) const override;
  SourceProviderDescriptor descriptor() const override;
  ProviderResult<RestoredSourceConfiguration> restore_configuration(
      const SourceObject& object, const std::optional<std::string>& mapping) const override;
  ProviderResult<SourceObject> export_configuration(const SavedSourceRecord& source) const override;
  ProviderResult<ProviderSourceRecord> add_with_progress(
      const SourceInput& input, SourceOperationContext& context) const override;
  ProviderResult<AddManyOutcome> add_many(const std::vector<SourceInput>& inputs,
                                          SourceOperationContext& context) const override;
  ProviderResult<RefreshOutcome> refresh_with_progress(
      const std::optional<std::string>& target, const std::vector<SavedSourceRecord>& sources,
      SourceOperationContext& context) const override;
  ProviderResult<DiscoveryOutcome> discover_with_progress(
      const DiscoveryScope& scope, SourceOperationContext& context) const override;
  ProviderResult<ContentBundle> read(const CandidateReference& reference,
                                     const CancellationFlag& cancellation) const override;
  ProviderResult<CandidateCheckOutcome> check(const CandidateCheckRequest& request,
                                              const CancellationFlag& cancellation) const override;
  ProviderResult<void> release_source(const SavedSourceRecord& source) const override;

  // The steps the operations are made of.
  ProviderResult<void> check_required_add_fields(const SourceInput& input) const;
  ProviderResult<NormalizedInput> normalize_add_input(const SourceInput& input) const;
  // For the GitHub provider, an "invalid_input" refusal of a typed URL names the URL.
  SourceProviderError report_invalid_repository_url(const SourceInput& input,
                                                    SourceProviderError error) const;
  ProviderResult<ProviderSourceRecord> add_with(const SourceInput& input,
                                                SourceOperationContext& context) const;
  ProviderResult<SourceAccessPlan> plan_saved_source_refresh(const SavedSourceRecord& source) const;
  ProviderResult<ProviderSourceRecord> execute_access_plan(const SourceAccessPlan& plan,
                                                           SourceOperationContext& context) const;
  // The gate of the operations on a saved source's cache: the source's current plan must still
  // name exactly that Git source.
  ProviderResult<void> authorize_source_access(const SavedSourceRecord& source) const;

 private:
  WasmSourceSettings settings_;
  GitAccessContext git_;
};

class UnavailableSourceProvider final : public SourceProvider {
 public:
  // `descriptor` is the one saved with the extension; `reason` one of the registry's texts.
  UnavailableSourceProvider(SourceProviderDescriptor descriptor, GitAccessContext git,
                            std::string_view reason);

  SourceProviderDescriptor descriptor() const override;
  ProviderResult<RestoredSourceConfiguration> restore_configuration(
      const SourceObject& object, const std::optional<std::string>& mapping) const override;
  ProviderResult<SourceObject> export_configuration(const SavedSourceRecord& source) const override;
  ProviderResult<ProviderSourceRecord> add_with_progress(
      const SourceInput& input, SourceOperationContext& context) const override;
  ProviderResult<AddManyOutcome> add_many(const std::vector<SourceInput>& inputs,
                                          SourceOperationContext& context) const override;
  ProviderResult<RefreshOutcome> refresh_with_progress(
      const std::optional<std::string>& target, const std::vector<SavedSourceRecord>& sources,
      SourceOperationContext& context) const override;
  ProviderResult<ContentBundle> read(const CandidateReference& reference,
                                     const CancellationFlag& cancellation) const override;
  ProviderResult<CandidateCheckOutcome> check(const CandidateCheckRequest& request,
                                              const CancellationFlag& cancellation) const override;
  ProviderResult<void> release_source(const SavedSourceRecord& source) const override;

 private:
  SourceProviderDescriptor descriptor_;
  GitAccessContext git_;
};

// The check of extension providers: a refresh of the one saved source, then a read of the
// candidate when the refreshed record still lists it.
ProviderResult<CandidateCheckOutcome> check_candidate_through_refresh(
    const SourceProvider& provider, const CandidateCheckRequest& request,
    const CancellationFlag& cancellation);

}  // namespace corvane::source_providers
