#include "corvane/membership_sync/observation/sync_observation.hpp"

#include <gtest/gtest.h>

#include "../publication/cloud_fixture.hpp"
#include "corvane/host_services/account/base64url.hpp"
#include "corvane/membership_sync/publication/candidate_publication.hpp"
#include "corvane/snapshot_format/snapshot_digest.hpp"

namespace corvane::membership_sync::testing {
namespace sync_observation_test {

using sync_contracts::GitRevision;

// The state store's baselines, but the scope's newest one is replaced.
class ReplacedScopeBaseline final : public SyncBaselineStore {
 public:
  ReplacedScopeBaseline(std::shared_ptr<SyncBaselineStore> real, SnapshotSyncBaseline newest)
      : real_(std::move(real)), newest_(std::move(newest)) {}
  BaselineResult<void> save_sync_generation_port(const SnapshotSyncBinding& b) override {
    return real_->save_sync_generation_port(b);
  }
  BaselineResult<std::vector<SnapshotSyncBinding>> load_sync_observation(
      const SnapshotSyncBinding& b) override {
    return real_->load_sync_observation(b);
  }
  BaselineResult<std::optional<SnapshotSyncBaseline>> load_scope_baseline(
      const SnapshotSyncBinding&) override {
    return newest_;
  }
  BaselineResult<std::optional<SnapshotSyncBaseline>> load_binding_baseline(
      const SnapshotSyncBinding& b) override {
    return real_->load_binding_baseline(b);
  }
  BaselineResult<void> save_sync_baseline_port(const std::optional<SnapshotSyncBaseline>& e,
                                               const SnapshotSyncBaseline& n) override {
    return real_->save_sync_baseline_port(e, n);
  }

