// The source operations log: one row of `source_operations` per source operation (adding,
// discovering, refreshing or removing sources, checking a skill against its source), so the
// front end can show recent operations and an operation can be found again by its id.
//
// A save replaces the row's state, message, diagnostics, progress, check result and
// cancellation flags; its kind, provider, source and targets stay as the first save wrote them.
// A completed refresh of a provider clears that provider's failed refresh rows. Every failure
// is a message text.
//
// Thread-safety: any thread; the store serializes on its connection lock.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/base/message_result.hpp"
#include "corvane/content_contracts/source_provider_error.hpp"
#include "corvane/persistence/db/connection.hpp"
#include "corvane/persistence/db/state_store.hpp"
#include "corvane/persistence/records/source_check_result.hpp"

namespace corvane::persistence {

enum class SourceOperationKind {
  add_source,
  discover_sources,
  refresh_sources,
  remove_source,
  check_content
};
enum class SourceOperationState { running, completed, partial, failed, cancelled };

std::string_view source_operation_kind_text(SourceOperationKind kind);
std::string_view source_operation_state_text(SourceOperationState state);

struct SourceOperationRecord {
  std::string id;
  SourceOperationKind kind = SourceOperationKind::add_source;
  SourceOperationState state = SourceOperationState::running;
  std::string provider_id;
  std::optional<std::string> source_id;
  std::vector<std::string> targets;
  std::optional<std::string> message;
  std::vector<content_contracts::SourceProviderError> diagnostics;
  std::optional<std::uint64_t> processed;
  std::optional<SourceCheckResult> check_result;
  bool cancellable = false;
  bool cancel_requested = false;

  friend bool operator==(const SourceOperationRecord&, const SourceOperationRecord&) = default;
};

// The stored form of a target list: compact, in order, standard string escaping. Other code
// compares `targets_json` with this text, so it is exact.
std::string encode_source_operation_targets(const std::vector<std::string>& targets);

// Writes the record in one transaction.
base::MessageResult<void> record_source_operation(const StateStore& store,
                                                  const SourceOperationRecord& record);

// A row of "SELECT id, kind, state, provider_id, source_id, targets_json, message,
// diagnostics_json, processed, check_result_json, cancellable, cancel_requested": a row that
// breaks a rule fails with "Query is not read-only"; a check result that does not decode reads
// as none.
DbResult<SourceOperationRecord> read_source_operation_row(const Row& row);

// The interface the discovery service records its operations through.
class SourceOperationLog {
 public:
  virtual ~SourceOperationLog() = default;
  // At most the 128 rows with the greatest ids, greatest first.
  virtual base::MessageResult<std::vector<SourceOperationRecord>> list_source_operations()
      const = 0;
  virtual base::MessageResult<std::optional<SourceOperationRecord>> load_source_operation(
      std::string_view id) const = 0;
  virtual base::MessageResult<void> save_source_operation(
      const SourceOperationRecord& record) const = 0;
};

// The log over a state store.
class StateStoreSourceOperationLog final : public SourceOperationLog {
 public:
  explicit StateStoreSourceOperationLog(StateStore store) : store_(std::move(store)) {}
  base::MessageResult<std::vector<SourceOperationRecord>> list_source_operations() const override;
  base::MessageResult<std::optional<SourceOperationRecord>> load_source_operation(
      std::string_view id) const override;
  base::MessageResult<void> save_source_operation(
      const SourceOperationRecord& record) const override;

 private:
  StateStore store_;
};

}  // namespace corvane::persistence
