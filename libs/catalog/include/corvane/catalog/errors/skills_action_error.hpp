// SkillsActionError: the one error of every skill action. It carries the snake_case code that
// the runtime reports and the text that names what failed; the runtime's error mapping picks
// the message shown to the user by the code.
//
// The state store and the managed skill lifecycle fail with plain texts that begin with a code
// when they carry one; `classify_store_message` and `classify_lifecycle_error` keep one of the
// known codes and make everything else "state_failed".
//
// Plain values; any thread.
#pragma once

#include <array>
#include <expected>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "corvane/content_contracts/library_error.hpp"
#include "corvane/lifecycle/source_checks/source_check_store.hpp"

namespace corvane::catalog {

// The agent extension ids whose inactivity blocks a change.
using BlockedAgentsError = content_contracts::LibraryError::AgentExtensionsInactive;
using lifecycle::ManagedStateError;

inline constexpr std::string_view k_state_failed = "state_failed";

// The codes a store or lifecycle text may carry: the whole text, or the code and a colon.
inline constexpr std::array<std::string_view, 29> k_known_store_codes = {
    "preview_stale",
    "agent_conflict_stale",
    "application_committed_cleanup_pending",
    "original_content_unavailable",
    "agent_original_restore_required",
    "original_export_destination_exists",
    "original_export_destination_invalid",
    "original_content_modified",
    "source_conflict_stale",
    "busy",
    "subagent_skill_referenced",
    "subagent_state_stale",
    "version_not_found",
    "version_artifact_missing",
    "version_artifact_changed",
    "version_artifact_shared_edited",
    "state_incomplete",
    "application_state_stale",
    "application_request_conflict",
    "application_request_rolled_back",
    "application_recovery_required",
    "invalid_application_request",
    "no_detected_agents",
    "agent_root_unwritable",
    "agent_root_unavailable",
    "center_content_missing",
    "link_unsupported",
    "link_creation_failed",
    "skill_too_large",
};

class SkillsActionError {
 public:
  struct BlockedAgents {
    BlockedAgentsError blocked;
    friend bool operator==(const BlockedAgents&, const BlockedAgents&) = default;
  };
  struct SkillNotFound {
    std::string center_id;
    friend bool operator==(const SkillNotFound&, const SkillNotFound&) = default;
  };
  struct AgentNotFound {
    std::string agent_id;
    friend bool operator==(const AgentNotFound&, const AgentNotFound&) = default;
  };
  struct StateFailed {
    std::string text;
    friend bool operator==(const StateFailed&, const StateFailed&) = default;
  };
  struct ManagedState {
    ManagedStateError error;
    friend bool operator==(const ManagedState&, const ManagedState&) = default;
  };
  // A refusal decided by the service's own checks.
  struct Unavailable {
    std::string code;
    std::string message;
    friend bool operator==(const Unavailable&, const Unavailable&) = default;
  };
  // A failure of the store or the lifecycle, classified by its code.
  struct Failed {
    std::string code;
    std::string message;
    friend bool operator==(const Failed&, const Failed&) = default;
  };

  // In the order of the variant numbers 0 to 6.
  using Variant = std::variant<BlockedAgents, SkillNotFound, AgentNotFound, StateFailed,
                               ManagedState, Unavailable, Failed>;

  SkillsActionError(Variant value) : value_(std::move(value)) {}  // NOLINT: implicit by design

  static SkillsActionError blocked_agents(std::vector<std::string> agent_ids);
  static SkillsActionError skill_not_found(std::string center_id);
  static SkillsActionError agent_not_found(std::string agent_id);
  static SkillsActionError state_failed(std::string text);
  static SkillsActionError managed_state(ManagedStateError error);
  static SkillsActionError unavailable(std::string code, std::string message);
  static SkillsActionError failed(std::string code, std::string message);

  const Variant& value() const { return value_; }
  template <typename T>
  const T* as() const {
    return std::get_if<T>(&value_);
  }

  // "agent_extension_inactive", "skill_not_found", "agent_not_found", "state_failed", the
  // wrapped managed-state error's code, or the carried code.
  std::string code() const;

  friend bool operator==(const SkillsActionError&, const SkillsActionError&) = default;

 private:
  Variant value_;
};

// "Skill was not found: <id>", "Skills action is unavailable: <message>", ...
std::string skills_action_error_text(const SkillsActionError& error);
std::ostream& operator<<(std::ostream& out, const SkillsActionError& error);

// "busy", "source_check_stale", "state_incomplete", "unsupported_state" or "state_failed".
std::string_view managed_state_error_code(const ManagedStateError& error);

template <typename T>
using ActionResult = std::expected<T, SkillsActionError>;

// The failure of a lifecycle operation: its text, or the agents whose inactive extension
// blocks the change.
using LifecycleError = std::variant<std::string, BlockedAgentsError>;

// The known code the text carries, else "state_failed". Exact and case-sensitive.
std::string_view store_message_code(std::string_view text);

// Failed with the carried code and the whole text as message.
SkillsActionError classify_store_message(std::string_view text);
// BlockedAgents for a list of ids, else the text classified.
SkillsActionError classify_lifecycle_error(const LifecycleError& error);

}  // namespace corvane::catalog
