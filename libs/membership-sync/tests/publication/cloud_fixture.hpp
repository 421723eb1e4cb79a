// A device and its account's cloud, all real but the account service: the device's snapshot
// repository in a private data folder, the network transport over HTTPS to the loopback test
// service, which serves the account's bare repository through `git http-backend` and answers
// the sync endpoints, the state database's baseline store, and Git's text merge. A second
// device of the same account can publish to the same cloud.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../merge/git_snapshot_fixture.hpp"
#include "../merge/snapshot_builder.hpp"
#include "corvane/host_services/snapshot_git/network_remote.hpp"
#include "corvane/membership_sync/observation/sync_observation.hpp"
#include "corvane/platform/process/run_owned_process.hpp"
#include "support/account_test_service.hpp"

namespace corvane::membership_sync::testing {

namespace fs = std::filesystem;
using host_services::testing::AccountTestService;

// The service's state and the device's binding must both use this number, so it is kept in one
// place.
inline constexpr std::uint64_t k_cloud_generation = 7;

// One device: its data folder, repository, transport, probe and state database.
struct Device {
  // Empty when the caller supplied the folder, which then stays the caller's to remove. As the
  // first member it is destroyed last, after this device's handles to the repository and store
  // inside it.
  std::optional<host_services::TempDirectory> data;
  std::shared_ptr<host_services::LocalSnapshotRepository> repository;
  std::shared_ptr<host_services::NetworkSnapshotRemote> remote;
  std::shared_ptr<StateStoreSyncBaselines> baselines;
  SyncCredential credential;
  // The bundle handed to the code under test. A test may swap a single service here, such as the
  // transport, while the typed pointers above still reach the real ones.
  SnapshotSyncServices services;
};

class CloudTest : public ::testing::Test {
 protected:
  // The steps depend on each other: the binding needs the account id from the service, and opening
  // the device needs the binding, the token and the sync client.
  void SetUp() override {
    ASSERT_TRUE(service_.running());
    auto made = host_services::TempDirectory::create();
    ASSERT_TRUE(made);
    remote_root_.emplace(std::move(*made));
    service_.serve_git(remote_root_->path());
    token_ = host_services::testing::random_token();
    service_.update([this](auto& state) {
      state.access_token = token_;
      state.generation = k_cloud_generation;
    });
    account_ = service_.state().account_id;
    binding_ = binding_at(k_cloud_generation);
    // The folder has to mirror the URL path built in binding_at, "m-" plus the first 32 characters
    // of the account id. Change one without the other and the service would look for the
    // repository elsewhere.
    cloud_repository_ =
        remote_root_->path() / ("m-" + account_.substr(0, 32)) / "center-library.git";
    plain_git({"init", "--quiet", "--bare", "--initial-branch=main", cloud_repository_.native()});
    auto client = host_services::new_sync_service_client(
        service_.origin(), service_.origin(), service_.certificate_pem(),
        host_services::HttpTimeouts{std::chrono::seconds(10), std::chrono::seconds(30)});
    ASSERT_TRUE(client);
    sync_client_ = *client;
    device_ = open_device(binding_, std::string(32, 'd'));
  }

  SnapshotSyncBinding binding_at(std::uint64_t generation) const {
    return SnapshotSyncBinding{
        account_, service_.origin(),
        service_.origin() + "/m-" + account_.substr(0, 32) + "/center-library.git", generation};
  }

  // A device with its own data folder (or the given one) and repository of `binding`.
  Device open_device(const SnapshotSyncBinding& binding, std::string device_id,
                     const fs::path* data_folder = nullptr) {
    Device device;
    fs::path folder;
    if (data_folder == nullptr) {
      auto made = host_services::TempDirectory::create();
      EXPECT_TRUE(made);
      device.data.emplace(std::move(*made));
      folder = device.data->path();
    } else {
      folder = *data_folder;
    }
    auto repository = host_services::open_account_sync_repository(
        k_git, owner_, folder, binding, host_services::snapshot_format_checks());
    EXPECT_TRUE(repository) << (repository ? "" : repository.error().text());
    // Each early return hands back a partly filled device after recording a failure, so the
    // members not yet set stay null.
    if (!repository) return device;
    device.repository = *repository;
    auto remote = host_services::open_network_remote(device.repository, service_.origin(), account_,
                                                     service_.certificate_pem());
    EXPECT_TRUE(remote) << (remote ? "" : remote.error().text());
    if (!remote) return device;
    device.remote = *remote;
    // The store's place depends on the folder alone, so opening a device with the same data_folder
    // again reaches the same stored baselines.
    auto store = persistence::StateStore::open(folder / "store", owner_);
    EXPECT_TRUE(store);
    if (!store) return device;
    device.baselines = std::make_shared<StateStoreSyncBaselines>(std::move(*store));
    device.credential =
        SyncCredential{account_, device_id, platform::SecretText(std::string(token_))};
    device.services.git_store = device.repository;
    device.services.transport = device.remote;
    device.services.remote_probe =
        std::make_shared<host_services::NetworkRemoteProbe>(device.remote, sync_client_);
    device.services.baseline_store = device.baselines;
    device.services.text_merger = std::make_shared<host_services::GitTextMerger>(k_git, owner_);
    // Comes last because it takes over the complete bundle and returns the one to use.
    device.services = with_history_remote(std::move(device.services), sync_client_);
    return device;
  }

