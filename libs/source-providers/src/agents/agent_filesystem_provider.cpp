#include "corvane/source_providers/agents/agent_filesystem_provider.hpp"

#include <utility>

#include "corvane/source_providers/scan/local_path.hpp"
#include "corvane/source_providers/source_provider_id.hpp"
#include "pending_provider.hpp"

namespace corvane::source_providers {
namespace {

namespace ext = extension_runtime;
constexpr std::string_view k_agent_directories_automatic =
    "Agent directories are discovered automatically";

}  // namespace

AgentFilesystemProvider::AgentFilesystemProvider(std::filesystem::path home,
                                                 std::vector<ext::adapter::ExtensionAgent> agents)
    : home_(canonical_or_unchanged(home)), agents_(std::move(agents)) {}

SourceProviderDescriptor AgentFilesystemProvider::descriptor() const {
  SourceProviderDescriptor descriptor;
  descriptor.id = builtin_provider_id(k_agent_filesystem_provider_id).as_string();
  descriptor.display_name = "Agent";
  descriptor.display_name_key = "discovery.agent";
  descriptor.tab_visible = true;
  descriptor.tab_order = 0;
  descriptor.availability = pending_availability();
  descriptor.discovery_mode = ext::SourceDiscoveryMode::enumerated;
  descriptor.refresh_scopes = {ext::SourceRefreshScope::provider, ext::SourceRefreshScope::source};
  descriptor.removable = false;
  descriptor.supported_kinds = {ext::ContentKind::skill};
  ext::SourcePresentation presentation;
  presentation.icon = "folder";
  presentation.note_key = "discovery.agentNote";
  presentation.refresh_description_key = "discovery.agentScanHelp";
  descriptor.presentation = std::move(presentation);
  return descriptor;
}

ProviderResult<RestoredSourceConfiguration> AgentFilesystemProvider::restore_configuration(
    const SourceObject& /*object*/, const std::optional<std::string>& /*mapping*/) const {
  return pending_operation();
}

ProviderResult<SourceObject> AgentFilesystemProvider::export_configuration(
    const SavedSourceRecord& /*source*/) const {
  return pending_operation();
}

ProviderResult<ProviderSourceRecord> AgentFilesystemProvider::add_with_progress(
    const SourceInput& /*input*/, SourceOperationContext& /*context*/) const {
  return std::unexpected(
      SourceProviderError::make("operation_not_supported", k_agent_directories_automatic, false));
}

ProviderResult<AddManyOutcome> AgentFilesystemProvider::add_many(
    const std::vector<SourceInput>& inputs, SourceOperationContext& context) const {
  AddManyOutcome outcomes;
  for (const SourceInput& input : inputs) outcomes.push_back(add_with_progress(input, context));
  return outcomes;
}

ProviderResult<RefreshOutcome> AgentFilesystemProvider::refresh_with_progress(
    const std::optional<std::string>& /*target*/, const std::vector<SavedSourceRecord>& /*sources*/,
    SourceOperationContext& /*context*/) const {
  return pending_operation();
}

ProviderResult<ContentBundle> AgentFilesystemProvider::read(
    const CandidateReference& /*reference*/, const CancellationFlag& /*cancellation*/) const {
  return pending_operation();
}

ProviderResult<CandidateCheckOutcome> AgentFilesystemProvider::check(
    const CandidateCheckRequest& /*request*/, const CancellationFlag& /*cancellation*/) const {
  return pending_operation();
}

}  // namespace corvane::source_providers
