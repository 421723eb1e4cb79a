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

#include "corvane/persistence/artifacts/message_result.hpp"
#include "corvane/persistence/records/entry_backup.hpp"

namespace corvane::persistence {

// The operation id must be non-empty ASCII letters, digits and "-".
MessageResult<Replacement> new_entry_replacement(const std::filesystem::path& entry,
                                                 const std::filesystem::path& target,
                                                 std::string_view operation_id, std::size_t index);
MessageResult<void> stage_replacement(Replacement& replacement);
MessageResult<void> check_replacement_anchor(const Replacement& replacement);
// Whether the path is the staged link (a link to the target with identity `staged`).
MessageResult<bool> replacement_link_matches(const Replacement& replacement,
                                             const std::filesystem::path& path);
MessageResult<void> swap_replacement(const Replacement& replacement);
MessageResult<void> complete_replacement(const Replacement& replacement);
MessageResult<void> recover_replacement(const Replacement& replacement);
MessageResult<void> finish_replacement(const Replacement& replacement);
MessageResult<void> remove_replaced_original(const Replacement& replacement);
MessageResult<void> discard_replacement_staging(const Replacement& replacement);
MessageResult<void> discard_replacement_anchor(const Replacement& replacement);
MessageResult<void> undo_replacement(const Replacement& replacement);

}  // namespace corvane::persistence
