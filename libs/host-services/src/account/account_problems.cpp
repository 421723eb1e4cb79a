/*
 * Turns the JSON problem body of a failed service reply into a typed error. Both public functions
 * run parse_problem first and then scan a fixed table: account replies are matched on the code
 * alone, sync replies on HTTP status and code together. A body that can't be parsed, or a code
 * without a row, ends as the general unavailable error, so callers get a value for any input.
 */
#include "corvane/host_services/account/account_problems.hpp"

#include <array>
#include <utility>

#include "corvane/host_services/account/device_auth_records.hpp"

namespace corvane::host_services {
namespace {

// Different codes may share one error: device_authorization_rejected, device_session_rejected and
// authentication_required all become LoginRequired. The scan stops at the first match, so a second
// row with the same code would never be reached.
constexpr std::array<std::pair<std::string_view, AccountError>, 11> k_account_problems = {{
    {"authorization_pending", AccountError::AuthorizationPending},
    {"slow_down", AccountError::AuthorizationSlowDown},
    {"expired_token", AccountError::AuthorizationExpired},
    {"access_denied", AccountError::AuthorizationDenied},
    {"device_authorization_rate_limited", AccountError::AuthorizationRateLimited},
    {"device_authorization_rejected", AccountError::LoginRequired},
    {"device_session_rejected", AccountError::LoginRequired},
    {"authentication_required", AccountError::LoginRequired},
    {"active_membership_required", AccountError::ActiveMembershipRequired},
    {"membership_device_limit", AccountError::MembershipDeviceLimit},
    {"device_sync_required", AccountError::DeviceSyncRequired},
}};

struct SyncProblem {
  std::uint16_t status;
  std::string_view code;
  SnapshotRemoteError error;
};

using RemoteKind = SnapshotRemoteError::Kind;

// The table is a local static, so it is built once and later calls share it by reference.
const std::array<SyncProblem, 8>& sync_problems() {
  static const std::array<SyncProblem, 8> table = {{
      {400, "sync_history_invalid", SnapshotRemoteError(RemoteKind::HistoryInvalidRequest)},
      {401, "device_session_rejected", SnapshotRemoteError::account(AccountError::LoginRequired)},
      {403, "active_membership_required",
       SnapshotRemoteError::account(AccountError::ActiveMembershipRequired)},
      {404, "sync_history_version_unavailable",
       SnapshotRemoteError(RemoteKind::HistoryVersionUnavailable)},
      {409, "sync_repository_busy", SnapshotRemoteError(RemoteKind::Busy)},
      {409, "sync_repository_binding_mismatch", SnapshotRemoteError(RemoteKind::BindingMismatch)},
      {409, "sync_history_stale", SnapshotRemoteError(RemoteKind::GenerationChanged)},
      {409, "sync_repository_operation_stale", SnapshotRemoteError(RemoteKind::GenerationChanged)},
  }};
  return table;
}

}  // namespace

AccountError account_problem_error(std::string_view body) {
  auto problem = parse_problem(body);
  if (!problem) return AccountError::ServiceUnavailable;
  for (const auto& [code, error] : k_account_problems) {
    if (code == problem->code) return error;
  }
  return AccountError::ServiceUnavailable;
}

SnapshotRemoteError sync_problem_error(std::uint16_t status, std::string_view body) {
  auto problem = parse_problem(body);
  if (problem) {
    for (const auto& row : sync_problems()) {
      // Status and code must both match: 409 stands in four rows that only the code tells apart,
      // and sync_history_stale sent with 400 matches none and falls through to Unavailable.
      if (row.status == status && row.code == problem->code) return row.error;
    }
  }
  return SnapshotRemoteError(RemoteKind::Unavailable);
}

}  // namespace corvane::host_services
