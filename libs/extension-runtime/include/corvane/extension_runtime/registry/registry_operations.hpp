// The changes a user makes to extensions (enable, grant, remove, restore a built-in), the
// start-up loader's record of a roll-back, and reading back a saved source descriptor.
//
// Each user change carries the revision the caller last saw, runs under "registry.lock" and
// answers the new listing; none may leave the registry without a usable agent extension.
// Changes take effect at the next start. Blocking; call from worker threads.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "corvane/base/message_result.hpp"
#include "corvane/extension_runtime/contracts/source_provider_descriptor.hpp"
#include "corvane/extension_runtime/registry/registry_store.hpp"

namespace corvane::extension_runtime {

std::expected<ExtensionListing, ExtensionError> registry_set_enabled(
    const ExtensionRegistry& registry, std::string_view id, bool enabled,
    std::uint64_t expected_revision);

// Replaces the granted set, which must lie within what the extension's manifest requested.
std::expected<ExtensionListing, ExtensionError> registry_grant(const ExtensionRegistry& registry,
                                                               std::string_view id,
                                                               PermissionSet granted,
                                                               std::uint64_t expected_revision);

// Marks the record removed and disabled; its files and packages stay.
std::expected<ExtensionListing, ExtensionError> registry_remove(const ExtensionRegistry& registry,
                                                                std::string_view id,
                                                                std::uint64_t expected_revision);

// Brings a removed built-in back, enabled.
std::expected<ExtensionListing, ExtensionError> registry_restore_bundled(
    const ExtensionRegistry& registry, std::string_view id, std::uint64_t expected_revision);

// Replaces the stored record with `fallback`, provided it still describes the version the
// loader saw fail (`expected`); another change since then wins.
std::expected<void, ExtensionError> registry_save_fallback(
    const std::filesystem::path& extensions_dir, const ExtensionRecord& expected,
    const ExtensionRecord& fallback);

// The descriptor a source-provider record saved, offered as available.
base::MessageResult<SourceProviderDescriptor> parse_source_descriptor_json(
    const ExtensionRecord& record);

}  // namespace corvane::extension_runtime
