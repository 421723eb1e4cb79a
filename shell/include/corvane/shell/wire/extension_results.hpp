// The answers of the extensions page and of the Git start-up flow in their wire forms: the
// registry view with its twenty-key records, the install preview with the package's manifest
// (snake_case keys; read back unchanged by the install arguments), the Git start-up snapshot
// and the payload of its event, and the user-interface contributions. Nothing here can fail to
// write. Plain functions; thread-safe.
#pragma once

#include <string>

#include "corvane/agent_detection/git_prerequisite.hpp"
#include "corvane/bootstrap/runtime/desktop_runtime.hpp"
#include "corvane/extension_runtime/registry/package_installation.hpp"
#include "corvane/extension_runtime/registry/registry_store.hpp"
#include "corvane/shell/wire/result_json.hpp"

namespace corvane::shell::wire {

json::Status write_extension_record(std::string& out,
                                    const extension_runtime::ExtensionRecord& record);
json::Status write_extension_manifest(std::string& out,
                                      const extension_runtime::ExtensionManifest& manifest);
json::Status write_install_preview(std::string& out,
                                   const extension_runtime::InstallPreview& preview);

// `extension_snapshot` and every extension change.
Body extension_registry_view_to_json_response(const extension_runtime::ExtensionListing& view);
Body install_preview_to_json_response(const extension_runtime::InstallPreview& preview);
Body git_startup_snapshot_to_json_response(const agent_detection::GitStartupSnapshot& snapshot);
// `ui_contributions`: `startup`, then `pages`.
Body ui_contributions_to_json_response(const bootstrap::StartupContributions& contributions);
// The payload of "startup://git".
Body git_startup_event_to_json_payload(const agent_detection::GitStartupEvent& event);

}  // namespace corvane::shell::wire