  // The context refers to its files, kept here for the test's life.
  SyncContext observe(Device& device, const SnapshotFiles& files,
                      std::int64_t now = 1'700'000'000) {
    // A deque keeps references to its elements valid when more are appended. In a vector, a second
    // observe could move the files that an earlier context still refers to.
    const SnapshotFiles& kept = observed_files_.emplace_back(files);
    auto context = observe_sync_state(device.services, binding_, device.credential, kept, now);
    EXPECT_TRUE(context) << (context ? "" : context.error().code());
    return context ? std::move(*context) : SyncContext{};
  }

  std::string plain_git(const std::vector<std::string>& arguments) {
    platform::ProcessCommand command(k_git);
    // The machine's own Git configuration is shut out and a fixed identity given, so results do
    // not depend on who runs the tests.
    command.args(arguments)
        .env("GIT_CONFIG_NOSYSTEM", "1")
        .env("GIT_CONFIG_GLOBAL", "/dev/null")
        .env("GIT_AUTHOR_NAME", "Test")
        .env("GIT_COMMITTER_NAME", "Test")
        .env("GIT_AUTHOR_EMAIL", "test@example.invalid")
        .env("GIT_COMMITTER_EMAIL", "test@example.invalid");
    auto output = platform::run_owned_process(owner_, command);
    EXPECT_TRUE(output && output->exit_code == 0) << (output ? output->stderr : "");
    // The output keeps its final newline, which is why callers compare with text ending in "\n".
    return output ? output->stdout : "";
  }

  // Where the cloud's main branch points, or "".
  std::string cloud_main() {
    // Does not go through plain_git, because a missing branch makes rev-parse exit with an error.
    // That is a normal answer here and must not fail the test.
    platform::ProcessCommand command(k_git);
    command.arg("--git-dir=" + cloud_repository_.native())
        .args({"rev-parse", "--verify", "--quiet", "refs/heads/main"});
    auto output = platform::run_owned_process(owner_, command);
    if (!output || output->exit_code != 0) return "";
    // Drops the newline after the hash, so the result can be compared directly with a revision.
    return output->stdout.substr(0, output->stdout.size() - 1);
  }

  std::size_t pushes() const {
    std::size_t count = 0;
    for (const auto& request : service_.requests()) {
      // Matches the request that carries the push. The discovery request before it has a path
      // ending in info/refs and is not counted. Pushes from every device count, including those
      // the hook refuses.
      count += request.path.ends_with("/git-receive-pack") ? 1 : 0;
    }
    return count;
  }

  // The cloud refuses every push with these lines on its error output.
  void refuse_pushes_with(const std::string& output) {
    // The text lies in a file of its own that the hook prints, so it needs no shell quoting.
    const fs::path marker = remote_root_->path() / "refusal";
    std::ofstream(marker, std::ios::binary | std::ios::trunc) << output;
    const fs::path hook = cloud_repository_ / "hooks" / "pre-receive";
    // Git runs pre-receive before it updates any ref, and a non-zero exit rejects the whole push.
    // The error output is passed on to the pushing client.
    std::ofstream(hook, std::ios::binary | std::ios::trunc)
        << "#!/bin/sh\ncat '" << marker.native() << "' >&2\nexit 1\n";
    // Git skips a hook that is not executable, and the push would then succeed.
    fs::permissions(hook, fs::perms::owner_all);
  }

  // Declared first and so destroyed last, after the device whose repository, store and text merger
  // were given it.
  platform::ProcessOwner owner_ = platform::create_process_host();
  AccountTestService service_;
  std::optional<host_services::TempDirectory> remote_root_;
  std::string token_;
  std::string account_;
  SnapshotSyncBinding binding_;
  fs::path cloud_repository_;
  std::shared_ptr<host_services::SyncServiceClient> sync_client_;
  Device device_;
  std::deque<SnapshotFiles> observed_files_;
};

}  // namespace corvane::membership_sync::testing
