#include "corvane/source_providers/wasm_source/source_configuration.hpp"

#include <utility>

#include "corvane/json/write.hpp"
#include "corvane/snapshot_format/git_remote.hpp"
#include "corvane/snapshot_format/snapshot_validation.hpp"
#include "corvane/snapshot_format/source_documents.hpp"
#include "corvane/source_providers/git/git_repository_cache.hpp"
#include "corvane/source_providers/portable/configuration_export.hpp"
#include "corvane/source_providers/portable/configuration_restore.hpp"
#include "corvane/source_providers/scan/directory_observation.hpp"
#include "corvane/source_providers/wasm_source/access_plan.hpp"
#include "corvane/source_providers/wasm_source/wasm_source_provider.hpp"
#include "wasm_source/wasm_source_internal.hpp"

namespace corvane::source_providers {
namespace {

using content_contracts::PortableLocator;
using namespace wasm_source;

constexpr std::string_view k_backend_without_configuration =
    "this source backend does not yet declare portable configuration";
constexpr std::string_view k_restore_not_supported_code = "configuration_restore_not_supported";
constexpr std::string_view k_restore_not_supported =
    "this source component does not support saved configuration restoration";
constexpr std::string_view k_not_restored = "saved source configuration could not be restored";
constexpr std::string_view k_restoration_failed = "source configuration restoration failed";

std::unexpected<SourceProviderError> invalid_saved_configuration() {
  return failure(k_invalid_saved_configuration_code, k_invalid_saved_configuration, false);
}

SourceProviderError restore_call_failure(std::string_view text) {
  for (std::string_view code :
       {"invalid_input", "invalid_provider_result", "operation_not_supported"}) {
    if (text == code) {
      return SourceProviderError::make(k_restore_not_supported_code, k_restore_not_supported,
                                       false);
    }
  }
  for (std::string_view code :
       {"invalid_source_mapping", "invalid_saved_configuration", "source_path_mapping_required",
        "configuration_version_unsupported"}) {
    if (text == code) return SourceProviderError::make(code, k_not_restored, false);
  }
  return SourceProviderError::make(k_provider_contract_code, k_restoration_failed, false);
}

// The plan's text field equals the saved configuration's text member, or both are absent (a
// member that is not a text counts as absent).
bool same_configuration_text(const json::Object& configuration, std::string_view key,
                             const std::optional<std::string>& planned) {
  const json::Value* saved = configuration.find(key);
  if (saved != nullptr && saved->is_string()) return planned && *planned == saved->as_string();
  return !planned;
}

}  // namespace

ProviderResult<SourceObject> export_git_source_configuration(const SavedSourceRecord& source,
                                                             std::string_view provider_id,
                                                             std::string_view remote,
                                                             std::string_view reference,
                                                             std::string_view subpath) {
  if (!is_valid_git_reference(reference)) {
    return failure("unsafe_content", k_invalid_git_reference, false);
  }
  auto normalized = normalize_relative_path(subpath);
  if (!normalized) return failure("invalid_input", subpath, false);
  SourceObject object;
  object.provider_id = provider_id;
  object.name = source.name;
  object.configuration_version = 1;
  object.locator.value = PortableLocator::Remote{std::string(remote)};
  object.configuration.push_back(std::string(k_configuration_reference_key),
                                 json::Value(std::string(reference)));
  object.configuration.push_back(std::string(k_configuration_subpath_key),
                                 json::Value(std::move(*normalized)));
  return object;
}

std::string configuration_restore_request(const SourceObject& object,
                                          std::string_view resolved_locator) {
  json::Object restore;
  restore.push_back("formatVersion", json::Value(1));
  restore.push_back("resolvedLocator", json::Value(std::string(resolved_locator)));
  restore.push_back("source", snapshot_format::source_object_to_json_value(object));
  json::Object request;
  request.push_back("configurationRestore", json::Value(std::move(restore)));
  return json::to_compact_string(json::Value(std::move(request)));
}

ProviderResult<void> check_restored_access_plan(const SourceObject& object,
                                                std::string_view resolved_locator,
                                                const SourceAccessPlan& plan) {
  if (plan.locator != resolved_locator) return invalid_saved_configuration();
  if (std::holds_alternative<PortableLocator::Remote>(object.locator.value)) {
    if (plan.backend != k_git_backend || plan.remote != resolved_locator ||
        !same_configuration_text(object.configuration, k_configuration_reference_key,
                                 plan.reference) ||
        !same_configuration_text(object.configuration, k_configuration_subpath_key, plan.subpath)) {
      return invalid_saved_configuration();
    }
    return {};
  }
  if (plan.backend != k_local_backend || plan.root != resolved_locator) {
    return invalid_saved_configuration();
  }
  return {};
}

ProviderResult<SourceObject> WasmSourceProvider::export_configuration(
    const SavedSourceRecord& source) const {
  auto text = serialize_saved_source_for_extension(source);
  if (!text) return invalid_saved_configuration();
  auto answer = settings_.extension->call_plan_refresh_without_files(*text);
  if (!answer) return std::unexpected(map_extension_failure(answer.error()));
  auto plan = deserialize_access_plan_answer(*answer);
  if (!plan) return invalid_saved_configuration();
  CORVANE_TRY(check_access_plan_identity(*plan));
  if (plan->provider_key != source.provider_key || plan->locator != source.locator) {
    return invalid_saved_configuration();
  }
  if (plan->backend == k_git_backend) {
    if (!plan->remote || *plan->remote != plan->locator ||
        !snapshot_format::is_valid_git_remote(*plan->remote)) {
      return invalid_saved_configuration();
    }
    return export_git_source_configuration(
        source, provider_id(), *plan->remote,
        plan->reference.value_or(std::string(k_default_git_reference)),
        plan->subpath.value_or(std::string()));
  }
  if (plan->backend == k_local_backend) {
    if (!plan->root || *plan->root != plan->locator) return invalid_saved_configuration();
    // A local source carries its folder alone: no metadata travels with it.
    return export_portable_configuration(source, settings_.home, provider_id(), {});
  }
  return failure(k_configuration_export_not_supported_code, k_backend_without_configuration, false);
}

ProviderResult<RestoredSourceConfiguration> WasmSourceProvider::restore_configuration(
    const SourceObject& object, const std::optional<std::string>& mapping) const {
  if (!snapshot_format::validate_source_object(object)) return invalid_saved_configuration();
  if (object.provider_id != provider_id()) return invalid_saved_configuration();
  auto resolved = resolve_saved_location(object, settings_.home, mapping);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  auto answer = settings_.extension->call_plan_refresh_without_files(
      configuration_restore_request(object, *resolved));
  if (!answer) return std::unexpected(restore_call_failure(answer.error()));
  auto plan = deserialize_access_plan_answer(*answer);
  if (!plan) return invalid_saved_configuration();
  if (plan->configuration_restored_version != object.configuration_version) {
    return failure(k_restore_not_supported_code, k_restore_not_supported, false);
  }
  CORVANE_TRY(check_access_plan_identity(*plan));
  CORVANE_TRY(check_restored_access_plan(object, *resolved, *plan));
  return RestoredSourceConfiguration{std::move(plan->provider_key), std::move(plan->locator),
                                     std::move(plan->provider_state), std::move(plan->metadata)};
}

}  // namespace corvane::source_providers
