// The portable form of a saved source whose folder is on this device: a folder below the home
// folder becomes a home-relative locator, any other folder keeps its absolute path with this
// device's platform ("linux"), and a fixed list of the source's metadata members travels as its
// configuration.
//
// Pure function of its arguments; any thread.
#pragma once

#include <filesystem>
#include <span>
#include <string_view>

#include "corvane/source_providers/source_provider.hpp"

namespace corvane::source_providers {

inline constexpr std::string_view k_invalid_saved_configuration_code =
    "invalid_saved_configuration";
inline constexpr std::string_view k_invalid_saved_configuration =
    "saved source configuration cannot be represented safely";
inline constexpr std::string_view k_configuration_export_not_supported_code =
    "configuration_export_not_supported";
inline constexpr std::string_view k_source_path_not_portable =
    "source folder path cannot be carried to another device";

// The source object of `source` (its `name`, `locator` and the members `keys` of its
// `metadata`), configuration version 1. A locator that is not absolute or has a ".." component
// fails with "invalid_saved_configuration"; a folder path no other device could hold (a control
// character) with "configuration_export_not_supported".
ProviderResult<SourceObject> export_portable_configuration(const SavedSourceRecord& source,
                                                           const std::filesystem::path& home,
                                                           std::string_view provider_id,
                                                           std::span<const std::string_view> keys);

}  // namespace corvane::source_providers
