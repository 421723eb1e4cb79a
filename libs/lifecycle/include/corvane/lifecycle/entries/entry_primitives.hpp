// The small file-system steps by which the lifecycle changes agents' skill folders: the
// identity of a path, a move that never replaces what is at its destination, putting a moved
// entry back, deleting a per-operation staging folder, and removing an entry only when it is
// the library's own.
//
// On this system an entry's identity is its device, inode and birth time, read without
// following a link (the identity of a link is the link's own). Moves are
// renameat2(RENAME_NOREPLACE), so an entry that appears at the destination meanwhile is never
// overwritten, and a move to another file system fails rather than copy.
//
// No step takes a lock or retries: callers hold mutation.lock and compare identities before
// and after each step. Failures are texts (the system's message, or a code).
#pragma once

#include <filesystem>
#include <string>

#include "corvane/base/message_result.hpp"
#include "corvane/persistence/artifacts/entry_identity.hpp"

namespace corvane::lifecycle {

inline constexpr const char* k_entry_path_contains_nul = "entry path contains a NUL character";
inline constexpr const char* k_atomic_replacement_unavailable =
    "link_unsupported: atomic_entry_replacement_unavailable";

// The identity of the entry at `path` itself, never of what a link there points to.
base::MessageResult<persistence::EntryIdentity> read_entry_identity(
    const std::filesystem::path& path);

// Moves `from` to `to`; fails, changing nothing, when anything is at `to` or `to` is on another
// file system.
base::MessageResult<void> rename_entry_path(const std::filesystem::path& from,
                                            const std::filesystem::path& to);

// Flushes the folder `folder` (an agent's skills folder), so that the entries moved into it,
// out of it or made in it survive a power cut: before a commit after which another copy goes.
base::MessageResult<void> flush_entry_folder(const std::filesystem::path& folder);

// The failure of the atomic entry replacement, which this system does not offer for links.
std::string atomic_replacement_unsupported_error(const std::filesystem::path& source,
                                                 const std::filesystem::path& destination);

// Moves an entry back from `moved` to `former`. Nothing at `moved` (never moved, or moved back
// already) is success; something at `former` is "application_recovery_required", also when it
// appears between the check and the move.
base::MessageResult<void> restore_moved_path(const std::filesystem::path& former,
                                             const std::filesystem::path& moved);

// Removes the folder that holds `path`, with everything in it, without following links. A path
// without a parent, or a parent that is gone, is success.
base::MessageResult<void> remove_containing_directory(const std::filesystem::path& path);

// Removes the agent entry when it is a link to `target` or a real folder holding the same tree;
// anything else is left in place (success).
base::MessageResult<void> remove_entry_if_ours(const std::filesystem::path& entry,
                                               const std::filesystem::path& target);

}  // namespace corvane::lifecycle
