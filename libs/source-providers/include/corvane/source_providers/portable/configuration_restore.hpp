// Placing a saved source that arrived from another device (a backup, an account snapshot) on
// this device: the checks of a source object against the provider that restores it, the
// mapping of its locator onto a folder of this device (or the folder the user chose), and the
// restored record the caller creates the source from.
//
// Paths follow this system's rules: absolute means starting with "/", only "/" separates. An
// absolute path saved on another platform needs the user's mapping. Nothing here touches the
// file system: whether the folder exists is the caller's business.
//
// Pure functions of their arguments; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "corvane/source_providers/source_provider.hpp"

namespace corvane::source_providers {

inline constexpr std::string_view k_configuration_version_unsupported_code =
    "configuration_version_unsupported";
inline constexpr std::string_view k_configuration_version_unsupported =
    "saved configuration version is not supported";
inline constexpr std::string_view k_source_path_mapping_required_code =
    "source_path_mapping_required";
inline constexpr std::string_view k_source_path_mapping_required =
    "choose a device location for this saved source";
inline constexpr std::string_view k_invalid_source_mapping_code = "invalid_source_mapping";
inline constexpr std::string_view k_invalid_source_mapping =
    "source mapping must be a valid absolute device path";

// The object passes the portable check, is `provider_id`'s, carries only `accepted_keys` and
// is of configuration version 1 (tested last: "configuration_version_unsupported").
ProviderResult<void> check_saved_source_object(const SourceObject& object,
                                               std::string_view provider_id,
                                               std::span<const std::string_view> accepted_keys);

// The device path of a saved folder: the mapping when one is given, else the home-relative path
// below `home` or the saved absolute path of this platform.
ProviderResult<std::string> map_saved_source_path(const SourceObject& object,
                                                  const std::filesystem::path& home,
                                                  const std::optional<std::string>& mapping);

// Provider key and locator the device path, provider state {"version": 1}, metadata the saved
// configuration with "version" 1.
ProviderResult<RestoredSourceConfiguration> build_restored_source(
    const SourceObject& object, const std::filesystem::path& home,
    const std::optional<std::string>& mapping);

// A remote address unchanged (never mapped), or the device path of a saved folder.
ProviderResult<std::string> resolve_saved_location(const SourceObject& object,
                                                   const std::filesystem::path& home,
                                                   const std::optional<std::string>& mapping);

}  // namespace corvane::source_providers
