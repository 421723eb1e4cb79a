// Two devices of one account against one cloud, every part real but the signed-in session: each
// device has its own data folder and home with a real store, the ports the runtime builds
// (built-in providers, Claude Code and Codex through the program's own agent extensions), its
// own snapshot repository, the network transport over HTTPS to the loopback test service (which
// serves the account's bare repository through `git http-backend`), the store's baselines, and
// an activity store in its data folder. Each synchronization is recorded in the device's
// activity as the facade records it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "../backup/backup_world.hpp"
#include "../publication/cloud_fixture.hpp"
#include "corvane/host_services/account/sync_activity_store.hpp"
#include "corvane/membership_sync/status/sync_status.hpp"
#include "corvane/membership_sync/sync/account_synchronization.hpp"

namespace corvane::membership_sync::sync_testing {

namespace fs = std::filesystem;
using agents_testing::AgentDevice;

// The device's session: signed in unless told otherwise; counts the loads.
class DeviceSessions final : public SignedInSessionSource {
 public:
  std::expected<std::unique_ptr<SignedInSession>, AccountError> load_signed_in_session(
      const SyncCredential&) const override {
    ++loads;
    if (signed_out) return std::unexpected(AccountError::LoginRequired);
    return std::make_unique<SignedInSession>();
  }
  mutable int loads = 0;
  bool signed_out = false;
};

// A transport that hands everything to the real one; the tests' transports change one step.
class ForwardingTransport : public SnapshotGitTransport {
 public:
  explicit ForwardingTransport(std::shared_ptr<SnapshotGitTransport> inner)
      : inner_(std::move(inner)) {}
  host_services::TransferResult<std::optional<std::string>> observe_remote(
      const SnapshotRemoteAccess& access, const SyncCredential& credential) override {
    return inner_->observe_remote(access, credential);
  }
  host_services::TransferResult<std::string> fetch_remote(const SnapshotRemoteAccess& access,
                                                          const SyncCredential& credential,
                                                          const std::string& revision) override {
    return inner_->fetch_remote(access, credential, revision);
  }
  host_services::TransferResult<std::string> push_candidate(
      const SnapshotRemoteAccess& access, const SyncCredential& credential,
      const std::string& candidate, const std::optional<std::string>& expected) override {
    return inner_->push_candidate(access, credential, candidate, expected);
  }

 private:
  std::shared_ptr<SnapshotGitTransport> inner_;
};

// A transport that reaches the cloud for everything but the push, which it never sends: the
// repository is left exactly as a process that was killed between the pin and the push leaves
// it.
class PushCutTransport final : public ForwardingTransport {
 public:
  using ForwardingTransport::ForwardingTransport;
  host_services::TransferResult<std::string> push_candidate(
      const SnapshotRemoteAccess&, const SyncCredential&, const std::string&,
      const std::optional<std::string>&) override {
    ++cut;
    return std::unexpected(
        SnapshotGitTransferError(SnapshotGitTransferError::Kind::TransferUnavailable));
  }
  int cut = 0;
};

struct SyncDevice {
  std::string name;
  std::unique_ptr<AgentDevice> agent;
  std::shared_ptr<host_services::LocalSnapshotRepository> repository;
  std::shared_ptr<host_services::NetworkSnapshotRemote> remote;
  std::shared_ptr<DeviceSessions> sessions;
  SyncCredential credential;
  AccountSyncServices services;
  std::optional<host_services::SyncActivityStore> activity;
  sync_contracts::SnapshotSyncOwner owner;
};

class SyncWorldTest : public testing::CloudTest {
 protected:
  void SetUp() override {
    testing::CloudTest::SetUp();
    if (HasFatalFailure()) return;
    if (!open_sync_device(a_, "a", std::string(32, 'a')) ||
        !open_sync_device(b_, "b", std::string(32, 'b'))) {
      GTEST_SKIP() << "the built-in agent extensions were not built";
    }
  }

