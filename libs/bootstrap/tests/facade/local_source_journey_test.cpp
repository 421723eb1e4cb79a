// A local folder's skills through the runtime's facade, end to end: the folder added as a source
// and refreshed, one of its skills managed, applied to an agent, checked against the folder,
// synchronised after the folder changed, and removed; and an exit while a refresh runs.
//
// Real parts throughout: the data folder and the fixture home of the runtime tests, the real
// store, the program's built-in agent extensions, the real local-directory provider on real
// folders, the real source operation files and real Git.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "../support/eventually.hpp"
#include "../support/runtime_world.hpp"
#include "corvane/bootstrap/public_error.hpp"
#include "corvane/content_contracts/content_bundle.hpp"
#include "corvane/content_contracts/identifiers.hpp"
#include "corvane/membership_sync/backup/backup_snapshot.hpp"
#include "corvane/persistence/discovery/source_operation_log.hpp"

namespace corvane::bootstrap {
namespace local_source_journey_test {

using persistence::SourceCheckState;
using testing::eventually;
using testing::RuntimeWorld;
using testing::skill_text;
using testing::write_file;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The shell's end of the discovery events. Once armed, the first preview holds the provider's
// scan until the test lets it go, which makes a refresh as long as the test needs.
class HoldingEventSink final : public discovery::DiscoveryEventSink {
 public:
  void publish_status(const discovery::SourceOperationRecord& record) override {
    std::lock_guard lock(mutex_);
    statuses_.push_back(record);
  }
  void publish_preview(const discovery::PreviewEvent& event) override {
    std::unique_lock lock(mutex_);
    previews_.push_back(event);
    if (!armed_) return;
    armed_ = false;
    holding_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_; });
    holding_ = false;
  }

