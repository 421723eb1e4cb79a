// Removing sources: their rows go in one transaction, library skills taken from them stay and
// stay applied, the provider cleans up afterwards, and the locks are taken in their order and
// waited for across processes.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>
#include <utility>

#include "../support/discovery_fixture.hpp"
#include "../support/lock_holder.hpp"

namespace corvane::discovery {
namespace remove_source_test {

using persistence::SourceOperationKind;
using persistence::SourceOperationState;
using source_providers::SavedSourceRecord;
using testing::DiscoveryTest;
using testing::eventually;
using testing::LockHolder;
using testing::provider_record;
using testing::scripted_descriptor;
using testing::ScriptedProvider;

// Gives back the Git cache folder of a source whose provider is gone, as the runtime's release
// over the Git source cache does.
class CacheFolderRelease final : public OrphanedSourceRelease {
 public:
  explicit CacheFolderRelease(std::filesystem::path cache) : cache_(std::move(cache)) {}
  std::expected<void, SourceProviderError> release_orphaned_source(
      std::string_view source_id) override {
    // The id is noted before the failure check, so a call that fails is listed in `released` as
    // well.
    released.emplace_back(source_id);
    // A failing release returns before the delete, so the folder stays on disk.
    if (fail) return std::unexpected(SourceProviderError::make("cache_cleanup_failed", "no", true));
    // The folder name is the source id with ".git" added. `remove_all` takes the whole tree and
    // counts a path that is not there as zero removed, so a source without a cache folder still
    // succeeds.
    std::filesystem::remove_all(cache_ / (std::string(source_id) + ".git"));
    return {};
  }
  std::vector<std::string> released;
  // Read on each call. The test keeps a shared pointer to this object, so it can turn failures on
  // after the service was built.
  bool fail = false;

 private:
  std::filesystem::path cache_;
};

// The store's library port, with a change of the origins slipped in once the plan was made
// (after `calls` items were asked for).
class ChangingLibrary final : public LibraryPort {
 public:
  ChangingLibrary(std::shared_ptr<LibraryPort> inner, int calls, std::function<void()> change)
      : inner_(std::move(inner)), calls_(calls), change_(std::move(change)) {}
  LibraryResult<persistence::SourceRemovalPlan> list_item_origins(
      std::string_view item_id) override {
    // The plan is read before the change runs. The caller thus gets a plan that was right when it
    // was made but no longer matches the store.
    auto plan = inner_->list_item_origins(item_id);
    // Counts down once per call and fires on reaching zero. With `calls` = 2 the first call leaves
    // 1, the second leaves 0 and runs the change, and later calls go below zero, so it runs once.
    if (--calls_ == 0) change_();
    return plan;
  }

 private:
  std::shared_ptr<LibraryPort> inner_;
  int calls_;
  std::function<void()> change_;
};

class RemoveSourceTest : public DiscoveryTest {
 protected:
  // A folder source with skills "kept" and "other".
  std::string add_source_with_skills() {
    // Two skills make one source row and two item rows, which is why the tests below expect
    // `rows_of` to be 3 while the source is intact.
    work_.skill("project/kept", "kept");
    work_.skill("project/other", "other");
    return add_folder(work_.path() / "project");
  }
  // Finds an item by its path relative to the source folder. No match gives an empty string and
  // not a test failure, so a mistyped path shows up later, in whatever uses the id.
  std::string item_id(const std::string& source_id, const std::string& path) {
    for (const auto& source : present_sources()) {
      if (source.id != source_id) continue;
      for (const auto& item : source.items) {
        if (item.relative_path == path) return item.id;
      }
    }
    return {};
  }
  // A library skill taken from the item, applied to an agent through a real entry link.
  void manage(const std::string& item) {
    // The rows are written straight into the store, without a decision going through the service.
    // The center comes first because the origin, application and entry rows name it. The ids are
    // fixed, so this sets up one item per test.
    exec(
        "INSERT INTO centers (id, kind, name, normalized_name, artifact_hash) VALUES "
        "('center-1', 'skill', 'kept', 'kept', 'v2-hash')");
    exec("INSERT INTO origins (center_id, item_id) VALUES ('center-1', '" + item + "')");
    exec("UPDATE decisions SET decision = 'managed' WHERE item_id = '" + item + "'");
    exec("INSERT INTO agent_applications VALUES ('center-1', 'claude', 'v2-hash')");
    entry_ = home_.path() / ".claude/skills/kept";
    std::filesystem::create_directories(entry_.parent_path());
    // The link target has to be a real folder: the test later asks `exists(entry_)`, which follows
    // the link and would be false for a dangling one.
    std::filesystem::create_directories(root_.path() / "content/v2-hash");
    std::filesystem::create_directory_symlink(root_.path() / "content/v2-hash", entry_);
    // The row repeats the paths of the link just made, so the store and the disk agree on where
    // the entry is and what it points to.
    exec(
        "INSERT INTO managed_entries (agent_id, entry_name, center_id, entry_path, "
        "expected_target_path, expected_artifact_hash) VALUES ('claude', 'kept', 'center-1', '" +
        entry_.string() + "', '" + (root_.path() / "content/v2-hash").string() + "', 'v2-hash')");
  }
  // Adds the source row and its item rows, so zero means both kinds are gone. Decisions and
  // origins are not included and are counted apart where a test cares.
  std::int64_t rows_of(const std::string& source_id) {
    return count("SELECT COUNT(*) FROM sources WHERE id = '" + source_id + "'") +
           count("SELECT COUNT(*) FROM items WHERE source_id = '" + source_id + "'");
  }

