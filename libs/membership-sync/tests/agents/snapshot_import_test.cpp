// The snapshot import end to end, over the real store, the real agent extensions and a real
// home: a library captured on one device made the library of another.
#include "corvane/lifecycle/imports/snapshot_import.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "corvane/snapshot_format/snapshot_codec.hpp"
#include "corvane/snapshot_format/snapshot_digest.hpp"
#include "import_world.hpp"

namespace corvane::membership_sync {
namespace snapshot_import_test {

namespace fs = std::filesystem;
using agents_testing::AgentTempFolder;
using agents_testing::ImportWorld;
using agents_testing::LibraryExporter;
using agents_testing::picture_of;
using agents_testing::query_count;
using agents_testing::query_text;
namespace golden = persistence::testing::golden;

class SnapshotImportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!world_.ready()) GTEST_SKIP() << "the built-in agent extensions were not built";
    target_ = agents_testing::capture_target(world_.a());
  }

  lifecycle::SnapshotImportResult import(const lifecycle::AccountImportRequest& request) {
    auto agents = world_.agents().open_agent_set();
    return lifecycle::import_snapshot(world_.b().store(), request, exporter_, *agents);
  }

  lifecycle::AccountImportRequest request() {
    return agents_testing::import_request(target_, agents_testing::library_digest(world_.b()));
  }

  AgentTempFolder folder_;
  ImportWorld world_{folder_.path()};
  LibraryExporter exporter_;
  snapshot_format::AccountSnapshot target_;
};

TEST_F(SnapshotImportTest, ALibraryFromOneDeviceBecomesTheLibraryOfAnother) {
  EXPECT_EQ(agents_testing::library_digest(world_.a()), golden::builtin_agents_fixture_digest);
  const fs::path home = world_.b().home();
  const std::string native_before = agents_testing::read_text(home / ".claude/agents/Reviewer.md");

  auto imported = import(request());
  ASSERT_TRUE(imported.has_value()) << imported.error().code();
  EXPECT_EQ(imported->target_digest, golden::builtin_agents_fixture_digest);
  EXPECT_FALSE(imported->cleanup_pending);
  EXPECT_TRUE(imported->device_problems.empty());

  // The second library captures to the same digest, the one the script computes on its own.
  EXPECT_EQ(agents_testing::library_digest(world_.b()), golden::builtin_agents_fixture_digest);
  EXPECT_EQ(query_text(world_.b(), "SELECT state FROM mutations"), "completed");

  // The skills are applied to the same agents: both on Claude Code, none on Codex.
  for (const char* name : {"Code Review", "Writing"}) {
    const fs::path entry = home / ".claude/skills" / name;
    ASSERT_TRUE(fs::is_symlink(entry)) << entry;
    EXPECT_TRUE(fs::exists(fs::read_symlink(entry) / "SKILL.md")) << entry;
  }
  EXPECT_EQ(query_count(world_.b(),
                        "SELECT COUNT(*) FROM managed_entries WHERE "
                        "agent_id='claude-code'"),
            2);
  EXPECT_EQ(query_count(world_.b(),
                        "SELECT COUNT(*) FROM managed_entries WHERE agent_id<>'"
                        "claude-code'"),
            0);
  EXPECT_FALSE(fs::exists(home / ".codex/skills"));

  // The installed subagent is written in the agent's own file with the imported definition.
  const std::string native_after = agents_testing::read_text(home / ".claude/agents/Reviewer.md");
  EXPECT_NE(native_after, native_before);
  EXPECT_NE(native_after.find("Reviews pull requests"), std::string::npos) << native_after;
  EXPECT_NE(native_after.find("You review code."), std::string::npos) << native_after;
  EXPECT_EQ(query_count(world_.b(), "SELECT revision FROM subagents WHERE id='b-reviewer'"), 2);

  // The folder source is restored and waits for a scan; the Git source, whose provider this
  // device lacks, is kept in its portable form.
  EXPECT_EQ(query_text(world_.b(),
                       "SELECT status||' '||last_error_code FROM sources WHERE "
                       "provider_id='local-directory'"),
            "failed source_restore_scan_required");
  EXPECT_EQ(query_text(world_.b(),
                       "SELECT status||' '||last_error_code||' '||substr(provider_key,1,9) FROM "
                       "sources WHERE provider_id='git'"),
            "provider_unavailable provider_not_found portable:");

  // What was the user's own stays, and nothing of the import's staging is left.
  EXPECT_EQ(agents_testing::read_text(home / ".claude/settings.json"), "{\"theme\": \"mine\"}\n");
  EXPECT_EQ(agents_testing::read_text(home / ".claude/agents/notes.md"),
            "the user's own subagent\n");
  for (const auto& [path, kind] : agents_testing::tree_picture(home)) {
    EXPECT_EQ(path.find(".corvane-"), std::string::npos) << path;
  }
  EXPECT_FALSE(fs::exists(world_.b().store().content_root() / ".staging") &&
               !fs::is_empty(world_.b().store().content_root() / ".staging"));

  // The same import again changes nothing: the library already is the snapshot.
  const auto settled = picture_of(world_.b());
  auto again = import(request());
  ASSERT_TRUE(again.has_value()) << again.error().code();
  EXPECT_EQ(picture_of(world_.b()), settled);
}