  void arm() {
    std::lock_guard lock(mutex_);
    armed_ = true;
    released_ = false;
  }
  bool wait_until_holding() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 30s, [&] { return holding_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  std::vector<discovery::SourceOperationRecord> statuses() const {
    std::lock_guard lock(mutex_);
    return statuses_;
  }
  std::vector<discovery::PreviewEvent> previews() const {
    std::lock_guard lock(mutex_);
    return previews_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool armed_ = false;
  bool holding_ = false;
  bool released_ = false;
  std::vector<discovery::SourceOperationRecord> statuses_;
  std::vector<discovery::PreviewEvent> previews_;
};

class LocalSourceJourney : public ::testing::Test {
 protected:
  void SetUp() override {
    auto inputs = world_.inputs();
    inputs.discovery_events = events_;
    auto built = build_runtime(inputs);
    ASSERT_TRUE(built.has_value()) << built.error().code();
    runtime_ = std::move(*built);
    if (!testing::builtin_agents_loaded(*runtime_)) GTEST_SKIP() << "built-in components not built";
  }

  void TearDown() override {
    if (events_) events_->release();
  }

  fs::path team() const { return world_.data().parent_path() / "team"; }

  // A folder skill with exactly the one file the library's stored copy will have.
  void write_team_skill(const std::string& name, const std::string& description) {
    write_file(team() / name / "SKILL.md", skill_text(name, description));
  }

  std::string add_team_folder() {
    auto added = runtime_->add_source("local-directory", {{"path", team().string()}});
    EXPECT_TRUE(added.has_value()) << (added ? "" : added.error().code());
    return added.value_or("");
  }

  // Decides to manage the candidate: its content goes into the library as a skill whose origin
  // is the candidate. The skill's id.
  std::string manage(const std::string& item_id) {
    auto decided =
        runtime_->set_discovery_decisions({{item_id, discovery::Decision::managed}}, std::nullopt);
    EXPECT_TRUE(decided.has_value()) << (decided ? "" : decided.error().code());
    if (!decided) return "";
    EXPECT_EQ(*decided, std::vector<std::string>{item_id});
    auto center = runtime_->members().library_lookup->find_item_center(item_id);
    EXPECT_TRUE(center.has_value() && center->has_value());
    return center && *center ? (*center)->id : "";
  }

  // Restores the backup over the library without keeping the library first.
  void restore(const std::string& backup) {
    auto prepared = runtime_->preview_account_backup(backup, {});
    ASSERT_TRUE(prepared.has_value()) << prepared.error().code();
    auto confirmation = membership_sync::import_confirmation_of(*prepared);
    ASSERT_TRUE(confirmation.has_value());
    auto imported = runtime_->import_account_backup(
        {backup,
         {},
         *confirmation,
         {membership_sync::SnapshotBackupProtectionChoice::DirectOverwrite{}}});
    ASSERT_TRUE(imported.has_value()) << imported.error().code();
  }

  std::string item_of(const std::string& source_id, const std::string& name) {
    return world_.text("SELECT id FROM items WHERE source_id = '" + source_id + "' AND name = '" +
                       name + "' AND present = 1");
  }

  // Runs the check to its end: the check's thread gives its lease back when it is done.
  persistence::ContentSourceSnapshot checked(const std::string& center_id) {
    auto started = runtime_->check_skill_source(center_id);
    EXPECT_TRUE(started.has_value())
        << (started ? ""
                    : started.error().code() + ": " +
                          (started.error().get_if<ServiceError::SourceRuntime>()
                               ? started.error().get_if<ServiceError::SourceRuntime>()->display_text
                               : std::string()));
    if (!started) return {};
    EXPECT_EQ(started->affected, std::vector<std::string>{center_id});
    EXPECT_TRUE(eventually([&] { return runtime_->members().leases->held_count() == 0; }));
    auto status = runtime_->source_operation_status(started->operation_id);
    EXPECT_TRUE(status.has_value() && status->has_value());
    if (status && *status) {
      EXPECT_EQ((*status)->kind, persistence::SourceOperationKind::check_content);
      EXPECT_EQ((*status)->state, persistence::SourceOperationState::completed);
    }
    auto detail = runtime_->skill_detail(center_id);
    EXPECT_TRUE(detail.has_value());
    return detail ? detail->source : persistence::ContentSourceSnapshot{};
  }

  RuntimeWorld world_;
  std::shared_ptr<HoldingEventSink> events_ = std::make_shared<HoldingEventSink>();
  std::shared_ptr<DesktopRuntime> runtime_;
};

TEST_F(LocalSourceJourney, AFolderSkillIsAddedManagedAppliedCheckedSynchronisedAndRemoved) {
  write_team_skill("review", "Does review things.");
  write_team_skill("notes", "Keeps notes.");
  const std::string source_id = add_team_folder();
  ASSERT_FALSE(source_id.empty());

  auto refreshed = runtime_->refresh_sources({discovery::RefreshSelection::Source{source_id}});
  ASSERT_TRUE(refreshed.has_value()) << refreshed.error().code();
  EXPECT_FALSE(refreshed->cancelled);
  EXPECT_EQ(refreshed->processed, 1u);
  const std::string item_id = item_of(source_id, "review");
  ASSERT_NE(item_id, "<none>");
  EXPECT_NE(item_of(source_id, "notes"), "<none>");
  // The page saw the operation start and end, with public messages only.
  EXPECT_FALSE(events_->statuses().empty());

  const std::string center_id = manage(item_id);
  ASSERT_FALSE(center_id.empty());

  auto applied = runtime_->command_skill_application(center_id, "claude-code",
                                                     catalog::SkillApplicationCommand::enable);
  ASSERT_TRUE(applied.has_value()) << applied.error().code();
  const fs::path entry = world_.home() / ".claude" / "skills" / "review";
  ASSERT_TRUE(fs::is_symlink(entry));

  EXPECT_EQ(checked(center_id).state, SourceCheckState::unchanged);

  write_team_skill("review", "Does review things better.");
  const auto update = checked(center_id);
  ASSERT_EQ(update.state, SourceCheckState::update_available);
  ASSERT_TRUE(update.confirmation.has_value());

  if (!runtime_->members().git_locator->current()) GTEST_SKIP() << "git is not installed";
  auto synced = runtime_->sync_skill_source(center_id, *update.confirmation);
  ASSERT_TRUE(synced.has_value()) << synced.error().code();
  EXPECT_TRUE(synced->source_synced);
  EXPECT_NE(testing::read_file(entry / "SKILL.md").find("better"), std::string::npos);
  // A confirmation stands for one synchronisation only.
  EXPECT_FALSE(runtime_->sync_skill_source(center_id, *update.confirmation).has_value());

  auto preview = runtime_->preview_skill_removal(center_id);
  ASSERT_TRUE(preview.has_value()) << preview.error().code();
  auto removed = runtime_->remove_skill(center_id, preview->confirmation);
  ASSERT_TRUE(removed.has_value()) << removed.error().code();
  EXPECT_FALSE(fs::exists(fs::symlink_status(entry)));
  EXPECT_EQ(world_.text("SELECT id FROM centers WHERE id = '" + center_id + "'"), "<none>");

  auto gone = runtime_->remove_source(source_id);
  ASSERT_TRUE(gone.has_value()) << gone.error().code();
  EXPECT_EQ(world_.text("SELECT CAST(present AS TEXT) FROM sources WHERE id = '" + source_id + "'"),
            "<none>");
  // The folder itself is the user's and stays.
  EXPECT_TRUE(fs::exists(team() / "review" / "SKILL.md"));
  EXPECT_EQ(runtime_->members().leases->held_count(), 0u);
}

// A backup restored where its folder source is not known (here: removed since the backup) brings
// the source back as one to read again, and reading it again finds the folder's skills under the
// rows the restore wrote: the skill taken from it is linked to its candidate again.
TEST_F(LocalSourceJourney, ASourceRestoredFromABackupCanBeReadAgain) {
  write_team_skill("review", "Does review things.");
  write_team_skill("notes", "Keeps notes.");
  const std::string source_id = add_team_folder();
  ASSERT_FALSE(source_id.empty());
  const std::string center_id = manage(item_of(source_id, "review"));
  ASSERT_FALSE(center_id.empty());

  const fs::path backups = world_.data().parent_path() / "backups";
  fs::create_directories(backups);
  auto exported = runtime_->export_account_backup({backups.string(), "before"});
  ASSERT_TRUE(exported.has_value()) << exported.error().code();
  auto gone = runtime_->remove_source(source_id);
  ASSERT_TRUE(gone.has_value()) << gone.error().code();
  ASSERT_EQ(
      world_.text("SELECT CAST(COUNT(*) AS TEXT) FROM sources WHERE id = '" + source_id + "'"),
      "0");

  restore((backups / "before").string());
  if (HasFatalFailure()) return;
  const std::string restored = world_.text(
      "SELECT id FROM sources WHERE provider_id = 'local-directory' AND last_error_code = "
      "'source_restore_scan_required'");
  ASSERT_NE(restored, "<none>");

  auto refreshed = runtime_->refresh_sources({discovery::RefreshSelection::Source{restored}});
  ASSERT_TRUE(refreshed.has_value()) << refreshed.error().code();
  EXPECT_EQ(refreshed->errors, 0u);
  EXPECT_EQ(world_.text("SELECT status || ' ' || COUNT(*) FROM sources WHERE provider_id = "
                        "'local-directory'"),
            "ready 1");
  const std::string review = item_of(restored, "review");
  EXPECT_NE(review, "<none>");
  EXPECT_NE(item_of(restored, "notes"), "<none>");
  EXPECT_EQ(world_.text("SELECT center_id FROM origins WHERE item_id = '" + review + "'"),
            center_id);
  EXPECT_EQ(world_.text("SELECT decision FROM decisions WHERE item_id = '" + review + "'"),
            "managed");
}

// The same skill in two folders: taking in the second copy joins the library's skill, which
// then has an origin in each folder, and the library backs up as before.
TEST_F(LocalSourceJourney, ASkillTakenInFromTwoFoldersIsBackedUp) {
  write_team_skill("beta", "Beta skill.");
  const std::string first = add_team_folder();
  ASSERT_FALSE(first.empty());
  const std::string center_id = manage(item_of(first, "beta"));
  ASSERT_FALSE(center_id.empty());
  const fs::path copy = world_.data().parent_path() / "team3";
  write_file(copy / "beta" / "SKILL.md", skill_text("beta", "Beta skill."));
  auto added = runtime_->add_source("local-directory", {{"path", copy.string()}});
  ASSERT_TRUE(added.has_value()) << added.error().code();
  EXPECT_EQ(manage(item_of(*added, "beta")), center_id);

  const fs::path backups = world_.data().parent_path() / "backups";
  fs::create_directories(backups);
  auto exported = runtime_->export_account_backup({backups.string(), "both"});
  ASSERT_TRUE(exported.has_value()) << exported.error().code() << ": "
                                    << public_error(exported.error()).message;

  // Restored, both copies are the skill's origins again: releasing one keeps the skill.
  restore((backups / "both").string());
  if (HasFatalFailure()) return;
  EXPECT_EQ(world_.text("SELECT CAST(COUNT(*) AS TEXT) FROM origins"), "2");
  EXPECT_EQ(world_.text("SELECT CAST(COUNT(*) AS TEXT) FROM decisions d WHERE decision = "
                        "'managed' AND NOT EXISTS(SELECT 1 FROM origins o WHERE o.item_id = "
                        "d.item_id)"),
            "0");
  auto refreshed = runtime_->refresh_sources({discovery::RefreshSelection::Provider{"local-directory"}});
  ASSERT_TRUE(refreshed.has_value()) << refreshed.error().code();
  const std::string joined = world_.text("SELECT item_id FROM origins ORDER BY rowid DESC LIMIT 1");
  const std::vector<discovery::DecisionChange> release = {{joined, discovery::Decision::pending}};
  auto preview = runtime_->preview_discovery_decisions(release);
  ASSERT_TRUE(preview.has_value()) << preview.error().code();
  auto released = runtime_->set_discovery_decisions(release, preview->confirmation);
  ASSERT_TRUE(released.has_value()) << released.error().code();
  EXPECT_EQ(world_.text("SELECT CAST(COUNT(*) AS TEXT) FROM centers"), "1");
  EXPECT_EQ(world_.text("SELECT CAST(COUNT(*) AS TEXT) FROM origins"), "1");
}

// A skill folder that is a clone of its own repository keeps its ".git" folder in the library, and
// another keeps a file name Windows refuses; a backup can carry neither: the backup is refused
// once, naming both skills with the path and the kind of each, for the user to act on them all,
// and writes nothing. The other skills are not the cause and are not named.
TEST_F(LocalSourceJourney, ABackupRefusedForSkillsContentPathsNamesEverySuchSkill) {
  write_team_skill("alpha", "Alpha skill.");
  write_team_skill("cloned", "A skill cloned with its repository.");
  write_file(team() / "cloned" / ".git" / "HEAD", "ref: refs/heads/main\n");
  write_team_skill("odd-names", "A skill with a file name Windows refuses.");
  write_file(team() / "odd-names" / "time 10:30.txt", "half past ten\n");
  const std::string source = add_team_folder();
  ASSERT_FALSE(source.empty());
  ASSERT_FALSE(manage(item_of(source, "alpha")).empty());
  ASSERT_FALSE(manage(item_of(source, "cloned")).empty());
  ASSERT_FALSE(manage(item_of(source, "odd-names")).empty());

  const fs::path backups = world_.data().parent_path() / "backups";
  fs::create_directories(backups);
  auto exported = runtime_->export_account_backup({backups.string(), "refused"});
  ASSERT_FALSE(exported.has_value());
  const PublicError shown = public_error(exported.error());
  EXPECT_EQ(shown.code, "snapshot_invalid");
  EXPECT_EQ(shown.field,
            std::optional<std::string>("cloned\t.git\tgit\nodd-names\ttime 10:30.txt\tname"));
  EXPECT_FALSE(fs::exists(backups / "refused"));
}

// A skill nested deeper than the library keeps is refused at its take-in before anything is
// copied, naming the candidate; the skill beside it goes in once it is sent alone.
TEST_F(LocalSourceJourney, ATakeInRefusedForASkillTooDeepNamesTheCandidate) {
  write_team_skill("alpha", "Alpha skill.");
  write_team_skill("deep-drop", "Nested too deeply.");
  fs::path deep = team() / "deep-drop";
  for (std::uint32_t level = 0; level <= content_contracts::k_skill_max_depth; ++level) deep /= "d";
  write_file(deep / "leaf.txt", "bottom\n");
  const std::string source = add_team_folder();
  ASSERT_FALSE(source.empty());
  const std::string alpha = item_of(source, "alpha");
  const std::string dropped = item_of(source, "deep-drop");

  auto refused = runtime_->set_discovery_decisions(
      {{alpha, discovery::Decision::managed}, {dropped, discovery::Decision::managed}},
      std::nullopt);
  ASSERT_FALSE(refused.has_value());
  const PublicError shown = public_error(refused.error());
  EXPECT_EQ(shown.code, "skill_too_large");
  EXPECT_EQ(shown.field, std::optional<std::string>(dropped));
  EXPECT_EQ(shown.message, public_message("skill_too_large"));
  EXPECT_EQ(world_.text("SELECT CAST(COUNT(*) AS TEXT) FROM centers"), "0");
  EXPECT_FALSE(manage(alpha).empty());
}

TEST_F(LocalSourceJourney, AnExitDuringALongRefreshCancelsItAndThenCompletes) {
  write_team_skill("review", "Does review things.");
  const std::string source_id = add_team_folder();
  ASSERT_FALSE(source_id.empty());
  const std::string center_id = manage(item_of(source_id, "review"));
  ASSERT_FALSE(center_id.empty());

  // What the refresh would find.
  write_team_skill("extra", "Arrived later.");
  events_->arm();
  auto refresh = std::async(std::launch::async, [&] {
    return runtime_->refresh_sources({discovery::RefreshSelection::Source{source_id}});
  });
  ASSERT_TRUE(events_->wait_until_holding()) << "the refresh never reported progress";

  // One operation per provider key: another refresh and a skill's source check wait their turn.
  auto second =
      runtime_->refresh_sources({discovery::RefreshSelection::Provider{"local-directory"}});
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().code(), "source_busy");
  ASSERT_TRUE(second.error().operation_id().has_value());
  auto check = runtime_->check_skill_source(center_id);
  ASSERT_FALSE(check.has_value());
  EXPECT_EQ(check.error().code(), "source_busy");
  EXPECT_EQ(check.error().operation_id(), second.error().operation_id());

  // A second running operation, as another process would leave it, makes a cancel that names
  // none ambiguous.
  auto other = runtime_->members().source_operations->start(
      {}, {"other-op", "project-history", "project-history", true});
  ASSERT_TRUE(other.has_value()) << other.error().message;
  persistence::SourceOperationRecord row;
  row.id = "other-op";
  row.kind = persistence::SourceOperationKind::refresh_sources;
  row.provider_id = "project-history";
  row.cancellable = true;
  ASSERT_TRUE(persistence::record_source_operation(*runtime_->members().store, row).has_value());
  auto ambiguous = runtime_->cancel_source_operation(std::nullopt);
  ASSERT_FALSE(ambiguous.has_value());
  EXPECT_EQ(ambiguous.error().get_if<ServiceError::Source>()->error.text(),
            "multiple source operations are active");
  other->reset();

  runtime_->begin_shutdown();
  EXPECT_FALSE(runtime_->is_quiescent());
  events_->release();
  ASSERT_EQ(refresh.wait_for(60s), std::future_status::ready);
  auto result = refresh.get();
  ASSERT_TRUE(result.has_value()) << result.error().code();
  EXPECT_TRUE(result->cancelled);
  EXPECT_TRUE(eventually([&] { return runtime_->is_quiescent(); }));
  // Nothing the refresh saw was written.
  EXPECT_EQ(item_of(source_id, "extra"), "<none>");
  auto cancelled = events_->statuses();
  ASSERT_FALSE(cancelled.empty());
  EXPECT_EQ(cancelled.back().state, persistence::SourceOperationState::cancelled);
  EXPECT_EQ(
      runtime_->refresh_sources({discovery::RefreshSelection::Source{source_id}}).error().code(),
      "runtime_closing");
}

TEST_F(LocalSourceJourney, AnExitWaitsForARunningSourceCheckAndStopsIt) {
  write_team_skill("review", "Does review things.");
  const std::string source_id = add_team_folder();
  const std::string center_id = manage(item_of(source_id, "review"));
  ASSERT_FALSE(center_id.empty());
  // Another holder of the provider keeps the check waiting at the provider's gate.
  auto locked = runtime_->members().source_operations->lock_provider("local-directory");
  ASSERT_TRUE(locked.has_value());
  std::optional<ProviderOperationGuard> guard(std::move(*locked));

  auto started = runtime_->check_skill_source(center_id);
  ASSERT_TRUE(started.has_value()) << started.error().code();
  EXPECT_EQ(started->value.state, SourceCheckState::unchecked);
  EXPECT_EQ(runtime_->members().leases->held_count(), 1u);
  runtime_->begin_shutdown();
  EXPECT_FALSE(runtime_->is_quiescent());

  guard.reset();
  ASSERT_TRUE(eventually([&] { return runtime_->is_quiescent(); }));
  auto status = runtime_->source_operation_status(started->operation_id);
  ASSERT_TRUE(status.has_value() && status->has_value());
  EXPECT_EQ((*status)->state, persistence::SourceOperationState::cancelled);
  // A check stopped by the exit leaves the skill's status as it was.
  EXPECT_EQ(runtime_->skill_detail(center_id)->source.state, SourceCheckState::unchecked);
}

// A cancel answers the operation as its status does: what a provider reported carries only the
// public message of its code, and the operation's own internal message is gone.
TEST_F(LocalSourceJourney, ACancelAnswersTheOperationWithPublicMessagesOnly) {
  auto running = runtime_->members().source_operations->start(
      {}, {"held-op", "project-history", "project-history", true});
  ASSERT_TRUE(running.has_value()) << running.error().message;
  persistence::SourceOperationRecord row;
  row.id = "held-op";
  row.kind = persistence::SourceOperationKind::refresh_sources;
  row.provider_id = "project-history";
  row.cancellable = true;
  row.message = "fetch of https://token@git.internal.example/x.git failed";
  row.diagnostics = {
      {"source_io", "Permission denied: /home/ann/skills/x/SKILL.md", std::nullopt, false, true}};
  ASSERT_TRUE(persistence::record_source_operation(*runtime_->members().store, row).has_value());
  auto cancelled = runtime_->cancel_source_operation(std::string("held-op"));
  ASSERT_TRUE(cancelled.has_value()) << cancelled.error().code();
  EXPECT_TRUE(cancelled->cancel_requested);
  EXPECT_FALSE(cancelled->message.has_value());
  ASSERT_EQ(cancelled->diagnostics.size(), 1u);
  EXPECT_EQ(cancelled->diagnostics[0].code, "source_io");
  EXPECT_EQ(cancelled->diagnostics[0].message, "The source could not be read.");
  running->reset();
}

TEST_F(LocalSourceJourney, UnreadableSettingsStopASourceOperationBeforeItStarts) {
  write_team_skill("review", "Does review things.");
  world_.exec("UPDATE desktop_preferences SET overrides_json = ?1 WHERE id = 1",
              std::string(R"({"futureSetting":1})"));
  auto added = runtime_->add_sources("local-directory", {{{"path", team().string()}}});
  ASSERT_FALSE(added.has_value());
  EXPECT_EQ(added.error().code(), "settings_read_failed");
  auto discovered =
      runtime_->discover_sources({"local-directory", std::optional<std::string>(team().string())});
  EXPECT_EQ(discovered.error().code(), "settings_read_failed");
  // Only the built-in skills source and its refresh at start are stored.
  EXPECT_EQ(world_.text("SELECT CAST(COUNT(*) AS TEXT) FROM sources WHERE provider_id != "
                        "'bundled-skills'"),
            "0");
  EXPECT_EQ(world_.text("SELECT CAST(COUNT(*) AS TEXT) FROM source_operations WHERE provider_id "
                        "!= 'bundled-skills'"),
            "0");
  EXPECT_EQ(runtime_->members().leases->held_count(), 0u);
}

TEST_F(LocalSourceJourney, TheBuiltInSourceIsRefusedBeforeAnyLease) {
  const std::string builtin = content_contracts::source_id("bundled-skills", "bundle");
  runtime_->begin_shutdown();
  auto removed = runtime_->remove_source(builtin);
  ASSERT_FALSE(removed.has_value());
  EXPECT_EQ(removed.error().code(), "operation_not_supported");
  using Selection = discovery::RefreshSelection;
  for (const Selection& target :
       {Selection{Selection::Provider{"bundled-skills"}}, Selection{Selection::Source{builtin}},
        Selection{Selection::Sources{{"a", "b", builtin}}}}) {
    auto refused = runtime_->refresh_sources(target);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code(), "operation_not_supported");
  }
  // Another spelling of the provider is not the built-in one: it reaches the lease.
  EXPECT_EQ(runtime_->refresh_sources({Selection::Provider{"Bundled-Skills"}}).error().code(),
            "runtime_closing");
  EXPECT_EQ(runtime_->remove_source("other").error().code(), "runtime_closing");
  // Reads still answer while closing.
  auto providers = runtime_->source_providers();
  ASSERT_TRUE(providers.has_value());
  for (const auto& provider : *providers) EXPECT_NE(provider.id, "bundled-skills");
  EXPECT_FALSE(runtime_->source_operation_status("nope").value().has_value());
  EXPECT_FALSE(runtime_->source_operation_preview("nope").has_value());
}

