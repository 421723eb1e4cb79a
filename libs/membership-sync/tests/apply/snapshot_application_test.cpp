// Applying cloud snapshots on a real device (device B of the backup world, with the ports the
// runtime builds); the signed-in session and the service's cloud probe are substitutes.
#include "corvane/membership_sync/apply/snapshot_application.hpp"

#include <gtest/gtest.h>

#include "../backup/backup_world.hpp"
#include "corvane/lifecycle/imports/snapshot_import_content.hpp"
#include "corvane/persistence/sync/sync_baseline_store.hpp"
#include "corvane/snapshot_format/snapshot_codec.hpp"
#include "corvane/snapshot_format/snapshot_digest.hpp"

namespace corvane::membership_sync {
namespace snapshot_application_test {

namespace fs = std::filesystem;
namespace sf = snapshot_format;
using agents_testing::AgentTempFolder;
using agents_testing::library_digest;
using agents_testing::picture_of;
using backup_testing::BackupWorld;
using sync_contracts::SnapshotSyncBaseline;
using sync_contracts::SnapshotSyncBinding;

// The binding and the credential both take this value by default, so a test gets an account
// mismatch only by passing another one, as identity(std::string(64, 'b')) does.
const std::string k_account(64, 'a');

// The repository address carries the first 32 of the 64 account characters, so account and address
// stay in step if k_account changes.
SnapshotSyncBinding binding(std::uint64_t generation = 1) {
  return {k_account, "https://sync.example.com",
          "https://git.example.com/m-" + k_account.substr(0, 32) + "/center-library.git",
          generation};
}

// Only the account can vary. The other two fields are fixed, so when a test passes a different
// identity, the account alone accounts for the refusal.
host_services::SyncCredential identity(const std::string& account = k_account) {
  return {account, std::string(32, 'd'),
          platform::SecretText(std::string("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"))};
}

// Counts the sessions loaded and holds none of them back; refuses when told to.
class ScriptedSessions final : public SignedInSessionSource {
 public:
  // The credential is ignored and a session is handed out for whichever account is passed. A
  // refusal because of the account therefore comes from the code under test, not from this
  // substitute.
  std::expected<std::unique_ptr<SignedInSession>, AccountError> load_signed_in_session(
      const host_services::SyncCredential&) const override {
    // Counted before the refusal is looked at, so a refused load counts as well.
    ++loads;
    if (refuse) return std::unexpected(*refuse);
    return std::make_unique<SignedInSession>();
  }
  // Mutable because the interface's load method is const.
  mutable int loads = 0;
  // While this is empty each load succeeds; once set, its value is returned as the error of each
  // later load.
  std::optional<AccountError> refuse;
};

// Device A supplies the state that plays the cloud snapshot, and device B is the one it is applied
// to. The tests then compare B's library with A's, or with a picture of B taken earlier.
class SnapshotApplicationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so no test sees the members below
    // half filled.
    if (!world_.ready()) GTEST_SKIP() << "the built-in agent extensions were not built";
    target_ = agents_testing::capture_target(world_.a());
    candidate_ = sf::encode_snapshot(target_).value();
    // Both digests come from the capture made just above: one of the encoded files, one of the
    // model. The record therefore fits candidate_ exactly, and a test that wants a mismatch
    // changes a copy.
    remote_ = SnapshotSyncBaseline{binding(),
                                   {std::string(40, 'c'), sf::snapshot_digest(candidate_)},
                                   *lifecycle::snapshot_model_digest(target_)};
    // The binding is the same as in remote_, while the revision and digests are made-up values of
    // the right length that differ from those of remote_.
    previous_ = SnapshotSyncBaseline{
        binding(), {std::string(40, 'b'), std::string(64, '1')}, std::string(64, '2')};
  }

  // B synchronized once before: its baseline is the previous one.
  void store_previous_baseline() {
    // The generation is stored before the baseline whose binding carries it. A failed ASSERT here
    // leaves only this helper, not the test that called it.
    const persistence::SyncBaselineStore baselines(world_.b().store());
    ASSERT_TRUE(baselines.save_sync_generation(binding()).has_value());
    ASSERT_TRUE(baselines.save_sync_baseline(std::nullopt, previous_).has_value());
  }

