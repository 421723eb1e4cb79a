// Two devices of one account synchronizing through its cloud: each with the ports the runtime
// builds (real stores, folders, built-in providers and agent extensions, backup_world.hpp), its
// own snapshot repository and network transport to the loopback account service, which serves
// the account's repository through `git http-backend` and keeps the history of accepted
// versions (history_cloud.hpp). The baselines are kept in each device's own state store, so an
// import commits the library and its baseline together. Only the signed-in session is a
// substitute that always holds.
#pragma once

#include <memory>
#include <string>

#include "../backup/backup_world.hpp"
#include "corvane/membership_sync/ports/local_projection.hpp"
#include "corvane/membership_sync/sync/account_synchronization.hpp"
#include "history_cloud.hpp"

namespace corvane::membership_sync::testing {

class AlwaysSignedIn final : public SignedInSessionSource {
 public:
  std::expected<std::unique_ptr<SignedInSession>, AccountError> load_signed_in_session(
      const host_services::SyncCredential&) const override {
    return std::make_unique<SignedInSession>();
  }
};

struct SyncDevice {
  const agents_testing::AgentDevice* agents = nullptr;
  SnapshotSyncPorts* ports = nullptr;
  Device cloud;
  AlwaysSignedIn sessions;
  AccountSyncServices account;

  AccountSyncServices& services() { return account; }
};

class SyncWorldTest : public HistoryCloudTest {
 protected:
  void SetUp() override {
    HistoryCloudTest::SetUp();
    if (HasFatalFailure()) return;
    if (!world_.ready()) GTEST_SKIP() << "the built-in agent extensions were not built";
    open_sync_device(a_, world_.a(), world_.a_ports(), std::string(32, 'd'));
    open_sync_device(b_, world_.b(), world_.b_ports(), std::string(32, 'e'));
  }

  void open_sync_device(SyncDevice& device, const agents_testing::AgentDevice& agents,
                        SnapshotSyncPorts& ports, std::string device_id) {
    device.agents = &agents;
    device.ports = &ports;
    device.cloud = open_device(binding_, std::move(device_id));
    device.cloud.baselines = std::make_shared<StateStoreSyncBaselines>(agents.store());
    device.cloud.services.baseline_store = device.cloud.baselines;
    device.account.ports = std::shared_ptr<SnapshotSyncPorts>(std::shared_ptr<void>(), &ports);
    device.account.git = device.cloud.services;
    device.account.baseline_store = device.cloud.baselines;
    device.account.sessions =
        std::shared_ptr<const SignedInSessionSource>(std::shared_ptr<void>(), &device.sessions);
  }

  // The device's library published onto the cloud head it was last committed on (the first
  // state of an empty cloud, or a fast-forward of it), and kept in the history.
  SnapshotSyncBaseline publish_library(SyncDevice& device, std::int64_t now) {
    auto files = capture_local_projection(*device.ports, device.sessions, device.cloud.credential);
    EXPECT_TRUE(files) << code_of(files);
    if (!files) return {};
    return publish_version(device.cloud, *files, now);
  }

  // The cloud's head, when the service does not list it yet, as its newest version.
  void keep_cloud_head(SyncDevice& device, std::int64_t now) {
    const std::string head = cloud_main();
    if (head.empty()) return;
    for (const auto& version : service_.state().history) {
      if (version.revision == head) return;
    }
    auto files = device.cloud.repository->read_snapshot_tree(head);
    ASSERT_TRUE(files) << files.error().text();
    keep_version({head, snapshot_format::snapshot_digest(*files)}, now);
  }

  // The description of the "Reviewer" subagent in a device's library.
  static void describe_reviewer(const agents_testing::AgentDevice& device,
                                const std::string& description) {
    agents_testing::exec(device, "UPDATE subagents SET description='" + description +
                                     "' WHERE normalized_name='reviewer'");
  }
  static std::string reviewer_description(const agents_testing::AgentDevice& device) {
    return agents_testing::query_text(
        device, "SELECT description FROM subagents WHERE normalized_name='reviewer'");
  }

  agents_testing::AgentTempFolder folder_;
  backup_testing::BackupWorld world_{folder_.path()};
  SyncDevice a_;
  SyncDevice b_;
};

}  // namespace corvane::membership_sync::testing
