/*
 * Turns a vault record into JSON text and back, and decides which decoded records are acceptable.
 * decode_vault limits the size, parses strictly, then applies vault_acceptance; encode_vault
 * writes through the write_json overloads, with the session nested inside the vault. The format
 * version lives only in the text: it is written from a constant and read into a wrapper, so
 * VaultRecord never carries it. Parsing settles the shape alone, while ranges and agreement
 * between fields are settled by vault_acceptance.
 */
#include "corvane/host_services/account/vault_record.hpp"

#include "account/json_support.hpp"
#include "corvane/base/hex.hpp"
#include "corvane/host_services/account/base64url.hpp"
#include "corvane/json/record.hpp"
#include "corvane/json/record_writer.hpp"

namespace corvane::host_services {
namespace {

constexpr std::uint8_t k_vault_version = 1;
// Keys, numbers and punctuation of a vault besides its texts.
constexpr std::size_t k_vault_overhead = 2048;

// Holds the version beside the record until both can be judged. The initial 0 differs from
// k_vault_version, so a version that was never filled in cannot pass.
struct VersionedVault {
  std::uint8_t version = 0;
  VaultRecord vault;
};

// Unknown keys are refused, so a key added to write_json must be added here too, or decode_vault
// rejects what encode_vault wrote. A text without "reauthentication_required" still reads, as
// false.
json::Status read_versioned(json::Reader& reader, VersionedVault& out) {
  VaultRecord& vault = out.vault;
  return json::RecordReader("VaultRecord", json::UnknownFields::reject)
      .required("version", out.version)
      .required("installation_key", vault.installation_key)
      .optional("session", vault.session)
      .required("exchange_pending", vault.exchange_pending)
      .defaulted("reauthentication_required", vault.reauthentication_required, false)
      .read(reader);
}

std::size_t text_bound(std::string_view text) { return json_string_bound(text); }

std::size_t optional_text_bound(const std::optional<std::string>& text) {
  return text ? json_string_bound(*text) : 0;
}

// Must count each text that write_json can emit for the vault. A string field left out could push
// the output past the reservation in encode_vault and make the string reallocate; counting too
// much only costs memory.
std::size_t vault_text_bound(const VaultRecord& vault) {
  std::size_t bound = k_vault_overhead + text_bound(vault.installation_key.view());
  if (const auto& session = vault.session) {
    bound += text_bound(session->account_id) + text_bound(session->device_id) +
             text_bound(session->access.view()) + text_bound(session->refresh.view());
    if (const auto& profile = session->profile) {
      bound += text_bound(profile->account_id) + text_bound(profile->device_id) +
               text_bound(profile->email) + text_bound(profile->display_name) +
               optional_text_bound(profile->membership_error) +
               optional_text_bound(profile->sync_access_error);
    }
  }
  return bound;
}

}  // namespace

json::Status write_json(std::string& out, const SessionRecord& session) {
  return json::ObjectWriter(out)
      .field("account_id", session.account_id)
      .field("device_id", session.device_id)
      .field("access", session.access)
      .field("refresh", session.refresh)
      .field("access_valid_until", session.access_valid_until)
      .field("refresh_valid_until", session.refresh_valid_until)
      .field("profile", session.profile)
      .finish();
}

json::Status write_json(std::string& out, const VaultRecord& vault) {
  return json::ObjectWriter(out)
      .field("version", k_vault_version)
      .field("installation_key", vault.installation_key)
      .field("session", vault.session)
      .field("exchange_pending", vault.exchange_pending)
      .field("reauthentication_required", vault.reauthentication_required)
      .finish();
}

json::Status read_json(json::Reader& reader, SessionRecord& out) {
  return json::RecordReader("SessionRecord", json::UnknownFields::reject)
      .required("account_id", out.account_id)
      .required("device_id", out.device_id)
      .required("access", out.access)
      .required("refresh", out.refresh)
      .required("access_valid_until", out.access_valid_until)
      .required("refresh_valid_until", out.refresh_valid_until)
      .optional("profile", out.profile)
      .read(reader);
}

json::Status read_json(json::Reader& reader, VaultRecord& out) {
  VersionedVault versioned;
  CORVANE_TRY(read_versioned(reader, versioned));
  // Assigned after the whole read succeeded, so a failed parse leaves the caller's record as it
  // was.
  out = std::move(versioned.vault);
  return {};
}

// Expiry must come strictly before deletion: 500 and 501 pass, 500 and 500 do not. That also keeps
// expiry below k_latest_unix_millis. Verification time is not compared with expiry.
bool membership_in_range(const AccountMembership& membership) {
  return membership.verified_at_unix_millis >= 1 &&
         membership.verified_at_unix_millis <= k_latest_unix_millis &&
         membership.expires_at_unix_millis >= 1 &&
         membership.expires_at_unix_millis < membership.cloud_deletion_at_unix_millis &&
         membership.cloud_deletion_at_unix_millis <= k_latest_unix_millis;
}

bool vault_acceptance(const VaultRecord& vault, std::uint8_t version) {
  if (version != k_vault_version || !is_canonical_token(vault.installation_key.view())) {
    return false;
  }
  // Without a session, the version and the installation key are all there is to check.
  if (!vault.session) return true;
  const SessionRecord& session = *vault.session;
  // Hex ids must be lower case and of exact length. Equal validity ends are allowed: access 900
  // with refresh 900 passes, 901 with 900 fails.
  if (!base::is_lower_hex(session.account_id, 64) || !base::is_lower_hex(session.device_id, 32) ||
      !is_canonical_token(session.access.view()) || !is_canonical_token(session.refresh.view()) ||
      session.access_valid_until > session.refresh_valid_until) {
    return false;
  }
  if (!session.profile) return true;
  const AccountProfile& profile = *session.profile;
  // The profile repeats the session's ids, and both copies must agree.
  if (profile.account_id != session.account_id || profile.device_id != session.device_id) {
    return false;
  }
  return !profile.membership || membership_in_range(*profile.membership);
}

std::expected<VaultRecord, AccountError> decode_vault(std::string_view secret) {
  // Each refusal gives this same error, so callers cannot tell an oversized text from a malformed
  // or unacceptable one.
  const auto invalid = std::unexpected(AccountError::CredentialsInvalid);
  if (secret.size() > k_vault_text_limit) return invalid;
  json::Reader reader(secret);
  VersionedVault versioned;
  // The end check refuses anything left after the object, which a successful read alone would not
  // notice.
  if (!read_versioned(reader, versioned) || !reader.end()) return invalid;
  if (!vault_acceptance(versioned.vault, versioned.version)) return invalid;
  return std::move(versioned.vault);
}

std::expected<platform::SecretText, AccountError> encode_vault(const VaultRecord& vault) {
  // Room for the whole text up front: it must never be copied by a reallocation.
  std::string text;
  text.reserve(vault_text_bound(vault));
  // The limit is inclusive, as in decode_vault, so a text of exactly k_vault_text_limit bytes can
  // be written and read.
  if (!write_json(text, vault) || text.size() > k_vault_text_limit) {
    // Even a partly written text may hold tokens, and destroying a string does not erase its
    // memory.
    platform::wipe_string(text);
    return std::unexpected(AccountError::CredentialsInvalid);
  }
  return platform::SecretText(std::move(text));
}

}  // namespace corvane::host_services
