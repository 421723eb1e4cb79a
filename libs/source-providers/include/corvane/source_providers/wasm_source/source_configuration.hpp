// The portable configuration of an extension's source, both ways through the extension's
// "plan-refresh": exported as a remote locator with its reference and subpath (a Git source) or
// as a device path (a local one); restored by sending the saved object with its locator placed
// on this device and accepting the plan only when it restores exactly that configuration.
//
// Pure functions apart from the extension call of the provider; any thread.
#pragma once

#include <string>
#include <string_view>

#include "corvane/source_providers/source_provider.hpp"
#include "corvane/source_providers/wasm_source/extension_records.hpp"

namespace corvane::source_providers {

inline constexpr std::string_view k_configuration_reference_key = "reference";
inline constexpr std::string_view k_configuration_subpath_key = "subpath";

// Configuration version 1, a remote locator, and "reference" and "subpath" (normalized).
ProviderResult<SourceObject> export_git_source_configuration(const SavedSourceRecord& source,
                                                             std::string_view provider_id,
                                                             std::string_view remote,
                                                             std::string_view reference,
                                                             std::string_view subpath);

// {"configurationRestore":{"formatVersion":1,"resolvedLocator":...,"source":{...}}}, compact,
// every object's keys in byte order.
std::string configuration_restore_request(const SourceObject& object,
                                          std::string_view resolved_locator);

// The plan repeats the resolved locator, has the backend of the locator's kind, and carries the
// saved reference and subpath exactly (absent when the saved configuration has none).
ProviderResult<void> check_restored_access_plan(const SourceObject& object,
                                                std::string_view resolved_locator,
                                                const SourceAccessPlan& plan);

}  // namespace corvane::source_providers
