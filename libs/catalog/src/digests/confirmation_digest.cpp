/*
 * Turns skills, agents, entry states and requests into compact JSON and hashes that text into hex
 * digests, which serve as revisions and request fingerprints. The write_compact overloads append
 * to a shared string and nest in each other, and the digest functions at the end fill a buffer,
 * check the write and hash it. Since the digest covers the exact bytes, a change to a field's
 * name, order or presence changes the digests built from it.
 */
#include "corvane/catalog/digests/confirmation_digest.hpp"

#include "corvane/base/hex.hpp"
#include "corvane/json/record_writer.hpp"
#include "corvane/json/write.hpp"

namespace corvane::catalog {
namespace {

// Digests are written into one growing buffer of this first capacity.
constexpr std::size_t k_digest_buffer_capacity = 128;

std::string digest_buffer() {
  std::string out;
  out.reserve(k_digest_buffer_capacity);
  return out;
}

// Looks at the write status before hashing, so half-written JSON never gets a digest; a failed
// write becomes a state_failed error.
ActionResult<std::string> digest_or_failure(json::Status written, std::string buffer) {
  if (!written) return std::unexpected(SkillsActionError::state_failed(written.error().message));
  return digest_of_compact_json(std::move(buffer));
}

// Produces [skill,[[agent,state],...]]. The brackets and commas are pushed by hand, so each push
// must stay in step with the writes around it.
json::Status write_skill_and_pairs(std::string& out, const CenterSnapshot& center,
                                   const AgentStatePairs& pairs) {
  out.push_back('[');
  CORVANE_TRY(write_compact(out, center));
  out.push_back(',');
  CORVANE_TRY(write_agent_state_pairs(out, pairs));
  out.push_back(']');
  return {};
}

}  // namespace

json::Status write_compact(std::string& out, const CenterSnapshot& center) {
  // The kind is "skill" whatever the stored row says: only skills are applied to agents.
  return json::ObjectWriter(out)
      .field("id", center.id)
      .field("kind", "skill")
      .field("name", center.name)
      .field("artifactHash", center.artifact_hash)
      .field("originItemId", center.origin_item_id)
      .finish();
}

// An available agent is written as its state alone. The code and message go in only for an
// unavailable one, so a change of reason changes the digest too.
json::Status write_compact(std::string& out, const AgentAvailability& availability) {
  json::ObjectWriter writer(out);
  if (availability.available) return writer.field("state", "available").finish();
  return writer.field("state", "unavailable")
      .field("code", availability.code)
      .field("message", availability.message)
      .finish();
}

json::Status write_compact(std::string& out, const AgentDescriptor& agent) {
  json::ObjectWriter writer(out);
  writer.field("id", agent.id)
      .field("displayName", agent.display_name)
      .field("displayNameKey", agent.display_name_key)
      .field("order", agent.order);
  // The nested object is written straight into the buffer that key hands back, so it has to be
  // finished before the next field is added to the writer.
  CORVANE_TRY(write_compact(writer.key("availability"), agent.availability));
  return writer.field("userSkillsPath", agent.user_skills_path)
      .field("canCreateRoot", agent.can_create_root)
      .field_if_present("icon", agent.icon)
      .finish();
}

json::Status write_compact(std::string& out, const AgentEntryState& state) {
  json::ObjectWriter writer(out);
  writer.field("state", entry_state_text(state.state))
      .field("relationExists", state.relation_exists)
      .field("reasonCode", state.reason_code)
      .list("actions", state.actions,
            [](std::string& text, EntryAction action) -> json::Status {
              json::write_string(text, entry_action_text(action));
              return {};
            })
      .field("entryPath", state.entry_path);
  // Written only when set, so a state without a relation and one with a relation give different
  // text.
  if (state.content_relation) {
    writer.field("contentRelation", content_relation_text(*state.content_relation));
  }
  return writer.finish();
}

json::Status write_compact(std::string& out, const SkillApplicationTarget& target) {
  json::ObjectWriter writer(out);
  // No agent id means the request is aimed at all detected agents, and the text is then
  // {"kind":"all_detected"} with no agentId.
  if (!target.agent_id) return writer.field("kind", "all_detected").finish();
  return writer.field("kind", "agent").field("agentId", *target.agent_id).finish();
}

json::Status write_compact(std::string& out, const SkillApplicationRequest& request) {
  json::ObjectWriter writer(out);
  writer.field("centerId", request.center_id);
  CORVANE_TRY(write_compact(writer.key("target"), request.target));
  return writer.field("command", application_command_text(request.command))
      .field("revision", request.revision)
      .field("requestId", request.request_id)
      .finish();
}

// Pairs are written in the order given, so the same pairs in another order give another digest.
json::Status write_agent_state_pairs(std::string& out, const AgentStatePairs& pairs) {
  return json::write_list(out, pairs, [](std::string& text, const auto& pair) -> json::Status {
    text.push_back('[');
    CORVANE_TRY(write_compact(text, pair.first));
    text.push_back(',');
    CORVANE_TRY(write_compact(text, pair.second));
    text.push_back(']');
    return {};
  });
}

base::Sha256Digest sha256_of_buffer(std::string buffer) { return base::sha256(buffer); }

std::string digest_of_compact_json(std::string buffer) {
  const base::Sha256Digest digest = sha256_of_buffer(std::move(buffer));
  return base::to_hex(digest);
}

// Counts the enabled entries to choose both the overall state and the command to offer. With 3
// pairs, 0 enabled gives off and enable, 2 give mixed and enable, and 3 give on and disable.
// Disable is thus offered only when every pair is enabled.
ActionResult<std::optional<ApplicationSummary>> summarize_skill_application(
    const CenterSnapshot& center, const AgentStatePairs& pairs) {
  // Without this return, zero pairs would satisfy enabled == pairs.size() and the command would be
  // disable. The caller gets an empty optional, which is not an error.
  if (pairs.empty()) return std::optional<ApplicationSummary>();
  std::size_t enabled = 0;
  for (const auto& [agent, state] : pairs) {
    if (state.state == AgentEntryStateKind::enabled) ++enabled;
  }
  ApplicationSummary summary;
  summary.command =
      enabled == pairs.size() ? SkillApplicationCommand::disable : SkillApplicationCommand::enable;
  summary.state = enabled == 0              ? ApplicationAggregate::off
                  : enabled == pairs.size() ? ApplicationAggregate::on
                                            : ApplicationAggregate::mixed;
  std::string buffer = digest_buffer();
  // The write is a statement of its own because the buffer must be full before the next line moves
  // it.
  auto written = write_skill_and_pairs(buffer, center, pairs);
  summary.revision = CORVANE_TRY(digest_or_failure(written, std::move(buffer)));
  return std::optional(std::move(summary));
}

// Uses the same layout as the summary with a list of one pair, so for a skill with a single pair
// both functions give the same digest.
ActionResult<std::string> agent_application_revision(const CenterSnapshot& center,
                                                     const AgentDescriptor& agent,
                                                     const AgentEntryState& state) {
  std::string buffer = digest_buffer();
  auto written = write_skill_and_pairs(buffer, center, AgentStatePairs{{agent, state}});
  return digest_or_failure(written, std::move(buffer));
}

// The digest covers the request id and revision as well as the target and command, so two requests
// that differ in any of these get different text.
ActionResult<std::string> application_request_digest(const SkillApplicationRequest& request) {
  std::string buffer = digest_buffer();
  auto written = write_compact(buffer, request);
  return digest_or_failure(written, std::move(buffer));
}

}  // namespace corvane::catalog
