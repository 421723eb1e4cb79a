// Leased description operations: long agent jobs (translating candidate descriptions, writing
// source descriptions) recorded as one operation row holding the job as JSON, the worker that
// owns it, a lease deadline and a cancel flag, plus one claim row per (item, target language).
// A claim keeps every other operation off that item in that language, across threads and
// processes, until the item reaches a final state or the operation expires.
//
// The store never reads the clock: every time is Unix milliseconds passed in by the caller (the
// caller takes it from its injected base::Clock; `current_lease` and `lease_deadline_ms` do
// that). A lease is live while `lease_until_ms` is strictly greater than the caller's now.
//
// One implementation serves two families of tables of the same shape; every statement is
// written once for the description translation tables and rewritten for the source description
// tables.
//
// Failures are plain texts: one of the codes below, or the message of the failing SQLite or
// JSON step ("busy" when the database is busy). Every writing operation is one "BEGIN
// IMMEDIATE" transaction, so it either happens whole or leaves nothing behind.
//
// Thread-safety: every operation takes the state connection's lock; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/base/clock.hpp"
#include "corvane/base/message_result.hpp"
#include "corvane/persistence/db/connection.hpp"
#include "corvane/persistence/db/state_store.hpp"
#include "corvane/persistence/records/description_translation_operation.hpp"

namespace corvane::persistence {

inline constexpr std::string_view translation_busy_code = "translation_busy";
inline constexpr std::string_view translation_stale_code = "translation_stale";
inline constexpr std::string_view translation_interrupted_code = "translation_interrupted";
inline constexpr std::string_view translation_request_mismatch_code =
    "translation_request_mismatch";
inline constexpr std::string_view translation_operation_not_found_code =
    "translation_operation_not_found";
inline constexpr std::string_view translation_candidate_not_found_code =
    "translation_candidate_not_found";
inline constexpr std::string_view translation_invalid_result_code = "translation_invalid_result";

// How long a description job's lease lasts from its creation or last renewal, and how often the
// job renews it.
inline constexpr std::int64_t description_lease_duration_ms = 10'000;
inline constexpr std::int64_t description_lease_renewal_interval_ms = 2'000;

// Which tables an operation lives in.
enum class OperationTableFamily : std::uint8_t {
  // description_translation_operations and description_translation_claims: candidate items.
  description_translation,
  // source_description_operations and source_description_claims: the item is a source.
  source_description,
};

// What a worker presents when it writes a result: who it is and what time it is now.
struct OperationLease {
  std::string owner_id;
  std::int64_t now_ms = 0;

  friend bool operator==(const OperationLease&, const OperationLease&) = default;
};

// The lease of `owner_id` at the clock's current time.
OperationLease current_lease(std::string owner_id, const base::Clock& clock);
// The deadline of a lease taken or renewed now.
std::int64_t lease_deadline_ms(const base::Clock& clock);

// The statement text for the family: unchanged for description translations; every
// "description_translation_" replaced by "source_description_" for source descriptions.
std::string translation_store_sql(OperationTableFamily family, std::string_view sql);

// ---- Inner operations, inside a transaction the caller holds ----

// The stored operation, or nothing when there is no row; a payload that does not read fails
// with the JSON error's message.
base::MessageResult<std::optional<DescriptionTranslationOperation>> read_translation_operation(
    OperationTableFamily family, Connection& connection, std::string_view operation_id);

// Records one item's result under a live lease: "translation_interrupted" unless the lease is
// live and the operation still holds the item's claim; "translation_operation_not_found",
// "translation_candidate_not_found"; "translation_stale" when the item is already final. Sets
// the item's state and error code (none clears an earlier code), rewrites the payload and, for a
// final state, releases the item's claim.
base::MessageResult<void> complete_translation_item(
    OperationTableFamily family, Connection& connection, std::string_view operation_id,
    std::string_view item_id, TranslationItemState state,
    const std::optional<std::string>& error_code, const OperationLease& lease);

// ---- Operations with their own transaction or read ----

// Creates the operation with one claim per item. When an operation with the same id exists: the
// stored one is returned untouched if it is the same request (the same set of item ids, target
// language, agent and commit mode), else "translation_request_mismatch". A claim that is taken
// already (by another operation, or twice in the list) fails with "translation_busy" and nothing
// of the new operation remains. Nothing is returned when a new operation was created.
base::MessageResult<std::optional<DescriptionTranslationOperation>> insert_translation_operation(
    const StateStore& store, OperationTableFamily family,
    const DescriptionTranslationOperation& operation, std::string_view owner_id,
    std::int64_t lease_until_ms);

// Extends a live lease of `owner_id` on an operation that still holds claims; false otherwise
// (a lease that has run out cannot be renewed, not even by its owner).
base::MessageResult<bool> renew_translation_lease(const StateStore& store,
                                                  OperationTableFamily family,
                                                  std::string_view operation_id,
                                                  std::string_view owner_id, std::int64_t now_ms,
                                                  std::int64_t lease_until_ms);

// complete_translation_item in its own transaction.
base::MessageResult<void> record_translation_result(
    const StateStore& store, OperationTableFamily family, std::string_view operation_id,
    std::string_view item_id, TranslationItemState state,
    const std::optional<std::string>& error_code, const OperationLease& lease);

// Sets the cancel flag of an operation that still holds claims; false otherwise. Needs no lease.
base::MessageResult<bool> request_translation_cancel(const StateStore& store,
                                                     OperationTableFamily family,
                                                     std::string_view operation_id);

// The cancel flag; false when there is no such operation.
base::MessageResult<bool> translation_cancel_requested(const StateStore& store,
                                                       OperationTableFamily family,
                                                       std::string_view operation_id);

base::MessageResult<std::optional<DescriptionTranslationOperation>> load_translation_operation(
    const StateStore& store, OperationTableFamily family, std::string_view operation_id);

// The operations whose lease ended at or before `now_ms` and that still hold claims, by id. The
// first payload that does not read fails the whole listing.
base::MessageResult<std::vector<DescriptionTranslationOperation>>
list_expired_translation_operations(const StateStore& store, OperationTableFamily family,
                                    std::int64_t now_ms);

// Closes an expired operation: writes the caller's final payload and drops all its claims, but
// only while its lease is still over at `now_ms` and it still holds claims. False (and nothing
// changed) when the owner renewed or finished it meanwhile.
base::MessageResult<bool> expire_translation_operation(
    const StateStore& store, OperationTableFamily family,
    const DescriptionTranslationOperation& operation, std::int64_t now_ms);

// The eight leased operations as both description stores offer them, in their order.
class LeasedDescriptionOperations {
 public:
  virtual ~LeasedDescriptionOperations() = default;

