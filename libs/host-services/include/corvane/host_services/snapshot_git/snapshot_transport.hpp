// What the sync engine asks of the network side of a snapshot repository: the transport that
// moves commits between the account's Git remote and the local repository, and the probe that
// tells where the cloud stands (the remote's head, its snapshot digest and the repository's
// generation as the sync service reports it).
//
// Records are plain values. Implementations block their calling thread; `NetworkSnapshotRemote`
// (network_remote.hpp) is the production transport and `NetworkRemoteProbe` the probe.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/host_services/account/account_error.hpp"
#include "corvane/host_services/account/sync_service_client.hpp"
#include "corvane/platform/credentials/secret_buffer.hpp"
#include "corvane/sync_contracts/protection.hpp"
#include "corvane/sync_contracts/sync_errors.hpp"

namespace corvane::host_services {

using sync_contracts::SnapshotAcceptance;
using sync_contracts::SnapshotGitTransferError;

// The repository the engine means: {accountId, gitUri, branch "main", generation}.
using SnapshotRemoteAccess = SnapshotRepositoryAccess;

template <typename T>
using TransferResult = std::expected<T, SnapshotGitTransferError>;

// The signed-in device as every transfer sees it. The token is wiped when the value goes.
struct SyncCredential {
  std::string account_id;
  std::string device_id;
  platform::SecretText access_token;

  friend bool operator==(const SyncCredential&, const SyncCredential&) = default;
};

// Where the cloud stands for one repository: the access record's account and generation, and
// the accepted head with the digest of its snapshot when the remote has one.
struct SnapshotCloudState {
  std::string account_id;
  std::optional<SnapshotAcceptance> head;
  std::uint64_t generation = 0;

  friend bool operator==(const SnapshotCloudState&, const SnapshotCloudState&) = default;
};

class SnapshotGitTransport {
 public:
  virtual ~SnapshotGitTransport() = default;

  // The cloud's main branch, fetched into `refs/cloud/observed`; none when the remote has none.
  virtual TransferResult<std::optional<std::string>> observe_remote(
      const SnapshotRemoteAccess& access, const SyncCredential& credential) = 0;
  // The revision, once its snapshot can be read locally (a retained cloud version is fetched
  // into `refs/cloud/versions/<revision>` when it cannot).
  virtual TransferResult<std::string> fetch_remote(const SnapshotRemoteAccess& access,
                                                   const SyncCredential& credential,
                                                   const std::string& revision) = 0;
  // The candidate, once the cloud's main branch names it. `expected` is where the caller last
  // saw the branch (none: the remote has no main branch yet); anything else is RemoteChanged
  // and nothing is pushed.
  virtual TransferResult<std::string> push_candidate(
      const SnapshotRemoteAccess& access, const SyncCredential& credential,
      const std::string& candidate, const std::optional<std::string>& expected) = 0;
};

class SnapshotRemoteProbe {
 public:
  virtual ~SnapshotRemoteProbe() = default;

  // The cloud state, with the head given as `known_revision` when the cloud's head contains it
  // (and none when it does not, or when that revision cannot be read locally).
  virtual std::expected<SnapshotCloudState, SnapshotRemoteError> observe_cloud_head_since(
      const SnapshotRemoteAccess& access, std::string_view access_token,
      const std::string& known_revision) = 0;
  // The cloud state with the remote's own head.
  virtual std::expected<SnapshotCloudState, SnapshotRemoteError> observe_cloud_head(
      const SnapshotRemoteAccess& access, std::string_view access_token) = 0;
};

}  // namespace corvane::host_services
