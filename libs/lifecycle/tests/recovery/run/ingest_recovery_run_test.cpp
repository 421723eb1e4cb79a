// An intake killed while it stages its bundles (before and after each bundle's staging, and
// part-way through writing one) has journaled nothing yet; the next process's recovery run with
// its defaults leaves the staging areas empty and the library as it was. So do leftovers of
// earlier kills, while the staging of a change that is still journaled stays.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "corvane/base/clock.hpp"
#include "corvane/lifecycle/ingest/library_ingest.hpp"
#include "corvane/lifecycle/recovery/staging_sweep.hpp"
#include "corvane/persistence/catalog/artifact_store_port.hpp"
#include "corvane/persistence/catalog/library_repository.hpp"
#include "recovery_run_support.hpp"

namespace corvane::lifecycle::recovery_run {
namespace ingest_recovery_run_test {

namespace fs = std::filesystem;
using persistence::ContentBundle;
using persistence::LibraryResult;
using persistence::StagedArtifact;

constexpr const char* k_variable = "CORVANE_RECOVERY_RUN_INGEST";
// Files in the bundle that is cut part-way through its staging.
constexpr int k_many_files = 2000;

ContentBundle bundle_of(std::size_t index, int files) {
  ContentBundle bundle;
  bundle.origin = "item-" + std::to_string(index);
  bundle.name = "s" + std::to_string(index);
  bundle.files.push_back({"SKILL.md", "---\nname: " + bundle.name + "\n---\nBody\n", false});
  for (int f = 0; f < files; ++f) {
    bundle.files.push_back({"f" + std::to_string(f) + ".txt", std::to_string(f) + "\n", false});
  }
  return bundle;
}

// The store's artifact store with a hook before and after each staging.
class StagingWatch final : public persistence::ArtifactStore {
 public:
  using Hook = std::function<void(std::string_view operation_id, bool after)>;
  StagingWatch(std::unique_ptr<persistence::ArtifactStore> inner, Hook hook)
      : inner_(std::move(inner)), hook_(std::move(hook)) {}

  LibraryResult<StagedArtifact> stage_artifact(std::string_view operation_id,
                                               const ContentBundle& bundle) override {
    hook_(operation_id, false);
    auto staged = inner_->stage_artifact(operation_id, bundle);
    hook_(operation_id, true);
    return staged;
  }
  LibraryResult<StagedArtifact> stage_artifact_unflushed(std::string_view operation_id,
                                                         const ContentBundle& bundle) override {
    hook_(operation_id, false);
    auto staged = inner_->stage_artifact_unflushed(operation_id, bundle);
    hook_(operation_id, true);
    return staged;
  }
  LibraryResult<void> publish_staged_artifact(const StagedArtifact& record) override {
    return inner_->publish_staged_artifact(record);
  }
  LibraryResult<void> discard_staged_artifact(const StagedArtifact& record) override {
    return inner_->discard_staged_artifact(record);
  }
  LibraryResult<void> release_staged_artifact(const StagedArtifact& record) override {
    return inner_->release_staged_artifact(record);
  }
  LibraryResult<persistence::StagedArtifactLocation> locate_staged_artifact(
      const StagedArtifact& record) override {
    return inner_->locate_staged_artifact(record);
  }
  LibraryResult<void> release_stored_artifact_if_unreferenced(std::string_view hash) override {
    return inner_->release_stored_artifact_if_unreferenced(hash);
  }
  LibraryResult<StagedArtifact> new_artifact_removal(std::string_view operation_id,
                                                     std::string_view hash) override {
    return inner_->new_artifact_removal(operation_id, hash);
  }
  LibraryResult<void> move_artifact_to_removal(const StagedArtifact& removal) override {
    return inner_->move_artifact_to_removal(removal);
  }
  LibraryResult<void> restore_artifact_from_removal(const StagedArtifact& removal) override {
    return inner_->restore_artifact_from_removal(removal);
  }
  LibraryResult<void> purge_artifact_removal(const StagedArtifact& removal) override {
    return inner_->purge_artifact_removal(removal);
  }
  LibraryResult<void> publish_staged_artifact_unflushed(const StagedArtifact& record) override {
    return inner_->publish_staged_artifact_unflushed(record);
  }
  LibraryResult<void> flush_artifact_writes() override { return inner_->flush_artifact_writes(); }

