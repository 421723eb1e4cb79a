// Generic credentials kept by the desktop's Secret Service (GNOME Keyring, KeePassXC, KWallet)
// through libsecret: one secret per target name, with the user name it belongs to and a label
// that keyring tools show.
//
// Nothing is ever prompted for: a collection that is locked is not unlocked, and with no Secret
// Service on the session bus, or no session bus at all, every call answers `unavailable`. There
// is no fallback to a file. Calls block their thread on D-Bus; any thread may call, also several
// at once.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/platform/credentials/secret_buffer.hpp"

namespace corvane::platform {

enum class CredentialStoreError : std::uint8_t {
  // No Secret Service could be reached, the entry or its collection is locked, or the service
  // failed the call.
  unavailable,
};

struct GenericCredential {
  std::string target;  // the name the secret is found by
  std::string user;
  std::string label;
};

// The secret stored for `target`, or nullopt when there is none.
std::expected<std::optional<SecretBuffer>, CredentialStoreError> read_generic_credential(
    std::string_view target);

// Stores `secret` for the entry's target, replacing the secret of an existing entry as a whole;
// a new entry goes to the default collection.
std::expected<void, CredentialStoreError> write_generic_credential(const GenericCredential& entry,
                                                                   std::string_view secret);

}  // namespace corvane::platform
