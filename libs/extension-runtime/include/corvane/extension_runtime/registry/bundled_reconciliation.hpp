// Start-up reconciliation of the built-in extensions with the registry: a program update may
// ship new built-in components, manifests or permissions; their records are brought into line
// (the user's choices of enabling, removal and revoked permissions kept), the registry is
// written only when something changed, and the runtime's registry handle is made.
//
// Runs once per runtime, on the assembling thread, under "registry.lock".
#pragma once

#include <expected>
#include <filesystem>
#include <memory>

#include "corvane/extension_runtime/registry/extension_error.hpp"
#include "corvane/extension_runtime/registry/registry_store.hpp"

namespace corvane::extension_runtime {

// The registry after reconciling `built_ins` into `state`: true when anything changed.
std::expected<bool, ExtensionError> reconcile_bundled_records(
    RegistryState& state, const std::map<std::string, ExtensionRecord>& built_ins);

std::expected<std::unique_ptr<ExtensionRegistry>, ExtensionError> sync_bundled_extensions(
    const std::filesystem::path& store_root);

}  // namespace corvane::extension_runtime
