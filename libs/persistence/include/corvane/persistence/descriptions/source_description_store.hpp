// Source descriptions: per source the input text an agent writes a description from (with the
// source revision it was taken at), a draft and a confirmed description under a revision
// counter, and a memory of confirmed agent-written descriptions keyed by input and language.
// Description jobs are leased operations of the source description family; their results are
// recorded under the job's lease in the same transaction as the text they carry.
//
// Every change demands the row revision the caller last saw ("translation_stale" otherwise), and
// every text is checked against the source's current input: the stored input must belong to the
// source's present revision, equal the given text and hash to the given source hash.
//
// Failures are plain texts: "translation_stale", "translation_busy",
// "translation_invalid_result", the leased-operation codes, or the failing step's message
// ("Query returned no rows" for a missing source, input or row). Every writing operation is one
// "BEGIN IMMEDIATE" transaction. Thread-safety: any thread.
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

// The source's description row with the stale flag against its current input; no row fails
// with "Query returned no rows".
base::MessageResult<TranslationDraftState> query_source_description(Connection& connection,
                                                                    std::string_view source_id);

// Succeeds when the source is present, its stored input belongs to its current revision and is
// exactly `input_text`, and `source_hash` is that text's SHA-256 hex; else "translation_stale".
base::MessageResult<void> check_source_description_input(Connection& connection,
                                                         std::string_view source_id,
                                                         std::string_view input_text,
                                                         std::string_view source_hash);

// Writes the draft under the revision guard after checking it against the current input.
base::MessageResult<TranslationDraftState> store_source_description_draft(
    Connection& connection, const TranslationDraftInput& input);

// Moves a non-blank draft written from `input_text` into the confirmed group, and remembers it
// when an agent wrote it.
base::MessageResult<TranslationDraftState> remember_source_description_translation(
    Connection& connection, std::string_view source_id, std::string_view input_text,
    std::string_view source_hash, std::optional<std::uint64_t> expected_revision);

// ---- Operations with their own transaction ----

// Stores the input of the source at `source_revision`: "Query returned no rows" for a source
// that is missing or not present, "translation_stale" when the source is at another revision,
// "translation_busy" when the text changes while a job claims the source.
base::MessageResult<void> save_source_description_input(const StateStore& store,
                                                        std::string_view source_id,
                                                        std::string_view source_revision,
                                                        std::string_view input_text);

base::MessageResult<TranslationDraftState> write_source_description_draft(
    const StateStore& store, const TranslationDraftInput& input);

// Drops the draft of the row at `expected_revision`; "translation_stale" for any other row.
base::MessageResult<TranslationDraftState> clear_source_description_draft(
    const StateStore& store, std::string_view source_id, std::uint64_t expected_revision);

// The user's own description, confirmed as "manual"; refused while a job claims the source.
base::MessageResult<TranslationDraftState> save_manual_source_description(
    const StateStore& store, std::string_view source_id, std::string_view input_text,
    std::string_view source_hash, std::string_view description_text);

base::MessageResult<TranslationDraftState> confirm_source_description_draft(
    const StateStore& store, std::string_view source_id, std::string_view input_text,
    std::string_view source_hash, std::optional<std::uint64_t> expected_revision);

// A job's result stored as the draft, with the item recorded under the lease.
base::MessageResult<TranslationDraftState> record_source_description_result(
    const StateStore& store, const TranslationDraftInput& input, std::string_view operation_id,
    TranslationItemState state, std::string_view owner_id, std::int64_t now_ms);

// A job's result stored, recorded and confirmed in one step.
base::MessageResult<TranslationDraftState> save_source_description_translation(
    const StateStore& store, const TranslationDraftInput& input, std::string_view input_text,
    std::string_view operation_id, TranslationItemState state, std::string_view owner_id,
    std::int64_t now_ms);

// The remembered description, or nothing.
base::MessageResult<std::optional<std::string>> lookup_source_description_memory(
    const StateStore& store, std::string_view source_hash, std::string_view source_text,
    std::string_view target_language);

// Every description, by source id.
base::MessageResult<std::vector<TranslationDraftState>> list_source_description_states(
    const StateStore& store);
