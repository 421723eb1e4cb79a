// A content change killed after each of its journaled steps is settled by recovery: before the
// commit everything is as it was, from the commit on everything is as the change made it, and a
// second recovery changes nothing.
#include "corvane/lifecycle/content/content_recovery.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "content_fixture.hpp"
#include "corvane/lifecycle/content/content_mutation_journal.hpp"
#include "corvane/lifecycle/content/entry_transitions.hpp"
#include "corvane/lifecycle/entries/entry_primitives.hpp"
#include "corvane/lifecycle/entries/entry_replacement_steps.hpp"
#include "corvane/persistence/catalog/content_versions.hpp"
#include "corvane/persistence/journal/journal_listings.hpp"
#include "corvane/persistence/journal/mutation_journal.hpp"
#include "corvane/platform/testing/helper_child.hpp"

namespace corvane::lifecycle::content {
namespace content_recovery_test {

namespace fs = std::filesystem;

// Tells the two processes apart: when it is set, helper_ran turns this same test program into the
// child that gets killed.
constexpr const char* k_crash_variable = "CORVANE_CONTENT_CRASH_TEST";
constexpr const char* k_operation = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";
constexpr const char* k_git = "/usr/bin/git";

persistence::ContentBundle skill(const std::string& text) {
  return persistence::ContentBundle{
      "", "Review", {}, {persistence::ContentFile{"SKILL.md", text, false}}};
}
// These two must stay above helper_ran. Objects in one source file are initialized in order of
// definition, and helper_ran runs the script, which reads them, during that initialization. Child
// and test build them from the same text and so agree on the hashes without passing them along.
const persistence::ContentBundle k_old_content = skill("old\n");
const persistence::ContentBundle k_new_content = skill("new\n");

// The steps a change runs, in order; the script stops after `last`. Returns false when a step
// failed.
bool run_script(const persistence::StateStore& store, const std::string& kind, int last) {
  // A sync brings new content in, so it stages and publishes it as steps of its own; a restore
  // starts from content that SetUp has already published.
  const bool sync = kind == "sync_skill";
  // Has to match the row that SetUp adds, or preparing refuses the plan as stale.
  const persistence::CenterSnapshot center{"c1", persistence::ContentKind::skill, "Review",
                                           content_contracts::content_hash(k_old_content),
                                           std::nullopt};
  auto planned = plan_entry_transitions(
      store, center, content_contracts::content_hash(k_new_content),
      sync ? "source_sync" : "version_restore", fs::path(k_git), sync, std::nullopt);
  if (!planned) return false;
  persistence::ContentMutation mutation = std::move(*planned);
  std::optional<persistence::StagedArtifact> staged;
  // Writes the current mutation back to its row. Recovery sees the row and not this object, so a
  // step that changes a replacement has to persist it.
  const auto persist = [&] { return persist_content_mutation(store, k_operation, mutation); };
  auto& entries = mutation.entries;

  // The steps hold references to the locals above, which is sound because the loop below runs them
  // before the function returns. Positions for a sync: 0 prepare, 1 stage, 2 publish, 3 versions,
  // 4 and 5 stage the replacements, 6 first swap, 7 and 8 second swap, 9 commit, 10 settle, 11
  // completed. A restore lacks 1 and 2, so its later steps sit two lower.
  std::vector<std::function<bool()>> steps;
  steps.push_back([&] { return !!prepare_content_mutation(store, k_operation, mutation, kind); });
  if (sync) {
    steps.push_back([&] {
      auto done = persistence::stage_artifact(store.content_root(), k_operation, k_new_content);
      if (done) staged = *done;
      return done.has_value();
    });
    // `staged` was filled by the step before; the loop stops at the first failure, so it is set
    // whenever this runs.
    steps.push_back(
        [&] { return !!persistence::publish_staged_artifact(store.content_root(), *staged); });
  }
  steps.push_back([&] { return !!record_content_mutation_versions(store, k_operation, mutation); });
  // Two, for the two links that SetUp adds. The index is captured by value because the loop
  // variable is gone when the step runs.
  for (std::size_t i = 0; i < 2; ++i) {
    steps.push_back([&, i] { return stage_replacement(*entries[i].replacement) && persist(); });
  }
  steps.push_back([&] { return !!complete_replacement(*entries[0].replacement); });
  // Interrupted between the two renames of the second swap.
  steps.push_back([&] {
    // The old link is now at its staging path and the entry's own path is empty, so a kill here
    // leaves the agent without the Skill until recovery runs.
    return !!rename_entry_path(entries[1].entry_path, *entries[1].replacement->old_staging);
  });
  // Takes up the swap from that halfway state, which is why it is not a second
  // complete_replacement.
  steps.push_back([&] { return !!recover_replacement(*entries[1].replacement); });
  steps.push_back([&] { return !!commit_content_mutation(store, k_operation, mutation); });
  steps.push_back([&] { return !!settle_content_mutation(store, k_operation, mutation); });
  // Comes after settling, so a kill between the two leaves a settled change whose row does not say
  // completed yet.
  steps.push_back(
      [&] { return !!persistence::update_mutation_state(store, k_operation, "completed"); });
  // `last` is inclusive: 0 still runs the prepare step.
  for (int i = 0; i <= last && i < static_cast<int>(steps.size()); ++i) {
    if (!steps[i]()) return false;
  }
  return true;
}

// The position of the commit step in each script.
int commit_step(const std::string& kind) { return kind == "sync_skill" ? 9 : 7; }

// In the second process: "<root>|<kind>|<last step>".
[[maybe_unused]] const bool helper_ran = [] {
  // Runs while the program's globals are initialized, before main, so the child does not reach the
  // test runner. In the normal process the variable is absent and this returns false.
  const char* argument = std::getenv(k_crash_variable);
  if (argument == nullptr) return false;
  const std::string text = argument;
  // "/tmp/x|sync_skill|9" has its bars at 6 and 17, giving the root "/tmp/x", the 10 characters
  // "sync_skill" and 9. The root itself must not contain a bar.
  const auto first = text.find('|');
  const auto second = text.find('|', first + 1);
  const fs::path root = text.substr(0, first);
  const std::string kind = text.substr(first + 1, second - first - 1);
  const int last = std::stoi(text.substr(second + 1));
  auto store = persistence::StateStore::open(root, platform::create_process_host());
  bool done = store.has_value();
  // Declared out here so that the lock outlives the block that takes it and is still held when the
  // kill arrives.
  std::optional<persistence::FileLockGuard> lock;
  if (done) {
    auto taken = store->acquire_mutation_lock();
    done = taken.has_value();
    if (done) lock.emplace(std::move(*taken));
  }
  done = done && run_script(*store, kind, last);
  // Sends the process id, which the test needs for its kill, or "failed" when the store, the lock
  // or a step did not succeed. The child then waits, so the kill always meets the script stopped
  // at the chosen step.
  corvane::test_support::say_ready(done ? std::to_string(::getpid()).c_str() : "failed");
  corvane::test_support::wait_for_release();
  ::_exit(0);
}();

struct Crash {
  std::string kind;
  int last;
};

class ContentRecoveryTest : public test_support::ContentStoreTest,
                            public ::testing::WithParamInterface<Crash> {
 protected:
  void SetUp() override {
    ContentStoreTest::SetUp();
    if (!fs::exists(k_git)) GTEST_SKIP() << "no git";
    old_hash_ = publish(k_old_content);
    new_hash_ = content_contracts::content_hash(k_new_content);
    // A restore needs its target stored beforehand. For a sync just the hash is known here; the
    // child publishes the content.
    if (GetParam().kind == "restore_skill") publish(k_new_content);
    add_center("c1", "Review", old_hash_);
    // The script addresses entries 0 and 1 directly, so exactly these two links are needed.
    add_linked_entry("claude", "c1", old_hash_, "review");
    add_linked_entry("codex", "c1", old_hash_, "review");
  }

  void crash_after(const Crash& crash) {
    // Gives up this process's store before the child opens the same root.
    store_.reset();
    {
      corvane::test_support::HelperChild child(
          k_crash_variable, root_.string() + "|" + crash.kind + "|" + std::to_string(crash.last));
      ASSERT_TRUE(child.started());
      const std::string ready = child.wait_ready();
      ASSERT_FALSE(ready.empty());
      ASSERT_NE(ready, "failed");
      // SIGKILL cannot be caught, so no destructor in the child releases or tidies anything.
      ASSERT_EQ(::kill(static_cast<pid_t>(std::stol(ready)), SIGKILL), 0);
      // Waits until the child is gone before the root is opened again. 128 is what the helper
      // reports for the killed child, as opposed to the 0 of a normal release.
      ASSERT_EQ(child.wait_exit(std::chrono::seconds(10)), 128);
    }
    // A new store object, so recovery has to work from what the child left on disk.
    auto opened = persistence::StateStore::open(root_, platform::create_process_host());
    ASSERT_TRUE(opened.has_value());
    store_.emplace(std::move(*opened));
  }

  // Recovery of the content rows, as the store's recovery runs it for these kinds.
  void recover() {
    // Recovery changes the same entries and rows as a change does, so it takes the same lock that
    // the child held.
    auto lock = store().acquire_mutation_lock();
    ASSERT_TRUE(lock.has_value());
    auto rows = persistence::list_lifecycle_mutations(store());
    ASSERT_TRUE(rows.has_value()) << rows.error();
    for (const persistence::JournalRow& row : *rows) {
      auto recovered = recover_content_mutation(store(), row.id, row.state, row.payload);
      ASSERT_TRUE(recovered.has_value()) << row.state << ": " << recovered.error();
    }
  }

  std::string center_hash() {
    auto guard = store().lock_connection();
    return guard->connection()
        .query_row("SELECT artifact_hash FROM centers WHERE id = 'c1'",
                   persistence::read_first_column<std::string>)
        .value();
  }

  std::string old_hash_;
  std::string new_hash_;
};

TEST_P(ContentRecoveryTest, RecoverySettlesTheChangeEitherWayAndThenChangesNothing) {
  const Crash crash = GetParam();
  // Taken before the child starts, as the state a rollback has to return to.
  const auto before = agents_snapshot();
  crash_after(crash);
  recover();
  const bool committed = crash.last >= commit_step(crash.kind);

  ASSERT_TRUE(mutation(k_operation).has_value());
  EXPECT_EQ(mutation(k_operation)->first, committed ? "completed" : "rolled_back");
  expect_no_working_objects();
  if (committed) {
    EXPECT_EQ(center_hash(), new_hash_);
    for (const char* agent : {"claude", "codex"}) {
      const fs::path entry = entry_of(agent, "review");
      EXPECT_TRUE(is_link_to(entry, artifact(new_hash_))) << agent;
      // The swap put a different object at the path, so the identity in the row must have moved on
      // with it.
      EXPECT_EQ(recorded_identity(agent), identity_text(entry)) << agent;
    }
    const auto versions = persistence::list_content_versions(store(), "c1").value();
    ASSERT_EQ(versions.size(), 2u);
    // Picks the version by its hash, so the test does not depend on the order of the list. The
    // other one is the baseline of the old content.
    EXPECT_EQ(version_ref("c1"), versions[0].artifact_hash == new_hash_
                                     ? std::optional(versions[0].git_revision)
                                     : std::optional(versions[1].git_revision));
  } else {
    EXPECT_EQ(center_hash(), old_hash_);
    // Since the snapshot holds inodes, the original links have to be moved back; fresh links to
    // the same target would not do.
    EXPECT_EQ(agents_snapshot(), before);
    EXPECT_EQ(count("SELECT COUNT(*) FROM content_versions"), 0);
    // A sync's own publication goes; a restore's stored version stays.
    EXPECT_EQ(fs::exists(artifact(new_hash_)), crash.kind == "restore_skill");
    // The repository may be missing or may remain after a rollback; what matters is that no ref
    // was left for the center.
    if (fs::exists(store().versions_repository())) {
      EXPECT_FALSE(version_ref("c1").has_value());
    }
  }

  // State after the first recovery, which the second one must leave as it is, down to the inodes
  // and the payload text.
  const auto settled = agents_snapshot();
  const auto payload = mutation(k_operation)->second;
  const auto ref = fs::exists(store().versions_repository()) ? version_ref("c1") : std::nullopt;
  recover();
  EXPECT_EQ(agents_snapshot(), settled);
  EXPECT_EQ(mutation(k_operation)->second, payload);
  EXPECT_EQ(mutation(k_operation)->first, committed ? "completed" : "rolled_back");
  if (fs::exists(store().versions_repository())) {
    EXPECT_EQ(version_ref("c1"), ref);
  }
}

// One crash per step, 12 for a sync and 10 for a restore; the last of each runs the whole script
// and finds nothing left to do. A new step needs a higher bound here.
std::vector<Crash> crashes() {
  std::vector<Crash> all;
  for (int last = 0; last <= 11; ++last) all.push_back({"sync_skill", last});
  for (int last = 0; last <= 9; ++last) all.push_back({"restore_skill", last});
  return all;
}

INSTANTIATE_TEST_SUITE_P(Steps, ContentRecoveryTest, ::testing::ValuesIn(crashes()),
                         [](const ::testing::TestParamInfo<Crash>& info) {
                           // Gives names such as "sync_skill_after_step_0"; GoogleTest requires
                           // them to be unique and made of letters, digits and underscores.
                           return info.param.kind + "_after_step_" +
                                  std::to_string(info.param.last);
                         });

// Kept apart from the parameterized fixture, because these tests need no crash, entries or Git.
class ContentRecoveryRowsTest : public test_support::ContentStoreTest {};

TEST_F(ContentRecoveryRowsTest, AnUnreadablePayloadStopsWithTheReadersText) {
  // Well-formed JSON that is not a stored mutation. The payload is passed in directly, so no row
  // is added for it.
  auto recovered = recover_content_mutation(store(), "m1", "prepared", "{\"center\":1}");
  ASSERT_FALSE(recovered.has_value());
  EXPECT_FALSE(recovered.error().empty());
  // Text after the closing brace must be refused too, not ignored.
  EXPECT_FALSE(recover_content_mutation(store(), "m1", "prepared", "{} trailing").has_value());
}

}  // namespace content_recovery_test
}  // namespace corvane::lifecycle::content
