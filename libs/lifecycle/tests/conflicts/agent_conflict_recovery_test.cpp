// A resolution killed after each journaled step, in a second process, and settled by recovery.
#include "corvane/lifecycle/conflicts/agent_conflict_recovery.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "conflict_fixture.hpp"
#include "corvane/lifecycle/originals/agent_original_storage.hpp"
#include "corvane/persistence/artifacts/entry_identity.hpp"
#include "corvane/persistence/artifacts/entry_links.hpp"
#include "corvane/persistence/testing/temp_root.hpp"
#include "corvane/platform/testing/helper_child.hpp"

namespace corvane::lifecycle::conflicts {
namespace agent_conflict_recovery_test {

namespace fs = std::filesystem;
using test_support::k_own_body;
using test_support::k_request_id;
using test_support::read_file;
using test_support::working_names_left;

constexpr const char* crash_variable = "CORVANE_AGENT_CONFLICT_TEST_CRASH";

// In the second process: "<step>:<root>". Resolves the conflict and is killed right after the
// step is reached.
[[maybe_unused]] const bool helper_ran = [] {
  const char* argument = std::getenv(crash_variable);
  if (argument == nullptr) return false;
  const std::string text = argument;
  const int stop = std::stoi(text.substr(0, text.find(':')));
  test_support::ConflictFixture fixture;
  fixture.root = text.substr(text.find(':') + 1);
  if (!fixture.open()) ::_exit(2);
  auto request = fixture.resolution();
  if (!request) ::_exit(3);
  auto context = fixture.context();
  context.after_step = [stop](AgentConflictStep step) {
    if (static_cast<int>(step) == stop) ::raise(SIGKILL);
  };
  (void)store_resolve_agent_conflict(*fixture.store, context, *request);
  ::_exit(4);
}();

// The names in the agent's skill folder and the original's folder, with what each is.
std::set<std::string> disk_picture(const test_support::ConflictFixture& f) {
  std::set<std::string> out;
  for (const fs::path& folder : {f.skills(), f.original_folder().parent_path()}) {
    if (!fs::exists(folder)) continue;
    for (const auto& child : fs::recursive_directory_iterator(folder)) {
      const auto status = fs::symlink_status(child.path());
      out.insert(child.path().string() + (fs::is_symlink(status) ? " link" : "") +
                 (fs::is_directory(status) ? " dir" : ""));
    }
  }
  return out;
}

class ConflictCrashTest : public persistence::test_support::TempRootTest {
 protected:
  void SetUp() override {
    persistence::test_support::TempRootTest::SetUp();
    fixture_.build(root_);
    identity_ = *persistence::entry_identity_text_of_path(fixture_.entry());
  }

  // Runs the resolution in a child process killed after `step`.
  void crash_after(AgentConflictStep step) {
    child_ = std::make_unique<corvane::test_support::HelperChild>(
        crash_variable, std::to_string(static_cast<int>(step)) + ":" + root_.string());
    ASSERT_TRUE(child_->started());
    ASSERT_EQ(child_->wait_exit(std::chrono::seconds(20)), 128);
    child_.reset();
  }

  base::MessageResult<void> recover(const std::string& state) {
    return recover_resolve_agent_conflict(*fixture_.store, k_request_id, state, fixture_.payload());
  }

  void expect_folder_back() {
    EXPECT_EQ(fixture_.state(), "rolled_back");
    EXPECT_FALSE(fs::is_symlink(fixture_.entry()));
    EXPECT_EQ(*persistence::entry_identity_text_of_path(fixture_.entry()), identity_);
    EXPECT_EQ(read_file(fixture_.entry() / "SKILL.md"), k_own_body);
    EXPECT_EQ(read_file(fixture_.entry() / "notes/todo.txt"), "keep me\n");
    EXPECT_FALSE(working_names_left(fixture_.skills()));
    EXPECT_FALSE(fs::exists(fixture_.original_folder()));
    EXPECT_EQ(fixture_.count("SELECT COUNT(*) FROM agent_applications"), 0);
    EXPECT_EQ(fixture_.count("SELECT COUNT(*) FROM agent_original_contents"), 0);
    EXPECT_EQ(fixture_.count("SELECT present FROM items WHERE id = 'item-2'"), 1);
  }

