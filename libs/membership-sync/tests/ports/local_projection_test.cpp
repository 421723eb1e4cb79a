// The ports record and the building blocks over it, with substitutes where a port's own failure
// is what is tested and the real export folders otherwise.
#include "corvane/membership_sync/ports/local_projection.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "corvane/content_contracts/names.hpp"
#include "corvane/host_services/private_files.hpp"
#include "corvane/snapshot_format/snapshot_codec.hpp"
#include "corvane/snapshot_format/snapshot_digest.hpp"

namespace corvane::membership_sync {
namespace local_projection_test {

namespace fs = std::filesystem;
namespace sf = snapshot_format;
using CaptureKind = sync_contracts::SnapshotCaptureError::Kind;

// A store that is busy: every call fails, and is counted.
class BusyState final : public persistence::SnapshotStatePort {
 public:
  // The error matches that of the capture call below, so a failed result does not tell which of
  // the two was asked. The separate counters do.
  persistence::CaptureResult<std::vector<fs::path>> collect_backup_roots() override {
    ++roots;
    return std::unexpected(sync_contracts::SnapshotCaptureError{.kind = CaptureKind::Busy});
  }
  persistence::CaptureResult<persistence::SnapshotCapture> capture_local_snapshot(
      persistence::SourceConfigurationExporter&) override {
    ++captures;
    return std::unexpected(sync_contracts::SnapshotCaptureError{.kind = CaptureKind::Busy});
  }
  // Read by the tests after a call: zero proves that the code under test stopped before it reached
  // the store, which a returned error alone could not show.
  int roots = 0;
  int captures = 0;
};

// An agent set without a single agent: no roots, every lookup refused, and agents_unchanged() true
// so that a change of agents is not what stops a call. It fills the parameter that
// export_local_backup requires.
class NoAgents final : public lifecycle::AgentSet {
 public:
  const fs::path& home() const override { return home_; }
  std::vector<fs::path> agent_roots() const override { return {}; }
  lifecycle::AgentSetResult<persistence::AgentEntryPlan> agent_skill_target(
      std::string_view, std::string_view, const fs::path&) const override {
    return std::unexpected(lifecycle::AgentSetError{"agent_unavailable", ""});
  }
  bool agents_unchanged() const override { return true; }
  bool is_agent_available(std::string_view) const override { return false; }
  lifecycle::AgentSetResult<lifecycle::NativeSubagentPlan> agent_subagent_plan(
      std::string_view, const lifecycle::NativeSubagentDefinition&) const override {
    return std::unexpected(lifecycle::AgentSetError{"agent_unavailable", ""});
  }

 private:
  // Kept as a member because home() returns a reference; a path built inside that method would be
  // gone by the time the caller reads it.
  fs::path home_ = "/nonexistent";
};

// Refuses whatever credential it is given, so the values a test puts in the credential have no
// influence on the result.
class RefusedSessions final : public SignedInSessionSource {
 public:
  std::expected<std::unique_ptr<SignedInSession>, AccountError> load_signed_in_session(
      const host_services::SyncCredential&) const override {
    return std::unexpected(AccountError::LoginRequired);
  }
};

// The handle test compares pointers and counts owners without running an import. The failing body
// is there because the port's method must be overridden before the class can be instantiated.
class NoImports final : public lifecycle::SyncImportPort {
 public:
  lifecycle::SnapshotImportResult import_synchronized_snapshot(
      const lifecycle::SyncImportRequest&, persistence::SourceConfigurationExporter&,
      const lifecycle::AgentSet&, const lifecycle::ImportProgressObserver&) override {
    return std::unexpected(
        sync_contracts::AccountImportError(sync_contracts::AccountImportError::Kind::StateFailed));
  }
};

// Encodes a model with one skill. The name goes into the map key, the skill object and the
// manifest's description, so "Demo" and "Other" give trees with different bytes and hence
// different digests.
sf::SnapshotFiles snapshot_with_skill(const std::string& name) {
  sf::PortableSnapshot snapshot;
  sf::PortableSkill skill;
  skill.object.name = name;
  skill.content.emplace("SKILL.md",
                        sf::SnapshotFile{"---\ndescription: " + name + "\n---\n", false});
  snapshot.skills.emplace(content_contracts::name_key(name), std::move(skill));
  return sf::encode_snapshot(snapshot).value();
}

// Gives each test its own temporary folder, the counting busy store and the real exporter, joined
// in one ports record.
class LocalProjectionTest : public ::testing::Test {
 protected:
  // A fatal assertion here leaves SetUp at once and GoogleTest then skips the test body, so no
  // test dereferences an empty dir_.
  void SetUp() override {
    auto made = host_services::TempDirectory::create();
    ASSERT_TRUE(made);
    dir_.emplace(std::move(*made));
    ports_.state = state_;
    ports_.exporter = host_services::new_snapshot_exporter();
  }

