// The account service's sync endpoints, through which the sync engine provisions the account's
// snapshot repository on the Git remote, asks for its generation, pages the cloud history and
// looks one version up.
//
// Every call is one POST with the bearer token and a compact JSON body, accepted only with the
// status 200; any other status goes through the sync problem table. Every reply passes its
// checks before a value leaves the client: the Git address must be the one the sync origin and
// the account imply, the branch "main", generations not 0, and history answers must belong to
// the account asked for and pass the history checks. Acceptance times arrive as RFC 3339 texts
// and leave as microseconds since 1970. Reply bodies are wiped on every path.
//
// `SyncServiceClient` implements both interfaces. It is immutable; several threads may call at
// once.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/host_services/account/account_error.hpp"
#include "corvane/host_services/account/history_records.hpp"
#include "corvane/host_services/account/http_client.hpp"
#include "corvane/host_services/account/service_origin.hpp"
#include "corvane/sync_contracts/history.hpp"

namespace corvane::host_services {

using sync_contracts::SnapshotHistoryPage;

struct SnapshotRepositoryAccess {
  std::string account_id;
  std::string git_uri;
  std::string branch;  // always "main"
  std::uint64_t generation = 0;

  friend bool operator==(const SnapshotRepositoryAccess&,
                         const SnapshotRepositoryAccess&) = default;
};

class SnapshotRepositoryProvisioner {
 public:
  virtual ~SnapshotRepositoryProvisioner() = default;
  // The repository's current generation (never 0). The access must name the repository the
  // client expects, or nothing is sent ("snapshot_remote_binding_mismatch").
  virtual std::expected<std::uint64_t, SnapshotRemoteError> repository_status(
      const SnapshotRepositoryAccess& access, std::string_view access_token) const = 0;
  virtual std::expected<SnapshotRepositoryAccess, SnapshotRemoteError> provision_repository(
      std::string_view account_id, std::string_view access_token) const = 0;
};

class SnapshotHistoryRemote {
 public:
  virtual ~SnapshotHistoryRemote() = default;
  virtual std::expected<SnapshotHistoryPage, SnapshotRemoteError> list_history_page(
      std::string_view account_id, std::string_view access_token,
      std::string_view cursor) const = 0;
  // `revision` is a Git object id text.
  virtual std::expected<SnapshotHistoryLookup, SnapshotRemoteError> lookup_history_version(
      std::string_view account_id, std::string_view access_token,
      std::string_view revision) const = 0;
};

class SyncServiceClient final : public SnapshotRepositoryProvisioner, public SnapshotHistoryRemote {
 public:
  SyncServiceClient(Url provision_endpoint, std::string sync_origin_text,
                    std::shared_ptr<const HttpClient> http)
      : provision_endpoint_(std::move(provision_endpoint)),
        sync_origin_text_(std::move(sync_origin_text)),
        http_(std::move(http)) {}

  std::expected<std::uint64_t, SnapshotRemoteError> repository_status(
      const SnapshotRepositoryAccess& access, std::string_view access_token) const override;
  std::expected<SnapshotRepositoryAccess, SnapshotRemoteError> provision_repository(
      std::string_view account_id, std::string_view access_token) const override;
  std::expected<SnapshotHistoryPage, SnapshotRemoteError> list_history_page(
      std::string_view account_id, std::string_view access_token,
      std::string_view cursor) const override;
  std::expected<SnapshotHistoryLookup, SnapshotRemoteError> lookup_history_version(
      std::string_view account_id, std::string_view access_token,
      std::string_view revision) const override;

  // The address of an account's repository: the sync origin text, "/m-", the first 32 bytes of
  // the account identifier and "/center-library.git".
  std::string expected_git_uri(std::string_view account_id) const;

 private:
  template <typename Body>
  std::expected<platform::SecretBuffer, SnapshotRemoteError> post(std::string_view account_id,
                                                                  std::string_view access_token,
                                                                  std::string_view path,
                                                                  const Body& body) const;

  Url provision_endpoint_;
  std::string sync_origin_text_;
  std::shared_ptr<const HttpClient> http_;
};

// The client for the account service origin and the sync (Git remote) origin.
std::expected<std::shared_ptr<SyncServiceClient>, SnapshotRemoteError> new_sync_service_client(
    std::string_view service_origin, std::string_view sync_origin,
    std::optional<std::string_view> trust_certificate, HttpTimeouts timeouts = {});

// acceptedAt as microseconds since 1970: an RFC 3339 text whose fraction carries nothing below a
// microsecond and whose instant lies from 1970-01-01T00:00:00.000001Z to
// 9999-12-31T23:59:59.999999Z; else nullopt.
std::optional<std::uint64_t> accepted_at_unix_micros(std::string_view text);

}  // namespace corvane::host_services
