/*
 * Writes subagent records as compact JSON appended to a string, and hashes a request together with
 * its planned effects. The write_compact overloads share one name so that nested and
 * json::write_list can pick a form by record type: some hand over to the persistence writers, the
 * others set their fields here. subagent_request_digest joins these texts into one array and
 * returns its SHA-256 in hex, so changing a key, the field order or a value's format here changes
 * the digest.
 */
#include "corvane/subagents/wire_forms.hpp"

#include "corvane/base/sha256.hpp"
#include "corvane/base/try.hpp"
#include "corvane/json/record_writer.hpp"
#include "corvane/json/write.hpp"
#include "corvane/lifecycle/subagents/subagent_store.hpp"
#include "corvane/persistence/records/native_config_content.hpp"
#include "corvane/persistence/records/subagent.hpp"
#include "corvane/persistence/records/subagent_config_journal.hpp"
#include "corvane/persistence/records/subagent_installation.hpp"

namespace corvane::subagents {
namespace {

// A nested record of this file, written after its key.
template <typename T>
json::Status nested(json::ObjectWriter& writer, std::string_view key, const T& value) {
  // A writer that has already failed gives its error back here, before another key is added.
  if (!writer.ok()) return writer.finish();
  // The value is written into the string that key returns, so its text follows the key in the same
  // buffer.
  return write_compact(writer.key(key), value);
}

}  // namespace

// This overload and those down to NativeConfigContent use the persistence layer's own form, so a
// change to a record's layout there changes these texts and the digest as well.
json::Status write_compact(std::string& out, const SubagentMutation& mutation) {
  return persistence::write_json(out, mutation);
}

json::Status write_compact(std::string& out, const SubagentChange& change) {
  return persistence::write_json(out, change);
}

json::Status write_compact(std::string& out, const SubagentInstallationChange& change) {
  return persistence::write_installation_change(out, change);
}

json::Status write_compact(std::string& out, const Subagent& subagent) {
  return persistence::write_subagent(out, subagent);
}

json::Status write_compact(std::string& out,
                           const content_contracts::SubagentSkillReference& reference) {
  return persistence::write_skill_reference(out, reference);
}

json::Status write_compact(std::string& out, const SubagentInstallation& installation) {
  return persistence::write_subagent_installation(out, installation);
}

json::Status write_compact(std::string& out, const content_contracts::NativeConfigFile& file) {
  return persistence::write_native_config_file(out, file);
}

json::Status write_compact(std::string& out,
                           const content_contracts::NativeConfigContent& content) {
  return persistence::write_native_config_content(out, content);
}

// The keys here use underscores where the overloads below use camel case. Both spellings are part
// of the hashed text, so making them alike would change digests.
json::Status write_compact(std::string& out, const NativeFileChange& change) {
  return json::ObjectWriter(out)
      .field("home_path", change.home_path)
      .field("path", change.path)
      .field("before", change.before)
      .field("after", change.after)
      .field("observed", change.observed)
      .finish();
}

json::Status write_compact(std::string& out, const SubagentPreviewItem& item) {
  json::ObjectWriter writer(out);
  // The descriptor is an object of its own, so it goes through nested between the writer's start
  // and the chained fields; a failure inside it ends the item at once.
  CORVANE_TRY(nested(writer, "agent", item.agent));
  return writer.field("subagentId", item.subagent_id)
      .field("action", preview_action_text(item.action))
      .field("paths", item.paths)
      .field("diagnostics", item.diagnostics)
      .finish();
}

// The kind is a fixed text, not a value read from the snapshot.
json::Status write_compact(std::string& out, const CenterSnapshot& skill) {
  return json::ObjectWriter(out)
      .field("id", skill.id)
      .field("kind", std::string_view("skill"))
      .field("name", skill.name)
      .field("artifactHash", skill.artifact_hash)
      .field("originItemId", skill.origin_item_id)
      .finish();
}

json::Status write_compact(std::string& out, const AgentDescriptor& agent) {
  json::ObjectWriter writer(out);
  writer.field("id", agent.id)
      .field("displayName", agent.display_name)
      .field("displayNameKey", agent.display_name_key)
      .field("order", agent.order);
  // The status of the fields above isn't looked at where they are written; nested sees it through
  // writer.ok() and returns it.
  CORVANE_TRY(nested(writer, "availability", agent.availability));
  return writer.field("userSkillsPath", agent.user_skills_path)
      .field("canCreateRoot", agent.can_create_root)
      .field_if_present("icon", agent.icon)
      .finish();
}

// An available agent has just the state key. Code and message come only with unavailable, so a
// reader has to look at the state first.
json::Status write_compact(std::string& out, const AgentAvailability& availability) {
  if (availability.available) {
    return json::ObjectWriter(out).field("state", std::string_view("available")).finish();
  }
  return json::ObjectWriter(out)
      .field("state", std::string_view("unavailable"))
      .field("code", availability.code)
      .field("message", availability.message)
      .finish();
}

// Appends the action as one object with its kind first. std::visit needs a call operator for each
// alternative of the variant, so a new action type won't compile until it gets one here.
void serialize_subagent_action(const SubagentAction& action, std::string& out) {
  struct Writer {
    // A reference to the caller's string, which is why the const call operators can still append
    // to it.
    std::string& out;
    void operator()(const CreateSubagent& create) const {
      json::ObjectWriter writer(out);
      writer.field("kind", k_action_create)
          .field("name", create.name)
          .field("description", create.description)
          .field("rolePrompt", create.role_prompt)
          .field("memberNames", create.member_names);
      (void)writer.finish();
    }
    void operator()(const SaveSubagent& save) const {
      json::ObjectWriter writer(out);
      writer.field("kind", k_action_save)
          .field("subagentId", save.subagent_id)
          .field("name", save.name)
          .field("description", save.description)
          .field("rolePrompt", save.role_prompt)
          .field("memberNames", save.member_names);
      (void)writer.field("revision", save.revision).finish();
    }
    // Save and delete both carry a revision, so the same request against another revision gives
    // another text.
    void operator()(const DeleteSubagent& remove) const {
      (void)json::ObjectWriter(out)
          .field("kind", k_action_delete)
          .field("subagentId", remove.subagent_id)
          .field("revision", remove.revision)
          .finish();
    }
    void operator()(const InstallSubagent& install) const {
      (void)json::ObjectWriter(out)
          .field("kind", k_action_install)
          .field("agentId", install.agent_id)
          .field("subagentId", install.subagent_id)
          .finish();
    }
    // Has the same fields as an install; for the same agent and subagent only the kind tells the
    // two texts apart.
    void operator()(const UninstallSubagent& uninstall) const {
      (void)json::ObjectWriter(out)
          .field("kind", k_action_uninstall)
          .field("agentId", uninstall.agent_id)
          .field("subagentId", uninstall.subagent_id)
          .finish();
    }
  };
  std::visit(Writer{out}, action);
}

bool native_config_files_equal(std::span<const content_contracts::NativeConfigFile> a,
                               std::span<const content_contracts::NativeConfigFile> b) {
  // The store's installation equality holds exactly this rule for the files of two otherwise
  // equal installations.
  SubagentInstallation left;
  // Both records start from the same defaults, so only the copied files can make them differ.
  left.files.assign(a.begin(), a.end());
  SubagentInstallation right;
  right.files.assign(b.begin(), b.end());
  return lifecycle::installation_eq(left, right);
}

// Hashes the request id, action, mutation, file changes, agent actions and skills in this fixed
// order. The order inside the lists counts too: the same two file changes swapped give another
// digest, so equal requests must pass their lists in the same order.
base::MessageResult<std::string> subagent_request_digest(
    const SubagentRequest& request, const SubagentMutation& mutation,
    std::span<const NativeFileChange> file_changes,
    std::span<const SubagentPreviewItem> agent_actions,
    std::span<const CenterSnapshot> referenced_skills) {
  std::string out;
  out.reserve(128);
  out.push_back('[');
  json::write_string(out, request.request_id);
  out.push_back(',');
  serialize_subagent_action(request.action, out);
  out.push_back(',');
  // Carries the first failure through the steps below: once a part fails, the later ones are
  // skipped and no digest is made from half a text.
  auto written = write_compact(out, mutation);
  if (written) {
    out.push_back(',');
    written = json::write_list(out, file_changes, write_compact);
  }
  if (written) {
    out.push_back(',');
    written = json::write_list(out, agent_actions, write_compact);
  }
  if (written) {
    out.push_back(',');
    written = json::write_list(out, referenced_skills, write_compact);
  }
  // The writer's own cause is dropped here; the caller sees just k_state_invalid.
  if (!written) return fail(k_state_invalid);
  // An empty list still keeps its place, so the array has six elements whatever is passed and one
  // list can't be taken for another.
  out.push_back(']');
  return base::sha256_hex(out);
}

}  // namespace corvane::subagents