TEST_F(SnapshotImportTest, AUserFolderWhereAnEntryWouldGoRefusesTheImportAndStaysAsItWas) {
  const fs::path theirs = world_.b().home() / ".claude/skills/Writing";
  agents_testing::write_text(theirs / "SKILL.md", "my own writing skill\n");
  agents_testing::write_text(world_.b().home() / ".claude/skills/mine/SKILL.md", "mine\n");
  const auto before = picture_of(world_.b());

  auto imported = import(request());
  ASSERT_FALSE(imported.has_value());
  EXPECT_EQ(imported.error().code(), "snapshot_import_device_conflict");
  // The refusal names the folder in the way, for the user to move it; the user's other skill
  // is not named.
  ASSERT_EQ(imported.error().entries_in_the_way().size(), 1u);
  EXPECT_EQ(imported.error().entries_in_the_way()[0].path, theirs.string());
  EXPECT_FALSE(imported.error().entries_in_the_way()[0].agent_id.empty());
  EXPECT_EQ(picture_of(world_.b()), before);
  EXPECT_EQ(query_count(world_.b(), "SELECT COUNT(*) FROM mutations"), 0);
}

TEST_F(SnapshotImportTest, ALocalChangeSinceTheReviewIsStaleAndNothingIsTouched) {
  auto stale = request();
  agents_testing::exec(world_.b(),
                       "UPDATE subagents SET description='Changed' WHERE id='b-reviewer'");
  const auto before = picture_of(world_.b());
  auto imported = import(stale);
  ASSERT_FALSE(imported.has_value());
  EXPECT_EQ(imported.error().code(), "snapshot_import_stale");
  EXPECT_EQ(picture_of(world_.b()), before);
}

TEST_F(SnapshotImportTest, ACarriedTargetDigestIsCheckedByTheCommitNotTrusted) {
  // Another digest than the target's: the rows written do not reproduce it, so the commit fails
  // and everything published is taken back.
  auto wrong = request();
  wrong.target_digest = std::string(64, '0');
  const auto before = picture_of(world_.b());
  auto refused = import(wrong);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "state_failed");
  EXPECT_EQ(picture_of(world_.b()), before);
  EXPECT_EQ(query_text(world_.b(), "SELECT state FROM mutations"), "rolled_back");

  // The target's own digest carried is the plan's, as if the plan had digested the target.
  auto carried = request();
  carried.target_digest = std::string(golden::builtin_agents_fixture_digest);
  auto imported = import(carried);
  ASSERT_TRUE(imported.has_value()) << imported.error().code();
  EXPECT_EQ(imported->target_digest, golden::builtin_agents_fixture_digest);
  EXPECT_EQ(agents_testing::library_digest(world_.b()), golden::builtin_agents_fixture_digest);
}

