// Readers of the extension install arguments: the install preview sent back unchanged, with the
// package's manifest (snake_case keys), and the granted permissions. Shape only: whether the
// preview still matches the package is the registry's to check at commit. Unknown keys are
// ignored; a known key given twice is refused. Plain functions; thread-safe.
#pragma once

#include "corvane/extension_runtime/contracts/permission.hpp"
#include "corvane/extension_runtime/registry/package_installation.hpp"
#include "corvane/json/record.hpp"
#include "corvane/json/value.hpp"

namespace corvane::shell::wire {

json::Status read_permission(json::Reader& reader, extension_runtime::Permission& out);
json::Status read_extension_manifest(json::Reader& reader,
                                     extension_runtime::ExtensionManifest& out);
json::Status read_install_preview(json::Reader& reader, extension_runtime::InstallPreview& out);

// The `preview` of `commit_extension_install`.
json::Result<extension_runtime::InstallPreview> install_preview_from_value(
    const json::Value& value);
// The `granted` of `commit_extension_install` and `grant_extension`: a list whose order and
// repeats do not matter.
json::Result<extension_runtime::PermissionSet> granted_permissions_from_value(
    const json::Value& value);

}  // namespace corvane::shell::wire
