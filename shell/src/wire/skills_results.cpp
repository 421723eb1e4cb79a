/*
 * Writes skills, agents, sources, versions, originals and content comparisons as JSON. Small
 * writers append one record each and are nested by the larger ones: a snapshot lists summaries, a
 * summary lists applications, and each application holds an agent and its state. The functions
 * returning a Body start that chain inside write_body. Several writers are also used by
 * skill_operation_results.cpp, so a changed key shows up in more than one response. Some keys are
 * written only when there is data for them, and readers must allow for their absence.
 */
#include "corvane/shell/wire/skills_results.hpp"

#include <variant>

#include "corvane/persistence/records/stored_enums.hpp"

namespace corvane::shell::wire {
namespace {

// Both agent availability and version history use these two words as their state, so changing one
// changes both records.
constexpr std::string_view k_available = "available";
constexpr std::string_view k_unavailable = "unavailable";

// Adapts an action to the form that list expects of an element writer, a function taking the
// output string and one element. The action ends up as plain text in the array, not as an object.
json::Status write_entry_action(std::string& out, catalog::EntryAction action) {
  return write_text(out, catalog::entry_action_text(action));
}

}  // namespace

json::Status write_agent_availability(std::string& out,
                                      const catalog::AgentAvailability& availability) {
  // The state decides which other keys exist. An available agent is written as
  // {"state":"available"}, and its code and message are left out even if they are filled; an
  // unavailable one carries both.
  json::ObjectWriter object(out);
  if (availability.available) {
    object.field("state", k_available);
  } else {
    object.field("state", k_unavailable)
        .field("code", availability.code)
        .field("message", availability.message);
  }
  return object.finish();
}

json::Status write_agent_descriptor(std::string& out, const catalog::AgentDescriptor& agent) {
  // This record is repeated inside each application as well as in the agent lists. A snapshot of 3
  // skills with 4 applications each holds 12 copies besides those in its agents list, so a field
  // added here is multiplied accordingly.
  return json::ObjectWriter(out)
      .field("id", agent.id)
      .field("displayName", agent.display_name)
      .field("displayNameKey", agent.display_name_key)
      .field("order", agent.order)
      .field("availability", record_of(agent.availability, write_agent_availability))
      .field("userSkillsPath", agent.user_skills_path)
      .field("canCreateRoot", agent.can_create_root)
      .field_if_present("icon", agent.icon)
      .finish();
}

json::Status write_agent_application_state(std::string& out,
                                           const catalog::AgentEntryState& state) {
  json::ObjectWriter object(out);
  object.field("state", catalog::entry_state_text(state.state))
      .field("relationExists", state.relation_exists)
      .field("reasonCode", state.reason_code)
      .list("actions", state.actions, write_entry_action)
      .field("entryPath", state.entry_path);
  // Without a known relation the key is missing altogether, not null. The optional is dereferenced
  // only inside this check.
  if (state.content_relation) {
    object.field("contentRelation", catalog::content_relation_text(*state.content_relation));
  }
  return object.finish();
}

json::Status write_master_application_state(std::string& out,
                                            const catalog::ApplicationSummary& master) {
  // State and command are turned into text by two different catalog functions; the first describes
  // the combined state and the second the command that goes with it.
  return json::ObjectWriter(out)
      .field_if_present("disabledReason", master.disabled_reason)
      .field("state", catalog::application_aggregate_text(master.state))
      .field("command", catalog::application_command_text(master.command))
      .field("revision", master.revision)
      .finish();
}

json::Status write_skill_application(std::string& out,
                                     const catalog::AgentApplicationPlan& application) {
  // This revision belongs to one skill and agent pair. It is separate from the revision in the
  // master record, which covers the skill's summary.
  return json::ObjectWriter(out)
      .field("agent", record_of(application.agent, write_agent_descriptor))
      .field("application", record_of(application.application, write_agent_application_state))
      .field("revision", application.revision)
      .finish();
}

json::Status write_skill_summary(std::string& out, const catalog::SkillApplicationPlan& skill) {
  // The master may be absent, hence optional_record_of here, where the records that always exist
  // use record_of.
  return json::ObjectWriter(out)
      .field("id", skill.id)
      .field("name", skill.name)
      .field("artifactHash", skill.artifact_hash)
      .list("applications", skill.applications, write_skill_application)
      .field("master", optional_record_of(skill.master, write_master_application_state))
      .finish();
}

json::Status write_content_source_snapshot(std::string& out,
                                           const catalog::ContentSourceSnapshot& source) {
  // Serves both as the source in a skill's detail and as the value of a source check result, so
  // the two responses show a source in the same form. The state is spelled as the persistence
  // layer stores it.
  return json::ObjectWriter(out)
      .field("state", persistence::stored_name(source.state))
      .field("sourceId", source.source_id)
      .field("sourceName", source.source_name)
      .field("sourceRevision", source.source_revision)
      .field("checkedArtifactHash", source.checked_artifact_hash)
      .field("observedContentHash", source.observed_content_hash)
      .field("confirmation", source.confirmation)
      .field("reasonCode", source.reason_code)
      .field("checkedAt", source.checked_at)
      .finish();
}

json::Status write_content_version(std::string& out, const catalog::ContentVersion& version) {
  // All keys but one come from the recorded version; current sits on the outer object, because it
  // tells how the version stands now and is not part of the record.
  const persistence::PreparedContentVersion& recorded = version.recorded;
  return json::ObjectWriter(out)
      .field("id", recorded.id)
      .field("centerId", recorded.center_id)
      .field("artifactHash", recorded.artifact_hash)
      .field("gitRevision", recorded.git_revision)
      .field("reason", recorded.reason)
      .field("createdAt", recorded.created_at)
      .field("current", version.current)
      .finish();
}

json::Status write_skill_versions(std::string& out, const catalog::SkillVersions& versions) {
  json::ObjectWriter object(out);
  // An available history with no versions still has the state "available" and an empty list, so it
  // can be told apart from a history that could not be given.
  if (const auto* available = std::get_if<catalog::SkillVersions::Available>(&versions.value)) {
    object.field("state", k_available).list("versions", available->versions, write_content_version);
  } else {
    // std::get throws if the variant holds anything but Unavailable. Adding a third alternative to
    // the variant therefore needs a branch of its own before this one.
    const auto& unavailable = std::get<catalog::SkillVersions::Unavailable>(versions.value);
    object.field("state", k_unavailable)
        .field("code", unavailable.code)
        .field("message", unavailable.message);
  }
  return object.finish();
}

json::Status write_agent_original(std::string& out, const catalog::AgentOriginalSummary& original) {
  // Used for the originals in a skill's detail, in the removal preview and in the restore preview.
  // It carries the ids and the entry path but not the content.
  return json::ObjectWriter(out)
      .field("id", original.id)
      .field("centerId", original.center_id)
      .field("agentId", original.agent_id)
      .field("entryPath", original.entry_path)
      .field("createdAt", original.created_at)
      .finish();
}

json::Status write_removal_subagent_reference(
    std::string& out, const lifecycle::RemovalSubagentReference& reference) {
  // The agent ids here are those of the subagent, kept apart from the directAgentIds that the
  // surrounding impact record writes for the skill itself.
  return json::ObjectWriter(out)
      .field("subagentId", reference.subagent_id)
      .field("name", reference.name)
      .field("revision", reference.revision)
      .field("agentIds", reference.agent_ids)
      .finish();
}

json::Status write_content_removal_impact(std::string& out,
                                          const lifecycle::ContentRemovalImpact& impact) {
  // Versions are given as a count only, while subagents are written as full records through the
  // writer above.
  return json::ObjectWriter(out)
      .field("centerId", impact.center_id)
      .field("name", impact.name)
      .field("artifactHash", impact.artifact_hash)
      .field("directAgentIds", impact.direct_agent_ids)
      .field("managedEntryPaths", impact.managed_entry_paths)
      .field("sourceId", impact.source_id)
      .field("sourceItemId", impact.source_item_id)
      .field("versionCount", impact.version_count)
      .list("subagents", impact.subagents, write_removal_subagent_reference)
      .finish();
}

namespace {

// Where a SKILL.md's front matter stopped being readable; the line is 0 when none can be named.
json::Status write_front_matter_issue(std::string& out,
                                      const content_contracts::FrontMatterIssue& issue) {
  // The file name is a constant, since the issue supplies no more than the line here.
  return json::ObjectWriter(out)
      .field("file", content_contracts::k_skill_manifest)
      .field("line", issue.line)
      .finish();
}

}  // namespace

json::Status write_content_side(std::string& out, const content_contracts::ContentSummary& side) {
  // One writer serves the library side and the incoming side of a comparison as well as the
  // document in a skill's detail, so all three have the same keys.
  json::ObjectWriter object(out);
  object.field("contentHash", side.content_hash)
      .field("description", side.description)
      .field("body", side.body)
      .field("bodyTruncated", side.body_truncated);
  // The key is added only when there is an issue, so its presence alone tells the reader that the
  // front matter had a problem. The bodyTruncated flag, by contrast, is written in both cases.
  if (side.front_matter_issue) {
    object.field("frontMatterIssue", record_of(*side.front_matter_issue, write_front_matter_issue));
  }
  return object.finish();
}

json::Status write_content_change(std::string& out,
                                  const content_contracts::ContentChange& change) {
  return json::ObjectWriter(out)
      .field("path", change.path)
      .field("change", content_contracts::content_change_text(change.change))
      .finish();
}

namespace {

json::Status write_builtin_descriptions(std::string& out,
                                        const bootstrap::BuiltInSkillDescriptions& descriptions) {
  // The keys are language tags, and both are passed to the writer for each skill; another language
  // needs a new member and a new line here.
  return json::ObjectWriter(out)
      .field("zh-CN", descriptions.zh_cn)
      .field("en", descriptions.en)
      .finish();
}

}  // namespace

json::Status write_builtin_skill(std::string& out, const bootstrap::BuiltInSkillView& skill) {
  // The skill's own center id and the id of a center it conflicts with are separate fields, and
  // the conflict also has its own flag, nameConflict.
  return json::ObjectWriter(out)
      .field("id", skill.id)
      .field("itemId", skill.item_id)
      .field("name", skill.name)
      .field("descriptions", record_of(skill.descriptions, write_builtin_descriptions))
      .field("centerId", skill.center_id)
      .field("conflictingCenterId", skill.conflicting_center_id)
      .field("hidden", skill.hidden)
      .field("installedAgentIds", skill.installed_agent_ids)
      .field("updateAvailable", skill.update_available)
      .field("nameConflict", skill.name_conflict)
      .field("sourceMissing", skill.source_missing)
      .finish();
}

Body skills_snapshot_to_json_response(const catalog::SkillsView& view,
                                      const std::vector<bootstrap::BuiltInSkillView>& builtins) {
  // Both arguments are captured by reference, so they must stay alive until the callback has run.
  return write_body([&view, &builtins](std::string& out) {
    json::ObjectWriter object(out);
    // The total is taken from the view and not counted from the list written after it. A view with
    // total 40 and 20 skills is written with exactly those figures.
    object.list("agents", view.agents, write_agent_descriptor)
        .field("total", view.total)
        .list("skills", view.skills, write_skill_summary);
    // An empty list leaves out the builtIns key, and leftOutAgents below follows the same rule.
    // The agents, skills and storageIssues lists are written even when they are empty, so readers
    // may count on those three.
    if (!builtins.empty()) object.list("builtIns", builtins, write_builtin_skill);
    object.list("storageIssues", view.storage_issues, write_storage_issue);
    if (!view.left_out_agents.empty()) {
      object.list("leftOutAgents", view.left_out_agents, write_agent_descriptor);
    }
    return object.finish();
  });
}

Body builtin_skills_to_json_response(const std::vector<bootstrap::BuiltInSkillView>& builtins) {
  return write_body([&builtins](std::string& out) {
    // The response is a bare array, with no object around it. Empty input still goes through
    // write_list here, whereas the snapshot drops its builtIns key in that case.
    return json::write_list(out, builtins, write_builtin_skill);
  });
}

Body skill_detail_to_json_response(const catalog::SkillDetail& detail) {
  return write_body([&detail](std::string& out) {
    // The source and the versions are always present as records, and a history that cannot be
    // given says so through its own state. The document may be missing, so it goes through
    // optional_record_of.
    return json::ObjectWriter(out)
        .field("id", detail.id)
        .field("name", detail.name)
        .field_if_present("description", detail.description)
        .field("artifactHash", detail.artifact_hash)
        .field("contentHealth", catalog::content_health_text(detail.content_health))
        .field("source", record_of(detail.source, write_content_source_snapshot))
        .list("applications", detail.applications, write_skill_application)
        .field("versions", record_of(detail.versions, write_skill_versions))
        .list("originalContents", detail.original_contents, write_agent_original)
        .field("document", optional_record_of(detail.document, write_content_side))
        .finish();
  });
}

Body skill_operation_result_to_json_response(const catalog::SkillOperationResult& result) {
  // The value is optional, so an operation can be reported without a skill summary. The result is
  // wrapped in applied_change_body either way, with the same operation id that the body carries.
  return applied_change_body(write_body([&result](std::string& out) {
                               return json::ObjectWriter(out)
                                   .field("operationId", result.operation_id)
                                   .field("affected", result.affected)
                                   .field("value",
                                          optional_record_of(result.value, write_skill_summary))
                                   .finish();
                             }),
                             result.operation_id);
}

Body skill_application_operation_to_json_response(
    const std::optional<catalog::ApplicationReceipt>& operation) {
  // This must come first, because the callback below dereferences the optional without checking it
  // again. With no operation the whole response is null, not an object with empty fields.
  if (!operation) return null_response();
  return write_body([&operation](std::string& out) {
    return json::ObjectWriter(out)
        .field("operationId", operation->id)
        .field("centerId", operation->center_id)
        .field("agentIds", operation->agent_ids)
        .field("state", persistence::stored_name(operation->state))
        .finish();
  });
}

Body content_comparison_to_json_response(const content_contracts::ContentComparison& comparison) {
  return write_body([&comparison](std::string& out) {
    // The number of changes is sent separately from the list and is not derived from its length,
    // so the two are free to differ.
    return json::ObjectWriter(out)
        .field("library", record_of(comparison.library, write_content_side))
        .field("incoming", record_of(comparison.incoming, write_content_side))
        .list("changes", comparison.changes, write_content_change)
        .field("totalChanges", comparison.total_changes)
        .finish();
  });
}

}  // namespace corvane::shell::wire