 private:
  std::unique_ptr<persistence::ArtifactStore> inner_;
  Hook hook_;
};

std::size_t entries_in(const fs::path& folder) {
  std::error_code error;
  std::size_t count = 0;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    ++count;
  }
  return count;
}

// In the second process: "<root>|<bundles>|<stop at>|<mode>". Mode "call" stops at the
// numbered hook (before bundle 1's staging is 1, after it 2, and so on), reports its pid and
// waits to be killed; mode "mid" kills itself once the staging of bundle <stop at> holds some
// of its files. An intake that ends first reports "finished".
[[maybe_unused]] const bool helper_ran = [] {
  const char* argument = std::getenv(k_variable);
  if (argument == nullptr) return false;
  std::vector<std::string> parts;
  std::stringstream stream(argument);
  for (std::string part; std::getline(stream, part, '|');) parts.push_back(part);
  const std::size_t count = std::stoul(parts.at(1));
  const int stop_at = std::stoi(parts.at(2));
  const bool mid = parts.at(3) == "mid";
  auto store = persistence::StateStore::open(parts.at(0), platform::create_process_host());
  if (!store) {
    corvane::test_support::say_ready("failed");
    ::_exit(0);
  }
  auto lock = store->acquire_mutation_lock();
  if (!lock) {
    corvane::test_support::say_ready("failed");
    ::_exit(0);
  }
  std::vector<ContentBundle> bundles;
  for (std::size_t i = 0; i < count; ++i) {
    bundles.push_back(bundle_of(i, mid && static_cast<int>(i) + 1 == stop_at ? k_many_files : 1));
  }
  int seen = 0;
  int staged = 0;
  std::thread watcher;
  StagingWatch::Hook hook = [&](std::string_view operation_id, bool after) {
    if (mid) {
      if (after || ++staged != stop_at) return;
      const fs::path folder =
          store->content_root() / persistence::k_staging_folder / std::string(operation_id);
      std::atomic<bool> watching = false;
      watcher = std::thread([folder, &watching] {
        watching = true;
        while (entries_in(folder) < 20) {
        }
        ::kill(::getpid(), SIGKILL);
      });
      // Staging starts only once the watcher looks, so a busy machine cannot let it finish first.
      while (!watching) std::this_thread::yield();
      return;
    }
    if (++seen == stop_at) {
      corvane::test_support::say_ready(std::to_string(::getpid()).c_str());
      corvane::test_support::wait_for_release();
    }
  };
  persistence::StateStoreLibraryRepository library(*store);
  StagingWatch artifacts(persistence::state_store_artifact_store(*store), hook);
  (void)ingest_library_bundles(library, artifacts, std::nullopt, base::SystemClock::instance(),
                               bundles);
  corvane::test_support::say_ready("finished");
  ::_exit(0);
}();

struct Interruption {
  std::size_t bundles;
  int stop_at;
  bool mid;
};

class IngestRecoveryRunTest : public ::testing::TestWithParam<Interruption> {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "corvane-ingest-run-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override { fs::remove_all(root_); }

  persistence::StateStore open() const {
    auto store = persistence::StateStore::open(root_, platform::create_process_host());
    EXPECT_TRUE(store.has_value());
    return std::move(*store);
  }

  fs::path staging() const { return root_ / "content" / persistence::k_staging_folder; }
  fs::path modes_staging() const {
    return root_ / "content" / persistence::k_file_modes_folder / persistence::k_staging_folder;
  }

  static std::int64_t count(const persistence::StateStore& store, std::string_view sql) {
    auto guard = store.lock_connection();
    auto value =
        guard->connection().query_optional(sql, persistence::read_first_column<std::int64_t>);
    return value && *value ? **value : -1;
  }

