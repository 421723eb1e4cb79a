/*
 * Maps a data folder, service origin and bundle identifier to one credential entry, and reads and
 * writes the vault kept there. AccountSessionStore can read at any time, but writing goes through
 * the LockedSession that lock_session returns, so a read, change and write can happen under one
 * lock.
 */
#include "corvane/host_services/account/session_store.hpp"

#include <system_error>

#include "corvane/base/sha256.hpp"
#include "corvane/base/utf8.hpp"
#include "corvane/platform/credentials/secret_store.hpp"
#include "corvane/platform/fs/private_file.hpp"
#include "corvane/platform/lock/file_lock.hpp"

namespace corvane::host_services {
namespace {

constexpr std::string_view k_service_suffix = ".account.v1";
constexpr std::size_t k_bundle_identifier_limit = 128;
// What keyring tools show for the entry.
constexpr const char* k_credential_label = "Corvane account session (vault v1)";

// The limit counts bytes, not characters. Control characters are refused in both ranges: U+0085
// fails, U+00A0 passes.
bool is_valid_bundle_identifier(std::string_view text) {
  if (text.empty() || text.size() > k_bundle_identifier_limit) return false;
  std::size_t position = 0;
  while (position < text.size()) {
    const auto code_point = base::decode_utf8_at(text, position);
    if (!code_point) return false;
    if (*code_point < 0x20 || (*code_point >= 0x7F && *code_point <= 0x9F)) return false;
  }
  return true;
}

// Keeps three cases apart: a store that fails gives CredentialsUnavailable, a missing entry gives
// an empty optional, and an entry that won't decode gives the decoder's own error. Sign-in creates
// a vault only in the second case.
std::expected<std::optional<VaultRecord>, AccountError> read_stored_vault(
    const AccountSessionStore& store) {
  auto secret = platform::read_generic_credential(store.target_name());
  if (!secret) return std::unexpected(AccountError::CredentialsUnavailable);
  if (!*secret) return std::optional<VaultRecord>();
  // The secret's buffer is wiped when it goes out of scope, whatever the outcome.
  auto vault = CORVANE_TRY(decode_vault((*secret)->view()));
  return std::optional<VaultRecord>(std::move(vault));
}

}  // namespace

std::expected<AccountSessionStore, AccountError> build_session_store(
    const std::filesystem::path& data_folder, std::string_view service_origin,
    std::string_view bundle_identifier) {
  if (!is_valid_bundle_identifier(bundle_identifier)) {
    return std::unexpected(AccountError::CredentialsInvalid);
  }
  std::error_code error;
  // Links and relative parts are resolved first, so different paths to one folder lead to the same
  // entry. The folder must already exist.
  std::filesystem::path canonical = std::filesystem::canonical(data_folder, error);
  if (error || !std::filesystem::is_directory(canonical, error) || error) {
    return std::unexpected(AccountError::CredentialsUnavailable);
  }
  base::Sha256 hash;
  hash.update(canonical.native());
  // The zero byte, which no POSIX path can contain, marks where the path ends; without it "/a"
  // with "bc" would hash like "/ab" with "c". The length is given because a plain literal would be
  // read as empty.
  hash.update(std::string_view("\0", 1));
  hash.update(service_origin);
  AccountSessionStore store;
  store.data_folder_ = std::move(canonical);
  store.user_name_ = hash.finish_hex();
  store.service_name_ = std::string(bundle_identifier) + std::string(k_service_suffix);
  return store;
}

std::expected<void, AccountError> AccountSessionStore::verify_credentials() const {
  CORVANE_TRY(read_vault());
  return {};
}

std::expected<std::optional<VaultRecord>, AccountError> AccountSessionStore::read_vault() const {
  return read_stored_vault(*this);
}

// Doesn't wait: a lock held elsewhere gives Busy at once. The lock file belongs to the data folder
// alone, so stores for different origins in one folder share it.
std::expected<LockedSession, AccountError> AccountSessionStore::lock_session() const {
  auto lock_file = platform::open_regular_file_nofollow(data_folder_ / k_session_lock_name);
  if (!lock_file) return std::unexpected(AccountError::CredentialsUnavailable);
  auto lock = platform::try_lock_open_file(std::move(*lock_file));
  if (!lock) return std::unexpected(AccountError::CredentialsUnavailable);
  if (!*lock) return std::unexpected(AccountError::Busy);
  return LockedSession(*this, std::move(**lock));
}

std::expected<std::optional<VaultRecord>, AccountError> LockedSession::read_vault() const {
  return read_stored_vault(store_);
}

std::expected<void, AccountError> LockedSession::write_vault(const VaultRecord& vault) const {
  const platform::SecretText text = CORVANE_TRY(encode_vault(vault));
  // The Secret Service keeps a secret of any length, so a long profile is stored whole; only a
  // store that refuses the write makes the credentials unavailable.
  const platform::GenericCredential entry{store_.target_name(), store_.user_name(),
                                          k_credential_label};
  if (!platform::write_generic_credential(entry, text.view())) {
    return std::unexpected(AccountError::CredentialsUnavailable);
  }
  return {};
}

}  // namespace corvane::host_services
