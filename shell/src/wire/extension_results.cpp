/*
 * Writes extension records, install previews, Git startup state and startup contributions as JSON.
 * Small writers append one record each, and helpers such as record_of and written turn them into
 * values for a field of a larger object. The response functions at the end run the outermost
 * writer through write_body. The extension half and the Git half share these helpers but no state.
 */
#include "corvane/shell/wire/extension_results.hpp"

namespace corvane::shell::wire {
namespace {

namespace ext = extension_runtime;
namespace git = agent_detection;

// Writes the name from permission_name, the same text that the request side matches against, so a
// permission sent out can be read back in.
json::Status write_permission(std::string& out, ext::Permission permission) {
  return write_text(out, ext::permission_name(permission));
}

// The permissions of a set in their fixed order, each once.
json::Status write_permission_set(std::string& out, const ext::PermissionSet& set) {
  return json::write_list(out, set.members(), write_permission);
}

// Makes the set usable as a field value. The lambda keeps a reference, so the set has to outlive
// the returned object; both uses below stay within one statement on a record that is alive
// throughout.
auto permission_set_of(const ext::PermissionSet& set) {
  return written([&set](std::string& out) { return write_permission_set(out, set); });
}

json::Status write_git_status(std::string& out, const git::GitStatus& status) {
  json::ObjectWriter object(out);
  object.field("state", git::git_status_text(status.kind));
  // The meaning of status.text depends on the kind: a version when Git is ready, a code when it is
  // unavailable. A ready status with the text 2.40.1 gets the key version with that value and no
  // code. For any other kind the text is not sent and the object holds the state alone.
  if (status.kind == git::GitStatus::Kind::ready) object.field("version", status.text);
  if (status.kind == git::GitStatus::Kind::unavailable) object.field("code", status.text);
  return object.finish();
}

json::Status write_git_recommendation(std::string& out,
                                      const git::GitStartupRecommendationView& recommendation) {
  // The source view is flat, but the response groups the installer's id, name and command in an
  // object of its own and leaves only the reference at the top. The id comes from installer_id,
  // while name and command keep their names.
  return json::ObjectWriter(out)
      .field("reference", recommendation.reference)
      .field("installer", written([&recommendation](std::string& inner) {
               return json::ObjectWriter(inner)
                   .field("id", recommendation.installer_id)
                   .field("name", recommendation.name)
                   .field("command", recommendation.command)
                   .finish();
             }))
      .finish();
}

// None of the flags is skipped when false, so the receiver finds the same six keys each time.
json::Status write_git_actions(std::string& out, const git::GitAllowedActions& actions) {
  return json::ObjectWriter(out)
      .field("install", actions.install)
      .field("recheck", actions.recheck)
      .field("skip", actions.skip)
      .field("copy", actions.copy)
      .field("official", actions.official)
      .field("openGuide", actions.open_guide)
      .finish();
}

// Only the code and the message reach the response.
json::Status write_git_error(std::string& out, const base::Error& error) {
  return json::ObjectWriter(out).field("code", error.code).field("message", error.message).finish();
}

}  // namespace

json::Status write_extension_record(std::string& out, const ext::ExtensionRecord& record) {
  // Held in a variable because the capability key, which is written only for some records, sits
  // between the id and the rest.
  json::ObjectWriter object(out);
  object.field("id", record.id);
  // Agent extensions are the common case; only other capabilities are named.
  if (record.capability != ext::k_capability_agent) object.field("capability", record.capability);
  // Provider id, source descriptor and description go through field_if_present, so their keys can
  // be missing. The last good version, its hashes and the diagnostic use the plain call and keep
  // their keys. The permissions held and the permissions requested are two separate sets written
  // in the same form.
  return object.field("agentId", record.agent_id)
      .field_if_present("providerId", record.provider_id)
      .field_if_present("sourceDescriptorJson", record.source_descriptor_json)
      .field("name", record.name)
      .field_if_present("description", record.description)
      .field("publisher", record.publisher)
      .field("version", record.version)
      .field("packageHash", record.package_hash)
      .field("wasmHash", record.wasm_hash)
      .field("bundled", record.bundled)
      .field("enabled", record.enabled)
      .field("removed", record.removed)
      .field("permissions", permission_set_of(record.permissions))
      .field("requestedPermissions", permission_set_of(record.requested_permissions))
      .field("lastGoodVersion", record.last_good_version)
      .field("lastGoodHash", record.last_good_hash)
      .field("lastGoodPackageHash", record.last_good_package_hash)
      .field("diagnostic", record.diagnostic)
      .finish();
}

// Counterpart of read_extension_manifest, with the same snake_case keys. A key renamed on one side
// only would make a required field go missing on the way back in, or quietly reset a defaulted one
// such as skill_root to empty.
json::Status write_extension_manifest(std::string& out, const ext::ExtensionManifest& manifest) {
  return json::ObjectWriter(out)
      .field("id", manifest.id)
      .field("name", manifest.name)
      .field("description", manifest.description)
      .field("version", manifest.version)
      .field("publisher", manifest.publisher)
      .field("api_major", manifest.api_major)
      .field("platforms", manifest.platforms)
      .field("capabilities", manifest.capabilities)
      .list("permissions", manifest.permissions, write_permission)
      .field("agent_id", manifest.agent_id)
      .field("cli_program", manifest.cli_program)
      .field("skill_root", manifest.skill_root)
      .field("subagent_roots", manifest.subagent_roots)
      .field("subagent_shared_config", manifest.subagent_shared_config)
      .field("provider_id", manifest.provider_id)
      .field("source_descriptor_json", manifest.source_descriptor_json)
      .field("file_source_roots", manifest.file_source_roots)
      .field("history_file_roots", manifest.history_file_roots)
      .field("history_sqlite_roots", manifest.history_sqlite_roots)
      .finish();
}

// Uses the keys that read_install_preview requires, because a preview can return as a command
// argument: read_record decodes arguments of type InstallPreview. Each of the six fields is
// required there, so none may be dropped here.
json::Status write_install_preview(std::string& out, const ext::InstallPreview& preview) {
  return json::ObjectWriter(out)
      .field("manifest", record_of(preview.manifest, write_extension_manifest))
      .field("packageHash", preview.package_hash)
      .field("wasmHash", preview.wasm_hash)
      .field("verifiedPublisher", preview.verified_publisher)
      .field("token", preview.token)
      .field("registryRevision", preview.registry_revision)
      .finish();
}

Body extension_registry_view_to_json_response(const ext::ExtensionListing& view) {
  return write_body([&view](std::string& out) {
    // Active and pending ids are lists beside the records, not flags inside them, so a receiver
    // has to match them to the records by id.
    return json::ObjectWriter(out)
        .field("revision", view.revision)
        .list("records", view.records, write_extension_record)
        .field("activeIds", view.active_ids)
        .field("pendingIds", view.pending_ids)
        .field("relationshipCounts", view.relationship_counts)
        .field("sourceRelationshipCounts", view.source_relationship_counts)
        .finish();
  });
}

Body install_preview_to_json_response(const ext::InstallPreview& preview) {
  return write_body([&preview](std::string& out) { return write_install_preview(out, preview); });
}

Body git_startup_snapshot_to_json_response(const git::GitStartupSnapshot& snapshot) {
  return write_body([&snapshot](std::string& out) {
    // Recommendation and error may be absent and go through optional_record_of; the Git status and
    // the allowed actions are part of each snapshot. Gate and operation are sent as texts, so
    // their wire values are set by the functions that name them.
    return json::ObjectWriter(out)
        .field("revision", snapshot.revision)
        .field("git", record_of(snapshot.git, write_git_status))
        .field("gate", git::startup_gate_text(snapshot.gate))
        .field("operation", git::git_install_operation_text(snapshot.operation))
        .field("recommendation",
               optional_record_of(snapshot.recommendation, write_git_recommendation))
        .field("allowedActions", record_of(snapshot.allowed_actions, write_git_actions))
        .field("officialUrl", snapshot.official_url)
        .field("error", optional_record_of(snapshot.error, write_git_error))
        .finish();
  });
}

// Carries the revision, the kind of event and whether Git changed, but not the new state itself.
// That is found in the snapshot response, which has a revision key too.
Body git_startup_event_to_json_payload(const git::GitStartupEvent& event) {
  return write_body([&event](std::string& out) {
    return json::ObjectWriter(out)
        .field("revision", event.revision)
        .field("kind", git::git_startup_event_kind_text(event.kind))
        .field("gitChanged", event.git_changed)
        .finish();
  });
}

Body ui_contributions_to_json_response(const bootstrap::StartupContributions& contributions) {
  // Both parts are written by the field call for their types; no element writer is involved here.
  return write_body([&contributions](std::string& out) {
    return json::ObjectWriter(out)
        .field("startup", contributions.startup)
        .field("pages", contributions.pages)
        .finish();
  });
}

}  // namespace corvane::shell::wire
