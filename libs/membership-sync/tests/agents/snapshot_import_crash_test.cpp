// A process killed at each step of a snapshot import: after the journal insert, just before and
// just after each progress save (the first of them with the agent's skill folder made and its
// identity not yet saved), after the commit and after the finish. The next start's recovery
// (the one the runtime runs before anything else) ends the import rolled back, with the device
// exactly as it was, agent folders included, or completed, with the library equal to the
// snapshot; a second recovery changes nothing.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "corvane/lifecycle/recovery/managed_state_composition.hpp"
#include "corvane/platform/testing/helper_child.hpp"
#include "import_world.hpp"

namespace corvane::membership_sync {
namespace snapshot_import_crash_test {

namespace fs = std::filesystem;
using agents_testing::AgentDevice;
using agents_testing::AgentTempFolder;
using agents_testing::ImportWorld;
using lifecycle::ImportCheckpoint;
namespace golden = persistence::testing::golden;

constexpr const char* crash_variable = "CORVANE_SNAPSHOT_IMPORT_CRASH_TEST";

struct CrashPoint {
  const char* name;
  ImportCheckpoint checkpoint;
  int occurrence;
  // Whether the import committed before the kill.
  bool committed;
};

// One owned folder, two new entries and one native file: four saves.
const CrashPoint k_crash_points[] = {
    {"AfterTheJournalInsert", ImportCheckpoint::journaled, 1, false},
    {"BetweenMakingTheSkillFolderAndSavingItsIdentity", ImportCheckpoint::before_progress, 1,
     false},
    {"AfterSave1", ImportCheckpoint::progress, 1, false},
    {"AfterSave2", ImportCheckpoint::progress, 2, false},
    {"AfterSave3", ImportCheckpoint::progress, 3, false},
    {"BetweenStagingTheNativeFileAndSavingItsIdentity", ImportCheckpoint::before_progress, 4,
     false},
    {"AfterSave4", ImportCheckpoint::progress, 4, false},
    {"AfterTheCommit", ImportCheckpoint::committed, 1, true},
    {"AfterTheFinish", ImportCheckpoint::finished, 1, true},
};

void PrintTo(const CrashPoint& point, std::ostream* out) { *out << point.name; }

std::string checkpoint_number(ImportCheckpoint checkpoint) {
  return std::to_string(static_cast<int>(checkpoint));
}

void write_ready(const fs::path& file, const std::string& text) {
  const fs::path part = file.string() + ".part";
  std::ofstream(part, std::ios::trunc) << text;
  fs::rename(part, file);
}

// In the second process: imports A's library into B and, at the chosen checkpoint, writes its
// pid into the ready file and waits to be killed ("missed" when the import never got there).
TEST(SnapshotImportCrashChild, ImportsUntilKilled) {
  const char* argument = std::getenv(crash_variable);
  if (argument == nullptr) GTEST_SKIP() << "runs only as the crash test's second process";
  std::string text = argument;
  auto next = [&text] {
    const std::size_t bar = text.find('|');
    std::string part = text.substr(0, bar);
    text = bar == std::string::npos ? std::string() : text.substr(bar + 1);
    return part;
  };
  const fs::path root = next();
  const int checkpoint = std::stoi(next());
  const int occurrence = std::stoi(next());
  const fs::path ready = next();

  AgentDevice a(root / "a");
  AgentDevice b(root / "b");
  auto factory = b.builtin_agent_set_factory();
  if (!factory) {
    write_ready(ready, "failed: no agents");
    return;
  }
  const auto target = agents_testing::capture_target(a);
  const auto request = agents_testing::import_request(target, agents_testing::library_digest(b));
  agents_testing::LibraryExporter exporter;
  auto agents = factory->open_agent_set();
  lifecycle::SnapshotImportOptions options;
  int seen = 0;
  options.observe = [&](ImportCheckpoint reached) {
    if (static_cast<int>(reached) != checkpoint || ++seen != occurrence) return;
    write_ready(ready, std::to_string(::getpid()));
    std::this_thread::sleep_for(std::chrono::seconds(60));
  };
  auto imported = lifecycle::import_snapshot(b.store(), request, exporter, *agents, options);
  write_ready(ready,
              imported ? std::string("missed") : "failed: " + std::string(imported.error().code()));
}

class SnapshotImportCrash : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!world_.ready()) GTEST_SKIP() << "the built-in agent extensions were not built";
  }

  // Starts the second process, waits for it to reach the point and kills it there.
  void kill_at(const CrashPoint& point) {
    const fs::path ready = folder_.path() / "ready";
    corvane::test_support::HelperChild child(
        crash_variable,
        folder_.path().string() + "|" + checkpoint_number(point.checkpoint) + "|" +
            std::to_string(point.occurrence) + "|" + ready.string(),
        {"--gtest_filter=SnapshotImportCrashChild.*"});
    ASSERT_TRUE(child.started());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(ready) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(fs::exists(ready)) << "the second process never reached the point";
    const std::string said = agents_testing::read_text(ready);
    ASSERT_EQ(said.find_first_not_of("0123456789"), std::string::npos) << said;
    ASSERT_EQ(::kill(static_cast<pid_t>(std::stol(said)), SIGKILL), 0);
    EXPECT_EQ(child.wait_exit(std::chrono::seconds(10)), 128);
  }

  // The start-up recovery of the runtime.
  void recover() {
    auto recovered = lifecycle::recovery::recover_managed_state_with(world_.b().store(), {});
    ASSERT_TRUE(recovered.has_value()) << recovered.error().text();
  }

  AgentTempFolder folder_;
  ImportWorld world_{folder_.path()};
};

