// The rules of an agent entry: which skill names can name an entry in an agent's skill folder
// on every device the library syncs to, and the fixed table from what the store records and
// what lies at the entry path to the state, reason and actions the user is offered.
//
// Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/catalog/applications/application_records.hpp"
#include "corvane/catalog/errors/skills_action_error.hpp"

namespace corvane::catalog {

inline constexpr std::string_view k_unsafe_skill_name = "unsafe_skill_name";
inline constexpr std::string_view k_unsafe_skill_name_message =
    "Skill name cannot be used as an Agent entry";
inline constexpr std::string_view k_agent_unavailable = "agent_unavailable";
inline constexpr std::string_view k_entry_missing = "entry_missing";
inline constexpr std::string_view k_entry_outdated = "entry_outdated";
inline constexpr std::string_view k_entry_target_missing = "entry_target_missing";
inline constexpr std::string_view k_target_occupied = "target_occupied";
// An applied skill's entry is a link that leads to the skill but is not the link that was made
// (copied with the folders to another computer or user, or made again): the occupied row, with
// a reason that says so.
inline constexpr std::string_view k_entry_identity_changed = "entry_identity_changed";

// Not empty, "." or ".."; not ending in a blank or a full stop; no control character (below
// U+0020, U+007F to U+009F), none of / \ < > : " | ? *; and the part before the first full stop
// is no Windows device name (CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9, ASCII case ignored).
// Text that is not UTF-8 is never safe.
bool validate_entry_name(std::string_view name);

// Unavailable "unsafe_skill_name" when the skill's name fails the rule.
ActionResult<void> require_safe_entry_name(const CenterSnapshot& center);

struct AgentEntryAssessment {
  std::vector<EntryAction> actions;
  std::optional<std::string> reason_code;
  // The store records the skill as applied to the agent.
  bool relation_exists = false;
  // Recorded, and the skill's managed entry is physically at the entry path.
  bool managed_entry_present = false;
  AgentEntryStateKind state = AgentEntryStateKind::disabled;

  friend bool operator==(const AgentEntryAssessment&, const AgentEntryAssessment&) = default;
};

// The entry state rule; the first matching row decides.
AgentEntryAssessment assess_agent_entry(const std::optional<AgentApplicationRecord>& application,
                                        const EntryInspection& inspection, bool agent_available,
                                        bool name_safe);

// "application action is unavailable: " followed by `reason`.
std::string application_action_unavailable_text(std::string_view reason);

}  // namespace corvane::catalog
