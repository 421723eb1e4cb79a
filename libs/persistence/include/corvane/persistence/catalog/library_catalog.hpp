// The library catalog's journaled transactions: a candidate becomes a library skill (ingest), a
// managed candidate leaves the library (managed removal, and its roll-back), a library skill is
// deleted, and a candidate with the same content as an existing skill is linked to it.
//
// A caller first journals its change as "prepared", does its file work, then calls one of
// these, which writes the library rows and moves the journal row on in one transaction: either
// everything lands or nothing does and the journal row keeps its state. Each move names the row
// it expects (id, kind and state) and fails unless exactly that row changed.
//
// Thread-safety: any thread; the store serializes on its connection lock. Callers hold
// mutation.lock around the whole journaled change.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "corvane/base/message_result.hpp"
#include "corvane/persistence/db/connection.hpp"
#include "corvane/persistence/db/state_store.hpp"
#include "corvane/persistence/journal/mutation_journal.hpp"
#include "corvane/persistence/records/center_snapshot.hpp"
#include "corvane/persistence/records/stored_enums.hpp"

namespace corvane::persistence {

// Commits a prepared "ingest" row: the center (kept when its id exists), its first version when
// the payload has one, the item as one of its origins (with the item's confirmed description
// translation when it is the center's first), the item's decision "managed", the row
// "committed". A committed row returns its center again and writes nothing; a finished one fails
// with "operation {id} is {state}".
LibraryResult<CenterSnapshot> commit_ingest(const StateStore& store, std::string_view mutation_id);
// The same inside the caller's transaction.
LibraryResult<CenterSnapshot> commit_ingest_on(Connection& connection,
                                               std::string_view mutation_id);

// Commits a prepared "remove_managed" row: the item's origin goes, its center too when no origin
// is left, and the item's decision goes back to the journaled one.
LibraryResult<void> commit_managed_removal(const StateStore& store, std::string_view mutation_id);

// Undoes a prepared or committed "remove_managed" row. A committed one puts the center back
// (same id, name and hash), with its journaled skill intents, its origin and the item's
// translation, and makes the item "managed" again; a rolled-back one stays so; a completed one
// fails with "removal operation {id} is {state}".
LibraryResult<void> roll_back_managed_removal(const StateStore& store,
                                              std::string_view mutation_id);

// What the commit of a library skill's removal needs of its journal payload: the center and the
// artifact hash its preview was made against, and the source item whose decision goes back.
struct SkillRemovalCommit {
  std::string center_id;
  std::string artifact_hash;
  std::optional<std::string> source_item_id;
  std::optional<UnmanagedDecision> restore_source_decision;
};

// Deletes the center (its dependent rows follow it) and commits the "remove_skill" row; the
// restore decision goes to the source item and to every other origin of the center, present or
// not. Fails with "preview_stale" when the center is gone or its artifact changed since the
// preview, and with "application_recovery_required" when the row is no longer "prepared"; other
// failures are the store's or SQLite's message.
base::MessageResult<void> commit_skill_removal(const StateStore& store,
                                               const SkillRemovalCommit& removal,
                                               std::string_view mutation_id);

// Links a candidate to an existing skill center inside the caller's transaction: it becomes one
// of the center's origins (and its translation the center's only when it is the first); the item
// becomes "managed". Returns the center with its lowest origin item id.
LibraryResult<CenterSnapshot> link_item_to_skill_center(Connection& connection,
                                                        std::string_view center_id,
                                                        std::string_view item_id);

// link_item_to_skill_center in a transaction of its own.
LibraryResult<CenterSnapshot> adopt_item_into_center(const StateStore& store,
                                                     std::string_view center_id,
                                                     std::string_view item_id);

}  // namespace corvane::persistence