  test_support::ConflictFixture fixture_;
  std::string identity_;
  std::unique_ptr<corvane::test_support::HelperChild> child_;
};

class AgentConflictCrashTest : public ConflictCrashTest,
                               public ::testing::WithParamInterface<AgentConflictStep> {};

TEST_P(AgentConflictCrashTest, RecoveryRollsBackAnUncommittedResolution) {
  crash_after(GetParam());
  ASSERT_EQ(fixture_.state(), "prepared");
  if (GetParam() == AgentConflictStep::moved_aside) {
    // The folder is only at its backup name now: nothing at the entry.
    EXPECT_FALSE(fs::exists(fs::symlink_status(fixture_.entry())));
    EXPECT_TRUE(fs::is_directory(fixture_.skills() /
                                 (std::string(".corvane-") + k_request_id + "-0-disabled")));
  }
  auto recovered = recover("prepared");
  ASSERT_TRUE(recovered.has_value()) << recovered.error();
  expect_folder_back();

  // Repeating the step (as after a failed state update) finds its work done.
  const auto picture = disk_picture(fixture_);
  auto again = recover("prepared");
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(disk_picture(fixture_), picture);
  EXPECT_EQ(fixture_.state(), "rolled_back");
}

INSTANTIATE_TEST_SUITE_P(
    EveryStepBeforeTheCommit, AgentConflictCrashTest,
    ::testing::Values(AgentConflictStep::journaled, AgentConflictStep::original_folder_recorded,
                      AgentConflictStep::original_stored, AgentConflictStep::creation_staged,
                      AgentConflictStep::moved_aside, AgentConflictStep::published));

// The agent's folder moved aside removed by hand before the next start (it looks like a leftover
// of Corvane's): the roll back makes it again from the copy saved of it, with its modes, and no
// longer holds the agent for good.
class MovedAsideFolderRemovedTest : public ConflictCrashTest,
                                    public ::testing::WithParamInterface<AgentConflictStep> {};

TEST_P(MovedAsideFolderRemovedTest, TheRollBackPutsTheFolderBackFromItsSavedCopy) {
  fs::permissions(fixture_.entry() / "notes/todo.txt", fs::perms::owner_exec,
                  fs::perm_options::add);
  crash_after(GetParam());
  ASSERT_EQ(fixture_.state(), "prepared");
  const fs::path aside =
      fixture_.skills() / (std::string(".corvane-") + k_request_id + "-0-disabled");
  ASSERT_TRUE(fs::is_directory(aside));
  fs::remove_all(aside);

  auto recovered = recover("prepared");
  ASSERT_TRUE(recovered.has_value()) << recovered.error();
  EXPECT_EQ(fixture_.state(), "rolled_back");
  EXPECT_FALSE(fs::is_symlink(fixture_.entry()));
  EXPECT_EQ(read_file(fixture_.entry() / "SKILL.md"), k_own_body);
  EXPECT_EQ(read_file(fixture_.entry() / "notes/todo.txt"), "keep me\n");
  EXPECT_NE(fs::status(fixture_.entry() / "notes/todo.txt").permissions() & fs::perms::owner_exec,
            fs::perms::none);
  EXPECT_FALSE(working_names_left(fixture_.skills()));
  EXPECT_FALSE(fs::exists(fixture_.original_folder()));
  EXPECT_EQ(fixture_.count("SELECT COUNT(*) FROM agent_applications"), 0);
  EXPECT_EQ(fixture_.count("SELECT COUNT(*) FROM agent_original_contents"), 0);

  const auto picture = disk_picture(fixture_);
  auto again = recover("prepared");
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(disk_picture(fixture_), picture);
}

INSTANTIATE_TEST_SUITE_P(AfterTheMoveAside, MovedAsideFolderRemovedTest,
                         ::testing::Values(AgentConflictStep::moved_aside,
                                           AgentConflictStep::published));

// A try that put the folder back ended before its row did: the next one finds it there.
TEST_F(ConflictCrashTest, AFolderPutBackByAnEarlierTryCountsAsPutBack) {
  crash_after(AgentConflictStep::moved_aside);
  const fs::path aside =
      fixture_.skills() / (std::string(".corvane-") + k_request_id + "-0-disabled");
  fs::rename(aside, root_ / "elsewhere");
  fs::create_directories(fixture_.entry() / "notes");
  test_support::write_file(fixture_.entry() / "SKILL.md", k_own_body);
  test_support::write_file(fixture_.entry() / "notes/todo.txt", "keep me\n");
  auto recovered = recover("prepared");
  ASSERT_TRUE(recovered.has_value()) << recovered.error();
  EXPECT_EQ(fixture_.state(), "rolled_back");
  EXPECT_EQ(read_file(fixture_.entry() / "SKILL.md"), k_own_body);
  // Put back, not kept aside as a saved original of its own.
  EXPECT_EQ(fixture_.count("SELECT COUNT(*) FROM agent_original_contents"), 0);
  EXPECT_FALSE(working_names_left(fixture_.skills()));
}

// Something else made at the name while the agent's folder was aside is never replaced: the
// folder is kept as a saved original, from its copy, and the agent is no longer held; whether
// the folder aside is still there or was removed by hand.
class AnotherFolderAtTheNameTest : public ConflictCrashTest,
                                   public ::testing::WithParamInterface<bool> {};

TEST_P(AnotherFolderAtTheNameTest, KeepsTheAgentsFolderAsASavedOriginal) {
  const bool removed_by_hand = GetParam();
  crash_after(AgentConflictStep::moved_aside);
  const fs::path aside =
      fixture_.skills() / (std::string(".corvane-") + k_request_id + "-0-disabled");
  if (removed_by_hand) fs::remove_all(aside);
  fs::create_directory(fixture_.entry());
  test_support::write_file(fixture_.entry() / "SKILL.md", "made again by the agent\n");

  auto recovered = recover("prepared");
  ASSERT_TRUE(recovered.has_value()) << recovered.error();
  EXPECT_EQ(fixture_.state(), "rolled_back");
  EXPECT_EQ(read_file(fixture_.entry() / "SKILL.md"), "made again by the agent\n");
  EXPECT_FALSE(working_names_left(fixture_.skills()));
  EXPECT_EQ(fixture_.count("SELECT COUNT(*) FROM agent_applications"), 0);
  auto original = originals::load_original_content(*fixture_.store, k_request_id);
  ASSERT_TRUE(original.has_value()) << original.error();
  auto saved = originals::load_agent_original(*original, *fixture_.store);
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_EQ(read_file(fixture_.original_folder() / "sha256" / original->content_hash / "SKILL.md"),
            k_own_body);

  const auto picture = disk_picture(fixture_);
  auto again = recover("prepared");
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(disk_picture(fixture_), picture);
  EXPECT_EQ(fixture_.count("SELECT COUNT(*) FROM agent_original_contents"), 1);
}

INSTANTIATE_TEST_SUITE_P(TheFolderAsideKeptOrRemoved, AnotherFolderAtTheNameTest,
                         ::testing::Bool());

TEST_F(ConflictCrashTest, RecoveryCompletesACommittedResolutionOnce) {
  crash_after(AgentConflictStep::committed);
  ASSERT_EQ(fixture_.state(), "committed");
  EXPECT_TRUE(*resolve_agent_conflict_cleanup_pending(fixture_.payload()));
  auto recovered = recover("committed");
  ASSERT_TRUE(recovered.has_value()) << recovered.error();
  EXPECT_EQ(fixture_.state(), "completed");
  EXPECT_TRUE(*persistence::entry_links_to(fixture_.entry(), fixture_.artifact()));
  EXPECT_FALSE(working_names_left(fixture_.skills()));
  EXPECT_FALSE(*resolve_agent_conflict_cleanup_pending(fixture_.payload()));
  auto original = originals::load_original_content(*fixture_.store, k_request_id);
  ASSERT_TRUE(original.has_value()) << original.error();
  auto saved = originals::load_agent_original(*original, *fixture_.store);
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_EQ(read_file(fixture_.original_folder() / "sha256" / original->content_hash / "SKILL.md"),
            k_own_body);

  // A second recovery (the row is now listed as completed) and a repeated finish change nothing.
  const auto picture = disk_picture(fixture_);
  const auto payload = fixture_.payload();
  for (const char* state : {"completed", "committed"}) {
    auto again = recover(state);
    ASSERT_TRUE(again.has_value()) << state << ": " << again.error();
    EXPECT_EQ(disk_picture(fixture_), picture);
    EXPECT_EQ(fixture_.payload(), payload);
    EXPECT_EQ(fixture_.state(), "completed");
  }
}

TEST_F(ConflictCrashTest, ARolledBackCrashLeavesTheConflictResolvableAgain) {
  crash_after(AgentConflictStep::moved_aside);
  auto other = fixture_.resolution("0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a61");
  // The folder is aside, so the place no longer looks like a conflict at all.
  ASSERT_FALSE(other.has_value());
  ASSERT_TRUE(recover("prepared").has_value());
  auto fresh = fixture_.resolution("0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a61");
  ASSERT_TRUE(fresh.has_value()) << fresh.error();
  auto outcome = store_resolve_agent_conflict(*fixture_.store, fixture_.context(), *fresh);
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_TRUE(std::holds_alternative<AgentConflictCompleted>(*outcome));
}

TEST_F(ConflictCrashTest, ObjectsMadeJustBeforeTheirIdentityWasJournaledAreOurs) {
  // Killed after the copy was saved; the staging link and its identity were next.
  crash_after(AgentConflictStep::original_stored);
  const fs::path staging =
      fixture_.skills() / (std::string(".corvane-") + k_request_id + "-0-created");
  fs::create_directory_symlink(fixture_.artifact(), staging);
  auto recovered = recover("prepared");
  ASSERT_TRUE(recovered.has_value()) << recovered.error();
  expect_folder_back();
}

TEST_F(ConflictCrashTest, AForeignObjectAtTheStagingNameIsLeftAlone) {
  crash_after(AgentConflictStep::original_stored);
  const fs::path staging =
      fixture_.skills() / (std::string(".corvane-") + k_request_id + "-0-created");
  fs::create_directory(staging);
  test_support::write_file(staging / "someone's", "x");
  auto recovered = recover("prepared");
  ASSERT_FALSE(recovered.has_value());
  EXPECT_EQ(recovered.error(), "application_recovery_required");
  EXPECT_EQ(fixture_.state(), "prepared");
  EXPECT_TRUE(fs::exists(staging / "someone's"));
}

TEST_F(ConflictCrashTest, AnEmptyOriginalFolderWithoutJournaledIdentityIsRemoved) {
  crash_after(AgentConflictStep::journaled);
  fs::create_directories(fixture_.original_folder());
  auto recovered = recover("prepared");
  ASSERT_TRUE(recovered.has_value()) << recovered.error();
  expect_folder_back();
}

}  // namespace agent_conflict_recovery_test
}  // namespace corvane::lifecycle::conflicts
