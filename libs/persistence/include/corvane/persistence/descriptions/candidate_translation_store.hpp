// Candidate description translations: per discovered candidate a draft and a confirmed
// translation of its SKILL.md description under a revision counter, the translation memory of
// every confirmed agent or reviewed translation (typed texts are never remembered), and the copy
// of a candidate's confirmed translation onto the library skills it is the origin of.
//
// Drafts are guarded by the revision the caller last saw; an agent's direct result and a typed
// text are guarded by the candidate's current description instead. A confirmed translation
// reaches the skills of the candidate's origins in the same transaction.
//
// Failures are plain texts: "translation_stale", "translation_busy", the leased-operation codes,
// or the failing step's message. Every writing operation is one "BEGIN IMMEDIATE" transaction.
// Thread-safety: any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/base/message_result.hpp"
#include "corvane/persistence/db/connection.hpp"
#include "corvane/persistence/db/state_store.hpp"
#include "corvane/persistence/descriptions/description_operations.hpp"
#include "corvane/persistence/descriptions/translation_draft_state.hpp"

namespace corvane::persistence {

// ---- Inner operations, inside a transaction the caller holds ----

// The candidate's state; no row fails with "Query returned no rows".
base::MessageResult<TranslationDraftState> load_candidate_translation(Connection& connection,
                                                                      std::string_view item_id);

// Writes or replaces the draft: a first draft names no revision, a later one the stored one.
// The draft's hash is not compared with the description; an outdated draft reads as stale.
base::MessageResult<TranslationDraftState> save_candidate_translation_draft(
    Connection& connection, const TranslationDraftInput& input);

// Copies the candidate's confirmed translation, when it has one, to the center.
base::MessageResult<void> copy_candidate_translation_to_center(Connection& connection,
                                                               std::string_view center_id,
                                                               std::string_view item_id);

// Copies it to every center that has the candidate as origin.
base::MessageResult<void> propagate_item_translation_to_center(Connection& connection,
                                                               std::string_view item_id);

// ---- Operations with their own transaction or read ----

base::MessageResult<TranslationDraftState> save_candidate_translation_draft_transaction(
    const StateStore& store, const TranslationDraftInput& input);

// An agent's result stored as the draft, with the item recorded under the lease.
base::MessageResult<TranslationDraftState> record_candidate_translation_result(
    const StateStore& store, const TranslationDraftInput& input, std::string_view operation_id,
    TranslationItemState state, const OperationLease& lease);

// An agent's result confirmed at once, remembered and copied to the candidate's skills; refused
// when the description is no longer `source_text`.
base::MessageResult<TranslationDraftState> confirm_candidate_translation(
    const StateStore& store, const TranslationDraftInput& input, std::string_view source_text,
    std::string_view operation_id, TranslationItemState state, const OperationLease& lease);

// The draft of the row at `expected_revision` confirmed, remembered and copied.
base::MessageResult<TranslationDraftState> confirm_candidate_translation_draft(
    const StateStore& store, std::string_view item_id, std::uint64_t expected_revision,
    std::string_view source_hash, std::string_view source_text);

base::MessageResult<TranslationDraftState> discard_candidate_translation_draft(
    const StateStore& store, std::string_view item_id, std::uint64_t expected_revision);

// The user's own text, confirmed as "manual"; refused while any operation claims the candidate.
base::MessageResult<TranslationDraftState> save_manual_candidate_translation(
    const StateStore& store, std::string_view item_id, std::string_view source_text,
    std::string_view text, std::string_view source_hash);

base::MessageResult<std::optional<std::string>> query_translation_memory(
    const StateStore& store, std::string_view source_hash, std::string_view source_text,
    std::string_view target_language);

// Every candidate's state, by item id.
base::MessageResult<std::vector<TranslationDraftState>> list_candidate_translation_states(
    const StateStore& store);
// One candidate's state, or nothing when it has no row.
base::MessageResult<std::optional<TranslationDraftState>> find_candidate_translation_state(
    const StateStore& store, std::string_view item_id);

// The interface the discovery service keeps candidate translations through: the eight leased
// operations on the description translation tables, then these.
class TranslationStore : public virtual LeasedDescriptionOperations {
 public:
  virtual base::MessageResult<TranslationDraftState> record_translation_draft_result(
      const DescriptionDraft& draft, std::string_view operation_id, TranslationItemState state,
      std::string_view owner_id, std::int64_t now_ms) const = 0;
  virtual base::MessageResult<TranslationDraftState> record_confirmed_translation_result(
      const DescriptionDraft& draft, std::string_view description_text,
      std::string_view operation_id, TranslationItemState state, std::string_view owner_id,
      std::int64_t now_ms) const = 0;
  virtual base::MessageResult<std::vector<TranslationDraftState>> list_candidate_translations()
      const = 0;
  virtual base::MessageResult<std::optional<TranslationDraftState>> find_candidate_translation(
      std::string_view item_id) const = 0;
  virtual base::MessageResult<std::optional<std::string>> find_translation_memory(
      std::string_view source_hash, std::string_view source_text,
      std::string_view target_language) const = 0;
  virtual base::MessageResult<TranslationDraftState> set_manual_translation(
      std::string_view item_id, std::string_view description_text, std::string_view source_hash,
      std::string_view text) const = 0;
  virtual base::MessageResult<TranslationDraftState> save_translation_draft(
      const DescriptionDraft& draft) const = 0;
  virtual base::MessageResult<TranslationDraftState> discard_translation_draft(
      std::string_view item_id, std::uint64_t expected_revision) const = 0;
  virtual base::MessageResult<TranslationDraftState> confirm_translation_draft(
      std::string_view item_id, std::string_view description_text, std::string_view source_hash,
      std::uint64_t expected_revision) const = 0;
};

class StateStoreTranslationStore final : public TranslationStore,
                                         public StateStoreLeasedOperations {
 public:
  explicit StateStoreTranslationStore(StateStore store)
      : StateStoreLeasedOperations(std::move(store),
                                   OperationTableFamily::description_translation) {}

  base::MessageResult<TranslationDraftState> record_translation_draft_result(
      const DescriptionDraft& draft, std::string_view operation_id, TranslationItemState state,
      std::string_view owner_id, std::int64_t now_ms) const override;
  base::MessageResult<TranslationDraftState> record_confirmed_translation_result(
      const DescriptionDraft& draft, std::string_view description_text,
      std::string_view operation_id, TranslationItemState state, std::string_view owner_id,
      std::int64_t now_ms) const override;
  base::MessageResult<std::vector<TranslationDraftState>> list_candidate_translations()
      const override;
  base::MessageResult<std::optional<TranslationDraftState>> find_candidate_translation(
      std::string_view item_id) const override;
  base::MessageResult<std::optional<std::string>> find_translation_memory(
      std::string_view source_hash, std::string_view source_text,
      std::string_view target_language) const override;
  base::MessageResult<TranslationDraftState> set_manual_translation(
      std::string_view item_id, std::string_view description_text, std::string_view source_hash,
      std::string_view text) const override;
  base::MessageResult<TranslationDraftState> save_translation_draft(
      const DescriptionDraft& draft) const override;
  base::MessageResult<TranslationDraftState> discard_translation_draft(
      std::string_view item_id, std::uint64_t expected_revision) const override;
  base::MessageResult<TranslationDraftState> confirm_translation_draft(
      std::string_view item_id, std::string_view description_text, std::string_view source_hash,
      std::uint64_t expected_revision) const override;
};

}  // namespace corvane::persistence
