// A synchronization whose process is killed between pinning its candidate and pushing it: the
// test binary runs again as a child that synchronizes device B of the world (its folders, the
// same loopback cloud) and kills itself with SIGKILL when the push is about to go out. The
// parent then runs the device's next synchronization.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "corvane/platform/testing/helper_child.hpp"
#include "corvane/snapshot_format/snapshot_digest.hpp"
#include "sync_world.hpp"

namespace corvane::membership_sync {
namespace sync_interruption_test {

namespace fs = std::filesystem;
namespace sf = snapshot_format;

constexpr const char* k_plan_variable = "CORVANE_SYNC_INTERRUPTION_PLAN";

// What the child needs to be the device: one file per value in the plan folder.
void write_plan_value(const fs::path& plan, const std::string& name, const std::string& value) {
  std::ofstream(plan / name, std::ios::binary | std::ios::trunc) << value;
}
std::string plan_value(const fs::path& plan, const std::string& name) {
  std::ifstream in(plan / name, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Dies the moment the push would leave the device; everything else reaches the cloud.
class DyingTransport final : public sync_testing::ForwardingTransport {
 public:
  using ForwardingTransport::ForwardingTransport;
  host_services::TransferResult<std::string> push_candidate(
      const SnapshotRemoteAccess&, const SyncCredential&, const std::string&,
      const std::optional<std::string>&) override {
    ::kill(::getpid(), SIGKILL);
    ::pause();
    return std::unexpected(
        SnapshotGitTransferError(SnapshotGitTransferError::Kind::TransferUnavailable));
  }
};

// Runs only as the child of the test below.
TEST(SyncInterruptionChild, SynchronizesTheDeviceUntilItsPush) {
  const char* plan_text = std::getenv(k_plan_variable);
  if (plan_text == nullptr) GTEST_SKIP() << "runs only as the child of an interruption test";
  const fs::path plan(plan_text);
  const fs::path root = plan_value(plan, "root");
  const std::string origin = plan_value(plan, "origin");
  const std::string certificate = plan_value(plan, "certificate");
  const std::string account = plan_value(plan, "account");
  const SnapshotSyncBinding binding{account, origin,
                                    origin + "/m-" + account.substr(0, 32) + "/center-library.git",
                                    std::stoull(plan_value(plan, "generation"))};
  const SyncCredential credential{account, plan_value(plan, "device"),
                                  platform::SecretText(plan_value(plan, "token"))};

  agents_testing::AgentDevice agent(root);
  auto ports = backup_testing::runtime_ports(
      agent, std::make_shared<backup_testing::FileProviderGuards>(root / "runtime"));
  ASSERT_TRUE(ports);
  platform::ProcessOwner owner = platform::create_process_host();
  auto repository = host_services::open_account_sync_repository(
      testing::k_git, owner, root / "sync", binding, host_services::snapshot_format_checks());
  ASSERT_TRUE(repository) << repository.error().text();
  auto remote = host_services::open_network_remote(*repository, origin, account, certificate);
  ASSERT_TRUE(remote);
  auto client = host_services::new_sync_service_client(
      origin, origin, certificate,
      host_services::HttpTimeouts{std::chrono::seconds(10), std::chrono::seconds(30)});
  ASSERT_TRUE(client);

  AccountSyncServices services;
  services.ports = std::make_shared<SnapshotSyncPorts>(std::move(*ports));
  services.git.git_store = *repository;
  services.git.transport = std::make_shared<DyingTransport>(*remote);
  services.git.remote_probe = std::make_shared<host_services::NetworkRemoteProbe>(*remote, *client);
  services.git.baseline_store = std::make_shared<StateStoreSyncBaselines>(agent.store());
  services.git.text_merger = std::make_shared<host_services::GitTextMerger>(testing::k_git, owner);
  services.baseline_store = services.git.baseline_store;
  services.sessions = std::make_shared<sync_testing::DeviceSessions>();
  auto result = synchronize_membership(services, binding, credential, 1'800'000'000);
  FAIL() << "the synchronization ended before its push: "
         << (result ? std::string("an outcome") : result.error().code());
}

using sync_testing::SyncWorldTest;

TEST_F(SyncWorldTest, AProcessKilledBetweenPinAndPushLeavesWorkTheNextRunFinishes) {
  ASSERT_TRUE(sync(a_).has_value());
  ASSERT_TRUE(sync(b_).has_value());
  set_preference(b_, "theme", "\"dark\"");
  const std::string before = cloud_main();

  const fs::path plan = folder_.path() / "plan";
  fs::create_directories(plan);
  write_plan_value(plan, "root", (folder_.path() / b_.name).string());
  write_plan_value(plan, "origin", service_.origin());
  write_plan_value(plan, "certificate", service_.certificate_pem());
  write_plan_value(plan, "account", account_);
  write_plan_value(plan, "generation", std::to_string(binding_.generation));
  write_plan_value(plan, "device", b_.credential.device_id);
  write_plan_value(plan, "token", token_);

  // The handle holds the binding's lock; the child must take it.
  detach_repository(b_);
  {
    test_support::HelperChild child(k_plan_variable, plan.string(),
                                    {"--gtest_filter=SyncInterruptionChild.*"});
    ASSERT_TRUE(child.started());
    // Not an exit: the signal ended it.
    EXPECT_EQ(child.wait_exit(std::chrono::seconds(180)), 128);
  }
  ASSERT_TRUE(attach_repository(b_));

  // What the killed process left: its candidate pinned over the cloud head, nothing pushed.
  EXPECT_EQ(cloud_main(), before);
  const auto pinned = b_.repository->read_pending_sync().value();
  ASSERT_TRUE(pinned);
  EXPECT_EQ(pinned->format_version, 1);
  EXPECT_EQ(pinned->device_id, b_.credential.device_id);
  EXPECT_EQ(pinned->expected_remote->text(), before);

  auto next = sync(b_);
  ASSERT_TRUE(next.has_value()) << next.error().code();
  const SnapshotAcceptance published =
      std::get<SyncOutcome::Confirmed>(next->outcome).baseline.accepted;
  EXPECT_EQ(cloud_main(), published.revision);
  EXPECT_EQ(
      published.snapshot_digest,
      sf::snapshot_digest(b_.repository->read_snapshot_tree(pinned->candidate.text()).value()));
  EXPECT_EQ(b_.repository->read_pending_sync().value(), std::nullopt);
  EXPECT_EQ(status(b_)->last_success_at, clock_);

  ASSERT_TRUE(sync(a_).has_value());
  EXPECT_EQ(preference(a_, "theme"), "dark");
}

}  // namespace sync_interruption_test
}  // namespace corvane::membership_sync
