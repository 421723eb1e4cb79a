/*
 * Writes account state as JSON for the page. The response functions at the end wrap the writers
 * with `write_body`, and nested records are written by passing a smaller writer to `record_of`.
 * Enum values go out as text, from name functions or from the error table here. Optional records
 * are left out when absent, except that a logout without a server problem writes an explicit null.
 */
#include "corvane/shell/wire/account_results.hpp"

#include <array>

namespace corvane::shell::wire {
namespace {

namespace account = host_services;
using account::AccountError;

// In the order of the account error kinds.
constexpr std::array<std::string_view, 19> k_account_error_texts = {
    "credentials_unavailable",
    "installation_invalid",
    "invalid_credentials",
    "busy",
    "login_required",
    "exchange_interrupted",
    "service_unavailable",
    "membership_required",
    "device_limit",
    "sync_required",
    "invalid_response",
    "invalid_login_request",
    "authorization_pending",
    "authorization_slow_down",
    "authorization_expired",
    "authorization_denied",
    "rate_limited",
    "cancelled",
    "browser_unavailable",
};

// The tier is sent by name, so its JSON text depends on `membership_tier_name` and not on the
// enum's numbers.
json::Status write_plan(std::string& out, const account::AccountMembershipPlan& plan) {
  return json::ObjectWriter(out)
      .field("tier", account::membership_tier_name(plan.tier))
      .field("deviceLimit", plan.device_limit)
      .field("capacityBytes", plan.capacity_bytes)
      .field("versionRetentionMonths", plan.version_retention_months)
      .finish();
}

json::Status write_cloud_usage(std::string& out, const account::AccountCloudUsage& usage) {
  return json::ObjectWriter(out)
      .field("usedBytes", usage.used_bytes)
      .field("checkedAtUnixMillis", usage.checked_at_unix_millis)
      .finish();
}

// Plan, cloud usage, notice and automatic failure are each written only when set, independently of
// one another. A reader must therefore not take the presence of one as a sign of another, while
// the three time fields are handed to the writer in every case.
json::Status write_membership(std::string& out, const account::AccountMembership& membership) {
  json::ObjectWriter object(out);
  if (membership.plan) object.field("plan", record_of(*membership.plan, write_plan));
  if (membership.cloud_usage) {
    object.field("cloudUsage", record_of(*membership.cloud_usage, write_cloud_usage));
  }
  object.field("verifiedAtUnixMillis", membership.verified_at_unix_millis)
      .field("expiresAtUnixMillis", membership.expires_at_unix_millis)
      .field("cloudDeletionAtUnixMillis", membership.cloud_deletion_at_unix_millis);
  if (membership.notice) {
    object.field("notice", account::membership_notice_name(*membership.notice));
  }
  if (membership.automatic_failure) {
    object.field("automaticFailure", account::renewal_failure_name(*membership.automatic_failure));
  }
  return object.finish();
}

json::Status write_sync_access(std::string& out, const account::SyncAccess& access) {
  return json::ObjectWriter(out)
      .field("state", account::sync_access_state_name(access.state))
      .field("deviceLimit", access.device_limit)
      .field("occupiedSeats", access.occupied_seats)
      .field("verifiedAtUnixMillis", access.verified_at_unix_millis)
      .finish();
}

// The key names are what the page reads and do not all match the members: `authorization_address`
// goes out as "authorizationUri". Renaming a member is harmless, renaming a key is not.
json::Status write_prompt(std::string& out, const account::SignInPrompt& prompt) {
  return json::ObjectWriter(out)
      .field("mode", account::authorization_mode_name(prompt.mode))
      .field("authorizationUri", prompt.authorization_address)
      .field("userCode", prompt.user_code)
      .field("expiresAt", prompt.expires_at)
      .field("pollInterval", prompt.poll_interval)
      .finish();
}

}  // namespace

std::string_view account_error_text(AccountError error) {
  // The enum value is the index, with no lookup by name. A kind that is added, removed or moved
  // needs the same change in the table, or later kinds get their neighbour's text.
  return k_account_error_texts[static_cast<std::size_t>(error)];
}

// The ids, e-mail and display name come first, then membership and sync access, each with an error
// field of its own. The record and its error are tested separately, so the writer does not make
// them exclude each other.
json::Status write_account_profile(std::string& out, const account::AccountProfile& profile) {
  json::ObjectWriter object(out);
  object.field("accountId", profile.account_id)
      .field("deviceId", profile.device_id)
      .field("email", profile.email)
      .field("displayName", profile.display_name);
  if (profile.membership) {
    object.field("membership", record_of(*profile.membership, write_membership));
  }
  object.field_if_present("membershipError", profile.membership_error);
  if (profile.sync_access) {
    object.field("syncAccess", record_of(*profile.sync_access, write_sync_access));
  }
  object.field_if_present("syncAccessError", profile.sync_access_error);
  return object.finish();
}

// Stands in for `write_account_profile` with the ids alone, so a reader of "profile" must cope
// with missing "email" and "displayName".
json::Status write_unread_profile(std::string& out, const account::AccountSessionState& session) {
  return json::ObjectWriter(out)
      .field("accountId", session.account_id)
      .field("deviceId", session.device_id)
      .finish();
}

json::Status write_account_session(std::string& out, const account::AccountSessionState& session) {
  using Kind = account::AccountSessionState::Kind;
  json::ObjectWriter object(out);
  switch (session.kind) {
    case Kind::signed_out:
      object.field("state", "signed_out");
      break;
    case Kind::needs_attention:
      // The state is fixed while the code carries the reason: an attention of "device_limit" still
      // gives the state "login_required". Without a recorded reason the code is "login_required"
      // as well.
      object.field("state", "login_required")
          .field("code",
                 account_error_text(session.attention.value_or(AccountError::LoginRequired)));
      break;
    case Kind::signed_in: {
      object.field("state", "signed_in");
      if (session.profile) {
        object.field("profile", record_of(*session.profile, write_account_profile));
      } else {
        // The service has not told who is signed in yet: the ids the session holds, and no
        // e-mail or name it never gave.
        object.field("profile", record_of(session, write_unread_profile));
      }
      // The ids are repeated beside the profile, so they are found in the same place whichever of
      // the two profile writers ran.
      object.field("accountId", session.account_id).field("deviceId", session.device_id);
      return object.finish();
    }
  }
  return object.finish();
}

json::Status write_account_login_state(std::string& out,
                                       const account::PendingSignInView& sign_in) {
  json::ObjectWriter object(out);
  // Both conditions are needed, because the prompt is dereferenced below. A sign-in that is
  // waiting but has no prompt falls through to the last branch and is reported as "starting".
  if (sign_in.phase == account::SignInPhase::waiting && sign_in.prompt) {
    object.field("state", "waiting").field("prompt", record_of(*sign_in.prompt, write_prompt));
    // A browser problem does not end the waiting state; it is added next to the prompt, which the
    // page still receives in full.
    if (sign_in.browser_outcome) {
      object.field("browserError", account_error_text(*sign_in.browser_outcome));
    }
    object.field("cancelRequested", sign_in.cancel_requested);
  } else if (sign_in.phase == account::SignInPhase::idle) {
    object.field("state", "idle");
  } else {
    // Started, its prompt not yet published.
    object.field("state", "starting")
        .field("mode", account::authorization_mode_name(
                           sign_in.mode.value_or(account::AuthorizationMode::browser)))
        .field("cancelRequested", sign_in.cancel_requested);
  }
  return object.finish();
}

Body account_view_to_json_response(const account::AccountView& view) {
  // Capturing the view by reference relies on `write_body` running the writer before this function
  // returns.
  return write_body([&view](std::string& out) {
    return json::ObjectWriter(out)
        .field("session", record_of(view.session, write_account_session))
        .field("login", record_of(view.sign_in, write_account_login_state))
        .finish();
  });
}

Body account_session_to_json_response(const account::AccountSessionState& session) {
  return write_body([&session](std::string& out) { return write_account_session(out, session); });
}

Body account_logout_to_json_response(const account::AccountLogoutResult& result) {
  return write_body([&result](std::string& out) {
    json::ObjectWriter object(out);
    if (result.server_problem) {
      object.field("serverProblem", account_error_text(*result.server_problem));
    } else {
      // Null is written rather than leaving the key out, so the page finds "serverProblem" in
      // either case.
      object.null("serverProblem");
    }
    return object.finish();
  });
}

}  // namespace corvane::shell::wire
