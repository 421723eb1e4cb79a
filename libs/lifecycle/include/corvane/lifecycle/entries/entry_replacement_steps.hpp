// Exchanging the object at an agent entry path (a managed link, or a folder the agent or user
// put there) for a new link, so that the old object can be put back on rollback and deleted once
// the change is committed. The swap is two non-replacing renames: the old object is parked at
// ".corvane-<operation id>-<index>.original", then the link built at ".corvane-<operation
// id>-<index>" is moved onto the entry. Every step re-checks link target and identity, accepts
// its own finished state and refuses anything else with "application_recovery_required".
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "corvane/base/message_result.hpp"
#include "corvane/persistence/records/entry_backup.hpp"

namespace corvane::lifecycle {

// The operation id must be non-empty ASCII letters, digits and "-".
base::MessageResult<persistence::Replacement> new_entry_replacement(
    const std::filesystem::path& entry, const std::filesystem::path& target,
    std::string_view operation_id, std::size_t index);
base::MessageResult<void> stage_replacement(persistence::Replacement& replacement);
base::MessageResult<void> check_replacement_anchor(const persistence::Replacement& replacement);
// Whether the path is the staged link (a link to the target with identity `staged`).
base::MessageResult<bool> replacement_link_matches(const persistence::Replacement& replacement,
                                                   const std::filesystem::path& path);
base::MessageResult<void> swap_replacement(const persistence::Replacement& replacement);
base::MessageResult<void> complete_replacement(const persistence::Replacement& replacement);
base::MessageResult<void> recover_replacement(const persistence::Replacement& replacement);
base::MessageResult<void> finish_replacement(const persistence::Replacement& replacement);
base::MessageResult<void> remove_replaced_original(const persistence::Replacement& replacement);
base::MessageResult<void> discard_replacement_staging(const persistence::Replacement& replacement);
base::MessageResult<void> discard_replacement_anchor(const persistence::Replacement& replacement);
base::MessageResult<void> undo_replacement(const persistence::Replacement& replacement);

}  // namespace corvane::lifecycle
