// The network side of one local snapshot repository: Git over HTTPS between the repository and
// the account's remote "<sync origin>/m-<first 32 digits of the account>/center-library.git".
//
// Every operation checks the credential and the access record (the Git address is derived from
// the sync origin and the account, never taken on trust), then takes `network.lock` in the
// repository without waiting ("snapshot_git_transfer_busy" while any other transfer, of this
// process or another, holds it) and compares `network-owner.json` (written by the first transfer)
// with the account, origin and generation; the lock is released when the operation returns.
//
// Git runs with the repository's isolated context plus: only the https transport, no
// redirects, no retries, no credential helper, proxy or cookie file, object checks on fetch,
// 300 s and 64 KiB of output per network command. The access token reaches Git only in its
// environment, as an "Authorization: Bearer" header bound to the repository's own URL
// (GIT_CONFIG_KEY_1/VALUE_1, wiped with the command); it is never an argument and never in a
// file. With a trust certificate, Git trusts that root alone: `http.sslCAInfo` names a copy in
// the remote's private transfer folder (removed with the remote) and `http.sslCAPath` an empty
// folder beside it, in place of the certificate folder that libcurl was built with (Debian's
// reads the whole of /etc/ssl/certs beside the file). Without one, Git keeps the system's
// roots. Every fetch goes through a temporary `refs/incoming/<32 hex>` reference that is
// deleted again.
//
// A remote keeps no mutable state; the threads of one account-sync operation may share it.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/host_services/private_files.hpp"
#include "corvane/host_services/snapshot_git/local_snapshot_repository.hpp"
#include "corvane/host_services/snapshot_git/snapshot_transport.hpp"
#include "corvane/platform/git/git_command.hpp"
#include "corvane/platform/lock/file_lock.hpp"

namespace corvane::host_services {

inline constexpr std::string_view k_network_lock_file = "network.lock";
inline constexpr std::string_view k_trust_file = "root-ca.pem";
// Empty: Git's folder of further roots while a trust certificate is configured.
inline constexpr std::string_view k_trust_folder = "certificates";
inline constexpr std::size_t k_trust_certificate_limit = 1'048'576;
inline constexpr std::chrono::seconds k_network_git_timeout{300};
inline constexpr std::size_t k_network_git_output_limit = 65'536;

inline constexpr std::string_view k_remote_main_ref = "refs/heads/main";
inline constexpr std::string_view k_remote_version_tag_prefix = "refs/tags/product-sync/";
inline constexpr std::string_view k_observed_ref = "refs/cloud/observed";
inline constexpr std::string_view k_cloud_version_ref_prefix = "refs/cloud/versions/";

class NetworkSnapshotRemote final : public SnapshotGitTransport {
 public:
  ~NetworkSnapshotRemote() override = default;
  NetworkSnapshotRemote(const NetworkSnapshotRemote&) = delete;
  NetworkSnapshotRemote& operator=(const NetworkSnapshotRemote&) = delete;

  TransferResult<std::optional<std::string>> observe_remote(
      const SnapshotRemoteAccess& access, const SyncCredential& credential) override;
  TransferResult<std::string> fetch_remote(const SnapshotRemoteAccess& access,
                                           const SyncCredential& credential,
                                           const std::string& revision) override;
  TransferResult<std::string> push_candidate(const SnapshotRemoteAccess& access,
                                             const SyncCredential& credential,
                                             const std::string& candidate,
                                             const std::optional<std::string>& expected) override;

  // The steps the operations share, in the order they run.
  TransferResult<void> validate_remote_access(const SnapshotRemoteAccess& access,
                                              std::string_view access_token) const;
  TransferResult<platform::FileLockGuard> lock_network_cache(std::uint64_t generation) const;
  platform::GitCommand network_git_command(const SnapshotRemoteAccess& access,
                                           std::string_view access_token) const;
  TransferResult<std::optional<std::string>> ls_remote_main(const SnapshotRemoteAccess& access,
                                                            std::string_view access_token) const;
  TransferResult<std::string> fetch_into_ref(const SnapshotRemoteAccess& access,
                                             std::string_view access_token,
                                             std::string_view remote_reference,
                                             const std::string& expected_revision,
                                             std::string_view local_reference) const;

