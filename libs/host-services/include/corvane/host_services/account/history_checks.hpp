// The checks that every history answer of the sync service passes before it is used: the page
// of the history listing (`SnapshotHistoryPage`) and one looked-up version, against the account
// that asked. Nothing in an answer is trusted until it belongs to that account, is consistent
// and uses only the shapes the sync code relies on. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/host_services/account/account_error.hpp"
#include "corvane/host_services/account/history_records.hpp"

namespace corvane::host_services {

inline constexpr std::size_t k_history_page_size = 50;
inline constexpr std::size_t k_history_cursor_limit = 1024;

// One page of an account's history, newest first.
struct SnapshotHistoryPage {
  std::string account_id;
  std::uint64_t generation = 0;
  std::vector<SnapshotHistoryVersion> versions;
  std::string next_cursor;  // empty on the last page

  friend bool operator==(const SnapshotHistoryPage&, const SnapshotHistoryPage&) = default;
};

// At most 1,024 bytes, each a visible ASCII character (0x21 to 0x7E); the empty text is valid.
bool is_valid_history_cursor(std::string_view cursor);

// "snapshot_remote_binding_mismatch" for another account (or an expected identifier that is not
// 64 lower-case hexadecimal digits); "snapshot_remote_response_invalid" for a page that breaks a
// paging, shape or order rule.
std::expected<void, SnapshotRemoteError> validate_history_page(const SnapshotHistoryPage& page,
                                                               std::string_view account_id);

// The same two errors for a looked-up version: another account; generation 0, another
// revision than the one asked for, a digest or an acceptance time of the wrong shape.
std::expected<void, SnapshotRemoteError> verify_history_version_response(
    const SnapshotHistoryLookup& lookup, std::string_view account_id, std::string_view revision);

}  // namespace corvane::host_services