 private:
  std::shared_ptr<SyncBaselineStore> real_;
  SnapshotSyncBaseline newest_;
};

class ObservationTest : public CloudTest {};

TEST_F(ObservationTest, SeesTheLocalCommitAndAnEmptyCloud) {
  SyncContext context = observe(device_, notes_library(), 1'700'000'000);
  EXPECT_EQ(context.access,
            (SnapshotRemoteAccess{account_, binding_.git_uri, "main", k_cloud_generation}));
  EXPECT_EQ(context.binding, binding_);
  EXPECT_EQ(context.local_revision, device_.repository->read_account_head().value());
  EXPECT_EQ(device_.repository->read_snapshot_tree(context.local_revision).value(),
            notes_library());
  EXPECT_EQ(context.baseline, std::nullopt);
  EXPECT_EQ(context.git_head, std::nullopt);
  EXPECT_EQ(context.cloud_head, std::nullopt);
  EXPECT_EQ(context.now, 1'700'000'000);
}

TEST_F(ObservationTest, SeesThePublishedHeadAndItsBaseline) {
  SyncContext first = observe(device_, notes_library());
  auto published = publish_candidate(device_.services, first, first.local_revision, notes_library(),
                                     std::nullopt);
  ASSERT_TRUE(published) << code_of(published);
  const auto& baseline = std::get<SyncOutcome::Confirmed>(published->outcome).baseline;
  SyncContext again = observe(device_, notes_library("second\n"), 1'700'000'100);
  EXPECT_EQ(again.baseline, baseline);
  EXPECT_EQ(again.git_head, first.local_revision);
  EXPECT_EQ(again.cloud_head,
            (SnapshotAcceptance{first.local_revision,
                                snapshot_format::snapshot_digest(notes_library())}));
  EXPECT_NE(again.local_revision, first.local_revision);
}

TEST_F(ObservationTest, RefusesBadInputBeforeTouchingAnything) {
  std::vector<std::uint8_t> short_key(31, 7);
  struct Case {
    std::string name;
    SnapshotSyncBinding binding;
    SyncCredential credential;
    SnapshotFiles files;
    std::string code;
  };
  SnapshotSyncBinding no_generation = binding_;
  no_generation.generation = 0;
  SyncCredential padded = device_.credential;
  padded.access_token = platform::SecretText(std::string(token_) + "=");
  SyncCredential short_token = device_.credential;
  short_token.access_token = platform::SecretText(host_services::base64url_encode(short_key));
  SyncCredential stranger = device_.credential;
  stranger.account_id = std::string(64, 'b');
  SnapshotFiles stray = notes_library();
  stray.emplace("stray", SnapshotFile{"x", false});
  const std::vector<Case> cases = {
      {"InvalidBinding", no_generation, device_.credential, notes_library(),
       "snapshot_baseline_invalid"},
      {"PaddedToken", binding_, padded, notes_library(), "account_credentials_invalid"},
      {"ShortToken", binding_, short_token, notes_library(), "account_credentials_invalid"},
      {"OtherAccount", binding_, stranger, notes_library(), "account_credentials_invalid"},
      {"NoSnapshot", binding_, device_.credential, stray,
       "invalid_snapshot: unknown_snapshot_file"},
  };
  for (const Case& c : cases) {
    auto observed = observe_sync_state(device_.services, c.binding, c.credential, c.files, 1);
    EXPECT_EQ(code_of(observed), c.code) << c.name;
  }
  EXPECT_EQ(device_.repository->read_account_head().value(), std::nullopt);
  EXPECT_EQ(service_.request_count_below("/m-"), 0u);
}

TEST_F(ObservationTest, TakesTheBaselineOfAnEarlierGenerationButNotOfALaterOne) {
  const SnapshotFiles files = notes_library();
  const std::string accepted =
      device_.repository->write_snapshot_commit(files, {}, {"t", 1}).value();
  SnapshotSyncBaseline earlier{binding_at(6),
                               {accepted, snapshot_format::snapshot_digest(files)},
                               snapshot_format::decode_snapshot_map(files).value()};
  ASSERT_TRUE(device_.baselines->save_sync_baseline_port(std::nullopt, earlier));
  SyncContext context = observe(device_, files);
  EXPECT_EQ(context.baseline, earlier);

  Device fresh = open_device(binding_, std::string(32, 'e'));
  SnapshotSyncBaseline later = earlier;
  later.binding = binding_at(8);
  fresh.services.baseline_store = std::make_shared<ReplacedScopeBaseline>(fresh.baselines, later);
  auto refused = observe_sync_state(fresh.services, binding_, fresh.credential, files, 1);
  EXPECT_EQ(code_of(refused), "snapshot_baseline_invalid");
  EXPECT_EQ(fresh.repository->read_account_head().value(), std::nullopt);
}

TEST_F(ObservationTest, TheServiceMustReportTheBindingsGeneration) {
  service_.script("/sync/repository/status",
                  host_services::testing::reply(200, R"({"generation":8})"));
  const SnapshotFiles files = notes_library();
  auto observed = observe_sync_state(device_.services, binding_, device_.credential, files, 1);
  EXPECT_EQ(code_of(observed), "snapshot_remote_generation_changed");
  // The local commit stays.
  EXPECT_TRUE(device_.repository->read_account_head().value());
}

class EarlierGenerationsTest : public CloudTest {
 protected:
  std::shared_ptr<host_services::LocalSnapshotRepository> generation(std::uint64_t g) {
    auto opened = host_services::open_account_sync_repository(
        k_git, owner_, device_.data->path(), binding_at(g),
        host_services::snapshot_format_checks());
    EXPECT_TRUE(opened) << (opened ? "" : opened.error().text());
    return opened ? *opened : nullptr;
  }

  void register_store(std::uint64_t g, std::shared_ptr<SnapshotGitStore> store) {
    device_.services = register_git_store(std::move(device_.services), binding_at(g), store);
  }

  SyncContext context(std::optional<SnapshotSyncBaseline> baseline = {}) const {
    SyncContext out;
    out.binding = binding_;
    out.credential = device_.credential;
    out.baseline = std::move(baseline);
    return out;
  }

  SyncResult<std::optional<SnapshotFiles>> base(const SyncContext& context) {
    return read_earlier_generation_base(device_.services, context);
  }

  // An automatic synchronization of generation 6 left pending: its local files and candidate.
  struct Interrupted {
    std::shared_ptr<host_services::LocalSnapshotRepository> store;
    std::string local;
    std::string candidate;
  };
  Interrupted interrupted(std::string device_id = std::string(32, 'd')) {
    Interrupted out{generation(6), {}, {}};
    out.local = out.store->write_snapshot_commit(notes_library("local\n"), {}, {"t", 1}).value();
    const std::string parents[] = {out.local};
    out.candidate =
        out.store->write_snapshot_commit(notes_library("merged\n"), parents, {"t", 2}).value();
    SnapshotPendingSync pending{1,
                                binding_at(6),
                                std::move(device_id),
                                std::nullopt,
                                GitRevision::parse(out.local).value(),
                                GitRevision::parse(out.candidate).value(),
                                std::nullopt,
                                std::nullopt,
                                std::nullopt};
    EXPECT_TRUE(out.store->pin_pending_sync(std::nullopt, pending));
    register_store(6, out.store);
    return out;
  }

  void accept_in_history(const std::string& revision, const SnapshotFiles& files) {
    service_.update([&](auto& state) {
      state.history = {
          {revision, snapshot_format::snapshot_digest(files), "2026-12-01T10:00:00Z", true}};
    });
  }
};

TEST_F(EarlierGenerationsTest, NothingRegisteredOrNothingPendingGivesNoBase) {
  EXPECT_EQ(base(context()).value(), std::nullopt);
  register_store(5, generation(5));
  register_store(6, generation(6));
  EXPECT_EQ(base(context()).value(), std::nullopt);
}

TEST_F(EarlierGenerationsTest, EveryStoreMustBeAnEarlierGenerationOfTheSameTarget) {
  register_store(7, device_.repository);
  EXPECT_EQ(code_of(base(context())), "snapshot_baseline_invalid");

  device_.services.stores.clear();
  SnapshotSyncBinding elsewhere = binding_at(6);
  elsewhere.service_origin = "https://other.example.test";
  device_.services = register_git_store(std::move(device_.services), elsewhere, generation(6));
  EXPECT_EQ(code_of(base(context())), "snapshot_baseline_invalid");
}

TEST_F(EarlierGenerationsTest, TheBaselinesAcceptedSnapshotIsTheBaseAndOlderStoresAreNotRead) {
  auto six = generation(6);
  const SnapshotFiles files = notes_library("agreed\n");
  const std::string accepted = six->write_snapshot_commit(files, {}, {"t", 1}).value();
  const SnapshotSyncBaseline baseline{binding_at(6),
                                      {accepted, snapshot_format::snapshot_digest(files)},
                                      snapshot_format::decode_snapshot_map(files).value()};
  // Generation 5 holds a record that belongs to no store of its own: reading it would fail.
  auto five = generation(5);
  const std::string revision = five->write_snapshot_commit(files, {}, {"t", 1}).value();
  SnapshotPendingSync foreign{1,
                              binding_at(4),
                              std::string(32, 'd'),
                              std::nullopt,
                              GitRevision::parse(revision).value(),
                              GitRevision::parse(revision).value(),
                              std::nullopt,
                              std::nullopt,
                              std::nullopt};
  ASSERT_TRUE(five->pin_pending_sync(std::nullopt, foreign));
  register_store(5, five);
  register_store(6, six);
  EXPECT_EQ(base(context(baseline)).value(), files);

  SnapshotSyncBaseline tampered = baseline;
  tampered.local_projection_digest = std::string(64, 'e');
  EXPECT_EQ(code_of(base(context(tampered))), "snapshot_sync_baseline_content_mismatch");
  // Without the baseline, generation 5's record is read and refused.
  EXPECT_EQ(code_of(base(context())), "snapshot_baseline_invalid");
}

TEST_F(EarlierGenerationsTest, AnAcceptedInterruptedSyncGivesItsLocalFiles) {
  Interrupted pending = interrupted();
  accept_in_history(pending.candidate, notes_library("merged\n"));
  EXPECT_EQ(base(context()).value(), notes_library("local\n"));

  // The history holds the revision with other content.
  accept_in_history(pending.candidate, notes_library("other\n"));
  EXPECT_EQ(code_of(base(context())), "snapshot_sync_remote_content_mismatch");
  // Accepted in another generation.
  accept_in_history(pending.candidate, notes_library("merged\n"));
  service_.update([](auto& state) { state.generation = 8; });
  EXPECT_EQ(code_of(base(context())), "snapshot_remote_generation_changed");
}

TEST_F(EarlierGenerationsTest, AnInterruptedSyncTheCloudNeverAcceptedGivesNoBase) {
  interrupted();
  EXPECT_EQ(base(context()).value(), std::nullopt);
  device_.services.history_remote = nullptr;
  EXPECT_EQ(code_of(base(context())), "snapshot_remote_unavailable");
}

TEST_F(EarlierGenerationsTest, ReviewedOrForeignInterruptedSyncsGiveNoBase) {
  Interrupted foreign = interrupted(std::string(32, 'e'));
  accept_in_history(foreign.candidate, notes_library("merged\n"));
  EXPECT_EQ(base(context()).value(), std::nullopt);

  // This device's, but a reviewed operation rather than an automatic synchronization.
  auto record = foreign.store->read_pending_sync().value();
  ASSERT_TRUE(record);
  SnapshotPendingSync reviewed = *record;
  reviewed.device_id = device_.credential.device_id;
  reviewed.format_version = 2;
  reviewed.reviewed = sync_contracts::SnapshotReviewedSyncIntent{
      {}, {sync_contracts::SnapshotPendingProtection::DirectOverwrite{}}, std::nullopt};
  ASSERT_TRUE(foreign.store->pin_pending_sync(record, reviewed));
  EXPECT_EQ(base(context()).value(), std::nullopt);
}

}  // namespace sync_observation_test
}  // namespace corvane::membership_sync::testing