  // A failed read and a missing baseline both come back as nullopt, so a comparison with remote_
  // fails in either case.
  std::optional<SnapshotSyncBaseline> stored_baseline() {
    return persistence::SyncBaselineStore(world_.b().store())
        .latest_sync_baseline(binding())
        .value_or(std::nullopt);
  }

  // The candidate files are those of the fixture on each call. Callers vary what they claim about
  // them: the local digest, the two baselines and the identity.
  ApplyResult<SyncImportOutcome> apply_cloud(
      const std::string& local_digest, const std::optional<SnapshotSyncBaseline>& previous,
      const SnapshotSyncBaseline& remote, const host_services::SyncCredential& who = identity()) {
    return apply_cloud_snapshot(world_.b_ports(), sessions_, who, local_digest, candidate_,
                                previous, remote);
  }

  // Declared before world_ because world_ is built from its path. Members are destroyed in reverse
  // order, so the folder also outlives the stores opened inside it.
  AgentTempFolder folder_;
  BackupWorld world_{folder_.path()};
  ScriptedSessions sessions_;
  sf::AccountSnapshot target_;
  sf::SnapshotFiles candidate_;
  SnapshotSyncBaseline remote_;
  SnapshotSyncBaseline previous_;
};

TEST_F(SnapshotApplicationTest, TheCloudStateIsImportedWithItsBaselineOnADeviceThatSynchronized) {
  store_previous_baseline();
  // Taken before the import, since it has to name the state that the import will replace.
  const std::string local = library_digest(world_.b());
  auto applied = apply_cloud(local, previous_, remote_);
  ASSERT_TRUE(applied.has_value()) << applied.error().code();
  EXPECT_EQ(applied->remote, remote_);
  EXPECT_EQ(applied->imported.target_digest, library_digest(world_.a()));
  EXPECT_EQ(library_digest(world_.b()), library_digest(world_.a()));
  EXPECT_EQ(stored_baseline(), remote_);
  // One application asks for the session exactly once.
  EXPECT_EQ(sessions_.loads, 1);
}

// Each case spoils one argument of an otherwise matching call. No baseline is stored on B
// beforehand, so the last check can expect nullopt and would show a baseline written by a refused
// call.
TEST_F(SnapshotApplicationTest, AnUnreviewedApplicationIsRefusedBeforeAnythingChanges) {
  const std::string local = library_digest(world_.b());
  const auto before = picture_of(world_.b());
  struct Case {
    std::string name;
    std::function<ApplyResult<SyncImportOutcome>()> apply;
    std::string code;
  };
  // Still a well-formed record: only the digest differs, so it takes a comparison with the
  // candidate files to refuse it.
  SnapshotSyncBaseline wrong_digest = remote_;
  wrong_digest.accepted.snapshot_digest = std::string(64, 'e');
  // Everything but the generation still fits the candidate. Zero is what makes the record
  // malformed, where binding() uses 1.
  SnapshotSyncBaseline malformed = remote_;
  malformed.binding.generation = 0;
  // The lambdas capture local variables by reference, which holds because they are called further
  // down in the same test body.
  const std::vector<Case> cases = {
      {"a device that never synchronized",
       [&] { return apply_cloud(local, std::nullopt, remote_); }, "snapshot_baseline_stale"},
      {"another account signed in",
       [&] { return apply_cloud(local, previous_, remote_, identity(std::string(64, 'b'))); },
       "snapshot_baseline_stale"},
      {"a candidate that is not the accepted snapshot",
       [&] { return apply_cloud(local, previous_, wrong_digest); }, "snapshot_baseline_invalid"},
      {"a malformed remote record", [&] { return apply_cloud(local, previous_, malformed); },
       "snapshot_baseline_invalid"},
      {"a local state other than the reviewed one",
       [&] { return apply_cloud(std::string(64, '3'), previous_, remote_); },
       "snapshot_import_stale"},
  };
  for (const auto& c : cases) {
    auto applied = c.apply();
    ASSERT_FALSE(applied.has_value()) << c.name;
    EXPECT_EQ(applied.error().code(), c.code) << c.name;
  }
  // Set only after the loop, so the cases above ran with sessions that load. The arguments here
  // are the matching ones, which leaves the session as the reason for the refusal.
  sessions_.refuse = AccountError::LoginRequired;
  EXPECT_EQ(apply_cloud(local, previous_, remote_).error().code(), "account_login_required");
  // One comparison covers all the attempts above, because a change left by an earlier one would
  // still show.
  EXPECT_EQ(picture_of(world_.b()), before);
  EXPECT_EQ(agents_testing::query_count(world_.b(), "SELECT COUNT(*) FROM mutations"), 0);
  EXPECT_EQ(stored_baseline(), std::nullopt);
}

