/*
 * Builds real runtimes over a RuntimeWorld's data folder and checks what a good build holds, where
 * a failing one stops and what it gives back. The usual path is to prepare the folder, often with
 * a first build whose runtime is dropped at once, then build again and read the error's public
 * form. A RecordingObserver passed to the build notes the steps as they start and as they are
 * released, so the last started step tells where the build stopped. The order of the build steps
 * is therefore part of what is tested, and moving a step changes these expectations.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "../support/runtime_world.hpp"
#include "corvane/bootstrap/public_error.hpp"
#include "corvane/bootstrap/runtime/build_runtime.hpp"
#include "corvane/bootstrap/runtime/builtin_source.hpp"
#include "corvane/extension_runtime/registry/bundled_reconciliation.hpp"
#include "corvane/extension_runtime/registry/registry_operations.hpp"
#include "corvane/json/reader.hpp"
#include "corvane/platform/testing/unwritable_folder.hpp"

namespace corvane::bootstrap {
namespace runtime_assembly_test {

using testing::RuntimeWorld;
using testing::write_file;
using Step = RuntimeBuildStep;
namespace fs = std::filesystem;

std::vector<Step> all_steps() {
  std::vector<Step> steps;
  // The cast relies on the enum's values running from 0 without gaps up to the count. The result
  // is in enum order, which the tests take to be the order of the build.
  for (std::size_t i = 0; i < k_runtime_build_step_count; ++i) steps.push_back(Step(i));
  return steps;
}

// Records the steps as they start and as a failed build releases them; fails one step when told.
class RecordingObserver final : public RuntimeBuildObserver {
 public:
  // Without a step the observer only records, and the build runs as it would with no failure
  // injected.
  explicit RecordingObserver(std::optional<Step> fail_at = std::nullopt) : fail_at_(fail_at) {}
  std::optional<ServiceError> before_step(Step step) override {
    // Recorded before the failure is decided, so the step made to fail is the last entry in
    // `started`.
    started.push_back(step);
    if (fail_at_ && *fail_at_ == step) {
      // The step's name travels as the message, so a test can tell that the error it got back came
      // from the very step it chose.
      return ServiceError::coded("injected", std::string(runtime_build_step_name(step)));
    }
    return std::nullopt;
  }
  // Entries are kept in the order of release, which lets a test compare them with the reverse of
  // `started`.
  void released(Step step) override { released_steps.push_back(step); }

  std::vector<Step> started;
  std::vector<Step> released_steps;

 private:
  std::optional<Step> fail_at_;
};

// One build in an untouched world is checked from its steps down to the rows in its database. The
// counts and names are exact, so adding a built-in agent or provider means changing them here.
TEST(RuntimeAssembly, AFreshRuntimeHoldsEveryServiceAndNothingRuns) {
  RuntimeWorld world;
  RecordingObserver observer;
  auto built = world.build(&observer);
  ASSERT_TRUE(built.has_value()) << built.error().code();
  const DesktopRuntime& runtime = **built;
  // The expectations below count the built-in agents and providers, so without those components
  // the test is skipped instead of failing.
  if (!testing::builtin_agents_loaded(runtime)) GTEST_SKIP() << "built-in components not built";
  const auto& m = runtime.members();

  // Whole vectors are compared, so a step that is missing, repeated or out of order fails here.
  EXPECT_EQ(observer.started, all_steps());
  EXPECT_TRUE(observer.released_steps.empty());
  EXPECT_EQ(m.leases->held_count(), 0u);
  EXPECT_FALSE(m.leases->is_closing());
  EXPECT_EQ(runtime.startup_contributions(), (StartupContributions{{"git-install"}, {}}));
  EXPECT_TRUE(m.inactive_agent_ids.empty());
  EXPECT_FALSE(m.startup_recovery_failure.has_value());
  // The full set is compared, so an extra active agent fails as surely as a missing one.
  EXPECT_EQ(m.store->active_agents(),
            (std::set<std::string>{"claude-code", "codex", "openclaw", "opencode"}));
  EXPECT_TRUE(fs::exists(world.data() / "state.sqlite3"));
  EXPECT_TRUE(fs::exists(world.data() / "extensions"));
  // Real Git, found on the search path it was given.
  auto git = m.git_locator->current();
  // A failed ASSERT leaves the test here, before the value is dereferenced on the next line.
  ASSERT_TRUE(git.has_value());
  EXPECT_TRUE(git->version.starts_with("git version")) << git->version;
  // Every agent of the built-ins serves the skill actions, with the three built-in providers,
  // the built-in GitHub extension's and the built-in skills provider.
  EXPECT_EQ(m.skill_actions->agent_providers().size(), 4u);
  // Five is the three built-in providers, GitHub's and the skills provider; the loop below names
  // them, so the count and the names together rule out an extra one.
  EXPECT_EQ(m.skill_actions->source_providers().size(), 5u);
  for (const char* id :
       {"agent-filesystem", "local-directory", "project-history", "github", "bundled-skills"}) {
    EXPECT_TRUE(m.skill_actions->source_providers().contains(id)) << id;
  }
  EXPECT_EQ(m.components.owner_of("source-provider.github"), "source.github");
  EXPECT_EQ(m.components.owner_of("agent-provider.codex"), "agent.codex");
  EXPECT_NE(m.skill_actions->git_probe(), nullptr);
  EXPECT_NE(m.subagents->agent_runner(), nullptr);
  // A skill's source is reached through the discovery service's gate, and its checks are
  // recorded in the store.
  EXPECT_NE(m.skill_actions->source_access(), nullptr);
  EXPECT_NE(m.skill_actions->operation_log(), nullptr);
  EXPECT_NE(m.skill_actions->commit_port(), nullptr);
  EXPECT_NE(m.skill_actions->location_revealer(), nullptr);
  // The discovery service lists the same providers, and the built-in skills source is made
  // current at start; the page is shown neither.
  ASSERT_NE(m.discovery, nullptr);
  auto providers = m.discovery->source_providers();
  ASSERT_TRUE(providers.has_value());
  EXPECT_EQ(providers->size(), 5u);
  auto listed = runtime.source_providers();
  ASSERT_TRUE(listed.has_value());
  // One fewer than the five the discovery service lists, since the runtime's own list is the one
  // meant for the page.
  EXPECT_EQ(listed->size(), 4u);
  // The row carries the revision of the bundled skills, which shows that the start itself wrote or
  // refreshed it.
  EXPECT_EQ(world.text("SELECT revision FROM sources WHERE provider_id = 'bundled-skills'"),
            bundled_source_revision());
  // That row is the only one: the other four providers add no source merely by being present. The
  // count is cast because the helper reads text.
  EXPECT_EQ(world.text("SELECT CAST(COUNT(*) AS TEXT) FROM sources"), "1");
  ASSERT_NE(m.settings, nullptr);
  auto preferences = m.settings->load_effective_preferences();
  ASSERT_TRUE(preferences.has_value());
  // The world is new and nobody has saved a preference, so 5 is the default and not a stored
  // value.
  EXPECT_EQ(preferences->source_scan_concurrency, 5);
  EXPECT_NE(m.library_lookup, nullptr);
}

TEST(RuntimeAssembly, ExitWaitsForTheFirstShutdownAndRepeatsHarmlessly) {
  RuntimeWorld world;
  auto built = world.build();
  ASSERT_TRUE(built.has_value());
  auto& runtime = **built;
  // Nothing is held or running yet, but a runtime that has not begun to close does not count as
  // quiescent.
  EXPECT_FALSE(runtime.is_quiescent());
  runtime.begin_shutdown();
  // The second call must leave the runtime as the first left it, so callers need not track whether
  // closing has begun.
  runtime.begin_shutdown();
  EXPECT_TRUE(runtime.is_quiescent());
  // Closing shuts the lease registry as well: new work is turned away by its code even though the
  // runtime object is still alive.
  auto refused = acquire_runtime_lease(runtime.members().leases);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "runtime_closing");
}

// The parameter is the step to fail, so the suite runs once for every build step.
class InjectedBuildFailure : public ::testing::TestWithParam<Step> {};

TEST_P(InjectedBuildFailure, ReleasesWhatWasMadeInReverseAndReturnsTheError) {
  const Step failing = GetParam();
  RuntimeWorld world;
  RecordingObserver observer(failing);
  auto built = world.build(&observer);
  ASSERT_FALSE(built.has_value());
  EXPECT_EQ(built.error().code(), "injected");
  // The injected error must come back unchanged in kind as well as in code, since its message is
  // what identifies the step.
  const auto* coded = built.error().get_if<ServiceError::Coded>();
  ASSERT_NE(coded, nullptr);
  EXPECT_EQ(coded->message, runtime_build_step_name(failing));

  // The expected start is the prefix of all steps up to and including the failing one. If the
  // third step fails, steps 0, 1 and 2 have started, and steps 1 and 0 are then released.
  std::vector<Step> expected_started;
  for (Step step : all_steps()) {
    expected_started.push_back(step);
    if (step == failing) break;
  }
  EXPECT_EQ(observer.started, expected_started);
  // The failing step is dropped because it made nothing to release. The loop above pushes at least
  // one step, so `end() - 1` is valid, and a failure at the first step leaves an empty list.
  std::vector<Step> expected_released(expected_started.begin(), expected_started.end() - 1);
  std::reverse(expected_released.begin(), expected_released.end());
  EXPECT_EQ(observer.released_steps, expected_released);
}

// The step names become part of the test names, so they must be unique and hold only characters
// that GoogleTest accepts there.
INSTANTIATE_TEST_SUITE_P(EveryStep, InjectedBuildFailure, ::testing::ValuesIn(all_steps()),
                         [](const ::testing::TestParamInfo<Step>& info) {
                           return std::string(runtime_build_step_name(info.param));
                         });

// Covers a failure that arises in a real step and not from the observer, and shows that it is
// unwound in the same way.
TEST(RuntimeAssembly, AStoreThatCannotOpenStopsBeforeAnyExtensionWork) {
  RuntimeWorld world;
  // The database's place is taken by a folder.
  fs::create_directories(world.data() / "state.sqlite3");
  RecordingObserver observer;
  auto built = world.build(&observer);
  ASSERT_FALSE(built.has_value());
  EXPECT_EQ(built.error().code(), "state_database_damaged");
  EXPECT_EQ(public_error(built.error()).field, (world.data() / "state.sqlite3").string());
  EXPECT_EQ(observer.started.back(), Step::state_store);
  // Newest first: the process host was made, then Git was detected, and the store's own step is
  // absent because it failed.
  EXPECT_EQ(observer.released_steps, (std::vector<Step>{Step::git_detection, Step::process_host}));
  // The build creates this folder when it gets further, so its absence shows that no extension
  // work was begun.
  EXPECT_FALSE(fs::exists(world.data() / "extensions"));
}

TEST(RuntimeAssembly, AnEmptyOrDamagedDatabaseStopsTheStartWithItsPathAndIsKept) {
  // An empty file (what a truncating copy or a full disk can leave) must not read as a first
  // start while the agents' folders still hold the library's links.
  for (const std::string& bytes : {std::string(), std::string(4096, 'x')}) {
    // The size, 0 or 4096, labels the failure, since the contents themselves would be unreadable
    // in the output.
    SCOPED_TRACE(bytes.size());
    RuntimeWorld world;
    write_file(world.data() / "state.sqlite3", bytes);
    auto built = world.build();
    ASSERT_FALSE(built.has_value());
    const PublicError shown = public_error(built.error());
    EXPECT_EQ(shown.code, "state_database_damaged");
    EXPECT_EQ(shown.field, (world.data() / "state.sqlite3").string());
    EXPECT_EQ(shown.message, public_message("state_database_damaged"));
    // Trying again would meet the same file, so the page must not offer a retry.
    EXPECT_FALSE(shown.retryable);
    // An unchanged size shows that no new database was written over the file, which is what keeps
    // it available for the user to recover.
    EXPECT_EQ(fs::file_size(world.data() / "state.sqlite3"), bytes.size());
    EXPECT_FALSE(fs::exists(world.data() / "extensions"));
  }
}

// Every part is tried in a world of its own, so a refusal can only be due to the one link made in
// that round.
TEST(RuntimeAssembly, ADataFolderPartThatIsALinkStopsTheStartWithItsPath) {
  for (const char* part : {"versions.git", "mutation.lock", "content", "state.sqlite3",
                           "extensions", "registry.json"}) {
    SCOPED_TRACE(part);
    RuntimeWorld world;
    // The folder lies beside the data folder, so anything written through the link would show up
    // in it.
    const fs::path elsewhere = world.data().parent_path() / "elsewhere";
    fs::create_directories(elsewhere);
    fs::create_directories(world.data());
    // The target is not created, so the link dangles. A check that follows links would take the
    // part for absent and let the build create it through the link.
    fs::create_symlink(elsewhere / part, world.data() / part);
    auto built = world.build();
    ASSERT_FALSE(built.has_value());
    const PublicError shown = public_error(built.error());
    EXPECT_EQ(shown.code, "data_folder_link");
    EXPECT_EQ(shown.field, (world.data() / part).string());
    EXPECT_TRUE(fs::is_empty(elsewhere));
    // For the other parts no database may exist either, which shows that the links are checked
    // before the store creates its file.
    if (std::string_view(part) != "state.sqlite3") {
      EXPECT_FALSE(fs::exists(world.data() / "state.sqlite3"));
    }
  }
}

// A data folder that cannot be written (a read-only disk, its permissions) or that is a link to
// a disk not connected is named as that, with its path, before the store or the extension
// registry would fail on it with a sentence about free space; nothing in it is changed.
TEST(RuntimeAssembly, ADataFolderThatCannotBeWrittenStopsTheStartWithItsPath) {
  {
    RuntimeWorld world;
    const fs::path unplugged = world.data().parent_path() / "unplugged-disk";
    // The folder has to go first, because a link cannot be created where an entry already exists.
    fs::remove_all(world.data());
    fs::create_directory_symlink(unplugged, world.data());
    auto built = world.build();
    ASSERT_FALSE(built.has_value());
    const PublicError shown = public_error(built.error());
    EXPECT_EQ(shown.code, "data_folder_unwritable");
    EXPECT_EQ(shown.field, world.data().string());
    EXPECT_EQ(shown.message, public_message("data_folder_unwritable"));
    // A build that creates missing folders through the link would have made this one, and would
    // later hide the real disk's contents behind it.
    EXPECT_FALSE(fs::exists(unplugged));
  }
  RuntimeWorld world;
  // A first build fills the folder and must succeed, so the later refusal can be put down to the
  // lost permission alone.
  ASSERT_TRUE(world.build().has_value());
  if (!test_support::make_unwritable(world.data(), true))
    GTEST_SKIP() << "cannot make it unwritable";
  auto built = world.build();
  // Write access is given back before the assertions, because a failed ASSERT returns at once and
  // would leave the folder unwritable.
  test_support::make_unwritable(world.data(), false);
  ASSERT_FALSE(built.has_value());
  EXPECT_EQ(built.error().code(), "data_folder_unwritable");
  EXPECT_EQ(public_error(built.error()).field, world.data().string());
}

// A registry that cannot be understood, or a folder where the file belongs, is a damaged
// registry: the page is told which file, for the user to move it aside.
TEST(RuntimeAssembly, ACorruptRegistryFailsWithTheExtensionErrorNamingTheFile) {
  for (const bool folder : {false, true}) {
    SCOPED_TRACE(folder ? "a folder" : "a damaged file");
    RuntimeWorld world;
    const fs::path registry = world.data() / "extensions" / "registry.json";
    if (folder) {
      // The inner folder makes the registry's place a folder that is not empty, which a plain
      // remove cannot clear away.
      fs::create_directories(registry / "inside");
    } else {
      write_file(registry, "{not json");
    }
    RecordingObserver observer;
    auto built = world.build(&observer);
    ASSERT_FALSE(built.has_value());
    EXPECT_EQ(built.error().code(), "extension_state_invalid");
    EXPECT_EQ(public_error(built.error()).field, registry.string());
    // The registry is first needed at this step, so the earlier ones, the store among them, have
    // already run.
    EXPECT_EQ(observer.started.back(), Step::builtin_extensions);
  }
}

// One bad set of stored overrides and the error it must lead to; `name` becomes the test's name.
struct StoredSettingsCase {
  const char* name;
  const char* overrides;
  const char* code;
  // The coded error's message, when the error is coded.
  const char* message;
};

class StoredSettingsFailure : public ::testing::TestWithParam<StoredSettingsCase> {};

TEST_P(StoredSettingsFailure, StopsTheBuildAtTheAgentRunner) {
  RuntimeWorld world;
  { auto first = world.build(); }
  // The update needs the database and the row with id 1 that the first build left behind. On a
  // missing row it would change nothing, and the second build would succeed.
  world.exec("UPDATE desktop_preferences SET overrides_json = ?1 WHERE id = 1",
             std::string(GetParam().overrides));
  RecordingObserver observer;
  auto built = world.build(&observer);
  ASSERT_FALSE(built.has_value());
  EXPECT_EQ(built.error().code(), GetParam().code);
  // A null message marks a case whose error is not of the coded kind, so only its code is
  // compared.
  if (GetParam().message != nullptr) {
    const auto* coded = built.error().get_if<ServiceError::Coded>();
    ASSERT_NE(coded, nullptr);
    EXPECT_EQ(coded->message, GetParam().message);
  }
  EXPECT_EQ(observer.started.back(), Step::agent_runner);
  // The front of the list is the step finished last, so the detector comes directly before the
  // runner in the build.
  EXPECT_EQ(observer.released_steps.front(), Step::agent_detector);
}

// Both cases stop at the same step with different codes: overrides that cannot be read give
// settings_read_failed, while a concurrency of 9 is read well enough and then refused as an
// invalid argument.
INSTANTIATE_TEST_SUITE_P(
    Cases, StoredSettingsFailure,
    ::testing::Values(
        // A key this version does not know is never dropped by reading past it.
        StoredSettingsCase{"Unreadable", R"({"futureSetting":1})", "settings_read_failed", nullptr},
        StoredSettingsCase{"ConcurrencyOutOfRange", R"({"agentInvocationConcurrency":9})",
                           "agent_invocation", "invalid_arguments"}),
    [](const auto& info) { return std::string(info.param.name); });

// Codex's extension disabled in the registry before the runtime starts.
void disable_codex(const RuntimeWorld& world) {
  // Creates the registry with the bundled extensions, so there is an entry to disable before any
  // runtime has been built.
  auto registry = extension_runtime::sync_bundled_extensions(world.data());
  // A failed ASSERT returns from this helper only; the calling test carries on and is marked as
  // failed.
  ASSERT_TRUE(registry.has_value());
  auto listing = extension_runtime::load_extension_listing(**registry);
  ASSERT_TRUE(listing.has_value());
  // The change is made against the revision just listed, so the listing has to be loaded right
  // before it.
  auto disabled =
      extension_runtime::registry_set_enabled(**registry, "agent.codex", false, listing->revision);
  ASSERT_TRUE(disabled.has_value()) << disabled.error();
}

// Adds a project-history row straight to the store. The key also serves as name and locator, and
// the metadata is stored as given, so a test can plant text that does not parse.
void add_history_source(const RuntimeWorld& world, const std::string& id, const std::string& key,
                        const std::string& metadata) {
  world.exec(
      "INSERT INTO sources (id, provider_id, provider_key, name, locator, revision, "
      "provider_state_json, metadata_json, status, present) VALUES "
      "(?1, 'project-history', ?2, ?2, ?2, 'r', '{}', ?3, 'ready', 1)",
      id, key, metadata);
}

TEST(RuntimeAssembly, AnInactiveAgentIsKnownAndRefusedEverywhere) {
  RuntimeWorld world;
  // Must come before the build, which settles the active and inactive agents from the registry.
  disable_codex(world);
  auto built = world.build();
  ASSERT_TRUE(built.has_value()) << built.error().code();
  const auto& runtime = **built;
  const auto& m = runtime.members();
  // Claude Code stands in for the built-ins here; Codex could not, as its absence is the very
  // thing being tested.
  if (std::ranges::find(m.active_extension_ids, "agent.claude-code") ==
      m.active_extension_ids.end()) {
    GTEST_SKIP() << "built-in components not built";
  }
  EXPECT_EQ(m.inactive_agent_ids, std::vector<std::string>{"codex"});
  EXPECT_EQ(std::ranges::find(m.active_extension_ids, "agent.codex"), m.active_extension_ids.end());
  EXPECT_FALSE(m.store->active_agents()->contains("codex"));
  auto refused = runtime.ensure_agent_extension_active("codex");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "agent_extension_inactive");
  EXPECT_EQ(refused.error().get_if<ServiceError::Coded>()->message,
            "Agent extension is inactive: codex");
  // Exact bytes: another spelling is not the inactive agent.
  EXPECT_TRUE(runtime.ensure_agent_extension_active("Codex").has_value());
  EXPECT_TRUE(runtime.ensure_agent_extension_active("claude-code").has_value());
}

TEST(RuntimeAssembly, SavedSourcesAreReadOnlyWhenAnAgentIsInactive) {
  RuntimeWorld world;
  { auto first = world.build(); }
  // A source row the store cannot read back. Without an inactive agent the sources are first
  // read when the built-in skills source is brought up to date.
  add_history_source(world, "s1", "k1", "not json");
  // The first build has every agent active and shows where the bad row is met without the extra
  // step.
  RecordingObserver all_active;
  auto built = world.build(&all_active);
  ASSERT_FALSE(built.has_value());
  EXPECT_EQ(built.error().code(), "state_failed");
  EXPECT_EQ(all_active.started.back(), Step::discovery);

  disable_codex(world);
  RecordingObserver one_inactive;
  auto with_inactive = world.build(&one_inactive);
  ASSERT_FALSE(with_inactive.has_value());
  // The same row now fails under another code, because it is met earlier, in the step that looks
  // for the inactive agents' sources.
  EXPECT_EQ(with_inactive.error().code(), "state_unavailable");
  EXPECT_EQ(one_inactive.started.back(), Step::inactive_agent_sources);
}

TEST(RuntimeAssembly, FrozenHistorySourcesAreThoseNamingAnInactiveAgent) {
  auto source = [](std::string provider, std::string key, std::string metadata) {
    persistence::StoredSource stored;
    stored.provider_id = std::move(provider);
    stored.provider_key = std::move(key);
    auto value = json::json_value_from_slice(metadata);
    // Metadata that does not parse would stay at its default value; the samples below are all
    // valid JSON.
    if (value) stored.metadata = std::move(*value);
    return stored;
  };
  // The samples differ in one respect at a time: the provider, the shape of `locators`, or the
  // type of `id`. Only a text id inside a list of a project-history source counts.
  const std::vector<persistence::StoredSource> sources = {
      source("project-history", "both", R"({"locators":[{"id":"codex"},{"id":"claude-code"}]})"),
      source("project-history", "active-only", R"({"locators":[{"id":"claude-code"}]})"),
      source("local-directory", "other-provider", R"({"locators":[{"id":"codex"}]})"),
      source("project-history", "not-a-list", R"({"locators":{"id":"codex"}})"),
      source("project-history", "no-id-text", R"({"locators":[{"id":7},{"name":"codex"}]})"),
      source("project-history", "codex-only", R"({"locators":[{"id":"codex"}]})"),
  };
  // One inactive agent is enough, so "both" is chosen although it also names an active one. The
  // result holds provider keys in the order of the input.
  EXPECT_EQ(select_frozen_history_sources(sources, {"codex"}),
            (std::vector<std::string>{"both", "codex-only"}));
  // With no inactive agent there is nothing to freeze, whatever the sources name.
  EXPECT_TRUE(select_frozen_history_sources(sources, {}).empty());
}

TEST(RuntimeAssembly, AnUnsettledChangeAtStartIsRecordedAndStaysListed) {
  RuntimeWorld world;
  { auto first = world.build(); }
  // An interrupted account import whose journal cannot be read: the recovery cannot settle it
  // and says so.
  world.exec("INSERT INTO mutations (id, kind, state, payload) VALUES (?1, ?2, ?3, ?4)",
             base::Uuid::new_v4().to_string(), std::string("import_account_snapshot"),
             std::string("prepared"), std::string("{}"));
  auto built = world.build();
  // An unsettled change does not stop the start: the runtime is built and the failure is kept in
  // its members.
  ASSERT_TRUE(built.has_value()) << built.error().code();
  // The reference points into the runtime that `built` owns, so it is valid only while `built`
  // lives.
  const auto& failure = (*built)->members().startup_recovery_failure;
  ASSERT_TRUE(failure.has_value());
  EXPECT_NE(failure->find("account import recovery required"), std::string::npos) << *failure;
  // Asking again fails as well, because the start left the recorded change in place and did not
  // discard it.
  auto recovered = (*built)->recover_managed_state();
  ASSERT_FALSE(recovered.has_value());
  EXPECT_EQ(recovered.error().code(), "state_failed");
}

}  // namespace runtime_assembly_test
}  // namespace corvane::bootstrap
