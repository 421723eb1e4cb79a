// The record of how one sync owner's latest synchronisation attempts went, kept in the owner's
// activity file: the owner (one account on one device at one service origin, whose compact text
// names the file), the times of the latest attempt and the latest confirmed one, the report of
// the latest attempt or the problem that ended it, and the failures in a row.
//
// Written compact in declaration order with every key present (absent values as null); the
// report is tagged by "state", written first. An activity text is decoded strictly (at most
// 1,048,576 bytes, "metadata_too_large"; any other failure "invalid_json"). The activity, the
// owner and the problem refuse keys they do not declare; a report ignores keys that are not
// fields of its state. Plain values; the functions keep no state.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "corvane/host_services/account/history_records.hpp"
#include "corvane/host_services/account/snapshot_conflict.hpp"
#include "corvane/json/error.hpp"
#include "corvane/json/reader.hpp"
#include "corvane/json/record.hpp"
#include "corvane/json/record_writer.hpp"
#include "corvane/sync_contracts/protection.hpp"
#include "corvane/sync_contracts/sync_errors.hpp"
#include "corvane/sync_contracts/sync_identity.hpp"

namespace corvane::json {

template <>
struct Encode<sync_contracts::SnapshotSyncOwner> {
  static Status write(std::string& out, const sync_contracts::SnapshotSyncOwner& owner);
};

template <>
struct Decode<sync_contracts::SnapshotSyncOwner> {
  static Status read(Reader& reader, sync_contracts::SnapshotSyncOwner& out);
};

}  // namespace corvane::json

namespace corvane::host_services {

using sync_contracts::SnapshotAcceptance;
using sync_contracts::SnapshotSyncOwner;

struct SnapshotSyncProblem {
  std::string code;
  bool retryable = false;

  friend bool operator==(const SnapshotSyncProblem&, const SnapshotSyncProblem&) = default;
};

struct SnapshotSyncReport {
  struct Confirmed {
    SnapshotAcceptance accepted;
    friend bool operator==(const Confirmed&, const Confirmed&) = default;
  };
  struct InitializationRequired {
    std::string local_revision;
    SnapshotAcceptance remote;
    friend bool operator==(const InitializationRequired&, const InitializationRequired&) = default;
  };
  struct Conflicts {
    std::string local_revision;
    SnapshotAcceptance remote;
    std::vector<SnapshotConflict> conflicts;
    friend bool operator==(const Conflicts&, const Conflicts&) = default;
  };
  struct ApplyRequired {
    std::string expected_local_digest;
    SnapshotAcceptance remote;
    friend bool operator==(const ApplyRequired&, const ApplyRequired&) = default;
  };
  struct ConfirmationPending {
    std::string candidate;
    friend bool operator==(const ConfirmationPending&, const ConfirmationPending&) = default;
  };

  std::variant<Confirmed, InitializationRequired, Conflicts, ApplyRequired, ConfirmationPending>
      state;

  // "confirmed", "initialization_required", "conflicts", "apply_required",
  // "confirmation_pending".
  std::string_view state_name() const;

  friend bool operator==(const SnapshotSyncReport&, const SnapshotSyncReport&) = default;
};

struct SnapshotSyncActivity {
  SnapshotSyncOwner owner;
  std::uint64_t last_attempt_at = 0;  // Unix seconds
  std::optional<std::uint64_t> last_success_at;
  std::optional<SnapshotSyncReport> report;
  std::optional<SnapshotSyncProblem> problem;
  std::uint32_t consecutive_failures = 0;

  friend bool operator==(const SnapshotSyncActivity&, const SnapshotSyncActivity&) = default;
};

json::Status write_json(std::string& out, const SnapshotSyncProblem& problem);
json::Status write_json(std::string& out, const SnapshotSyncReport& report);
json::Status write_json(std::string& out, const SnapshotSyncActivity& activity);
json::Status read_json(json::Reader& reader, SnapshotSyncProblem& out);
json::Status read_json(json::Reader& reader, SnapshotSyncReport& out);
json::Status read_json(json::Reader& reader, SnapshotSyncActivity& out);

// The compact texts; neither can fail.
std::string serialize_sync_owner(const SnapshotSyncOwner& owner);
std::string serialize_sync_activity(const SnapshotSyncActivity& activity);

std::expected<SnapshotSyncActivity, std::string_view> parse_sync_activity_json(
    std::string_view text);

}  // namespace corvane::host_services