  // Optional because create() can fail and its result arrives in SetUp, after the fixture has been
  // constructed.
  std::optional<host_services::TempDirectory> dir_;
  // Shared with ports_.state: the calls go through the ports, and the tests read the counters from
  // this handle to the same object.
  std::shared_ptr<BusyState> state_ = std::make_shared<BusyState>();
  SnapshotSyncPorts ports_;
  NoAgents agents_;
};

TEST_F(LocalProjectionTest, WithoutAFolderNoBackupIsWrittenAndNothingIsAskedOfTheStore) {
  auto written = export_local_backup(ports_, std::nullopt, snapshot_with_skill("Demo"), agents_);
  ASSERT_TRUE(written.has_value()) << written.error().code();
  // Two layers: the outer result succeeded, and the optional receipt inside it is empty. An empty
  // receipt means no backup was made, not that making one failed.
  EXPECT_FALSE(written->has_value());
  EXPECT_EQ(state_->roots, 0);
  // protection_receipt_of turns the empty receipt into an explicit DirectOverwrite, so the
  // import's record states that nothing was saved beforehand.
  EXPECT_TRUE(
      std::holds_alternative<sync_contracts::SnapshotImportProtectionReceipt::DirectOverwrite>(
          protection_receipt_of(*written).protection));

  // With a folder, the store's roots come first; a busy store stops it before anything is written.
  auto busy =
      export_local_backup(ports_, dir_->path() / "backup", snapshot_with_skill("Demo"), agents_);
  ASSERT_FALSE(busy.has_value());
  EXPECT_EQ(busy.error().code(), "busy");
  EXPECT_FALSE(fs::exists(dir_->path() / "backup"));
}

TEST_F(LocalProjectionTest, NothingIsCapturedForADeviceThatIsNotSignedIn) {
  auto captured = capture_local_projection(ports_, RefusedSessions(),
                                           host_services::SyncCredential{"a", "d", {}});
  ASSERT_FALSE(captured.has_value());
  EXPECT_EQ(captured.error().code(), "account_login_required");
  // The error code shows the refusal; the count shows its order, that the session is loaded before
  // the store is asked. Were the store asked first, its busy error would come back instead.
  EXPECT_EQ(state_->captures, 0);
}

TEST_F(LocalProjectionTest, ASavedBackupCountsOnlyWhileItReadsBackAsTheExpectedSnapshot) {
  const sf::SnapshotFiles files = snapshot_with_skill("Demo");
  const std::string digest = sf::snapshot_digest(files);
  const fs::path folder = dir_->path() / "saved";
  auto receipt = ports_.exporter->export_snapshot(folder, files, {});
  ASSERT_TRUE(receipt.has_value());
  using Pending = sync_contracts::SnapshotPendingProtection;
  // The pending record pairs the folder with the receipt returned when it was written, so the
  // later check has both the place and what was put there.
  const Pending local{Pending::LocalBackup{folder, *receipt}};
  // Folds success and failure into one string, so every case below is a single comparison and a
  // failure prints the code that was received.
  auto verify = [&](const Pending& protection, const std::string& expected) {
    auto checked = verify_saved_protection(ports_, protection, expected);
    return checked ? std::string("ok") : checked.error().code();
  };
  EXPECT_EQ(verify(local, digest), "ok");
  // The intact backup of another snapshot.
  EXPECT_EQ(verify(local, sf::snapshot_digest(snapshot_with_skill("Other"))),
            "snapshot_sync_saved_protection_unavailable");
  // One file edited: the exporter's checksum error is not what the caller is told.
  {
    const fs::path file = folder / "snapshot/repository.json";
    // One appended space leaves the JSON value as it was but alters the file's bytes. The unnamed
    // stream is destroyed at the end of the statement, which flushes the write before verify reads
    // the folder.
    std::ofstream(file, std::ios::app) << " ";
  }
  EXPECT_EQ(verify(local, digest), "snapshot_sync_saved_protection_unavailable");
  fs::remove_all(folder);
  // A folder that is gone gives the same code as an edited one and as one holding another
  // snapshot, so callers have a single case to handle.
  EXPECT_EQ(verify(local, digest), "snapshot_sync_saved_protection_unavailable");
  // The other protections need no folder.
  EXPECT_EQ(verify(Pending{Pending::CloudVersion{std::string(40, 'a')}}, digest), "ok");
  EXPECT_EQ(verify(Pending{Pending::DirectOverwrite{}}, digest), "ok");
}

TEST(SnapshotSyncPortsTest, WithSyncImporterKeepsOnlyTheLastHandle) {
  auto first = std::make_shared<NoImports>();
  auto second = std::make_shared<NoImports>();
  SnapshotSyncPorts ports = with_sync_importer(SnapshotSyncPorts{}, first);
  EXPECT_EQ(ports.sync_importer, first);
  ports = with_sync_importer(std::move(ports), second);
  EXPECT_EQ(ports.sync_importer, second);
  // Only the local variable still owns the first importer. Had the ports record kept the replaced
  // handle as well, the count would be 2.
  EXPECT_EQ(first.use_count(), 1);
}

}  // namespace local_projection_test
}  // namespace corvane::membership_sync
