// The answers of the account page in their wire forms: the account view (the stored session and
// the sign-in under way), a session alone (sign-in, recheck, sync access), and a sign-out's
// report. Sessions and sign-in states are tagged by `state`, written first; absent optional
// members of a profile or membership are left out. An account error inside a record is its
// short text ("service_unavailable"); the error answer of a failed command carries the long code
// instead. Nothing here can fail to write. Plain functions; thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "corvane/host_services/account/account_profile.hpp"
#include "corvane/host_services/account/account_service.hpp"
#include "corvane/host_services/account/session_operations.hpp"
#include "corvane/shell/wire/result_json.hpp"

namespace corvane::shell::wire {

// "credentials_unavailable", "invalid_credentials", …, "cancelled", "browser_unavailable".
std::string_view account_error_text(host_services::AccountError error);

json::Status write_account_profile(std::string& out, const host_services::AccountProfile& profile);
// A signed-in session whose profile was never fetched (the sign-in could not read it) shows
// its ids with an empty e-mail address and display name, so the page always has a profile.
json::Status write_account_session(std::string& out,
                                   const host_services::AccountSessionState& session);
json::Status write_account_login_state(std::string& out,
                                       const host_services::PendingSignInView& sign_in);

// `account_view`.
Body account_view_to_json_response(const host_services::AccountView& view);
// `login_account`, `recheck_account`, `acquire_account_sync`.
Body account_session_to_json_response(const host_services::AccountSessionState& session);
// `logout_account`: `serverProblem`, null when the service ended the session.
Body account_logout_to_json_response(const host_services::AccountLogoutResult& result);

}  // namespace corvane::shell::wire
