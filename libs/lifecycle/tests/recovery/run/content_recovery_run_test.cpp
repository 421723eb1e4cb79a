// A sync or a version restore killed after each of its journaled steps is settled by the store's
// recovery run with its defaults. Content changes have no step observer of their own, so the
// child runs the change's own steps in the order the change runs them and stops after one.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "../../content/content_fixture.hpp"
#include "corvane/lifecycle/content/content_mutation_journal.hpp"
#include "corvane/lifecycle/content/entry_transitions.hpp"
#include "corvane/lifecycle/entries/entry_primitives.hpp"
#include "corvane/lifecycle/entries/entry_replacement_steps.hpp"
#include "corvane/persistence/journal/mutation_journal.hpp"
#include "corvane/persistence/records/content_mutation.hpp"
#include "recovery_run_support.hpp"

namespace corvane::lifecycle::recovery_run {
namespace content_recovery_run_test {

namespace fs = std::filesystem;

constexpr const char* k_variable = "CORVANE_RECOVERY_RUN_CONTENT";
constexpr const char* k_operation = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";
constexpr const char* k_git = "/usr/bin/git";

// The bundles differ only in the text of their single file, which is enough to give them different
// content hashes.
persistence::ContentBundle skill(const std::string& text) {
  return persistence::ContentBundle{
      "", "Review", {}, {persistence::ContentFile{"SKILL.md", text, false}}};
}
// Must stay above `helper_ran`: constants in one source file are initialized in order, and the
// child uses both bundles while `helper_ran` is being initialized.
const persistence::ContentBundle k_old_content = skill("old\n");
const persistence::ContentBundle k_new_content = skill("new\n");

// How many steps each kind's script has.
int step_count(const std::string& kind) { return kind == "sync_skill" ? 12 : 10; }

// The change's steps up to `last`, for two agents' entries, with the second swap cut between its
// two renames. False when a step failed.
bool run_change(const persistence::StateStore& store, const std::string& kind, int last) {
  // A sync has two steps more than a restore, staging and publishing the new artifact, so the
  // scripts have 12 and 10 steps. step_count() must be changed along with the list below.
  const bool sync = kind == "sync_skill";
  const persistence::CenterSnapshot center{"c1", persistence::ContentKind::skill, "Review",
                                           content_contracts::content_hash(k_old_content),
                                           std::nullopt};
  auto planned = content::plan_entry_transitions(
      store, center, content_contracts::content_hash(k_new_content),
      sync ? "source_sync" : "version_restore", fs::path(k_git), sync, std::nullopt);
  if (!planned) return false;
  persistence::ContentMutation mutation = std::move(*planned);
  std::optional<persistence::StagedArtifact> staged;
  // Writes the record again in its present form, so that the journal knows what the staging steps
  // have just added to it.
  const auto persist = [&] {
    return content::persist_content_mutation(store, k_operation, mutation);
  };
  // A reference into the record: what the steps change in an entry is what persist() and the
  // commit then write.
  auto& entries = mutation.entries;

  // The steps capture locals by reference, which works because they all run before this function
  // returns.
  std::vector<std::function<bool()>> steps;
  // The journal row comes before any change on disk, so each later interruption leaves a row for
  // recovery to find.
  steps.push_back(
      [&] { return !!content::prepare_content_mutation(store, k_operation, mutation, kind); });
  if (sync) {
    // Fills `staged`, which the next step reads. The loop stops at the first failure, so that step
    // cannot run without it.
    steps.push_back([&] {
      auto done = persistence::stage_artifact(store.content_root(), k_operation, k_new_content);
      if (done) staged = *done;
      return done.has_value();
    });
    steps.push_back(
        [&] { return !!persistence::publish_staged_artifact(store.content_root(), *staged); });
  }
  steps.push_back(
      [&] { return !!content::record_content_mutation_versions(store, k_operation, mutation); });
  // Two is the number of agents linked in build(). `i` is captured by value because the steps run
  // after this loop has ended.
  for (std::size_t i = 0; i < 2; ++i) {
    steps.push_back([&, i] { return stage_replacement(*entries[i].replacement) && persist(); });
  }
  steps.push_back([&] { return !!complete_replacement(*entries[0].replacement); });
  // Only the first half of the swap: the old entry is set aside and nothing stands at its path.
  // Stopping here tests recovery with one entry replaced and the other missing.
  steps.push_back([&] {
    return !!rename_entry_path(entries[1].entry_path, *entries[1].replacement->old_staging);
  });
  // Carries the half-made swap to its end, so the script can go on to the commit.
  steps.push_back([&] { return !!recover_replacement(*entries[1].replacement); });
  steps.push_back([&] { return !!content::commit_content_mutation(store, k_operation, mutation); });
  steps.push_back([&] { return !!content::settle_content_mutation(store, k_operation, mutation); });
  steps.push_back(
      [&] { return !!persistence::update_mutation_state(store, k_operation, "completed"); });
  // `last` is the index of the last step run: 0 only writes the journal row. Passing step_count(),
  // such as 12 for a sync whose last index is 11, runs the whole script, bounded by the list's
  // size.
  for (int i = 0; i <= last && i < static_cast<int>(steps.size()); ++i) {
    if (!steps[i]()) return false;
  }
  return true;
}

// In the second process: "<root>|<kind>|<last step>".
[[maybe_unused]] const bool helper_ran = [] {
  const char* argument = std::getenv(k_variable);
  if (argument == nullptr) return false;
  const std::string text = argument;
  // For "/tmp/x|sync_skill|3" the bars are at 6 and 17, so the kind is the 10 characters from
  // position 7 and the last step is 3.
  const auto first = text.find('|');
  const auto second = text.find('|', first + 1);
  auto store =
      persistence::StateStore::open(text.substr(0, first), platform::create_process_host());
  bool done = store.has_value();
  // Declared outside the block so that the lock is still held while the child waits, as it would
  // be in a process that dies in the middle of a change.
  std::optional<persistence::FileLockGuard> lock;
  if (done) {
    auto taken = store->acquire_mutation_lock();
    done = taken.has_value();
    if (done) lock.emplace(std::move(*taken));
  }
  done = done && run_change(*store, text.substr(first + 1, second - first - 1),
                            std::stoi(text.substr(second + 1)));
  // Even a script run to its end reports the process id and waits, so the reference run also ends
  // by being killed.
  corvane::test_support::say_ready(done ? std::to_string(::getpid()).c_str() : "failed");
  corvane::test_support::wait_for_release();
  ::_exit(0);
}();

// `last` counts from 0 within the script of `kind`.
struct Interruption {
  std::string kind;
  int last;
};

class ContentRecoveryRunTest : public test_support::ContentStoreTest,
                               public ::testing::WithParamInterface<Interruption> {
 protected:
  void SetUp() override {
    ContentStoreTest::SetUp();
    if (!fs::exists(k_git)) GTEST_SKIP() << "no git";
    // Kept because build() points `root_` at a folder below this one.
    base_ = root_;
    store_.reset();
  }
  void TearDown() override {
    store_.reset();
    root_ = base_;
    ContentStoreTest::TearDown();
  }

  // A store under <base>/<name> whose skill is linked into two agents; the fixture's helpers
  // then work on it.
  void build(const std::string& name) {
    store_.reset();
    root_ = base_ / name;
    fs::create_directories(root_);
    auto opened = persistence::StateStore::open(root_, platform::create_process_host());
    ASSERT_TRUE(opened.has_value());
    store_.emplace(std::move(*opened));
    const std::string old_hash = publish(k_old_content);
    // The restore script has no step that publishes, so its new content must be in the store
    // beforehand. For a sync the child publishes it.
    if (GetParam().kind == "restore_skill") publish(k_new_content);
    add_center("c1", "Review", old_hash);
    add_linked_entry("claude", "c1", old_hash, "review");
    add_linked_entry("codex", "c1", old_hash, "review");
  }

  DiskListing listing() const {
    return disk_listing(root_, {root_ / "agents", store_->content_root() / "sha256"});
  }

  // Runs the change in a second process up to `last` and kills it there.
  void interrupt(int last) {
    // Closed while the child works on the same store, then opened again to see what it left.
    store_.reset();
    ASSERT_EQ(run_child_until_killed(
                  k_variable, root_.string() + "|" + GetParam().kind + "|" + std::to_string(last)),
              "killed");
    auto opened = persistence::StateStore::open(root_, platform::create_process_host());
    ASSERT_TRUE(opened.has_value());
    store_.emplace(std::move(*opened));
  }

  fs::path base_;
};

TEST_P(ContentRecoveryRunTest, TheDefaultRunSettlesTheChangeAtEitherEnd) {
  const DiskListing& after = reference_listing(GetParam().kind, [&] {
    // Runs the whole change in a store of its own; its listing is the finished end that a
    // recovered store may match.
    build("reference");
    interrupt(step_count(GetParam().kind));
    return listing();
  });

  // Must follow the reference, because both use the same `root_` and `store_`.
  build("crashed");
  const DiskListing before = listing();
  // If the change left no mark in the listing, matching either end would prove nothing.
  ASSERT_NE(before, after);
  interrupt(GetParam().last);
  expect_recovery_run_settles(store(), k_operation, before, after, [&] { return listing(); });
  expect_no_working_objects();
}

std::vector<Interruption> interruptions() {
  std::vector<Interruption> all;
  for (const char* kind : {"sync_skill", "restore_skill"}) {
    // Steps 0 to 11 for a sync and 0 to 9 for a restore, 22 cases in all.
    for (int last = 0; last < step_count(kind); ++last) all.push_back({kind, last});
  }
  return all;
}

INSTANTIATE_TEST_SUITE_P(EachStep, ContentRecoveryRunTest, ::testing::ValuesIn(interruptions()),
                         [](const ::testing::TestParamInfo<Interruption>& info) {
                           // Gives names such as "sync_skill_after_step_3", built from the
                           // letters, digits and underscores that gtest accepts.
                           return info.param.kind + "_after_step_" +
                                  std::to_string(info.param.last);
                         });

}  // namespace content_recovery_run_test
}  // namespace corvane::lifecycle::recovery_run
