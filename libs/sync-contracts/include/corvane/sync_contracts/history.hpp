// The account service's answers about the history of an account's snapshot (one page of
// versions, one looked-up version) and the checks they pass before anything uses them: they
// must belong to the account that asked, be consistent, and use only the shapes the sync code
// relies on. Pure functions over decoded answers; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::sync_contracts {

inline constexpr std::size_t k_history_page_size = 50;
inline constexpr std::size_t k_history_cursor_limit = 1024;
// Acceptance times in microseconds since the Unix epoch: 0 is refused, and
// 9999-12-31T23:59:59.999999Z is the last.
inline constexpr std::uint64_t k_earliest_acceptance_micros = 1;
inline constexpr std::uint64_t k_latest_acceptance_micros = 253402300799999999ULL;

// One version of an account's cloud history.
struct SnapshotHistoryVersion {
  std::string revision;
  std::string snapshot_digest;
  std::uint64_t accepted_at_unix_micros = 0;
  // The version the service reports as its current one.
  bool current = false;

  friend bool operator==(const SnapshotHistoryVersion&, const SnapshotHistoryVersion&) = default;
};

struct SnapshotHistoryPage {
  std::string account_id;
  std::uint64_t generation = 0;
  // Newest first, at most 50.
  std::vector<SnapshotHistoryVersion> versions;
  // Empty when there is no further page.
  std::string next_cursor;

  friend bool operator==(const SnapshotHistoryPage&, const SnapshotHistoryPage&) = default;
};

// One version looked up for an account, with the generation of the account's sync repository.
struct SnapshotHistoryLookup {
  std::string account_id;
  std::uint64_t generation = 0;
  SnapshotHistoryVersion version;

  friend bool operator==(const SnapshotHistoryLookup&, const SnapshotHistoryLookup&) = default;
};

// How an answer fails its checks; the account service client reports each as the remote error
// of the same name ("snapshot_remote_binding_mismatch", "snapshot_remote_response_invalid").
enum class HistoryAnswerError : std::uint8_t { BindingMismatch, ResponseInvalid };

std::string_view code(HistoryAnswerError error);

// At most 1024 bytes, each 0x21 to 0x7E; the empty cursor is valid.
bool is_valid_history_cursor(std::string_view cursor);

std::expected<void, HistoryAnswerError> validate_history_page(const SnapshotHistoryPage& page,
                                                              std::string_view account_id);

std::expected<void, HistoryAnswerError> verify_history_version_response(
    const SnapshotHistoryLookup& lookup, std::string_view account_id, std::string_view revision);

}  // namespace corvane::sync_contracts
