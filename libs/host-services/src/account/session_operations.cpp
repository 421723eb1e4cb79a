/*
 * Keeps the stored account session usable: reads it, renews its tokens, stores profile and sync
 * answers with it, and ends it. Profile and sync requests take a token from ensure_fresh_session,
 * ask the service with no lock held, then lock again and store the answer only if the vault still
 * has that token. Renewal and logout hold the lock through their request instead. The shared state
 * is the vault, whose exchange_pending and reauthentication_required flags bar the session from
 * use until something clears them.
 */
#include "corvane/host_services/account/session_operations.hpp"

#include <limits>

#include "corvane/host_services/account/sign_in.hpp"
#include "corvane/host_services/account/vault_record.hpp"

namespace corvane::host_services {
namespace {

constexpr std::uint64_t k_max_u64 = std::numeric_limits<std::uint64_t>::max();

std::unexpected<AccountError> session_failure(AccountError error) { return std::unexpected(error); }

// The stored vault with a session that may be used, or the error that forbids it.
std::expected<VaultRecord, AccountError> usable_vault(const LockedSession& locked) {
  std::optional<VaultRecord> vault = CORVANE_TRY(locked.read_vault());
  if (!vault) return session_failure(AccountError::LoginRequired);
  // With both flags set, LoginRequired wins over ExchangeInterrupted; read_account_session tests
  // them in the same order, so the two agree.
  if (vault->reauthentication_required) return session_failure(AccountError::LoginRequired);
  if (vault->exchange_pending) return session_failure(AccountError::ExchangeInterrupted);
  // A logout leaves a vault without a session. For a caller that needs tokens this is an error,
  // while read_account_session reports it as plain signed out.
  if (!vault->session) return session_failure(AccountError::LoginRequired);
  return std::move(*vault);
}

}  // namespace

std::string error_code_text(AccountError error) { return std::string(code(error)); }

// Reads the vault without taking the session lock, so the state can still be shown while a sign-in
// holds that lock. Flags and expiry become a state that names the error; the function itself fails
// only when the vault can't be read.
std::expected<AccountSessionState, AccountError> read_account_session(
    const AccountService& service) {
  std::optional<VaultRecord> vault = CORVANE_TRY(service.sessions().read_vault());
  if (!vault) return AccountSessionState::signed_out();
  if (vault->reauthentication_required) {
    return AccountSessionState::needs(AccountError::LoginRequired);
  }
  if (vault->exchange_pending) return AccountSessionState::needs(AccountError::ExchangeInterrupted);
  if (!vault->session) return AccountSessionState::signed_out();
  // Only the refresh token's end counts here. An expired access token still means signed in,
  // because ensure_fresh_session can renew it.
  if (service.clock()->unix_time_now() >= vault->session->refresh_valid_until) {
    return AccountSessionState::needs(AccountError::LoginRequired);
  }
  AccountSessionState state;
  state.kind = AccountSessionState::Kind::signed_in;
  state.account_id = vault->session->account_id;
  state.device_id = vault->session->device_id;
  state.profile = vault->session->profile;
  return state;
}

std::expected<AccountView, AccountError> account_view_state(const AccountService& service) {
  AccountSessionState session = CORVANE_TRY(read_account_session(service));
  // A sign-in whose profile reply never came asks for it again each time the view is read, so
  // the view names who is signed in as soon as the service answers.
  if (session.kind == AccountSessionState::Kind::signed_in && !session.profile) {
    // A failed refresh doesn't fail the view: the stored state is read again and shown, and only
    // an error from that second read is returned.
    auto refreshed = refresh_account_view(service);
    // A failed attempt may have changed the stored session (a sign-in the service ended).
    session = refreshed ? std::move(*refreshed) : CORVANE_TRY(read_account_session(service));
  }
  return AccountView{service.pending()->snapshot_sign_in().second, std::move(session)};
}

// Returns an access token with more than the renewal margin left, renewing it first if needed. The
// lock is held from the read to the last write, so two callers can't spend the same refresh token;
// it is let go on return, and the caller's own request runs without it.
std::expected<FreshSession, AccountError> ensure_fresh_session(const AccountService& service) {
  const LockedSession locked = CORVANE_TRY(service.sessions().lock_session());
  VaultRecord vault = CORVANE_TRY(usable_vault(locked));
  const std::uint64_t now = service.clock()->unix_time_now();
  const SessionRecord& session = *vault.session;
  if (now >= session.refresh_valid_until) return session_failure(AccountError::LoginRequired);
  // The sum is capped instead of wrapping. Were the margin 60, a now of 1000 would give 1060: a
  // token valid until 1061 is handed out, one valid until 1060 is renewed. At the cap no token
  // passes the test, so it is renewed.
  const std::uint64_t margin =
      now > k_max_u64 - k_renewal_margin_seconds ? k_max_u64 : now + k_renewal_margin_seconds;
  if (session.access_valid_until > margin) {
    return FreshSession{session.account_id, session.device_id, session.access};
  }
  // The flag is stored before the refresh token is sent. If the process dies or the reply is lost,
  // the next reader finds ExchangeInterrupted instead of trusting tokens the service may have
  // replaced.
  vault.exchange_pending = true;
  CORVANE_TRY(locked.write_vault(vault));
  const std::string account_id = session.account_id;
  const std::string device_id = session.device_id;
  platform::SecretText access = CORVANE_TRY(refresh_stored_session(service, locked, vault, now));
  return FreshSession{account_id, device_id, std::move(access)};
}

// Expects the lock to be held, vault.session to be set and exchange_pending to be stored already,
// as ensure_fresh_session arranges. On success the vault holds the new tokens with the flag
// cleared, and the new access token is returned.
std::expected<platform::SecretText, AccountError> refresh_stored_session(
    const AccountService& service, const LockedSession& locked, VaultRecord& vault,
    std::uint64_t now) {
  const SessionRecord& session = *vault.session;
  auto grant = service.client()->refresh_session(session.refresh.view());
  if (!grant) {
    const AccountError error = grant.error().error;
    if (error == AccountError::LoginRequired) {
      // The service refused the refresh token, so the outcome is known: the pending flag gives way
      // to the one that asks for a new login.
      vault.reauthentication_required = true;
      vault.exchange_pending = false;
      CORVANE_TRY(locked.write_vault(vault));
    } else if (!grant.error().may_have_reached_service) {
      // The service never saw the request (no name, no connection, no handshake), so the
      // stored tokens are still the valid ones: a network that is down for a while must not
      // cost the user their sign-in.
      vault.exchange_pending = false;
      CORVANE_TRY(locked.write_vault(vault));
    }
    // Any other failure leaves the vault flagged: whether the service rotated the tokens is
    // unknown.
    return session_failure(error);
  }
  // A renewal may not change the account or device. The stored vault stays flagged on this path,
  // and also when session_from_grant rejects the reply, since the old tokens may no longer be
  // valid.
  if (grant->account_id != session.account_id || grant->device_id != session.device_id) {
    return session_failure(AccountError::InvalidResponse);
  }
  SessionRecord renewed = CORVANE_TRY(session_from_grant(*grant, now));
  // A grant carries no profile, so the old one is taken over. This must come before vault.session
  // is replaced, because session refers to that same object.
  renewed.profile = session.profile;
  platform::SecretText access = renewed.access;
  vault.session = std::move(renewed);
  vault.exchange_pending = false;
  CORVANE_TRY(locked.write_vault(vault));
  return access;
}

// Flags the vault only if it still holds the refused token. A session renewed or signed in since
// then has another token and must not be marked for an answer about the old one. It takes the lock
// itself, so callers hold none.
std::expected<void, AccountError> mark_reauthentication_required(const AccountService& service,
                                                                 std::string_view access_token) {
  const LockedSession locked = CORVANE_TRY(service.sessions().lock_session());
  std::optional<VaultRecord> vault = CORVANE_TRY(locked.read_vault());
  if (!vault) return {};
  if (vault->session && vault->session->access.view() == access_token) {
    vault->reauthentication_required = true;
    CORVANE_TRY(locked.write_vault(*vault));
  }
  return {};
}

// Asks whether this device may sync, and keeps the answer in the stored profile. Other failures
// than LoginRequired are recorded and still returned, so the caller gets the service's answer even
// when it is an error.
std::expected<SyncAccess, AccountError> check_sync_access(const AccountService& service) {
  const FreshSession fresh = CORVANE_TRY(ensure_fresh_session(service));
  const auto answer = service.client()->fetch_sync_access(fresh.access_token.view());
  if (!answer && answer.error() == AccountError::LoginRequired) {
    CORVANE_TRY(mark_reauthentication_required(service, fresh.access_token.view()));
    return session_failure(AccountError::LoginRequired);
  }
  const LockedSession locked = CORVANE_TRY(service.sessions().lock_session());
  std::optional<VaultRecord> vault = CORVANE_TRY(locked.read_vault());
  if (!vault || !vault->session) return session_failure(AccountError::LoginRequired);
  SessionRecord& session = *vault->session;
  // The session changed while the request was under way.
  if (session.access != fresh.access_token || session.account_id != fresh.account_id ||
      session.device_id != fresh.device_id) {
    return session_failure(AccountError::Busy);
  }
  if (session.profile) {
    if (answer) {
      session.profile->sync_access = *answer;
      session.profile->sync_access_error.reset();
    } else {
      // The last known sync_access is kept beside the error text; only a successful answer
      // replaces it and clears the error.
      session.profile->sync_access_error = error_code_text(answer.error());
    }
  }
  CORVANE_TRY(locked.write_vault(*vault));
  return answer;
}

// Reduces the sync answer to success or one error for each state that bars syncing. A failed check
// passes its own error on.
std::expected<void, AccountError> sync_access_ready(const AccountService& service) {
  const SyncAccess access = CORVANE_TRY(check_sync_access(service));
  switch (access.state) {
    case SyncAccessState::ready:
      return {};
    case SyncAccessState::membership_required:
      return session_failure(AccountError::ActiveMembershipRequired);
    case SyncAccessState::device_limit:
      return session_failure(AccountError::MembershipDeviceLimit);
    case SyncAccessState::not_enabled:
      return session_failure(AccountError::DeviceSyncRequired);
  }
  // Reached only if state holds a value outside the cases above; it counts as not enabled, never
  // as ready.
  return session_failure(AccountError::DeviceSyncRequired);
}

// Fetches the profile, stores it with the session and returns the state as read back from the
// vault. A LoginRequired answer also flags the stored session, so later reads ask for a login too.
std::expected<AccountSessionState, AccountError> refresh_account_view(
    const AccountService& service) {
  const FreshSession fresh = CORVANE_TRY(ensure_fresh_session(service));
  auto profile = service.client()->fetch_session(fresh.access_token.view());
  if (!profile) {
    if (profile.error() == AccountError::LoginRequired) {
      CORVANE_TRY(mark_reauthentication_required(service, fresh.access_token.view()));
    }
    return session_failure(profile.error());
  }
  // An out-of-range membership is refused before the lock is taken, so the stored profile stays as
  // it was.
  if (profile->membership && !membership_in_range(*profile->membership)) {
    return session_failure(AccountError::InvalidResponse);
  }
  {
    const LockedSession locked = CORVANE_TRY(service.sessions().lock_session());
    std::optional<VaultRecord> vault = CORVANE_TRY(locked.read_vault());
    if (!vault || !vault->session) return session_failure(AccountError::LoginRequired);
    SessionRecord& session = *vault->session;
    // Another token means the session was renewed or replaced during the request, and the reply
    // may describe the earlier one. Busy tells the caller that nothing was stored.
    if (session.access != fresh.access_token) return session_failure(AccountError::Busy);
    if (session.account_id != profile->account_id || session.device_id != profile->device_id) {
      return session_failure(AccountError::InvalidResponse);
    }
    // The session reply need not say anything of this device's sync access, which has its
    // own check: what that check stored stays until a reply or a later check says otherwise.
    // Dropping it would show a computer that takes part in cloud sync as never asked.
    if (session.profile && !profile->sync_access && !profile->sync_access_error) {
      profile->sync_access = session.profile->sync_access;
      profile->sync_access_error = session.profile->sync_access_error;
    }
    session.profile = std::move(*profile);
    CORVANE_TRY(locked.write_vault(*vault));
  }
  return read_account_session(service);
}

// Turns a FreshSession into a lease that keeps the session lock. The vault is read again under the
// lock, because it may have changed since ensure_fresh_session let go. The lock moves into the
// lease, so it stays held for as long as the lease does.
std::expected<SessionLease, AccountError> load_signed_in_session(const AccountService& service,
                                                                 const FreshSession& fresh) {
  LockedSession locked = CORVANE_TRY(service.sessions().lock_session());
  const VaultRecord vault = CORVANE_TRY(usable_vault(locked));
  const SessionRecord& session = *vault.session;
  const std::uint64_t now = service.clock()->unix_time_now();
  // No renewal happens here: a token at or past its end is refused, as is a session that differs
  // in account, device or token.
  if (session.account_id != fresh.account_id || session.device_id != fresh.device_id ||
      session.access != fresh.access_token || now >= session.access_valid_until ||
      now >= session.refresh_valid_until) {
    return session_failure(AccountError::LoginRequired);
  }
  return SessionLease(std::move(locked));
}

// Removes the session locally first and tells the service second, so the user is signed out here
// even if the service can't be reached. A service error is handed back inside a successful result.
// The vault itself stays, and with it the installation key.
std::expected<AccountLogoutResult, AccountError> logout_account_session(
    const AccountService& service) {
  const LockedSession locked = CORVANE_TRY(service.sessions().lock_session());
  std::optional<VaultRecord> vault = CORVANE_TRY(locked.read_vault());
  if (!vault) return AccountLogoutResult{};
  // The old record is kept aside because its refresh token is still needed for the service call
  // after the vault has been emptied.
  std::optional<SessionRecord> removed = std::move(vault->session);
  vault->session.reset();
  vault->exchange_pending = false;
  vault->reauthentication_required = false;
  CORVANE_TRY(locked.write_vault(*vault));
  if (!removed) return AccountLogoutResult{};
  auto ended = service.client()->logout(removed->refresh.view());
  if (!ended) return AccountLogoutResult{ended.error()};
  return AccountLogoutResult{};
}

// Replaces the vault only when reading it gives CredentialsInvalid. A vault that reads well, or
// one that doesn't exist, gives InvalidLoginRequest, and other errors pass through, so a store
// that is merely unavailable never costs a good session.
std::expected<void, AccountError> reset_account_credentials_core(const AccountService& service) {
  const LockedSession locked = CORVANE_TRY(service.sessions().lock_session());
  auto stored = locked.read_vault();
  if (stored) return session_failure(AccountError::InvalidLoginRequest);
  if (stored.error() != AccountError::CredentialsInvalid) return session_failure(stored.error());
  VaultRecord fresh;
  // The new vault has a new installation key and no session, so a sign-in has to follow.
  fresh.installation_key = service.clock()->random_secret();
  return locked.write_vault(fresh);
}

std::expected<void, AccountError> reload_account_credentials(const AccountService& service) {
  return service.sessions().verify_credentials();
}

}  // namespace corvane::host_services