  fs::path root_;
};

TEST_P(IngestRecoveryRunTest, KilledWhileStagingLeavesNothingAfterTheRecoveryRun) {
  const Interruption& at = GetParam();
  { (void)open(); }
  const std::string argument = root_.string() + "|" + std::to_string(at.bundles) + "|" +
                               std::to_string(at.stop_at) + "|" + (at.mid ? "mid" : "call");
  if (at.mid) {
    corvane::test_support::HelperChild child(k_variable, argument);
    ASSERT_TRUE(child.started());
    EXPECT_EQ(child.wait_exit(std::chrono::seconds(60)), 128);
    // Cut while staging that bundle (or, on a slow machine, a later one).
    ASSERT_GE(entries_in(staging()), static_cast<std::size_t>(at.stop_at));
  } else {
    ASSERT_EQ(run_child_until_killed(k_variable, argument), "killed");
    ASSERT_EQ(entries_in(staging()), static_cast<std::size_t>(at.stop_at / 2));
  }
  persistence::StateStore store = open();
  // Nothing was journaled: recovery has no row to go by.
  EXPECT_EQ(count(store, "SELECT count(*) FROM mutations"), 0);

  auto recovered = recovery::recover_managed_state_with(store, {});
  ASSERT_TRUE(recovered.has_value()) << recovered.error().text();
  EXPECT_EQ(entries_in(staging()), 0u);
  EXPECT_EQ(entries_in(modes_staging()), 0u);
  EXPECT_EQ(entries_in(store.content_root() / persistence::k_published_folder), 0u);
  EXPECT_EQ(count(store, "SELECT count(*) FROM centers"), 0);
}

std::vector<Interruption> interruptions() {
  std::vector<Interruption> all;
  for (std::size_t bundles : {std::size_t{2}, k_flush_each_bundle_limit + 1}) {
    for (int hook = 1; hook <= static_cast<int>(bundles) * 2; ++hook) {
      all.push_back({bundles, hook, false});
    }
    for (int bundle : {1, 2}) all.push_back({bundles, bundle, true});
  }
  return all;
}

INSTANTIATE_TEST_SUITE_P(EachStagingStep, IngestRecoveryRunTest,
                         ::testing::ValuesIn(interruptions()),
                         [](const ::testing::TestParamInfo<Interruption>& info) {
                           const Interruption& at = info.param;
                           return std::to_string(at.bundles) + "_bundles_" +
                                  (at.mid ? "inside_staging_of_" : "at_hook_") +
                                  std::to_string(at.stop_at);
                         });

// The sweep goes by the journal: a prepared change keeps its staging, a name of another form is
// not ours, and what no row names goes, a link at such a name included (never followed).
TEST(StagingSweepTest, RemovesOnlyOurNamesThatNoUnfinishedRowNames) {
  std::string pattern = (fs::temp_directory_path() / "corvane-sweep-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path root = pattern;
  auto store = persistence::StateStore::open(root, platform::create_process_host());
  ASSERT_TRUE(store.has_value());
  const std::string prepared = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";
  const std::string committed = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5c";
  const std::string rolled_back = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5d";
  const std::string unnamed = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5e";
  {
    auto guard = store->lock_connection();
    for (const auto& [id, state] : std::vector<std::pair<std::string, std::string>>{
             {prepared, "prepared"}, {committed, "committed"}, {rolled_back, "rolled_back"}}) {
      ASSERT_TRUE(guard->connection()
                      .execute("INSERT INTO mutations (id, kind, state, payload) VALUES "
                               "(?1, 'sync_skill', ?2, '{}')",
                               id, state)
                      .has_value());
    }
  }
  const fs::path staging = store->content_root() / persistence::k_staging_folder;
  const fs::path modes =
      store->content_root() / persistence::k_file_modes_folder / persistence::k_staging_folder;
  const fs::path outside = root / "outside";
  fs::create_directories(outside / "kept");
  for (const fs::path& area : {staging, modes}) {
    for (const std::string& name :
         {prepared, prepared + "-3", committed, rolled_back, unnamed, unnamed + "-0",
          std::string("kept-by-someone"), std::string("0190A1B2-C3D4-7E5F-8A9B-0C1D2E3F4A5E")}) {
      fs::create_directories(area / name);
      std::ofstream(area / name / "SKILL.md") << "x";
    }
  }
  fs::create_directory_symlink(outside, staging / "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5f");

  ASSERT_TRUE(recovery::sweep_unnamed_staging(*store).has_value());
  for (const fs::path& area : {staging, modes}) {
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(area)) left.push_back(entry.path().filename());
    std::ranges::sort(left);
    EXPECT_EQ(left, (std::vector<std::string>{"0190A1B2-C3D4-7E5F-8A9B-0C1D2E3F4A5E", prepared,
                                              prepared + "-3", committed, "kept-by-someone"}))
        << area;
  }
  EXPECT_TRUE(fs::exists(outside / "kept"));

  // A staging area that is a link is not ours to look into.
  fs::remove_all(modes);
  fs::create_directory_symlink(outside, modes);
  fs::create_directories(outside / unnamed);
  ASSERT_TRUE(recovery::sweep_unnamed_staging(*store).has_value());
  EXPECT_TRUE(fs::exists(outside / unnamed));
  fs::remove_all(root);
}

// A change that ended while the agent's skills folder was away leaves its working link there
// once the folder is back: the sweep takes such links of ours into the library's content when no
// unfinished row names them, and leaves a folder at such a name (an agent's own folder moved
// aside), a link that leads elsewhere, a name of another form and the entries themselves. The
// library's link moved aside by a change undone meanwhile goes back to the entry it left.
TEST(StagingSweepTest, RemovesWorkingLinksOfEndedChangesInTheAgentsFolders) {
  std::string pattern = (fs::temp_directory_path() / "corvane-sweep-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path root = pattern;
  auto store = persistence::StateStore::open(root / "data", platform::create_process_host());
  ASSERT_TRUE(store.has_value());
  const std::string prepared = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";
  const std::string ended = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5d";
  const fs::path skills = root / "home" / ".claude" / "skills";
  const fs::path content = store->content_root() / "sha256" / "v2-abc";
  const fs::path docs_content = store->content_root() / "sha256" / "v2-def";
  fs::create_directories(skills);
  fs::create_directories(content);
  fs::create_directories(docs_content);
  fs::create_directories(root / "elsewhere");
  {
    auto guard = store->lock_connection();
    auto& c = guard->connection();
    ASSERT_TRUE(c.execute("INSERT INTO mutations (id, kind, state, payload) VALUES (?1, "
                          "'set_skill_applications', 'prepared', '{}'), (?2, "
                          "'set_skill_applications', 'rolled_back', '{}')",
                          prepared, ended)
                    .has_value());
    ASSERT_TRUE(c.execute("INSERT INTO centers (id, kind, name, normalized_name, artifact_hash) "
                          "VALUES ('c1', 'skill', 'pdf', 'pdf', 'v2-abc')")
                    .has_value());
    ASSERT_TRUE(c.execute("INSERT INTO managed_entries (agent_id, entry_name, center_id, "
                          "entry_path, expected_target_path, expected_artifact_hash) VALUES "
                          "('claude-code', 'pdf', 'c1', ?1, ?2, 'v2-abc')",
                          (skills / "pdf").string(), content.string())
                    .has_value());
    ASSERT_TRUE(c.execute("INSERT INTO centers (id, kind, name, normalized_name, artifact_hash) "
                          "VALUES ('c2', 'skill', 'docs', 'docs', 'v2-def')")
                    .has_value());
    ASSERT_TRUE(c.execute("INSERT INTO managed_entries (agent_id, entry_name, center_id, "
                          "entry_path, expected_target_path, expected_artifact_hash) VALUES "
                          "('claude-code', 'docs', 'c2', ?1, ?2, 'v2-def')",
                          (skills / "docs").string(), docs_content.string())
                    .has_value());
  }
  fs::create_directory_symlink(content, skills / "pdf");
  const std::string gone = ".corvane-" + ended + "-0-created";
  const std::string gone_too = ".corvane-" + ended + "-1-disabled";
  const std::vector<std::string> kept = {
      "pdf",
      ".corvane-" + prepared + "-0-created",
      ".corvane-" + ended + "-2-disabled",
      ".corvane-" + ended + "-3-created",
      ".corvane-not-an-id-0-created",
  };
  fs::create_directory_symlink(content, skills / gone);
  fs::create_directory_symlink(content / "." / "", skills / gone_too);
  fs::create_directory_symlink(content, skills / kept[1]);
  fs::create_directories(skills / kept[2]);
  std::ofstream(skills / kept[2] / "SKILL.md") << "the agent's own";
  fs::create_directory_symlink(root / "elsewhere", skills / kept[3]);
  fs::create_directory_symlink(content, skills / kept[4]);
  // docs' link, moved aside by a withdraw undone while the folder was away.
  fs::create_directory_symlink(docs_content, skills / (".corvane-" + ended + "-4-disabled"));

  ASSERT_TRUE(recovery::sweep_unnamed_staging(*store).has_value());
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(skills)) left.push_back(entry.path().filename());
  std::ranges::sort(left);
  std::vector<std::string> expected = kept;
  expected.push_back("docs");
  std::ranges::sort(expected);
  EXPECT_EQ(left, expected);
  EXPECT_EQ(fs::read_symlink(skills / "docs"), docs_content);
  EXPECT_TRUE(fs::exists(content));
  EXPECT_TRUE(fs::exists(skills / kept[2] / "SKILL.md"));
  fs::remove_all(root);
}

}  // namespace ingest_recovery_run_test
}  // namespace corvane::lifecycle::recovery_run
