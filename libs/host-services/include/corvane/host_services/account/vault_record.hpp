// What the account code keeps between runs, as one secret of the credential store: this
// installation's key, the signed-in session with its two tokens and last known profile, and
// two flags (a token exchange that was started but not stored, a session the service rejected).
//
// The secret is the compact JSON text of a `VaultRecord`, snake_case keys in declaration order,
// an absent session and an absent profile written as null, "version" always 1. It is read whole
// (16,384 bytes at most), undeclared keys refused at every depth, and accepted only when every
// rule of `vault_acceptance` holds. Keys and tokens are `SecretText`s; the text itself is held
// only in wiped buffers. Plain values; the functions keep no state.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/host_services/account/account_error.hpp"
#include "corvane/host_services/account/account_profile.hpp"
#include "corvane/json/error.hpp"
#include "corvane/json/reader.hpp"
#include "corvane/platform/credentials/secret_buffer.hpp"

namespace corvane::host_services {

inline constexpr std::size_t k_vault_text_limit = 16384;
// The last millisecond of the year 9999.
inline constexpr std::uint64_t k_latest_unix_millis = 253402300799999;

struct SessionRecord {
  std::string account_id;  // 64 lower-case hexadecimal digits
  std::string device_id;   // 32 lower-case hexadecimal digits
  platform::SecretText access;
  platform::SecretText refresh;
  std::uint64_t access_valid_until = 0;  // Unix seconds
  std::uint64_t refresh_valid_until = 0;
  std::optional<AccountProfile> profile;

  friend bool operator==(const SessionRecord&, const SessionRecord&) = default;
};

struct VaultRecord {
  platform::SecretText installation_key;
  std::optional<SessionRecord> session;
  bool exchange_pending = false;
  bool reauthentication_required = false;

  friend bool operator==(const VaultRecord&, const VaultRecord&) = default;
};

json::Status write_json(std::string& out, const SessionRecord& session);
json::Status write_json(std::string& out, const VaultRecord& vault);
json::Status read_json(json::Reader& reader, SessionRecord& out);
// The record with its "version" member, which is kept only in the text.
json::Status read_json(json::Reader& reader, VaultRecord& out);

// Whether a read vault may be used: version 1, a canonical installation key, and for a session
// its identifiers' forms, canonical tokens, access expiring no later than refresh, a profile of
// the same account and device, and a membership whose instants lie in range and in order.
bool vault_acceptance(const VaultRecord& vault, std::uint8_t version);

// Whether a membership's instants are all set, in order and no later than the year 9999.
bool membership_in_range(const AccountMembership& membership);

// The stored secret read and checked: "account_credentials_invalid" when it is longer than
// 16,384 bytes, is not a vault, or is not accepted.
std::expected<VaultRecord, AccountError> decode_vault(std::string_view secret);

// The secret to store: "account_credentials_invalid" when the text would be longer than 16,384
// bytes.
std::expected<platform::SecretText, AccountError> encode_vault(const VaultRecord& vault);

}  // namespace corvane::host_services