// One source's description, or nothing when it has none.
base::MessageResult<std::optional<TranslationDraftState>> load_source_description_state(
    const StateStore& store, std::string_view source_id);

// The interface the discovery service keeps source descriptions through: the eight leased
// operations on the source description tables, then these.
class SourceDescriptionStore : public virtual LeasedDescriptionOperations {
 public:
  virtual base::MessageResult<TranslationDraftState> record_source_draft_result(
      const DescriptionDraft& draft, std::string_view operation_id, TranslationItemState state,
      std::string_view owner_id, std::int64_t now_ms) const = 0;
  virtual base::MessageResult<TranslationDraftState> record_source_confirmed_result(
      const DescriptionDraft& draft, std::string_view input_text, std::string_view operation_id,
      TranslationItemState state, std::string_view owner_id, std::int64_t now_ms) const = 0;
  virtual base::MessageResult<std::vector<TranslationDraftState>> list_source_descriptions()
      const = 0;
  virtual base::MessageResult<std::optional<TranslationDraftState>> load_source_description(
      std::string_view source_id) const = 0;
  virtual base::MessageResult<std::optional<std::string>> find_source_description_memory(
      std::string_view source_hash, std::string_view source_text,
      std::string_view target_language) const = 0;
  virtual base::MessageResult<TranslationDraftState> set_manual_source_description(
      std::string_view source_id, std::string_view input_text, std::string_view source_hash,
      std::string_view text) const = 0;
  virtual base::MessageResult<TranslationDraftState> save_source_draft(
      const DescriptionDraft& draft) const = 0;
  virtual base::MessageResult<TranslationDraftState> discard_source_draft(
      std::string_view source_id, std::uint64_t expected_revision) const = 0;
  virtual base::MessageResult<TranslationDraftState> confirm_source_draft(
      std::string_view source_id, std::string_view input_text, std::string_view source_hash,
      std::optional<std::uint64_t> expected_revision) const = 0;
  // The input is a JSON document whose string member "revision" names the source revision it
  // was made from: the JSON error's message when it is no JSON, "translation_invalid_result"
  // when that member is missing or not a string.
  virtual base::MessageResult<void> save_source_input(std::string_view source_id,
                                                      std::string_view input_text) const = 0;
};

class StateStoreSourceDescriptionStore final : public SourceDescriptionStore,
                                               public StateStoreLeasedOperations {
 public:
  explicit StateStoreSourceDescriptionStore(StateStore store)
      : StateStoreLeasedOperations(std::move(store), OperationTableFamily::source_description) {}

  base::MessageResult<TranslationDraftState> record_source_draft_result(
      const DescriptionDraft& draft, std::string_view operation_id, TranslationItemState state,
      std::string_view owner_id, std::int64_t now_ms) const override;
  base::MessageResult<TranslationDraftState> record_source_confirmed_result(
      const DescriptionDraft& draft, std::string_view input_text, std::string_view operation_id,
      TranslationItemState state, std::string_view owner_id, std::int64_t now_ms) const override;
  base::MessageResult<std::vector<TranslationDraftState>> list_source_descriptions() const override;
  base::MessageResult<std::optional<TranslationDraftState>> load_source_description(
      std::string_view source_id) const override;
  base::MessageResult<std::optional<std::string>> find_source_description_memory(
      std::string_view source_hash, std::string_view source_text,
      std::string_view target_language) const override;
  base::MessageResult<TranslationDraftState> set_manual_source_description(
      std::string_view source_id, std::string_view input_text, std::string_view source_hash,
      std::string_view text) const override;
  base::MessageResult<TranslationDraftState> save_source_draft(
      const DescriptionDraft& draft) const override;
  base::MessageResult<TranslationDraftState> discard_source_draft(
      std::string_view source_id, std::uint64_t expected_revision) const override;
  base::MessageResult<TranslationDraftState> confirm_source_draft(
      std::string_view source_id, std::string_view input_text, std::string_view source_hash,
      std::optional<std::uint64_t> expected_revision) const override;
  base::MessageResult<void> save_source_input(std::string_view source_id,
                                              std::string_view input_text) const override;
};

}  // namespace corvane::persistence
