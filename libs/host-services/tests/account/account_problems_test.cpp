/*
 * Tests how problem bodies from the service become local errors. The account mapping looks at the
 * body's code alone, while the sync mapping needs the HTTP status and the code to agree. Both end
 * in an "unavailable" error when nothing matches or the body cannot be read, so a caller gets an
 * error value in those cases too.
 */
#include "corvane/host_services/account/account_problems.hpp"

#include <gtest/gtest.h>

#include <string>

namespace corvane::host_services {
namespace account_problems_test {

// The code is pasted in without JSON escaping, so it must contain no quotes or backslashes.
std::string problem(const std::string& code) { return R"({"code":")" + code + R"("})"; }

TEST(AccountProblemMapping, EveryRowOfTheTable) {
  // Three different rejections lead to LoginRequired. The last three rows show that matching is
  // exact: another case, a trailing space or an unknown code falls back to ServiceUnavailable.
  const std::pair<const char*, AccountError> rows[] = {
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
      {"Slow_Down", AccountError::ServiceUnavailable},
      {"slow_down ", AccountError::ServiceUnavailable},
      {"something_new", AccountError::ServiceUnavailable},
  };
  for (const auto& [text, error] : rows) {
    EXPECT_EQ(code(account_problem_error(problem(text))), code(error)) << text;
  }
}

TEST(AccountProblemMapping, BodiesThatAreNoProblem) {
  // Members other than the code are skipped however deeply they nest, so extra detail does not
  // hide a known code.
  EXPECT_EQ(account_problem_error(
                R"({"code":"authentication_required","detail":{"reason":{"x":[1,2]}}})"),
            AccountError::LoginRequired);
  // A repeated code is refused even when both values agree, and so are a code that is not a string
  // and text after the object.
  for (const char* body :
       {"", "Bad Gateway", R"({"code":"slow_down","code":"slow_down"})", R"({"code":1})",
        R"({"error":"slow_down"})", R"({"code":"slow_down"}x)"}) {
    EXPECT_EQ(account_problem_error(body), AccountError::ServiceUnavailable) << body;
  }
}

TEST(SyncProblemMapping, EveryRowOfTheTable) {
  using K = SnapshotRemoteError::Kind;
  // `expected` is a code text because a result may be a snapshot error or a wrapped account error,
  // and code() covers both.
  struct Row {
    std::uint16_t status;
    const char* code;
    const char* expected;
  };
  // The same code changes meaning with the status: sync_repository_busy is busy under 409 but
  // unavailable under 400 or 200. authentication_required is unavailable here, although the
  // account mapping turns it into LoginRequired.
  const Row rows[] = {
      {400, "sync_history_invalid", "snapshot_history_invalid_request"},
      {401, "device_session_rejected", "account_login_required"},
      {403, "active_membership_required", "active_membership_required"},
      {404, "sync_history_version_unavailable", "snapshot_history_version_unavailable"},
      {409, "sync_repository_busy", "snapshot_remote_busy"},
      {409, "sync_repository_binding_mismatch", "snapshot_remote_binding_mismatch"},
      {409, "sync_history_stale", "snapshot_remote_generation_changed"},
      {409, "sync_repository_operation_stale", "snapshot_remote_generation_changed"},
      {400, "sync_repository_busy", "snapshot_remote_unavailable"},
      {401, "authentication_required", "snapshot_remote_unavailable"},
      {410, "sync_history_stale", "snapshot_remote_unavailable"},
      {200, "sync_repository_busy", "snapshot_remote_unavailable"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(sync_problem_error(row.status, problem(row.code)).code(), row.expected)
        << row.status << " " << row.code;
  }
  // The rows compare code texts; this compares the error value itself, including its account kind.
  EXPECT_EQ(sync_problem_error(401, problem("device_session_rejected")),
            SnapshotRemoteError::account(AccountError::LoginRequired));
  for (const char* body : {"", "<html>", R"({"code":"sync_repository_busy","code":"x"})"}) {
    // Under 409 a readable sync_repository_busy would give Busy, so the fallback here comes from
    // the body alone.
    EXPECT_EQ(sync_problem_error(409, body), SnapshotRemoteError(K::Unavailable)) << body;
  }
}

}  // namespace account_problems_test
}  // namespace corvane::host_services
