/*
 * Checks history replies against the account and revision that were asked for, and against the
 * rules a page of versions must keep. A reply for another account is a BindingMismatch, while one
 * that breaks the rules is ResponseInvalid. The account is compared first, so a foreign reply is
 * reported as such whatever else is wrong with it.
 */
#include "corvane/host_services/account/history_checks.hpp"

#include <set>

#include "corvane/base/hex.hpp"

namespace corvane::host_services {
namespace {

using Kind = SnapshotRemoteError::Kind;

std::unexpected<SnapshotRemoteError> mismatch() {
  return std::unexpected(SnapshotRemoteError(Kind::BindingMismatch));
}

std::unexpected<SnapshotRemoteError> invalid() {
  return std::unexpected(SnapshotRemoteError(Kind::ResponseInvalid));
}

bool well_formed(const SnapshotHistoryVersion& version) {
  return base::is_lower_hex(version.snapshot_digest, 64) && version.accepted_at_unix_micros >= 1 &&
         version.accepted_at_unix_micros <= k_latest_unix_micros;
}

}  // namespace

// Accepts visible ASCII only, so spaces and control characters fail. An empty cursor passes and
// means there is no further page.
bool is_valid_history_cursor(std::string_view cursor) {
  if (cursor.size() > k_history_cursor_limit) return false;
  for (char c : cursor) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x21 || byte > 0x7E) return false;
  }
  return true;
}

std::expected<void, SnapshotRemoteError> validate_history_page(const SnapshotHistoryPage& page,
                                                               std::string_view account_id) {
  if (!base::is_lower_hex(account_id, 64) || page.account_id != account_id) return mismatch();
  if (page.versions.size() > k_history_page_size) return invalid();
  if (!is_valid_history_cursor(page.next_cursor)) return invalid();
  // A further page can only follow a full one, and only where a generation exists. A full page
  // with no cursor is fine: it is the last.
  if (!page.next_cursor.empty() &&
      (page.versions.size() != k_history_page_size || page.generation == 0)) {
    return invalid();
  }
  // Versions need a generation other than 0; an empty page may have 0.
  if (page.next_cursor.empty() && !page.versions.empty() && page.generation == 0) {
    return invalid();
  }
  // Holds views into the page's own revisions, which stay put during the loop.
  std::set<std::string_view> seen;
  bool current_seen = false;
  const SnapshotHistoryVersion* previous = nullptr;
  for (const auto& version : page.versions) {
    if (!well_formed(version)) return invalid();
    if (!seen.insert(version.revision).second) return invalid();
    if (version.current) {
      if (current_seen) return invalid();
      current_seen = true;
    }
    // Newest first: strictly older, or as old with a smaller revision text.
    if (previous != nullptr &&
        !(previous->accepted_at_unix_micros > version.accepted_at_unix_micros ||
          (previous->accepted_at_unix_micros == version.accepted_at_unix_micros &&
           previous->revision > version.revision))) {
      return invalid();
    }
    // Each entry is compared with its neighbour only. At equal times, "b" then "a" passes and "a"
    // then "b" is refused.
    previous = &version;
  }
  return {};
}

std::expected<void, SnapshotRemoteError> verify_history_version_response(
    const SnapshotHistoryLookup& lookup, std::string_view account_id, std::string_view revision) {
  if (!base::is_lower_hex(account_id, 64) || lookup.account_id != account_id) return mismatch();
  // The reply must be about the very revision requested, not merely a well-formed one.
  if (lookup.generation == 0 || lookup.version.revision != revision ||
      !well_formed(lookup.version)) {
    return invalid();
  }
  return {};
}

}  // namespace corvane::host_services