  virtual base::MessageResult<std::optional<DescriptionTranslationOperation>>
  begin_description_operation(const DescriptionTranslationOperation& operation,
                              std::string_view owner_id, std::int64_t lease_until_ms) const = 0;
  virtual base::MessageResult<std::optional<DescriptionTranslationOperation>>
  load_description_operation(std::string_view operation_id) const = 0;
  virtual base::MessageResult<void> record_description_item(
      std::string_view operation_id, std::string_view item_id, TranslationItemState state,
      const std::optional<std::string>& error_code, std::string_view owner_id,
      std::int64_t now_ms) const = 0;
  virtual base::MessageResult<bool> renew_description_lease(std::string_view operation_id,
                                                            std::string_view owner_id,
                                                            std::int64_t now_ms,
                                                            std::int64_t lease_until_ms) const = 0;
  virtual base::MessageResult<bool> request_description_cancel(
      std::string_view operation_id) const = 0;
  virtual base::MessageResult<bool> description_cancel_requested(
      std::string_view operation_id) const = 0;
  virtual base::MessageResult<std::vector<DescriptionTranslationOperation>>
  list_expired_description_operations(std::int64_t now_ms) const = 0;
  virtual base::MessageResult<bool> expire_description_operation(
      const DescriptionTranslationOperation& operation, std::int64_t now_ms) const = 0;
};

// The leased operations of one family over a state store.
class StateStoreLeasedOperations : public virtual LeasedDescriptionOperations {
 public:
  StateStoreLeasedOperations(StateStore store, OperationTableFamily family)
      : store_(std::move(store)), family_(family) {}

  base::MessageResult<std::optional<DescriptionTranslationOperation>> begin_description_operation(
      const DescriptionTranslationOperation& operation, std::string_view owner_id,
      std::int64_t lease_until_ms) const override;
  base::MessageResult<std::optional<DescriptionTranslationOperation>> load_description_operation(
      std::string_view operation_id) const override;
  base::MessageResult<void> record_description_item(std::string_view operation_id,
                                                    std::string_view item_id,
                                                    TranslationItemState state,
                                                    const std::optional<std::string>& error_code,
                                                    std::string_view owner_id,
                                                    std::int64_t now_ms) const override;
  base::MessageResult<bool> renew_description_lease(std::string_view operation_id,
                                                    std::string_view owner_id, std::int64_t now_ms,
                                                    std::int64_t lease_until_ms) const override;
  base::MessageResult<bool> request_description_cancel(
      std::string_view operation_id) const override;
  base::MessageResult<bool> description_cancel_requested(
      std::string_view operation_id) const override;
  base::MessageResult<std::vector<DescriptionTranslationOperation>>
  list_expired_description_operations(std::int64_t now_ms) const override;
  base::MessageResult<bool> expire_description_operation(
      const DescriptionTranslationOperation& operation, std::int64_t now_ms) const override;

  const StateStore& store() const { return store_; }
  OperationTableFamily family() const { return family_; }

 private:
  StateStore store_;
  OperationTableFamily family_;
};

namespace detail {
// The frame family of the description stores: a poisoned lock reads as the library
// repository's text, a busy BEGIN or COMMIT as "busy".
struct DescriptionFamily {
  using Error = std::string;
  static Error lock_poisoned();
  static Error begin_failed(DatabaseError error);
  static Error commit_failed(DatabaseError error);
};
}  // namespace detail

}  // namespace corvane::persistence