TEST_F(SnapshotImportTest, AnExporterThatTakesItsTimeStallsNoOtherUserOfTheStore) {
  // B's own library gets a source without a stored configuration, so capturing B asks the
  // exporter, which takes its time.
  agents_testing::exec(world_.b(),
                       "INSERT INTO sources VALUES('b-git', 'git', "
                       "'https://example.com/team/skills.git', 'Shared', "
                       "'https://example.com/team/skills.git', 'r', '{\"version\":1}', '{}', "
                       "NULL, 'ready', NULL, NULL, 1)");
  auto slow = request();
  // Another user of the store reads while the exporter is still at work; had the import held
  // the connection through the export, the read would wait for it (the bound only ends a hang).
  auto read_sources = [this] {
    auto guard = world_.b().store().lock_connection();
    if (!guard) return std::string("no connection");
    auto count = guard->connection().query_row("SELECT COUNT(*) FROM sources",
                                               persistence::read_first_column<std::int64_t>);
    return count ? std::to_string(*count) : count.error().text();
  };
  std::string read_during_export = "not asked";
  // Kept outside the exporter, so that a stalled read is waited for only after the import.
  std::future<std::string> reader;
  exporter_.during_export = [&] {
    reader = std::async(std::launch::async, read_sources);
    read_during_export = reader.wait_for(std::chrono::minutes(2)) == std::future_status::ready
                             ? reader.get()
                             : std::string("stalled by the import");
  };
  auto done = std::async(std::launch::async, [&] { return import(slow); });
  auto imported = done.get();
  ASSERT_TRUE(imported.has_value()) << imported.error().code();
  EXPECT_EQ(read_during_export, "1");
  // Asked once, before planning; the commit's captures answered from what it said.
  EXPECT_EQ(exporter_.calls, 1);
  EXPECT_EQ(agents_testing::library_digest(world_.b()), golden::builtin_agents_fixture_digest);
}

TEST_F(SnapshotImportTest, AReceivedSnapshotMustBeTheOneItsBaselineDescribes) {
  auto files = snapshot_format::encode_snapshot(target_);
  ASSERT_TRUE(files.has_value());
  const std::string account(64, 'a');
  lifecycle::SyncImportRequest sync;
  sync.request = request();
  sync.files = *files;
  sync.baseline.binding = {
      account, "https://sync.example.com",
      "https://git.example.com/m-" + account.substr(0, 32) + "/center-library.git", 1};
  sync.baseline.accepted = {std::string(40, 'b'), snapshot_format::snapshot_digest(*files)};
  sync.baseline.local_projection_digest = std::string(golden::builtin_agents_fixture_digest);

  auto agents = world_.agents().open_agent_set();
  auto import_sync = [&](const lifecycle::SyncImportRequest& request) {
    return lifecycle::import_synchronized_snapshot(world_.b().store(), request, exporter_, *agents);
  };
  const auto before = picture_of(world_.b());
  {
    auto broken = sync;
    broken.baseline.accepted.snapshot_digest = "not-a-digest";
    EXPECT_EQ(import_sync(broken).error().code(), "snapshot_baseline_invalid");
  }
  {
    // The files differ from the target in one skill's description translation only.
    auto other = sync;
    other.request.target.skills.at("code review").object.description_translation->text = "x";
    EXPECT_EQ(import_sync(other).error().code(), "snapshot_baseline_invalid");
  }
  {
    auto other = sync;
    other.baseline.local_projection_digest = std::string(64, 'c');
    EXPECT_EQ(import_sync(other).error().code(), "snapshot_baseline_invalid");
  }
  EXPECT_EQ(picture_of(world_.b()), before);
  EXPECT_EQ(query_count(world_.b(), "SELECT COUNT(*) FROM mutations"), 0);

  auto imported = import_sync(sync);
  ASSERT_TRUE(imported.has_value()) << imported.error().code();
  EXPECT_EQ(agents_testing::library_digest(world_.b()), golden::builtin_agents_fixture_digest);
  EXPECT_EQ(query_count(world_.b(), "SELECT COUNT(*) FROM sync_baselines"), 1);
}

}  // namespace snapshot_import_test
}  // namespace corvane::membership_sync
