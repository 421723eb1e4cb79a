/*
 * Pins the text that callers depend on for account and snapshot errors: the stable codes, their
 * order, the lookup from code back to kind, and the sentence shown to the user. A kind added,
 * moved or renamed in the enumeration has to be matched in the expected list here.
 */
#include "corvane/host_services/account/account_error.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::host_services {
namespace account_error_test {

TEST(AccountError, NineteenKindsInOrderWithTheirCodes) {
  const std::vector<std::string> expected = {
      "account_credentials_unavailable",
      "account_installation_invalid",
      "account_credentials_invalid",
      "account_busy",
      "account_login_required",
      "account_exchange_interrupted",
      "account_service_unavailable",
      "active_membership_required",
      "membership_device_limit",
      "device_sync_required",
      "account_invalid_response",
      "account_invalid_login_request",
      "account_authorization_pending",
      "account_authorization_slow_down",
      "account_authorization_expired",
      "account_authorization_denied",
      "account_authorization_rate_limited",
      "account_login_cancelled",
      "account_browser_unavailable",
  };
  auto all = all_account_errors();
  // Fatal on a mismatch, because the loop uses the same index for both lists.
  ASSERT_EQ(all.size(), expected.size());
  for (std::size_t i = 0; i < all.size(); ++i) {
    // The numeric value of a kind is its position in the list, so account_busy, fourth here, has
    // to be 3.
    EXPECT_EQ(static_cast<std::size_t>(all[i]), i);
    EXPECT_EQ(code(all[i]), expected[i]);
    EXPECT_EQ(account_error_from_code(expected[i]), all[i]);
  }
  // The lookup is case-sensitive, and a text that matches no code gives nullopt instead of a
  // fallback kind.
  EXPECT_EQ(account_error_from_code("Account_busy"), std::nullopt);
}

// The user reads a sentence for every kind, never its code.
TEST(AccountError, EveryKindHasItsOwnSentence) {
  // Holds views, not copies, so the text behind message() must outlive the loop.
  std::set<std::string_view> seen;
  for (AccountError kind : all_account_errors()) {
    const std::string_view text = message(kind);
    EXPECT_NE(text, code(kind));
    EXPECT_EQ(text.find('_'), std::string_view::npos) << text;
    // Fatal, since front() and back() below are undefined on an empty view.
    ASSERT_FALSE(text.empty()) << code(kind);
    EXPECT_TRUE(text.front() >= 'A' && text.front() <= 'Z') << text;
    EXPECT_EQ(text.back(), '.') << text;
    // insert() reports false in `second` when an earlier kind already had this sentence.
    EXPECT_TRUE(seen.insert(text).second) << "repeated: " << text;
  }
  EXPECT_EQ(message(AccountError::CredentialsUnavailable),
            "The system keyring cannot be reached. Start or unlock it, then try again.");
}

TEST(SnapshotRemoteError, AccountKindTakesTheAccountCode) {
  // An error built from an AccountError reports that error's own code, without a snapshot prefix;
  // the kinds below have codes of their own.
  EXPECT_EQ(SnapshotRemoteError::account(AccountError::LoginRequired).code(),
            "account_login_required");
  using K = SnapshotRemoteError::Kind;
  const std::pair<K, const char*> cases[] = {
      {K::ResponseInvalid, "snapshot_remote_response_invalid"},
      {K::Unavailable, "snapshot_remote_unavailable"},
      {K::Busy, "snapshot_remote_busy"},
      {K::BindingMismatch, "snapshot_remote_binding_mismatch"},
      {K::GenerationChanged, "snapshot_remote_generation_changed"},
      {K::HistoryInvalidRequest, "snapshot_history_invalid_request"},
      {K::HistoryVersionUnavailable, "snapshot_history_version_unavailable"},
  };
  for (const auto& [kind, text] : cases) EXPECT_EQ(SnapshotRemoteError(kind).code(), text);
}

}  // namespace account_error_test
}  // namespace corvane::host_services
