/*
 * Turns a saved SourceObject back into the configuration of a local source. One function checks
 * the object against the provider's id, accepted keys and version, and the others work out where
 * the source now lives: from the caller's mapping, the home folder or the original absolute path.
 * The mapping functions do not repeat the object checks, so a caller that needs them runs
 * check_saved_source_object itself.
 */
#include "corvane/source_providers/portable/configuration_restore.hpp"

#include <algorithm>
#include <type_traits>
#include <utility>
#include <variant>

#include "corvane/extension_runtime/host/agent_host.hpp"
#include "corvane/snapshot_format/snapshot_validation.hpp"
#include "corvane/source_providers/portable/configuration_export.hpp"
#include "corvane/source_providers/scan/directory_observation.hpp"
#include "portable/portable_text.hpp"

namespace corvane::source_providers {
namespace {

using content_contracts::PortableLocator;

std::unexpected<SourceProviderError> refuse(std::string_view code, std::string_view message) {
  return std::unexpected(SourceProviderError::make(code, message, false));
}

std::unexpected<SourceProviderError> invalid_saved_restore() {
  return refuse(k_invalid_saved_configuration_code, k_invalid_saved_configuration);
}

bool is_remote_or_resource(const PortableLocator& locator) {
  return std::holds_alternative<PortableLocator::Remote>(locator.value) ||
         std::holds_alternative<PortableLocator::ProviderResource>(locator.value);
}

// The home folder joined with a checked home-relative path. The empty path names the home
// folder itself, held as the provider holds it, so that the restored key is the one the
// provider gives that folder here.
std::string below_home(const std::filesystem::path& home, std::string_view relative) {
  std::string path = home.native();
  if (relative.empty()) return path;
  // A home of "/" already ends with the separator, while "/home/ann" needs one to give
  // "/home/ann/skills".
  if (!path.ends_with('/')) path.push_back('/');
  path.append(relative);
  return path;
}

}  // namespace

ProviderResult<void> check_saved_source_object(const SourceObject& object,
                                               std::string_view provider_id,
                                               std::span<const std::string_view> accepted_keys) {
  if (!snapshot_format::validate_source_object(object)) return invalid_saved_restore();
  if (object.provider_id != provider_id) return invalid_saved_restore();
  for (const json::Member& member : object.configuration) {
    // One unknown key refuses the whole object, so no setting is dropped silently on restore.
    if (std::find(accepted_keys.begin(), accepted_keys.end(), member.key) == accepted_keys.end()) {
      return invalid_saved_restore();
    }
  }
  // Comes last, so an object of another provider or with unknown keys is reported as invalid and
  // not as an unsupported version.
  if (object.configuration_version != 1) {
    return refuse(k_configuration_version_unsupported_code, k_configuration_version_unsupported);
  }
  return {};
}

ProviderResult<std::string> map_saved_source_path(const SourceObject& object,
                                                  const std::filesystem::path& home,
                                                  const std::optional<std::string>& mapping) {
  // Rules out the forms that hold no folder path, because the std::get below throws when the
  // locator holds a different alternative.
  if (is_remote_or_resource(object.locator)) return invalid_saved_restore();
  std::string path;
  // A mapping takes precedence over both saved forms, even where the saved path could be used
  // here.
  if (mapping) {
    path = *mapping;
  } else if (const auto* relative =
                 std::get_if<PortableLocator::HomeRelative>(&object.locator.value)) {
    path = below_home(home, relative->path);
  } else {
    const auto& original = std::get<PortableLocator::OriginalAbsolute>(object.locator.value);
    if (original.platform != extension_runtime::host::k_platform_name) {
      return refuse(k_source_path_mapping_required_code, k_source_path_mapping_required);
    }
    path = original.path;
  }
  // Applies to mapped, home-relative and original paths alike. A ".." component, a relative path,
  // invalid UTF-8 or a control character is refused, while "/" passes because path_names then
  // returns an empty list, not nullopt.
  if (!path.starts_with('/') || !portable::path_names(path) || !portable::is_clean_text(path)) {
    return refuse(k_invalid_source_mapping_code, k_invalid_source_mapping);
  }
  return path;
}

ProviderResult<RestoredSourceConfiguration> build_restored_source(
    const SourceObject& object, const std::filesystem::path& home,
    const std::optional<std::string>& mapping) {
  auto path = map_saved_source_path(object, home, mapping);
  if (!path) return std::unexpected(std::move(path.error()));
  json::Object metadata = object.configuration;
  // Added after the saved configuration is copied, so it replaces any entry already stored under
  // the version key.
  metadata.insert_or_assign(std::string(k_version_key), json::Value(1u));
  RestoredSourceConfiguration restored;
  // The key must be copied before the next line moves the path away. Both fields end up with the
  // same text.
  restored.provider_key = *path;
  restored.locator = std::move(*path);
  restored.provider_state = versioned_object();
  restored.metadata = json::Value(std::move(metadata));
  return restored;
}

ProviderResult<std::string> resolve_saved_location(const SourceObject& object,
                                                   const std::filesystem::path& home,
                                                   const std::optional<std::string>& mapping) {
  if (const auto* remote = std::get_if<PortableLocator::Remote>(&object.locator.value)) {
    // A remote address is used as saved, so a mapping to a local folder contradicts it and is
    // refused. A provider resource falls through to map_saved_source_path, which refuses it too.
    if (mapping) return invalid_saved_restore();
    return remote->address;
  }
  return map_saved_source_path(object, home, mapping);
}

}  // namespace corvane::source_providers