// A prepared import is not taken on trust: the account is compared again and so is B's state, each
// at the time of applying.
TEST_F(SnapshotApplicationTest, AReviewedImportChecksTheLocalStateAndTheAccountAgain) {
  store_previous_baseline();
  auto prepared = prepare_snapshot_import(world_.b_ports(), target_, {});
  ASSERT_TRUE(prepared.has_value()) << prepared.error().code();
  // Builds the context anew on each call from the current value of prepared. After prepared is
  // assigned again below, the same context() stands for the new preparation.
  const auto context = [&] { return SyncImportContext{*prepared, candidate_, remote_, previous_}; };

  EXPECT_EQ(
      apply_reviewed_import(world_.b_ports(), sessions_, identity(std::string(64, 'b')), context())
          .error()
          .code(),
      "snapshot_baseline_stale");

  // Without the eighth port the cloud import cannot run at all.
  SnapshotSyncPorts without = world_.b_ports();
  // Only this copy of the ports loses its importer; the later calls take the world's own.
  without.sync_importer.reset();
  EXPECT_EQ(apply_reviewed_import(without, sessions_, identity(), context()).error().code(),
            "state_failed");

  // A local change between the review and the application.
  agents_testing::exec(world_.b(),
                       "UPDATE subagents SET description='Changed' WHERE id='b-reviewer'");
  // Taken after the edit, so the comparison below shows that the refused import left the edited
  // row alone too.
  const auto changed = picture_of(world_.b());
  EXPECT_EQ(
      apply_reviewed_import(world_.b_ports(), sessions_, identity(), context()).error().code(),
      "snapshot_import_stale");
  EXPECT_EQ(picture_of(world_.b()), changed);

  // Reviewed again, it goes through.
  prepared = prepare_snapshot_import(world_.b_ports(), target_, {});
  ASSERT_TRUE(prepared.has_value());
  auto applied = apply_reviewed_import(world_.b_ports(), sessions_, identity(), context());
  ASSERT_TRUE(applied.has_value()) << applied.error().code();
  EXPECT_EQ(library_digest(world_.b()), library_digest(world_.a()));
  EXPECT_EQ(stored_baseline(), remote_);
}

// Three outcomes in turn: a digest that is not B's is refused, no destination means no backup, and
// the right digest with a destination writes one.
TEST_F(SnapshotApplicationTest, ProtectingTheLocalStateBacksUpExactlyTheReviewedState) {
  const std::string local = library_digest(world_.b());
  const fs::path destination = world_.backups() / "protected";
  EXPECT_EQ(protect_local_state(world_.b_ports(), sessions_, identity(), std::string(64, '3'),
                                destination)
                .error()
                .code(),
            "snapshot_import_stale");
  // The digest is compared before a folder is made. The same destination serves for the real
  // backup further down.
  EXPECT_FALSE(fs::exists(destination));

  auto none = protect_local_state(world_.b_ports(), sessions_, identity(), local, std::nullopt);
  ASSERT_TRUE(none.has_value());
  // The outer value says that the call succeeded, the inner one whether a backup was written.
  // Without a destination the call succeeds with an empty inner value.
  EXPECT_FALSE(none->has_value());

  auto saved = protect_local_state(world_.b_ports(), sessions_, identity(), local, destination);
  ASSERT_TRUE(saved.has_value()) << saved.error().code();
  ASSERT_TRUE(saved->has_value());
  EXPECT_EQ((*saved)->destination, destination);
  // What was saved is what the saved-protection check will later find.
  using Pending = sync_contracts::SnapshotPendingProtection;
  // The pending record pairs the destination with the receipt of the backup just written, and both
  // are checked against the digest B had before.
  EXPECT_TRUE(verify_saved_protection(world_.b_ports(),
                                      Pending{Pending::LocalBackup{destination, (*saved)->backup}},
                                      local)
                  .has_value());
}