  // "https://", the host, and ":" and the port when it is not 443.
  const std::string& origin() const { return origin_; }
  const std::string& account_id() const { return account_id_; }
  // The repository address the access record must name.
  std::string expected_git_uri() const;
  const std::optional<std::filesystem::path>& trust_file() const { return trust_file_; }
  // The empty folder beside the trust file; none without one.
  std::optional<std::filesystem::path> trust_folder() const;
  const std::filesystem::path& transfer_directory() const { return transfer_.path(); }
  LocalSnapshotRepository& repository() const { return *repository_; }

 private:
  friend TransferResult<std::shared_ptr<NetworkSnapshotRemote>> open_network_remote(
      std::shared_ptr<LocalSnapshotRepository>, std::string_view, std::string_view,
      std::optional<std::string_view>);
  NetworkSnapshotRemote(std::shared_ptr<LocalSnapshotRepository> repository, std::string origin,
                        std::string account_id, std::optional<std::filesystem::path> trust_file,
                        TempDirectory transfer);

  TransferResult<void> check_credential(const SyncCredential& credential) const;
  // The credential, the access record and the lock, as every transport operation begins.
  TransferResult<platform::FileLockGuard> begin_transfer(const SnapshotRemoteAccess& access,
                                                         const SyncCredential& credential) const;

  // Released in reverse: the repository first, then the texts, the folder last.
  TempDirectory transfer_;
  std::optional<std::filesystem::path> trust_file_;
  std::string account_id_;
  std::string origin_;
  std::shared_ptr<LocalSnapshotRepository> repository_;
};

// The remote of `repository` for the account `account_id` at `sync_origin` (an https origin:
// host, no user, no path but "/", no query or fragment), trusting `trust_certificate` (PEM, at
// most 1,048,576 bytes) alone when given.
TransferResult<std::shared_ptr<NetworkSnapshotRemote>> open_network_remote(
    std::shared_ptr<LocalSnapshotRepository> repository, std::string_view sync_origin,
    std::string_view account_id, std::optional<std::string_view> trust_certificate);

// The probe: the remote's head through the transport, then the repository's generation from
// the sync service. The network lock is released before the service is asked.
class NetworkRemoteProbe final : public SnapshotRemoteProbe {
 public:
  NetworkRemoteProbe(std::shared_ptr<NetworkSnapshotRemote> remote,
                     std::shared_ptr<const SnapshotRepositoryProvisioner> provisioner)
      : remote_(std::move(remote)), provisioner_(std::move(provisioner)) {}

  std::expected<SnapshotCloudState, SnapshotRemoteError> observe_cloud_head_since(
      const SnapshotRemoteAccess& access, std::string_view access_token,
      const std::string& known_revision) override;
  std::expected<SnapshotCloudState, SnapshotRemoteError> observe_cloud_head(
      const SnapshotRemoteAccess& access, std::string_view access_token) override;

 private:
  std::shared_ptr<NetworkSnapshotRemote> remote_;
  std::shared_ptr<const SnapshotRepositoryProvisioner> provisioner_;
};

// The cloud state of the remote (head none for an empty remote or a known revision the head
// does not contain), then the generation check against the service.
std::expected<SnapshotCloudState, SnapshotRemoteError> observe_cloud_head(
    NetworkSnapshotRemote& remote, const SnapshotRepositoryProvisioner& provisioner,
    const SnapshotRemoteAccess& access, std::string_view access_token,
    const std::optional<std::string>& known_revision);

// The output of `ls-remote --exit-code --refs <uri> refs/heads/main` that exited with 0: exactly
// one line "<revision>\trefs/heads/main\n"; anything else is RemoteInvalid.
TransferResult<std::string> parse_ls_remote_main(std::string_view output);

// The error of a refused push, by the service's marker lines in Git's error output.
SnapshotGitTransferError classify_push_rejection(std::string_view standard_error);

// The error of a push that Git ended with a non-zero code: the service's refusal by its marker
// lines, or PushRejected when its answer refused a reference or Git names an HTTP answer of the
// 400s; otherwise the push never got its answer (TransferUnavailable).
SnapshotGitTransferError classify_failed_push(std::string_view standard_output,
                                              std::string_view standard_error);

}  // namespace corvane::host_services
