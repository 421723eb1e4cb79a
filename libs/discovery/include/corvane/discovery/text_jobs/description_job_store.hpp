// Where agent text jobs keep their operations, item outcomes, drafts and memory: one port over
// either description store of the state store, so one engine serves candidate translations and
// source descriptions alike. The leased operations (begin, renew, record an item, cancel,
// expire) are the stores' own; the rest are named here once for both kinds.
//
// Failures are the stores' texts ("translation_busy", "translation_stale",
// "translation_request_mismatch", "translation_interrupted" or a failing step's message).
// Thread-safety: any thread; the stores serialize on the state connection.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/base/message_result.hpp"
#include "corvane/persistence/descriptions/candidate_translation_store.hpp"
#include "corvane/persistence/descriptions/source_description_store.hpp"

namespace corvane::discovery {

using persistence::DescriptionDraft;
using persistence::DescriptionTranslationItem;
using persistence::DescriptionTranslationOperation;
using persistence::TranslationDraftState;
using persistence::TranslationItemState;

class DescriptionJobStore {
 public:
  virtual ~DescriptionJobStore() = default;

  // Begin, load, record an item's state, renew, request and read a cancel, list and finish
  // expired operations.
  virtual const persistence::LeasedDescriptionOperations& operations() const = 0;

  // An agent's text kept as the item's draft at the draft's expected revision, with the item
  // given `state`, under the owner's live lease.
  virtual base::MessageResult<TranslationDraftState> record_draft_result(
      const DescriptionDraft& draft, std::string_view operation_id, TranslationItemState state,
      std::string_view owner_id, std::int64_t now_ms) const = 0;
  // The same, confirmed at once and remembered; refused when the input is no longer
  // `input_text`.
  virtual base::MessageResult<TranslationDraftState> record_confirmed_result(
      const DescriptionDraft& draft, std::string_view input_text, std::string_view operation_id,
      TranslationItemState state, std::string_view owner_id, std::int64_t now_ms) const = 0;

  virtual base::MessageResult<std::vector<TranslationDraftState>> list_draft_states() const = 0;
  virtual base::MessageResult<std::optional<TranslationDraftState>> load_item_state(
      std::string_view item_id) const = 0;
  // A text confirmed earlier for exactly this input and language.
  virtual base::MessageResult<std::optional<std::string>> find_memory(
      std::string_view source_hash, std::string_view input_text,
      std::string_view target_language) const = 0;

  virtual base::MessageResult<TranslationDraftState> save_draft(
      const DescriptionDraft& draft) const = 0;
  virtual base::MessageResult<TranslationDraftState> discard_draft(
      std::string_view item_id, std::uint64_t expected_revision) const = 0;
  virtual base::MessageResult<TranslationDraftState> confirm_draft(
      std::string_view item_id, std::string_view input_text, std::string_view source_hash,
      std::uint64_t expected_revision) const = 0;
};

// Candidate description translations.
class TranslationJobStore final : public DescriptionJobStore {
 public:
  explicit TranslationJobStore(std::shared_ptr<const persistence::TranslationStore> store)
      : store_(std::move(store)) {}

  const persistence::LeasedDescriptionOperations& operations() const override { return *store_; }
  base::MessageResult<TranslationDraftState> record_draft_result(
      const DescriptionDraft& draft, std::string_view operation_id, TranslationItemState state,
      std::string_view owner_id, std::int64_t now_ms) const override;
  base::MessageResult<TranslationDraftState> record_confirmed_result(
      const DescriptionDraft& draft, std::string_view input_text, std::string_view operation_id,
      TranslationItemState state, std::string_view owner_id, std::int64_t now_ms) const override;
  base::MessageResult<std::vector<TranslationDraftState>> list_draft_states() const override;
  base::MessageResult<std::optional<TranslationDraftState>> load_item_state(
      std::string_view item_id) const override;
  base::MessageResult<std::optional<std::string>> find_memory(
      std::string_view source_hash, std::string_view input_text,
      std::string_view target_language) const override;
  base::MessageResult<TranslationDraftState> save_draft(
      const DescriptionDraft& draft) const override;
  base::MessageResult<TranslationDraftState> discard_draft(
      std::string_view item_id, std::uint64_t expected_revision) const override;
  base::MessageResult<TranslationDraftState> confirm_draft(
      std::string_view item_id, std::string_view input_text, std::string_view source_hash,
      std::uint64_t expected_revision) const override;

 private:
  std::shared_ptr<const persistence::TranslationStore> store_;
};

// Source descriptions; also keeps the input a description is written from.
class SourceDescriptionJobStore final : public DescriptionJobStore {
 public:
  explicit SourceDescriptionJobStore(
      std::shared_ptr<const persistence::SourceDescriptionStore> store)
      : store_(std::move(store)) {}

  const persistence::LeasedDescriptionOperations& operations() const override { return *store_; }
  base::MessageResult<TranslationDraftState> record_draft_result(
      const DescriptionDraft& draft, std::string_view operation_id, TranslationItemState state,
      std::string_view owner_id, std::int64_t now_ms) const override;
  base::MessageResult<TranslationDraftState> record_confirmed_result(
      const DescriptionDraft& draft, std::string_view input_text, std::string_view operation_id,
      TranslationItemState state, std::string_view owner_id, std::int64_t now_ms) const override;
  base::MessageResult<std::vector<TranslationDraftState>> list_draft_states() const override;
  base::MessageResult<std::optional<TranslationDraftState>> load_item_state(
      std::string_view item_id) const override;
  base::MessageResult<std::optional<std::string>> find_memory(
      std::string_view source_hash, std::string_view input_text,
      std::string_view target_language) const override;
  base::MessageResult<TranslationDraftState> save_draft(
      const DescriptionDraft& draft) const override;
  base::MessageResult<TranslationDraftState> discard_draft(
      std::string_view item_id, std::uint64_t expected_revision) const override;
  base::MessageResult<TranslationDraftState> confirm_draft(
      std::string_view item_id, std::string_view input_text, std::string_view source_hash,
      std::uint64_t expected_revision) const override;

  // Keeps the input text with the source's current revision: "translation_busy" when it
  // changes while a job claims the source, "translation_stale" when the source moved on.
  base::MessageResult<void> save_input(std::string_view source_id,
                                       std::string_view input_text) const;

 private:
  std::shared_ptr<const persistence::SourceDescriptionStore> store_;
};

}  // namespace corvane::discovery