class SnapshotImportCrashTest : public SnapshotImportCrash,
                                public ::testing::WithParamInterface<CrashPoint> {};

TEST_P(SnapshotImportCrashTest, TheNextStartEndsTheImportRolledBackOrCompleted) {
  const CrashPoint& point = GetParam();
  const auto before = agents_testing::picture_of(world_.b());
  kill_at(point);
  if (HasFatalFailure()) return;
  const std::string interrupted =
      agents_testing::query_text(world_.b(), "SELECT state FROM mutations");
  EXPECT_EQ(interrupted, point.committed ? "committed" : "prepared");

  recover();
  if (HasFatalFailure()) return;
  const auto after = agents_testing::picture_of(world_.b());
  if (point.committed) {
    EXPECT_EQ(agents_testing::query_text(world_.b(), "SELECT state FROM mutations"), "completed");
    EXPECT_EQ(after.digest, golden::builtin_agents_fixture_digest);
    for (const auto& [path, kind] : after.home) {
      EXPECT_EQ(path.find(".corvane-"), std::string::npos) << path;
    }
    EXPECT_TRUE(fs::is_symlink(world_.b().home() / ".claude/skills/Writing"));
  } else {
    EXPECT_EQ(agents_testing::query_text(world_.b(), "SELECT state FROM mutations"), "rolled_back");
    EXPECT_EQ(after.home, before.home);
    EXPECT_EQ(after.content, before.content);
    EXPECT_EQ(after.digest, before.digest);
  }

  recover();
  EXPECT_EQ(agents_testing::picture_of(world_.b()), after);
}

TEST_F(SnapshotImportCrash, AFolderFilledAfterTheCrashIsKeptAndNamedAndTheStoreGoesOn) {
  kill_at(k_crash_points[1]);
  if (HasFatalFailure()) return;
  // The import made Claude Code's skill folder and died before saving its identity; the user
  // then put a skill of their own in it.
  const fs::path made = world_.b().home() / ".claude/skills";
  ASSERT_TRUE(fs::is_directory(made));
  agents_testing::write_text(made / "mine/SKILL.md", "my own\n");

  recover();
  if (HasFatalFailure()) return;
  EXPECT_EQ(agents_testing::query_text(world_.b(), "SELECT state FROM mutations"), "rolled_back");
  EXPECT_EQ(agents_testing::read_text(made / "mine/SKILL.md"), "my own\n");
  const std::string payload =
      agents_testing::query_text(world_.b(), "SELECT payload FROM mutations");
  EXPECT_NE(payload.find("\"agent_directory_kept\""), std::string::npos) << payload;
  EXPECT_NE(payload.find(made.string()), std::string::npos) << payload;
  // Nothing unfinished is left to refuse the next change.
  EXPECT_TRUE(persistence::lock_without_unfinished_mutations(world_.b().store()).has_value());
}

INSTANTIATE_TEST_SUITE_P(EveryStep, SnapshotImportCrashTest, ::testing::ValuesIn(k_crash_points),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace snapshot_import_crash_test
}  // namespace corvane::membership_sync
