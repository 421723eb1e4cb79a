/*
 * Builds the JSON answer for the skills view in one string that the helpers append to. The outer
 * object opens a key, a helper writes its nested object at that position, and the brackets and
 * commas of object arrays are added by hand. A nested writer therefore has to be finished before
 * the enclosing one continues. The first failed write stops the work, and its message is returned
 * in place of the text.
 */
#include "corvane/shell/skills_view_answer.hpp"

#include "corvane/base/try.hpp"
#include "corvane/json/record_writer.hpp"

namespace corvane::shell {
namespace {

using json::ObjectWriter;
using json::Status;

Status write_agent(std::string& out, const catalog::AgentDescriptor& agent) {
  ObjectWriter writer(out);
  writer.field("id", agent.id)
      .field("displayName", agent.display_name)
      .field("displayNameKey", agent.display_name_key)
      .field("order", static_cast<std::uint64_t>(agent.order));
  {
    // A tagged variant: the tag first, then the unavailable agent's reason.
    std::string& availability = writer.key("availability");
    ObjectWriter tagged(availability);
    if (agent.availability.available) {
      tagged.field("state", "available");
    } else {
      tagged.field("state", "unavailable")
          .field("code", agent.availability.code)
          .field("message", agent.availability.message);
    }
    // Finished before userSkillsPath is added, since the outer object continues right behind this
    // nested one.
    CORVANE_TRY(tagged.finish());
  }
  writer.field("userSkillsPath", agent.user_skills_path)
      .field("canCreateRoot", agent.can_create_root)
      .field_if_present("icon", agent.icon);
  return writer.finish();
}

Status write_entry_state(std::string& out, const catalog::AgentEntryState& state) {
  std::vector<std::string> actions;
  for (auto action : state.actions) actions.emplace_back(catalog::entry_action_text(action));
  // Stays empty when the state has no relation; contentRelation is then left out of the object
  // rather than written as null.
  std::optional<std::string> relation;
  if (state.content_relation) {
    relation = std::string(catalog::content_relation_text(*state.content_relation));
  }
  return ObjectWriter(out)
      .field("state", catalog::entry_state_text(state.state))
      .field("relationExists", state.relation_exists)
      .field("reasonCode", state.reason_code)
      .field("actions", actions)
      .field("entryPath", state.entry_path)
      .field_if_present("contentRelation", relation)
      .finish();
}

Status write_skill(std::string& out, const catalog::SkillApplicationPlan& skill) {
  ObjectWriter writer(out);
  writer.field("id", skill.id).field("name", skill.name).field("artifactHash", skill.artifact_hash);
  std::string& lines = writer.key("applications");
  lines += '[';
  for (std::size_t i = 0; i < skill.applications.size(); ++i) {
    // The comma goes before each element but the first, so three applications give [a,b,c] and
    // none gives [].
    if (i != 0) lines += ',';
    const auto& line = skill.applications[i];
    ObjectWriter entry(lines);
    CORVANE_TRY(write_agent(entry.key("agent"), line.agent));
    CORVANE_TRY(write_entry_state(entry.key("application"), line.application));
    entry.field("revision", line.revision);
    CORVANE_TRY(entry.finish());
  }
  lines += ']';
  // Unlike an absent disabledReason, a missing master is written as an explicit null, so the key
  // is there in both cases.
  if (!skill.master) {
    writer.null("master");
  } else {
    ObjectWriter master(writer.key("master"));
    master.field_if_present("disabledReason", skill.master->disabled_reason)
        .field("state", catalog::application_aggregate_text(skill.master->state))
        .field("command", catalog::application_command_text(skill.master->command))
        .field("revision", skill.master->revision);
    CORVANE_TRY(master.finish());
  }
  return writer.finish();
}

}  // namespace

std::expected<std::string, std::string> write_skills_view(const bootstrap::SkillsSnapshot& view) {
  std::string out;
  // The lambda gives CORVANE_TRY a function returning Status to leave from; the enclosing function
  // has a string as its error and converts the status below.
  auto written = [&]() -> Status {
    ObjectWriter writer(out);
    std::string& agents = writer.key("agents");
    agents += '[';
    for (std::size_t i = 0; i < view.view.agents.size(); ++i) {
      if (i != 0) agents += ',';
      CORVANE_TRY(write_agent(agents, view.view.agents[i]));
    }
    agents += ']';
    // Taken from the view as given, not counted from the skills written below.
    writer.field("total", view.view.total);
    std::string& skills = writer.key("skills");
    skills += '[';
    for (std::size_t i = 0; i < view.view.skills.size(); ++i) {
      if (i != 0) skills += ',';
      CORVANE_TRY(write_skill(skills, view.view.skills[i]));
    }
    skills += ']';
    // The built-in skills are left out while there are none.
    std::string& issues = writer.key("storageIssues");
    issues += '[';
    for (std::size_t i = 0; i < view.view.storage_issues.size(); ++i) {
      if (i != 0) issues += ',';
      const auto& issue = view.view.storage_issues[i];
      CORVANE_TRY(ObjectWriter(issues)
                      .field("operationId", issue.id)
                      .field("kind", issue.kind)
                      .field("state", issue.state)
                      .finish());
    }
    issues += ']';
    return writer.finish();
  }();
  // After a failure the string may end in the middle of an object, so only the message leaves the
  // function.
  if (!written) return std::unexpected(written.error().message);
  return out;
}

}  // namespace corvane::shell
