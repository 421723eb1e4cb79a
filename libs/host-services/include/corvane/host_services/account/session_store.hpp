// The account session store: the one credential-store entry that holds this installation's
// vault, for one data folder and one account service origin, and the lock file that serializes
// every read-change-write of it.
//
// The entry is a generic credential of the desktop's Secret Service. Its user name is the
// SHA-256 (64 lower-case hexadecimal digits) of the canonical data folder's path, a zero byte
// and the service origin's text; its service name is the product's bundle identifier and
// ".account.v1"; its target is the two joined by ".". Nothing is ever deleted: signing out and
// recovering write a new vault. With no Secret Service, or a locked keyring, every read and
// write is "account_credentials_unavailable"; there is no fallback to a file.
//
// `account.session.lock` in the data folder is taken without waiting ("account_busy" while
// another holder, in this process or another, has it). Only a `LockedSession` writes the vault.
// The store is shared by the account code's worker threads; its texts never change. A
// `LockedSession` belongs to one thread at a time and releases the lock when it goes away.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/host_services/account/account_error.hpp"
#include "corvane/host_services/account/vault_record.hpp"
#include "corvane/platform/lock/file_lock.hpp"

namespace corvane::host_services {

inline constexpr std::string_view k_session_lock_name = "account.session.lock";

class LockedSession;

class AccountSessionStore {
 public:
  // Succeeds when no vault is stored or the stored one is accepted.
  std::expected<void, AccountError> verify_credentials() const;
  // The stored vault, or nullopt when there is none. Takes no lock.
  std::expected<std::optional<VaultRecord>, AccountError> read_vault() const;
  // The lock file taken, with the entry to read and write.
  std::expected<LockedSession, AccountError> lock_session() const;

  const std::filesystem::path& data_folder() const { return data_folder_; }
  const std::string& user_name() const { return user_name_; }
  const std::string& service_name() const { return service_name_; }
  // The credential's target name: the user name, ".", the service name.
  std::string target_name() const { return user_name_ + "." + service_name_; }

 private:
  friend std::expected<AccountSessionStore, AccountError> build_session_store(
      const std::filesystem::path& data_folder, std::string_view service_origin,
      std::string_view bundle_identifier);
  friend class LockedSession;
  AccountSessionStore() = default;

  std::filesystem::path data_folder_;
  std::string user_name_;
  std::string service_name_;
};

class LockedSession {
 public:
  std::expected<std::optional<VaultRecord>, AccountError> read_vault() const;
  // Stores the vault, replacing any earlier one as a whole.
  std::expected<void, AccountError> write_vault(const VaultRecord& vault) const;

 private:
  friend class AccountSessionStore;
  LockedSession(const AccountSessionStore& store, platform::FileLockGuard lock)
      : store_(store), lock_(std::move(lock)) {}

  AccountSessionStore store_;
  platform::FileLockGuard lock_;
};

// The store of `data_folder` (which must exist and is resolved to its canonical path, else
// "account_credentials_unavailable") at `service_origin` for the product `bundle_identifier`
// (1 to 128 bytes, no control character; else "account_credentials_invalid"). Touches neither
// the credential store nor the lock file.
std::expected<AccountSessionStore, AccountError> build_session_store(
    const std::filesystem::path& data_folder, std::string_view service_origin,
    std::string_view bundle_identifier);

}  // namespace corvane::host_services
