/*
 * Gives each skill action failure a stable code and a readable text, and sorts raw store messages
 * into those codes. The factories wrap one alternative of a variant, and code() and
 * skills_action_error_text() visit that variant to answer. Lifecycle errors enter through the
 * classify functions, which keep blocked agents as a typed error and pass other messages to
 * store_message_code. That matching works on the wording of messages, so the constants compared
 * here must stay equal to what the store writes.
 */
#include "corvane/catalog/errors/skills_action_error.hpp"

#include <utility>

#include "corvane/base/overloaded.hpp"
#include "corvane/catalog/errors/port_results.hpp"
#include "corvane/content_contracts/source_observation_error.hpp"
#include "corvane/lifecycle/content/skill_content_changes.hpp"
#include "corvane/persistence/artifacts/content_scan.hpp"

namespace corvane::catalog {

SkillsActionError SkillsActionError::blocked_agents(std::vector<std::string> agent_ids) {
  return SkillsActionError(BlockedAgents{BlockedAgentsError{std::move(agent_ids)}});
}
SkillsActionError SkillsActionError::skill_not_found(std::string center_id) {
  return SkillsActionError(SkillNotFound{std::move(center_id)});
}
SkillsActionError SkillsActionError::agent_not_found(std::string agent_id) {
  return SkillsActionError(AgentNotFound{std::move(agent_id)});
}
SkillsActionError SkillsActionError::state_failed(std::string text) {
  return SkillsActionError(StateFailed{std::move(text)});
}
SkillsActionError SkillsActionError::managed_state(ManagedStateError error) {
  return SkillsActionError(ManagedState{std::move(error)});
}
SkillsActionError SkillsActionError::unavailable(std::string code, std::string message) {
  return SkillsActionError(Unavailable{std::move(code), std::move(message)});
}
SkillsActionError SkillsActionError::failed(std::string code, std::string message) {
  return SkillsActionError(Failed{std::move(code), std::move(message)});
}

// The failed kind leaves the switch and shares its return with values outside the enumeration, so
// a code is always returned.
std::string_view managed_state_error_code(const ManagedStateError& error) {
  switch (error.kind()) {
    case ManagedStateError::Kind::busy:
      return "busy";
    case ManagedStateError::Kind::stale:
      return "source_check_stale";
    case ManagedStateError::Kind::recovery_required:
      return "state_incomplete";
    case ManagedStateError::Kind::unsupported_version:
      return "unsupported_state";
    case ManagedStateError::Kind::failed:
      break;
  }
  return k_state_failed;
}

namespace {

// A state read that failed for something inside the library copy (a link, a mount, a name that
// is no text, a pipe or device, put there through an agent's link) is that thing's, not the
// store's: each has a code of its own, which says what to take away.
std::string_view state_failure_code(std::string_view text) {
  // Pairs the ending of a scan failure message with the code reported for it.
  static constexpr std::pair<const char*, const char*> k_content_codes[] = {
      {persistence::k_content_redirected, persistence::k_content_link_code},
      {persistence::k_content_mounted, persistence::k_content_mount_code},
      {persistence::k_content_path_not_utf8, persistence::k_content_name_code},
      {persistence::k_content_special_file, persistence::k_content_special_code},
  };
  // Both ends of the text have to match. A message that merely ends like a content reason, without
  // the scan prefix, stays a plain state failure.
  if (!text.starts_with(persistence::k_scan_failure_prefix)) return k_state_failed;
  for (const auto& [reason, code] : k_content_codes) {
    if (text.ends_with(reason)) return code;
  }
  return k_state_failed;
}

}  // namespace

// Each branch returns std::string because std::visit needs one result type for all alternatives.
// Unavailable and Failed carry their own code, StateFailed derives its code from the text, and the
// others have fixed codes or map a kind.
std::string SkillsActionError::code() const {
  return std::visit(
      base::Overloaded{
          [](const BlockedAgents&) { return std::string("agent_extension_inactive"); },
          [](const SkillNotFound&) { return std::string("skill_not_found"); },
          [](const AgentNotFound&) { return std::string("agent_not_found"); },
          [](const StateFailed& e) { return std::string(state_failure_code(e.text)); },
          [](const ManagedState& e) { return std::string(managed_state_error_code(e.error)); },
          [](const Unavailable& e) { return e.code; },
          [](const Failed& e) { return e.code; },
      },
      value_);
}

// Builds the text from the same alternatives as code(), so a new alternative in the variant needs
// a branch in both visitors before the code compiles.
std::string skills_action_error_text(const SkillsActionError& error) {
  using E = SkillsActionError;
  return std::visit(
      base::Overloaded{
          [](const E::BlockedAgents& e) {
            return content_contracts::LibraryError(e.blocked).message();
          },
          [](const E::SkillNotFound& e) { return "Skill was not found: " + e.center_id; },
          [](const E::AgentNotFound& e) { return "Agent was not found: " + e.agent_id; },
          [](const E::StateFailed& e) { return "Skills state failed: " + e.text; },
          [](const E::ManagedState& e) { return e.error.text(); },
          [](const E::Unavailable& e) { return "Skills action is unavailable: " + e.message; },
          [](const E::Failed& e) { return "Skills operation failed: " + e.message; },
      },
      error.value());
}

// Prints the code followed by the text: a missing skill a1 appears as skill_not_found (Skill was
// not found: a1).
std::ostream& operator<<(std::ostream& out, const SkillsActionError& error) {
  return out << error.code() << " (" << skills_action_error_text(error) << ")";
}

// Tries three readings in order: content that changed during the work, a known store code at the
// start of the text, then the scan failure table with its general fallback. A scan failure caused
// by changed content must be caught first, since that table has no row for it. The views returned
// point at constants and not into text, so they outlive the message.
std::string_view store_message_code(std::string_view text) {
  // The library copy changed while it was being kept or replaced (an agent writing through its
  // link): nothing is wrong with the disks, and looking again and retrying is the answer.
  if (text == lifecycle::content::k_changed_before_preservation ||
      text == lifecycle::content::k_changed_before_replacement ||
      (text.starts_with(persistence::k_scan_failure_prefix) &&
       (text.ends_with(persistence::k_content_changed) ||
        text.ends_with(content_contracts::k_source_content_changed_message)))) {
    return "application_state_stale";
  }
  for (std::string_view code : k_known_store_codes) {
    if (text == code) return code;
    // The colon keeps a code from matching the start of a longer word. For a listed code abc,
    // "abc: detail" matches and "abcd" does not; the size test keeps the index within the text.
    if (text.size() > code.size() && text.starts_with(code) && text[code.size()] == ':') {
      return code;
    }
  }
  return state_failure_code(text);
}

// Keeps the whole message beside the derived code, so detail after a colon is not lost.
SkillsActionError classify_store_message(std::string_view text) {
  return SkillsActionError::failed(std::string(store_message_code(text)), std::string(text));
}

// Blocked agents are tested first because they keep their list of ids. The other alternative is
// read as a string, so a further alternative added to LifecycleError would make std::get throw
// until it is handled here.
SkillsActionError classify_lifecycle_error(const LifecycleError& error) {
  if (const auto* blocked = std::get_if<BlockedAgentsError>(&error)) {
    return SkillsActionError(SkillsActionError::BlockedAgents{*blocked});
  }
  return classify_store_message(std::get<std::string>(error));
}

// A list of inactive agents takes precedence over the message, which is then dropped.
SkillsActionError classify_lifecycle_failure(const lifecycle::LifecycleFailure& failure) {
  if (!failure.inactive_agent_ids.empty()) {
    return SkillsActionError::blocked_agents(failure.inactive_agent_ids);
  }
  return classify_store_message(failure.message);
}

}  // namespace corvane::catalog
