// The failure codes the lifecycle's steps share, declared once so that any of its headers can
// be included together.
#pragma once

namespace corvane::lifecycle {

inline constexpr const char* k_application_state_stale = "application_state_stale";
inline constexpr const char* k_application_recovery_required = "application_recovery_required";
inline constexpr const char* k_invalid_application_request = "invalid_application_request";
inline constexpr const char* k_agent_conflict_stale = "agent_conflict_stale";
inline constexpr const char* k_entry_has_no_parent = "Agent entry has no parent";

}  // namespace corvane::lifecycle
