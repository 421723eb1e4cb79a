// Creating a managed entry in an agent's skill folder so that an interruption at any point can
// be finished or undone: the link is built under a hidden sibling name, its identity is
// journaled by the caller, and only then is it renamed onto the entry path.
//
// Every step checks that what lies at a path is the object it recorded itself (same link target,
// same identity) before it touches it, accepts the state in which its work is already done, and
// refuses anything else with "application_recovery_required", leaving the disk as it found it.
// No step takes a lock: callers hold mutation.lock and journal the record between steps.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "corvane/base/message_result.hpp"
#include "corvane/lifecycle/entries/lifecycle_codes.hpp"
#include "corvane/persistence/artifacts/entry_identity.hpp"
#include "corvane/persistence/records/entry_creation.hpp"

namespace corvane::lifecycle {

inline constexpr const char* k_agent_entry_has_no_parent = "Agent entry has no parent";

// Whether anything is at the path itself (a dangling link counts); errors other than "not
// found" are returned as their text.
base::MessageResult<bool> entry_exists(const std::filesystem::path& path);

// Identities recorded without a birth time compare by device and inode only.
bool same_entry_identity(const persistence::EntryIdentity& recorded,
                         const persistence::EntryIdentity& current);

// The identity as journaled: compact JSON, device then inode (then the birth time).
base::MessageResult<persistence::EntryIdentity> parse_entry_identity_json(std::string_view text);

// The parent folder of an agent entry, or "Agent entry has no parent".
base::MessageResult<std::filesystem::path> entry_parent(const std::filesystem::path& entry);

// Plans a creation at a free entry path, staged as ".corvane-<operation id>-<index>-created"
// beside it. The operation id must be a UUID in one of its usual text forms.
base::MessageResult<persistence::EntryCreation> plan_entry_creation(
    const std::filesystem::path& entry, const std::filesystem::path& target,
    std::string_view operation_id, std::size_t index);
// The same for an entry path that the caller empties itself before publication.
base::MessageResult<persistence::EntryCreation> plan_occupied_entry_creation(
    const std::filesystem::path& entry, const std::filesystem::path& target,
    std::string_view operation_id, std::size_t index);

// Builds the staging link and records its identity in `staged`.
base::MessageResult<void> stage_entry_creation(persistence::EntryCreation& creation);
// Whether the path holds this creation's staging link (link to the target, identity `staged`).
base::MessageResult<bool> entry_matches_creation(const persistence::EntryCreation& creation,
                                                 const std::filesystem::path& path);
base::MessageResult<void> publish_staged_entry(const persistence::EntryCreation& creation);
// Rolls forward to the published entry; repeatable.
base::MessageResult<void> complete_entry_creation(const persistence::EntryCreation& creation);
// Removes the staging link; repeatable.
base::MessageResult<void> discard_staged_entry(const persistence::EntryCreation& creation);
// Rolls back: the creation's own link goes from the entry and the staging path; anything else
// at the entry's name stays untouched. Repeatable.
base::MessageResult<void> undo_entry_creation(const persistence::EntryCreation& creation);

}  // namespace corvane::lifecycle