// The service's view of the cloud head, as scripted.
class ScriptedProbe final : public host_services::SnapshotRemoteProbe {
 public:
  // Both methods answer with the same scripted state and remember only the access. The revision or
  // other text passed along is ignored.
  std::expected<host_services::SnapshotCloudState, SnapshotRemoteError> observe_cloud_head_since(
      const SnapshotRemoteAccess& access, std::string_view, const std::string&) override {
    asked = access;
    return state;
  }
  std::expected<host_services::SnapshotCloudState, SnapshotRemoteError> observe_cloud_head(
      const SnapshotRemoteAccess& access, std::string_view) override {
    asked = access;
    return state;
  }
  // A test sets this before the probe is used, either to a state or to the error that the service
  // would give.
  std::expected<host_services::SnapshotCloudState, SnapshotRemoteError> state;
  // Empty until the probe is asked, so it also shows whether it was asked at all.
  std::optional<SnapshotRemoteAccess> asked;
};

// The binding is for k_account at generation 1 and the push is forty c's. Each refused case
// departs from the accepted one in a single point, so each code is tied to one cause.
TEST(CloudPublicationTest, TheServiceMustHaveAcceptedExactlyThePushedSnapshot) {
  sf::PortableSnapshot snapshot;
  const sf::SnapshotFiles files = sf::encode_snapshot(snapshot).value();
  const std::string digest = sf::snapshot_digest(files);
  const std::string pushed(40, 'c');
  using State = host_services::SnapshotCloudState;
  struct Case {
    std::string name;
    std::expected<State, SnapshotRemoteError> state;
    host_services::SyncCredential access;
    std::string code;
  };
  // The revision and the content are judged apart. Forty d's with the right digest is a changed
  // revision, although the content is equal; the pushed revision with 64 zeros as digest is a
  // content mismatch.
  const std::vector<Case> cases = {
      {"accepted", State{k_account, SnapshotAcceptance{pushed, digest}, 1}, identity(), "ok"},
      {"not recorded yet", State{k_account, std::nullopt, 1}, identity(),
       "snapshot_publication_pending"},
      {"another device pushed in between",
       State{k_account, SnapshotAcceptance{std::string(40, 'd'), digest}, 1}, identity(),
       "snapshot_accepted_revision_changed"},
      {"other content", State{k_account, SnapshotAcceptance{pushed, std::string(64, '0')}, 1},
       identity(), "snapshot_acceptance_content_mismatch"},
      {"another generation", State{k_account, SnapshotAcceptance{pushed, digest}, 2}, identity(),
       "snapshot_remote_binding_mismatch"},
      {"another account's access", State{k_account, SnapshotAcceptance{pushed, digest}, 1},
       identity(std::string(64, 'b')), "snapshot_remote_binding_mismatch"},
      {"the service unreachable",
       std::unexpected(SnapshotRemoteError(SnapshotRemoteError::Kind::Unavailable)), identity(),
       "snapshot_remote_unavailable"},
  };
  for (const auto& c : cases) {
    ScriptedProbe probe;
    probe.state = c.state;
    auto verified = verify_cloud_publication(probe, binding(), c.access, pushed, files);
    // Success is mapped to "ok" so that one comparison serves accepted and refused cases alike.
    EXPECT_EQ(verified ? std::string("ok") : verified.error().code(), c.code) << c.name;
    if (verified) {
      EXPECT_EQ(verified->head, (SnapshotAcceptance{pushed, digest}));
      ASSERT_TRUE(probe.asked.has_value());
      EXPECT_EQ(probe.asked->git_uri, binding().git_uri);
      // The test passes no branch, so the name comes from the code that builds the access.
      EXPECT_EQ(probe.asked->branch, "main");
    }
  }
}

// Equal revisions collapse into one parent. Different ones both stay, in the order of the
// arguments, so "a", "b" gives "a" as the first parent.
TEST(ResolutionCommitTest, HasOneParentWhenBothSidesAreAtTheSameRevision) {
  EXPECT_EQ(resolution_commit_parents("a", "a"), std::vector<std::string>{"a"});
  EXPECT_EQ(resolution_commit_parents("a", "b"), (std::vector<std::string>{"a", "b"}));
}

}  // namespace snapshot_application_test
}  // namespace corvane::membership_sync
