/*
 * Checks the service's answers about the version history: a page of versions, or the lookup of one
 * version. Both checks compare the account first, so an answer for another account gives
 * BindingMismatch even if it is malformed too. Every later rule gives ResponseInvalid without
 * telling which one failed.
 */
#include "corvane/sync_contracts/history.hpp"

#include <optional>
#include <set>

#include "corvane/sync_contracts/git_revision.hpp"

namespace corvane::sync_contracts {
namespace {

std::unexpected<HistoryAnswerError> response_invalid() {
  return std::unexpected(HistoryAnswerError::ResponseInvalid);
}

bool is_acceptance_time(std::uint64_t micros) {
  return micros >= k_earliest_acceptance_micros && micros <= k_latest_acceptance_micros;
}

// Checking the shape of the expected id is enough, since equality gives the answered one the same
// shape; two empty ids do not match.
bool is_expected_account(std::string_view expected, std::string_view answered) {
  return is_lower_hex(expected, k_account_id_digits) && expected == answered;
}

// Newest first: an earlier time, or the same time and a smaller revision.
bool sorts_after(const SnapshotHistoryVersion& entry, const SnapshotHistoryVersion& previous) {
  if (entry.accepted_at_unix_micros != previous.accepted_at_unix_micros) {
    return entry.accepted_at_unix_micros < previous.accepted_at_unix_micros;
  }
  // Strict, so an entry equal in time and revision does not sort after the other.
  return entry.revision < previous.revision;
}

}  // namespace

std::string_view code(HistoryAnswerError error) {
  switch (error) {
    case HistoryAnswerError::BindingMismatch:
      return "snapshot_remote_binding_mismatch";
    case HistoryAnswerError::ResponseInvalid:
      return "snapshot_remote_response_invalid";
  }
  return "snapshot_remote_response_invalid";
}

// An empty cursor passes and stands for "no further page". Otherwise each byte must be printable
// ASCII other than space.
bool is_valid_history_cursor(std::string_view cursor) {
  if (cursor.size() > k_history_cursor_limit) return false;
  for (char c : cursor) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x21 || byte > 0x7E) return false;
  }
  return true;
}

std::expected<void, HistoryAnswerError> validate_history_page(const SnapshotHistoryPage& page,
                                                              std::string_view account_id) {
  if (!is_expected_account(account_id, page.account_id)) {
    return std::unexpected(HistoryAnswerError::BindingMismatch);
  }
  if (page.versions.size() > k_history_page_size) return response_invalid();
  if (!is_valid_history_cursor(page.next_cursor)) return response_invalid();
  // A cursor promises more entries, so it may only follow a full page: one version with a cursor
  // is refused.
  if (!page.next_cursor.empty() &&
      (page.versions.size() != k_history_page_size || page.generation == 0)) {
    return response_invalid();
  }
  // Together with the test above, this lets generation 0 pass only for a page with neither
  // versions nor a cursor.
  if (page.next_cursor.empty() && !page.versions.empty() && page.generation == 0) {
    return response_invalid();
  }
  std::set<std::string_view> revisions;
  bool current_seen = false;
  const SnapshotHistoryVersion* previous = nullptr;
  for (const SnapshotHistoryVersion& entry : page.versions) {
    if (!is_lower_hex(entry.snapshot_digest, k_digest_digits)) return response_invalid();
    if (!is_acceptance_time(entry.accepted_at_unix_micros)) return response_invalid();
    // The order check compares neighbours and would miss a repeat at another time: revision A at
    // time 30 and again at 10 is in order but refused here. The set holds views into `page`, which
    // outlives it.
    if (!revisions.insert(entry.revision).second) return response_invalid();
    if (entry.current) {
      // At most one entry may be current; a page with none passes.
      if (current_seen) return response_invalid();
      current_seen = true;
    }
    if (previous != nullptr && !sorts_after(entry, *previous)) return response_invalid();
    previous = &entry;
  }
  return {};
}

std::expected<void, HistoryAnswerError> verify_history_version_response(
    const SnapshotHistoryLookup& lookup, std::string_view account_id, std::string_view revision) {
  if (!is_expected_account(account_id, lookup.account_id)) {
    return std::unexpected(HistoryAnswerError::BindingMismatch);
  }
  if (lookup.generation == 0) return response_invalid();
  // A well-formed answer about a different revision than the one asked for is refused.
  if (lookup.version.revision != revision) return response_invalid();
  if (!is_lower_hex(lookup.version.snapshot_digest, k_digest_digits) ||
      !is_acceptance_time(lookup.version.accepted_at_unix_micros)) {
    return response_invalid();
  }
  return {};
}

}  // namespace corvane::sync_contracts
