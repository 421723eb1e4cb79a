// Planning a subagent configuration change's native file edits: for every native file whose
// text really changes, the exact text before and after, where the new text is staged, where the
// old file is moved aside and which folders must be made. Planning reads the agents' files and
// changes nothing; it is also where a change that no longer fits the files is refused (stale,
// occupied, or changed by someone else). Runs under mutation.lock on the caller's thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/base/message_result.hpp"
#include "corvane/content_contracts/subagent_contracts.hpp"
#include "corvane/persistence/records/subagent_config_journal.hpp"

namespace corvane::lifecycle {

// One native file touched by one installation change.
struct NativeFileChange {
  std::filesystem::path home_path;
  std::filesystem::path path;
  // What the previous installation put there; none for a new installation.
  std::optional<content_contracts::NativeConfigContent> before;
  // What the new installation puts there; none for a removal.
  std::optional<content_contracts::NativeConfigContent> after;
  // The file's whole text when the change was previewed; none when it did not exist then.
  std::optional<std::string> observed;

  friend bool operator==(const NativeFileChange&, const NativeFileChange&) = default;
};

// A subagent configuration change as the subagent service hands it to the store.
struct SubagentConfigurationRequest {
  // A UUID; also the journal row's id and the operation id of staging and backup names.
  std::string request_id;
  std::string fingerprint;
  persistence::SubagentMutation mutation;
  std::vector<NativeFileChange> native_changes;

  friend bool operator==(const SubagentConfigurationRequest&,
                         const SubagentConfigurationRequest&) = default;
};

}  // namespace corvane::lifecycle

namespace corvane::lifecycle::native_config {

inline constexpr std::string_view k_subagent_state_stale = "subagent_state_stale";
inline constexpr std::string_view k_subagent_state_invalid = "subagent_state_invalid";
inline constexpr std::string_view k_configuration_occupied = "subagent_configuration_occupied";
inline constexpr std::string_view k_configuration_changed = "subagent_configuration_changed";
inline constexpr std::string_view k_recovery_conflict = "subagent_recovery_conflict";

// The journal of the request's native edits; a failure leaves no trace anywhere.
base::MessageResult<persistence::SubagentConfigJournal> plan_native_config_edits(
    const SubagentConfigurationRequest& request);

}  // namespace corvane::lifecycle::native_config