TEST_F(LocalSourceJourney, ASourceOfAnUninstalledExtensionGivesBackItsGitCache) {
  // What a Git source of an extension since uninstalled left: its rows, its bare repository and
  // a browse folder under the data folder's Git cache.
  const std::string source_id = content_contracts::source_id("gone-extension", "repo");
  world_.exec(
      "INSERT INTO sources (id, provider_id, provider_key, name, locator, revision, "
      "provider_state_json, metadata_json, status, present) VALUES "
      "(?1, 'gone-extension', 'repo', 'repo', 'https://example.invalid/repo', 'r', '{}', '{}', "
      "'ready', 1)",
      source_id);
  const fs::path cache = world_.data() / "git-cache";
  write_file(cache / (source_id + ".git") / "HEAD", "ref: refs/heads/main\n");
  write_file(cache / "browse" / source_id / "skill" / "SKILL.md", skill_text("skill", "Kept."));
  // Another source's cache stays.
  const std::string other = content_contracts::source_id("gone-extension", "other");
  write_file(cache / (other + ".git") / "HEAD", "ref: refs/heads/main\n");

  auto removed = runtime_->remove_source(source_id);
  ASSERT_TRUE(removed.has_value()) << removed.error().code();
  EXPECT_TRUE(removed->empty());
  EXPECT_FALSE(fs::exists(cache / (source_id + ".git")));
  EXPECT_FALSE(fs::exists(cache / "browse" / source_id));
  EXPECT_TRUE(fs::exists(cache / (other + ".git") / "HEAD"));
  EXPECT_EQ(world_.text("SELECT id FROM sources WHERE id = '" + source_id + "'"), "<none>");
}

}  // namespace local_source_journey_test
}  // namespace corvane::bootstrap
