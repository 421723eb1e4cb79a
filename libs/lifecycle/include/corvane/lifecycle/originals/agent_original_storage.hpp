// Saved agent originals: the agent's own folder kept when a library skill took its place. The
// copy lives in `<store root>/agent-originals/<original id>`, laid out like the content store
// (`sha256/<content hash>` and its `modes.json`), and the record in `agent_original_contents`.
//
// The folder's identity is recorded when it is made and checked before every later step, so a
// folder deleted and made again, or a link put in its place, reads as "original_content_modified"
// and nothing is removed; the copy read back must hash to the recorded content hash.
//
// Disk steps run inside the flows that hold mutation.lock; the database steps take the
// connection lock only for their own statements. Failures are texts: a code in double quotes
// below, or the display text of the failing part.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/base/message_result.hpp"
#include "corvane/content_contracts/content_bundle.hpp"
#include "corvane/persistence/db/connection.hpp"
#include "corvane/persistence/db/state_store.hpp"
#include "corvane/persistence/records/original_content.hpp"

namespace corvane::lifecycle::originals {

inline constexpr std::string_view k_original_content_unavailable = "original_content_unavailable";
inline constexpr std::string_view k_original_content_modified = "original_content_modified";
inline constexpr std::string_view k_invalid_application_request = "invalid_application_request";
inline constexpr std::string_view k_agent_conflict_stale = "agent_conflict_stale";
inline constexpr const char* k_agent_originals_folder = "agent-originals";

// One saved original of a center, as the skill's detail lists it.
struct AgentOriginalSummary {
  std::string id;
  std::string center_id;
  std::string agent_id;
  std::filesystem::path entry_path;
  std::int64_t created_at = 0;

  friend bool operator==(const AgentOriginalSummary&, const AgentOriginalSummary&) = default;
};

// `<store root>/agent-originals/<id>`, for a UUID id and a "v2-" content hash only.
base::MessageResult<std::filesystem::path> agent_original_path(
    const persistence::OriginalContent& original, const std::filesystem::path& content_root);

// Makes the original's folder (which must not exist) and records its identity.
base::MessageResult<void> create_original_directory(persistence::OriginalContent& original,
                                                    const persistence::StateStore& store);

// The folder still has the recorded identity.
base::MessageResult<void> check_original_unmodified(const persistence::OriginalContent& original,
                                                    const std::filesystem::path& content_root);

// Writes the agent folder's content as the original's copy and verifies it; content that no
// longer hashes to the recorded hash is "agent_conflict_stale".
base::MessageResult<void> store_agent_original_content(
    const persistence::OriginalContent& original, const persistence::StateStore& store,
    const content_contracts::ContentBundle& bundle);

// The stored copy keeps the executable flag of each file, as the library does. The rest of each
// entry's permission bits in the agent's folder (a private script, a read-only file, a private
// folder, the folder itself) is kept beside it in "permissions.json", read from `folder` (the
// agent's folder the copy was read from) for the entries of `bundle`, so that a put-back or an
// export gives them back. Only bits that differ from what a restore writes are kept; none, no file.
base::MessageResult<void> store_original_permissions(const persistence::OriginalContent& original,
                                                     const persistence::StateStore& store,
                                                     const std::filesystem::path& folder,
                                                     const content_contracts::ContentBundle& bundle);

// Gives the entries of the restored copy staged at `staged` the bits kept by
// store_original_permissions. A file keeps its executable flag from `bundle` and stays readable
// by its owner, a folder stays open to its owner, so the steps after this one and a later
// clean-up still read and remove them. No record: nothing to do.
base::MessageResult<void> apply_original_permissions(const persistence::OriginalContent& original,
                                                     const persistence::StateStore& store,
                                                     const std::filesystem::path& staged,
                                                     const content_contracts::ContentBundle& bundle);

// The stored copy, verified.
base::MessageResult<content_contracts::ContentBundle> load_agent_original(
    const persistence::OriginalContent& original, const persistence::StateStore& store);

// Whether the copy is still there (the folder's identity is not checked).
base::MessageResult<bool> agent_original_exists(const persistence::OriginalContent& original,
                                                const persistence::StateStore& store);

// Removes the copy, staged or published, its modes and its permission bits; the folder itself
// stays.
base::MessageResult<void> discard_original_staging(const persistence::OriginalContent& original,
                                                   const persistence::StateStore& store);

// After a handover: removes the copy when it is still there, in the folder this original made,
// then the folders that held it, each only when empty. A copy left part-removed by an earlier
// run is removed all the same.
base::MessageResult<void> cleanup_original_restore(const persistence::OriginalContent& original,
                                                   const persistence::StateStore& store);

// Inside the caller's write transaction.
base::MessageResult<void> insert_original_content(persistence::Connection& connection,
                                                  const persistence::OriginalContent& original);

// Newest first; equal times by id, descending.
base::MessageResult<std::vector<AgentOriginalSummary>> list_center_originals(
    const persistence::StateStore& store, std::string_view center_id);

base::MessageResult<persistence::OriginalContent> load_original_content(
    const persistence::StateStore& store, std::string_view original_id);

}  // namespace corvane::lifecycle::originals