  bool open_sync_device(SyncDevice& device, const std::string& name, std::string device_id) {
    device.name = name;
    device.agent = std::make_unique<AgentDevice>(folder_.path() / name);
    auto ports = backup_testing::runtime_ports(
        *device.agent,
        std::make_shared<backup_testing::FileProviderGuards>(folder_.path() / name / "runtime"));
    if (!ports) return false;
    device.services.ports = std::make_shared<SnapshotSyncPorts>(std::move(*ports));
    device.sessions = std::make_shared<DeviceSessions>();
    device.services.sessions = device.sessions;
    device.credential =
        SyncCredential{account_, std::move(device_id), platform::SecretText(std::string(token_))};
    if (!attach_repository(device)) return false;
    device.activity.emplace(folder_.path() / name);
    device.owner = {account_, device.credential.device_id, service_.origin()};
    return true;
  }

  fs::path sync_root(const SyncDevice& device) const {
    return folder_.path() / device.name / "sync";
  }

  // The device's repository handle (which holds the binding's lock) and what goes through it.
  bool attach_repository(SyncDevice& device) {
    fs::create_directories(sync_root(device));
    auto repository = host_services::open_account_sync_repository(
        testing::k_git, owner_, sync_root(device), binding_,
        host_services::snapshot_format_checks());
    EXPECT_TRUE(repository) << (repository ? "" : repository.error().text());
    if (!repository) return false;
    device.repository = *repository;
    auto remote = host_services::open_network_remote(device.repository, service_.origin(), account_,
                                                     service_.certificate_pem());
    EXPECT_TRUE(remote) << (remote ? "" : remote.error().text());
    if (!remote) return false;
    device.remote = *remote;
    SnapshotSyncServices git;
    git.git_store = device.repository;
    git.transport = device.remote;
    git.remote_probe =
        std::make_shared<host_services::NetworkRemoteProbe>(device.remote, sync_client_);
    git.baseline_store = std::make_shared<StateStoreSyncBaselines>(device.agent->store());
    git.text_merger = std::make_shared<host_services::GitTextMerger>(testing::k_git, owner_);
    git = with_history_remote(std::move(git), sync_client_);
    device.services.baseline_store = git.baseline_store;
    device.services.git = std::move(git);
    return true;
  }

  // Releases the handle, as the facade does when its call ends.
  void detach_repository(SyncDevice& device) {
    device.services.git = SnapshotSyncServices{};
    device.services.baseline_store.reset();
    device.remote.reset();
    device.repository.reset();
  }

  // One synchronization at the next second, recorded in the device's activity.
  AccountSyncResult<SyncOutcome> sync(SyncDevice& device) {
    const std::uint64_t now = ++clock_;
    auto result = synchronize_membership(device.services, binding_, device.credential, now);
    const SyncAttemptOutcome attempt =
        result ? SyncAttemptOutcome(sync_report_from_outcome(*result))
               : SyncAttemptOutcome(SnapshotSyncProblem{result.error().code(), true});
    EXPECT_TRUE(record_sync_outcome(*device.activity, device.owner, attempt, now).has_value());
    return result;
  }

  std::optional<SnapshotSyncActivity> status(const SyncDevice& device) {
    auto read = read_sync_activity_for_owner(*device.activity, device.owner);
    EXPECT_TRUE(read.has_value());
    return read ? *read : std::nullopt;
  }

  std::optional<SnapshotSyncBaseline> baseline(const SyncDevice& device) {
    return persistence::SyncBaselineStore(device.agent->store())
        .load_sync_baseline(binding_)
        .value_or(std::nullopt);
  }

  // A preference of the device's library changed as the settings page changes it.
  void set_preference(const SyncDevice& device, const std::string& key,
                      const std::string& json_value) {
    agents_testing::exec(*device.agent,
                         "UPDATE desktop_preferences SET revision=revision+1, "
                         "overrides_json=json_set(overrides_json,'$." +
                             key + "',json('" + json_value + "')) WHERE id=1");
  }
  std::string preference(const SyncDevice& device, const std::string& key) {
    return agents_testing::query_text(*device.agent,
                                      "SELECT coalesce(json_extract(overrides_json,'$." + key +
                                          "'),'unset') || '' FROM desktop_preferences WHERE id=1");
  }

  std::string library_digest(const SyncDevice& device) {
    return agents_testing::library_digest(*device.agent);
  }

  agents_testing::AgentTempFolder folder_;
  SyncDevice a_;
  SyncDevice b_;
  std::uint64_t clock_ = 1'700'000'000;
};

}  // namespace corvane::membership_sync::sync_testing
