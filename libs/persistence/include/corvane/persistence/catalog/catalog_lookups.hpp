// The reading side of the library catalog: the row readings of the center lookups, the skill
// intents that a managed removal journals and its roll-back puts back, whether any library row
// still needs a stored artifact, and how database and JSON failures become library errors.
//
// The row readings run on a connection their caller has locked (inside its transaction where it
// has one); `artifact_hash_referenced` takes the connection lock itself.
//
// Thread-safety: any thread; the store serializes on its connection lock.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/content_contracts/library_error.hpp"
#include "corvane/json/error.hpp"
#include "corvane/persistence/db/connection.hpp"
#include "corvane/persistence/db/state_store.hpp"
#include "corvane/persistence/journal/mutation_journal.hpp"
#include "corvane/persistence/records/center_snapshot.hpp"
#include "corvane/persistence/records/prepared_removal.hpp"

namespace corvane::persistence {

// --- Errors --------------------------------------------------------------------------------

// Any statement failure, "no row" and column-type failures included: Repository with its text.
content_contracts::LibraryError sqlite_error_to_library_error(const DatabaseError& error);
// A stored record that does not decode or encode: Repository with the JSON message.
content_contracts::LibraryError json_error_to_library_error(const json::Error& error);
// The display text, "library repository failed: ..." for a repository failure.
std::string library_error_text(const content_contracts::LibraryError& error);
std::string sqlite_error_text(const DatabaseError& error);

// A statement's result in the library's terms (sqlite_error_to_library_error).
template <typename T>
LibraryResult<T> catalog_statement(DbResult<T> result) {
  if (!result) return std::unexpected(sqlite_error_to_library_error(result.error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

// A decoded record in the library's terms (json_error_to_library_error).
template <typename T>
LibraryResult<T> catalog_record(json::Result<T> result) {
  if (!result) return std::unexpected(json_error_to_library_error(result.error()));
  return std::move(*result);
}

// --- Skill intents -------------------------------------------------------------------------

// Agent id to "the user wants the skill on this agent", in byte order of the agent ids.
using SkillIntents = std::map<std::string, bool>;

// The intents stored for a center.
DbResult<SkillIntents> query_skill_intents(Connection& connection, std::string_view center_id);

// The payload of a "remove_managed" row: the removal's fields, then "skill_intents" with the
// intents of its center as they are now (an empty object when it names no center). Runs in the
// caller's transaction so the intents journaled are the ones the removal takes away.
LibraryResult<std::string> serialize_removal_journal(Connection& connection,
                                                     const PreparedRemoval& removal);

// Writes back each journaled intent onto `center_id`, replacing the flag of an existing row;
// intents of agents the journal does not list are left alone.
LibraryResult<void> restore_skill_intents(Connection& connection, std::string_view payload,
                                          std::string_view center_id);

// --- Artifact references -------------------------------------------------------------------

// Whether a center, a content version, an agent application or a managed entry still names the
// artifact hash; a stored artifact is discarded only when none does.
LibraryResult<bool> artifact_hash_referenced(const StateStore& store,
                                             std::string_view artifact_hash);

// --- Row readings --------------------------------------------------------------------------

// id, kind, name, artifact hash, origin item id (NULL: none); a kind other than "skill" fails
// the row as an invalid stored state.
DbResult<CenterSnapshot> read_center_row(const Row& row);

// The skill center whose name key is `name_key`, with its lowest origin item id.
DbResult<std::optional<CenterSnapshot>> query_center_by_name_key(Connection& connection,
                                                                 std::string_view name_key);
// The center an item is the origin of.
DbResult<std::optional<CenterSnapshot>> query_centers_of_item(Connection& connection,
                                                              std::string_view item_id);
// A center by id with its lowest origin item id; no row is "Query returned no rows".
DbResult<CenterSnapshot> query_linked_center(Connection& connection, std::string_view center_id);
// A center by id with one of its origins.
DbResult<std::optional<CenterSnapshot>> query_center_with_origin(Connection& connection,
                                                                 std::string_view center_id);

struct AgentApplicationRow {
  std::string center_id;
  std::string agent_id;
  std::string applied_artifact_hash;
  friend bool operator==(const AgentApplicationRow&, const AgentApplicationRow&) = default;
};
DbResult<std::optional<AgentApplicationRow>> query_agent_application(Connection& connection,
                                                                     std::string_view center_id,
                                                                     std::string_view agent_id);

// One row of `origins`.
struct OriginPair {
  std::string center_id;
  std::string item_id;
  friend bool operator==(const OriginPair&, const OriginPair&) = default;
};
DbResult<std::optional<OriginPair>> query_item_origin(Connection& connection,
                                                      std::string_view item_id);

// The artifact hash of the item's center when that center has this one origin and no other
// center shares the hash: the artifact the item's removal would free. None otherwise.
DbResult<std::optional<std::string>> query_removal_candidates(Connection& connection,
                                                              std::string_view item_id);

DbResult<std::uint64_t> query_origin_count(Connection& connection, std::string_view center_id);

// The confirmed description translation of a center.
DbResult<std::optional<std::string>> query_center_description(Connection& connection,
                                                              std::string_view center_id);

}  // namespace corvane::persistence
