// The world of the review tests: the two devices of the backup tests, each with the ports the
// runtime builds (real stores, folders, providers and agent extensions), sharing one account
// cloud served by the loopback HTTPS test service through `git http-backend`.
//
// Device A has published its library as the cloud's first state. Device B, which never
// synchronized, reviews that state: its snapshot repository lives in a data folder of its own,
// and its baselines are kept in its real store, where the import records them. Only the
// signed-in session is a substitute.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "../backup/backup_world.hpp"
#include "../publication/cloud_fixture.hpp"
#include "corvane/membership_sync/publication/candidate_publication.hpp"
#include "corvane/membership_sync/review/sync_review.hpp"
#include "corvane/snapshot_format/snapshot_codec.hpp"
#include "corvane/snapshot_format/snapshot_digest.hpp"

namespace corvane::membership_sync::review_testing {

namespace fs = std::filesystem;
namespace sf = snapshot_format;
using agents_testing::AgentTempFolder;
using backup_testing::BackupWorld;

// Loads a session for every identity unless told to refuse; counts the loads.
class CountingSessions final : public SignedInSessionSource {
 public:
  std::expected<std::unique_ptr<SignedInSession>, AccountError> load_signed_in_session(
      const SyncCredential&) const override {
    ++loads;
    if (refuse) return std::unexpected(*refuse);
    return std::make_unique<SignedInSession>();
  }
  mutable int loads = 0;
  std::optional<AccountError> refuse;
};

class ReviewTest : public testing::CloudTest {
 protected:
  void SetUp() override {
    testing::CloudTest::SetUp();
    if (HasFatalFailure()) return;
    if (!world_.ready()) GTEST_SKIP() << "the built-in agent extensions were not built";

    auto a_files = encode_local_projection(world_.a_ports());
    ASSERT_TRUE(a_files) << a_files.error().code();
    a_files_ = std::move(*a_files);
    SyncContext context = observe(device_, a_files_);
    auto published =
        publish_candidate(device_.services, context, context.local_revision, a_files_, {});
    ASSERT_TRUE(published) << published.error().code();
    ASSERT_TRUE(std::holds_alternative<SyncOutcome::Confirmed>(published->outcome));
    cloud_head_ = std::get<SyncOutcome::Confirmed>(published->outcome).baseline.accepted;

    b_ = open_device(binding_, std::string(32, 'e'));
    ASSERT_NE(b_.repository, nullptr);
    b_.baselines = std::make_shared<StateStoreSyncBaselines>(world_.b().store());
    b_.services.baseline_store = b_.baselines;
  }

  // B's services as the facade hands them over; the world owns the ports and the sessions.
  AccountSyncServices b_services(std::shared_ptr<SnapshotSyncPorts> ports = nullptr) {
    if (!ports)
      ports = std::shared_ptr<SnapshotSyncPorts>(std::shared_ptr<void>(), &world_.b_ports());
    return AccountSyncServices{
        std::move(ports), b_.services, b_.baselines,
        std::shared_ptr<const SignedInSessionSource>(std::shared_ptr<void>(), &sessions_)};
  }

  ReviewResult<PreparedSyncReview> prepare(const SourceMappings& mappings = {}) {
    AccountSyncServices services = b_services();
    return prepare_sync_review(services, binding_, b_.credential, mappings, now_);
  }

  // The preview the user saw.
  SnapshotSyncReviewPreview preview(const SourceMappings& mappings = {}) {
    auto prepared = prepare(mappings);
    EXPECT_TRUE(prepared) << (prepared ? "" : prepared.error().code());
    if (!prepared) return {};
    auto shown = build_sync_review(*prepared);
    EXPECT_TRUE(shown) << (shown ? "" : shown.error().code());
    return shown ? std::move(*shown) : SnapshotSyncReviewPreview{};
  }

  // The apply as the command runs it: prepared again from the current state, then applied.
  ReviewResult<SnapshotApplyOutcome> apply(const SnapshotSyncReviewRequest& request) {
    auto prepared = prepare(request.mappings);
    if (!prepared) return std::unexpected(std::move(prepared.error()));
    AccountSyncServices services = b_services();
    return apply_sync_review(services, std::move(*prepared), b_.credential, request, now_);
  }

  // Device A moves the cloud on: a commit of the cloud's files with another theme on the
  // current head, pushed.
  std::string move_cloud() {
    sf::AccountSnapshot model = sf::decode_snapshot(a_files_).value();
    model.preferences.theme =
        model.preferences.theme == sf::Theme::dark ? sf::Theme::light : sf::Theme::dark;
    const SnapshotFiles files = sf::encode_snapshot(model).value();
    const std::vector<std::string> parents{cloud_head_.revision};
    const std::string commit =
        device_.repository
            ->write_snapshot_commit(files, parents, {"Moved on", static_cast<std::int64_t>(now_)})
            .value();
    const SnapshotRemoteAccess access{account_, binding_.git_uri, "main", binding_.generation};
    auto pushed =
        device_.remote->push_candidate(access, device_.credential, commit, cloud_head_.revision);
    EXPECT_TRUE(pushed) << (pushed ? "" : pushed.error().text());
    cloud_head_ = {commit, sf::snapshot_digest(files)};
    return commit;
  }

  std::optional<SnapshotPendingSync> b_pending() {
    return b_.repository->read_pending_sync().value();
  }
  std::optional<SnapshotSyncBaseline> b_baseline() {
    return b_.baselines->load_scope_baseline(binding_).value();
  }
  std::string b_library() { return agents_testing::library_digest(world_.b()); }

  AgentTempFolder folder_;
  BackupWorld world_{folder_.path()};
  CountingSessions sessions_;
  testing::Device b_;
  SnapshotFiles a_files_;
  SnapshotAcceptance cloud_head_;
  std::uint64_t now_ = 1'700'000'500;
};

}  // namespace corvane::membership_sync::review_testing
