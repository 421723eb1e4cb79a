#include "corvane/source_providers/history/project_history_provider.hpp"

#include <utility>

#include "corvane/source_providers/scan/local_path.hpp"
#include "corvane/source_providers/source_provider_id.hpp"
#include "pending_provider.hpp"

namespace corvane::source_providers {
namespace {

namespace ext = extension_runtime;
constexpr std::string_view k_joined_through_discovery =
    "project history sources are joined through source discovery";

}  // namespace

ProjectHistoryProvider::ProjectHistoryProvider(std::filesystem::path home,
                                               SharedAgentHistoryProviders history_providers,
                                               const std::vector<std::string>& inactive_locators,
                                               const std::vector<std::string>& frozen_project_keys)
    : home_(canonical_or_unchanged(home)),
      history_providers_(std::move(history_providers)),
      inactive_locators_(inactive_locators.begin(), inactive_locators.end()),
      frozen_project_keys_(frozen_project_keys.begin(), frozen_project_keys.end()) {}

SourceProviderDescriptor ProjectHistoryProvider::descriptor() const {
  SourceProviderDescriptor descriptor;
  descriptor.id = builtin_provider_id(k_project_history_provider_id).as_string();
  descriptor.display_name = "Historical projects";
  descriptor.display_name_key = "discovery.history";
  descriptor.tab_visible = true;
  descriptor.tab_order = 1;
  descriptor.availability = pending_availability();
  descriptor.discovery_mode = ext::SourceDiscoveryMode::enumerated;
  descriptor.discovery_scopes = {ext::SourceDiscoveryScope::all,
                                 ext::SourceDiscoveryScope::directory};
  descriptor.refresh_scopes = {ext::SourceRefreshScope::provider, ext::SourceRefreshScope::source};
  descriptor.removable = true;
  descriptor.supported_kinds = {ext::ContentKind::skill};
  ext::SourcePresentation presentation;
  presentation.icon = "folder";
  presentation.note_key = "discovery.projectNote";
  presentation.discover_all_label_key = "discovery.scanHistoricalProjects";
  presentation.discover_directory_label_key = "discovery.addSpecifiedDirectory";
  presentation.refresh_all_sources = true;
  presentation.empty_source_visibility = ext::EmptySourceVisibility::hidden_always;
  descriptor.presentation = std::move(presentation);
  return descriptor;
}

ProviderResult<RestoredSourceConfiguration> ProjectHistoryProvider::restore_configuration(
    const SourceObject& /*object*/, const std::optional<std::string>& /*mapping*/) const {
  return pending_operation();
}

ProviderResult<SourceObject> ProjectHistoryProvider::export_configuration(
    const SavedSourceRecord& /*source*/) const {
  return pending_operation();
}

ProviderResult<ProviderSourceRecord> ProjectHistoryProvider::add_with_progress(
    const SourceInput& /*input*/, SourceOperationContext& /*context*/) const {
  return std::unexpected(
      SourceProviderError::make("operation_not_supported", k_joined_through_discovery, false));
}

ProviderResult<AddManyOutcome> ProjectHistoryProvider::add_many(
    const std::vector<SourceInput>& inputs, SourceOperationContext& context) const {
  AddManyOutcome outcomes;
  for (const SourceInput& input : inputs) outcomes.push_back(add_with_progress(input, context));
  return outcomes;
}

ProviderResult<RefreshOutcome> ProjectHistoryProvider::refresh_with_progress(
    const std::optional<std::string>& /*target*/, const std::vector<SavedSourceRecord>& /*sources*/,
    SourceOperationContext& /*context*/) const {
  return pending_operation();
}

ProviderResult<DiscoveryOutcome> ProjectHistoryProvider::discover_with_progress(
    const DiscoveryScope& /*scope*/, SourceOperationContext& /*context*/) const {
  return pending_operation();
}

ProviderResult<ContentBundle> ProjectHistoryProvider::read(
    const CandidateReference& /*reference*/, const CancellationFlag& /*cancellation*/) const {
  return pending_operation();
}

ProviderResult<CandidateCheckOutcome> ProjectHistoryProvider::check(
    const CandidateCheckRequest& /*request*/, const CancellationFlag& /*cancellation*/) const {
  return pending_operation();
}

ProviderResult<void> ProjectHistoryProvider::release_source(
    const SavedSourceRecord& /*source*/) const {
  return pending_operation();
}

}  // namespace corvane::source_providers