  // Set by `manage`; an empty path until then.
  std::filesystem::path entry_;
};

TEST_F(RemoveSourceTest, ASourceWithoutManagedCandidatesGoesWithItsItemsAndDecisions) {
  build();
  const std::string source = add_source_with_skills();
  auto removed = service().remove_source(source);
  ASSERT_TRUE(removed.has_value()) << removed.error().error.message();
  // The value of a successful removal is the list of issues met on the way, so an empty list means
  // the clean-up went through too.
  EXPECT_TRUE(removed->empty());
  EXPECT_EQ(rows_of(source), 0);
  // The whole table can be counted because this source is the only one in the test.
  EXPECT_EQ(count("SELECT COUNT(*) FROM decisions"), 0);
  const auto statuses = parts_->events->statuses();
  // Stops the test here if there are fewer than two statuses, since `size() - 2` below would wrap
  // around.
  ASSERT_GE(statuses.size(), 2u);
  const auto& last = statuses.back();
  EXPECT_EQ(last.kind, SourceOperationKind::remove_source);
  EXPECT_EQ(last.state, SourceOperationState::completed);
  EXPECT_EQ(last.source_id, source);
  EXPECT_FALSE(last.cancellable);
  EXPECT_EQ(statuses[statuses.size() - 2].state, SourceOperationState::running);
}

TEST_F(RemoveSourceTest, LibrarySkillsTakenFromTheSourceStayAndStayApplied) {
  build();
  const std::string source = add_source_with_skills();
  // Needs the source to be there already, as it looks the item up by its path.
  manage(item_id(source, "kept"));
  auto removed = service().remove_source(source);
  ASSERT_TRUE(removed.has_value()) << removed.error().error.message();
  EXPECT_EQ(rows_of(source), 0);
  // The link back to the item goes with the source, while the center it belonged to is left in
  // place, as the next counts show.
  EXPECT_EQ(count("SELECT COUNT(*) FROM origins"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM centers WHERE id = 'center-1'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM agent_applications WHERE center_id = 'center-1'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM managed_entries WHERE center_id = 'center-1'"), 1);
  // `is_symlink` looks at the link itself and `exists` at its target. Both are checked because a
  // link left dangling would pass the first alone.
  EXPECT_TRUE(std::filesystem::is_symlink(entry_));
  EXPECT_TRUE(std::filesystem::exists(entry_));
}

TEST_F(RemoveSourceTest, AnOriginChangedAfterThePlanRefusesTheRemovalWithNothingRemoved) {
  build();
  const std::string source = add_source_with_skills();
  const std::string other = item_id(source, "other");
  // The source has two items, so 2 lets the change run during the last origin lookup, after that
  // item's plan was read. The item "other" then has an origin that the plan does not know of.
  parts_->library = std::make_shared<ChangingLibrary>(parts_->library, 2, [&] {
    exec(
        "INSERT INTO centers (id, kind, name, normalized_name, artifact_hash) VALUES "
        "('late', 'skill', 'other', 'other', 'v2-x')");
    exec("INSERT INTO origins (center_id, item_id) VALUES ('late', '" + other + "')");
  });
  // Built a second time so that the service works with the wrapped library; the first build was
  // needed to add the source.
  build();
  auto removed = service().remove_source(source);
  ASSERT_FALSE(removed.has_value());
  // The refusal carries an operation id because the operation had already begun when the stale
  // plan was noticed. Compare the missing source in `RefusalsKeepTheSource`, which has none.
  EXPECT_TRUE(removed.error().operation_id.has_value());
  EXPECT_EQ(removed.error().error.code(), "persistence");
  EXPECT_EQ(removed.error().error.message(),
            "discovery state failed: source removal plan is stale for source: " + source);
  // One source row and two items: the transaction left no partial removal behind.
  EXPECT_EQ(rows_of(source), 3);
  EXPECT_EQ(parts_->events->statuses().back().state, SourceOperationState::failed);
}

TEST_F(RemoveSourceTest, ASourceOfAnUninstalledExtensionGivesBackItsGitCache) {
  const std::string source = seed_source("gone-extension", provider_record("repo", {"s"}));
  const auto cache = root_.path() / "git-cache";
  // A folder inside the cache folder makes sure that a tree is removed, not just an empty
  // directory.
  std::filesystem::create_directories(cache / (source + ".git") / "objects");
  auto release = std::make_shared<CacheFolderRelease>(cache);
  // No scripted provider is registered for "gone-extension", so the clean-up has to go through the
  // release object.
  build({}, release);
  auto removed = service().remove_source(source);
  ASSERT_TRUE(removed.has_value()) << removed.error().error.message();
  EXPECT_TRUE(removed->empty());
  EXPECT_EQ(release->released, std::vector<std::string>{source});
  EXPECT_FALSE(std::filesystem::exists(cache / (source + ".git")));
  EXPECT_EQ(rows_of(source), 0);
  // No provider steps: no guard file was made for the missing provider.
  EXPECT_FALSE(std::filesystem::exists(root_.path() / "provider.gone-extension.lock"));

  // A release that fails is an issue of a removal that still happened.
  const std::string again = seed_source("gone-extension", provider_record("again", {"s"}));
  // The service already holds this object, so the new setting applies without another build.
  release->fail = true;
  auto with_issue = service().remove_source(again);
  ASSERT_TRUE(with_issue.has_value());
  ASSERT_EQ(with_issue->size(), 1u);
  EXPECT_EQ((*with_issue)[0].code, "cache_cleanup_failed");
  EXPECT_EQ(rows_of(again), 0);
}

TEST_F(RemoveSourceTest, AProviderCleanUpFailureIsAnIssueOfACompletedRemoval) {
  auto provider = std::make_shared<ScriptedProvider>(scripted_descriptor("history-like"));
  // The provider is registered under the same id as the seeded source, so its own release hook is
  // asked, and it refuses.
  provider->on_release = [](const SavedSourceRecord&) -> source_providers::ProviderResult<void> {
    return std::unexpected(SourceProviderError::make(
        "agent_unavailable", "Agent extension is inactive; history source is frozen", false));
  };
  const std::string source = seed_source("history-like", provider_record("p", {"s"}));
  build({provider});
  auto removed = service().remove_source(source);
  ASSERT_TRUE(removed.has_value());
  ASSERT_EQ(removed->size(), 1u);
  EXPECT_EQ((*removed)[0].code, "agent_unavailable");
  EXPECT_EQ(rows_of(source), 0);
  const auto last = parts_->events->statuses().back();
  EXPECT_EQ(last.state, SourceOperationState::completed);
  // The issues are both returned to the caller and put on the final status, so someone who only
  // follows the events sees the same list.
  EXPECT_EQ(last.diagnostics, *removed);
}

TEST_F(RemoveSourceTest, RefusalsKeepTheSource) {
  build();
  // The record has no items, so the source row alone makes `rows_of` 1 below.
  const std::string agent = seed_source("agent-filesystem", provider_record("/home/x/.claude", {}));
  auto frozen = service().remove_source(agent);
  ASSERT_FALSE(frozen.has_value());
  EXPECT_TRUE(frozen.error().operation_id.has_value());
  EXPECT_EQ(frozen.error().error.message(),
            "source operation is not supported: provider agent-filesystem sources cannot be "
            "removed");
  EXPECT_EQ(rows_of(agent), 1);

  // Counted after the first refusal, so that whatever that one recorded does not blur the check
  // that a missing source adds no operation.
  const auto before = operations().size();
  auto missing = service().remove_source("f00d");
  ASSERT_FALSE(missing.has_value());
  EXPECT_FALSE(missing.error().operation_id.has_value());
  EXPECT_EQ(missing.error().error.message(), "source was not found: f00d");
  EXPECT_EQ(operations().size(), before);

  // Unfinished work the removal cannot be told apart from refuses it through the coordinator.
  work_.skill("one/a", "a");
  const std::string folder = add_folder(work_.path() / "one");
  // One unfinished mutation is enough to refuse, and it is the 1 in the message below. The row is
  // never taken out again, so this case has to stay last in the test.
  exec("INSERT INTO mutations (id, kind, state, payload) VALUES ('m', 'ingest', 'prepared', '{}')");
  auto incomplete = service().remove_source(folder);
  ASSERT_FALSE(incomplete.has_value());
  // Refused before an operation was begun, so there is no id to report.
  EXPECT_FALSE(incomplete.error().operation_id.has_value());
  EXPECT_EQ(incomplete.error().error.kind(), SourceLifecycleError::Kind::coded);
  EXPECT_EQ(incomplete.error().error.code(), "state_incomplete");
  EXPECT_EQ(incomplete.error().error.message(), "managed storage has 1 incomplete mutation(s)");
  EXPECT_GT(rows_of(folder), 0);
}

struct HeldLockCase {
  // Becomes the end of the test's name, so it must hold no spaces or other characters that the
  // test framework rejects there.
  const char* name;
  // A file name inside the store's root folder.
  const char* lock_file;
};

class RemovalWaitsTest : public RemoveSourceTest,
                         public ::testing::WithParamInterface<HeldLockCase> {};

TEST_P(RemovalWaitsTest, AHolderInAnotherProcessMakesTheRemovalWaitUntilItIsKilled) {
  build();
  const std::string source = add_source_with_skills();
  LockHolder holder(root_.path() / GetParam().lock_file);
  // Without this check a holder that failed to start would let the removal through at once, and
  // the failure would look like a missing wait.
  ASSERT_TRUE(holder.holding());
  // This flag and the result are declared before the thread, so they outlive it: locals are
  // destroyed in reverse order and `jthread` joins when destroyed.
  std::atomic<bool> done{false};
  std::optional<std::expected<std::vector<SourceProviderError>, SourceOperationFailure>> removed;
  // Keep ASSERT checks out of the stretch from here to `holder.kill()`. An early return would join
  // the thread first, while the holder, declared earlier, still has the lock the thread waits for.
  std::jthread removal([&] {
    removed = service().remove_source(source);
    done = true;
  });
  // Still waiting a while later: nothing of the source has gone.
  EXPECT_FALSE(eventually([&] { return done.load(); }, std::chrono::milliseconds(300)));
  EXPECT_EQ(rows_of(source), 3);
  holder.kill();
  // The result is a plain variable written by the other thread, so it may be read only after this
  // join. The atomic flag is what can be polled before it.
  removal.join();
  ASSERT_TRUE(removed.has_value());
  // The outer optional says the thread stored a result, the inner value says the removal
  // succeeded.
  ASSERT_TRUE(removed->has_value()) << removed->error().error.message();
  EXPECT_EQ(rows_of(source), 0);
}

// The same test runs once for each lock, since waiting on one does not prove waiting on the other.
// The provider guard's file carries the id of the provider that folder sources belong to.
INSTANTIATE_TEST_SUITE_P(Locks, RemovalWaitsTest,
                         ::testing::Values(HeldLockCase{"MutationLock", "mutation.lock"},
                                           HeldLockCase{"ProviderGuard",
                                                        "provider.local-directory.lock"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace remove_source_test
}  // namespace corvane::discovery
