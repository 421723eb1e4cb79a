/*
 * Turns a saved local source into a SourceObject that can be restored on another device. The
 * locator is split into names and compared with the home folder: a folder at or below home is
 * stored relative to it, while one elsewhere keeps its absolute path together with the platform
 * name. Only the metadata entries the caller names are copied along. The work is done on text
 * alone, and the disk is not consulted.
 */
#include "corvane/source_providers/portable/configuration_export.hpp"

#include <string>
#include <utility>

#include "corvane/extension_runtime/host/agent_host.hpp"
#include "corvane/snapshot_format/safe_paths.hpp"
#include "portable/portable_text.hpp"

namespace corvane::source_providers {
namespace {

using content_contracts::PortableLocator;

std::unexpected<SourceProviderError> invalid_saved_configuration() {
  return std::unexpected(SourceProviderError::make(k_invalid_saved_configuration_code,
                                                   k_invalid_saved_configuration, false));
}

// The path below home as a home-relative text, when the folder lies below home and the text is
// one every device accepts ("\" is an ordinary character here but not a portable one).
std::optional<std::string> home_relative_text(const std::vector<std::string_view>& names,
                                              const std::filesystem::path& home) {
  auto home_names = portable::path_names(home.native());
  // A home with more names than the path cannot contain it, and this check also keeps the index
  // below within names.
  if (!home_names || home_names->size() > names.size()) return std::nullopt;
  for (std::size_t i = 0; i < home_names->size(); ++i) {
    // Whole names are compared, not characters, so /home/annex does not count as lying below
    // /home/ann.
    if ((*home_names)[i] != names[i]) return std::nullopt;
  }
  std::string relative;
  for (std::size_t i = home_names->size(); i < names.size(); ++i) {
    if (!relative.empty()) relative.push_back('/');
    relative.append(names[i]);
  }
  // With home /home/ann, the path /home/ann/skills/x gives "skills/x", and home itself gives the
  // empty text, which is a valid result and skips the check. A refused text makes the caller fall
  // back to the absolute form.
  if (!relative.empty() && !snapshot_format::validate_source_path(relative)) return std::nullopt;
  return relative;
}

}  // namespace

ProviderResult<SourceObject> export_portable_configuration(const SavedSourceRecord& source,
                                                           const std::filesystem::path& home,
                                                           std::string_view provider_id,
                                                           std::span<const std::string_view> keys) {
  // Must come before the split: path_names drops empty components, so "a/b" and "/a/b" would give
  // the same names afterwards.
  if (!source.locator.starts_with('/')) return invalid_saved_configuration();
  auto names = portable::path_names(source.locator);
  if (!names) return invalid_saved_configuration();

  PortableLocator locator;
  if (auto relative = home_relative_text(*names, home)) {
    locator.value = PortableLocator::HomeRelative{std::move(*relative)};
  } else {
    if (!portable::is_clean_text(source.locator)) {
      return std::unexpected(SourceProviderError::make(k_configuration_export_not_supported_code,
                                                       k_source_path_not_portable, false));
    }
    // The platform name goes with the path because map_saved_source_path reuses an absolute path
    // without a mapping only where the platform matches.
    locator.value = PortableLocator::OriginalAbsolute{
        std::string(extension_runtime::host::k_platform_name), source.locator};
  }

  json::Object configuration;
  if (const json::Object* metadata = source.metadata.if_object()) {
    for (std::string_view key : keys) {
      if (const json::Value* value = metadata->find(key)) {
        configuration.insert_or_assign(std::string(key), *value);
      }
    }
  }
  // Sorting makes the member order independent of the order in which the caller lists its keys.
  configuration.sort_by_key();

  SourceObject object;
  object.provider_id = std::string(provider_id);
  object.name = source.name;
  object.configuration_version = 1;
  object.locator = std::move(locator);
  object.configuration = std::move(configuration);
  return object;
}

}  // namespace corvane::source_providers
