// The settings service on a real store's settings row, with a desktop port that records what it
// is asked: the defaults, each change and its refusals, no-op changes, start at login, the
// compare-and-set against outside writers, and the roll-back of the desktop after a failure.
#include "corvane/settings/service/settings_service.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "../support/settings_world.hpp"
#include "corvane/persistence/db/state_store.hpp"

namespace corvane::settings {
namespace settings_service_test {

using Change = SettingsChange;
using persistence::PreferenceOverrides;

// GoogleTest builds a new fixture object for each test, so the store and the recorded desktop
// calls start afresh. revision() asks the world again on each call, which is how the tests tell a
// save from an operation that wrote nothing.
class SettingsServiceTest : public ::testing::Test {
 protected:
  std::uint64_t revision() const { return world_.stored().revision; }

  testing::SettingsWorld world_;
  testing::FakeDesktop desktop_;
};

// Converts overrides that hold only a revision, then a set in which each field differs from its
// default, so a field missing from the mapping fails in the second half. The revision is not a
// preference and passes straight through: 7 goes in and 7 comes out.
TEST(EffectivePreferences, DefaultsFillEveryUnsetOverride) {
  UserOverrides none;
  none.revision = 7;
  const EffectivePreferences defaults = effective_preferences_from_overrides(none);
  EXPECT_EQ(defaults.revision, 7u);
  EXPECT_EQ(defaults.theme, Theme::system);
  EXPECT_EQ(defaults.language, Language::system);
  EXPECT_TRUE(defaults.show_tray);
  EXPECT_TRUE(defaults.keep_running);
  EXPECT_FALSE(defaults.hide_on_login);
  EXPECT_EQ(defaults.analytics_consent, AnalyticsConsent::undecided);
  EXPECT_EQ(defaults.source_scan_concurrency, 5);
  EXPECT_EQ(defaults.agent_invocation_concurrency, 5);
  EXPECT_FALSE(defaults.default_invocation_agent_id.has_value());
  EXPECT_TRUE(defaults.agent_invocation_arguments.empty());

  UserOverrides set = none;
  set.overrides.theme = Theme::dark;
  set.overrides.language = Language::zh_cn;
  set.overrides.show_tray = false;
  set.overrides.keep_running = false;
  set.overrides.hide_on_login = true;
  set.overrides.analytics_consent = AnalyticsConsent::denied;
  set.overrides.source_scan_concurrency = 2;
  set.overrides.agent_invocation_concurrency = 3;
  // This override is an optional inside an optional. The outer one says whether the user has
  // chosen at all, the inner one whether the choice names an agent.
  set.overrides.default_invocation_agent_id = std::optional<std::string>("codex");
  set.overrides.agent_invocation_arguments = AgentArguments{{"codex", {{"--model", "o3"}}}};
  const EffectivePreferences effective = effective_preferences_from_overrides(set);
  EXPECT_EQ(effective.theme, Theme::dark);
  EXPECT_EQ(effective.language, Language::zh_cn);
  EXPECT_FALSE(effective.show_tray);
  EXPECT_FALSE(effective.keep_running);
  EXPECT_TRUE(effective.hide_on_login);
  EXPECT_EQ(effective.analytics_consent, AnalyticsConsent::denied);
  EXPECT_EQ(effective.source_scan_concurrency, 2);
  EXPECT_EQ(effective.agent_invocation_concurrency, 3);
  EXPECT_EQ(effective.default_invocation_agent_id, "codex");
  EXPECT_EQ(effective.agent_invocation_arguments, *set.overrides.agent_invocation_arguments);

  // Set to none reads as no default agent, like unset.
  set.overrides.default_invocation_agent_id = std::optional<std::string>();
  EXPECT_FALSE(effective_preferences_from_overrides(set).default_invocation_agent_id.has_value());
}

// The view joins two sources, the preferences from the store and the login state from the desktop.
// The preferences are checked against a direct conversion of the stored row and against
// load_effective_preferences, so the two ways of reading cannot drift apart.
TEST_F(SettingsServiceTest, AStoreWithoutOverridesShowsTheDefaults) {
  auto view = world_.service().read_settings_view(desktop_);
  ASSERT_TRUE(view.has_value()) << view.error();
  EXPECT_EQ(view->preferences, effective_preferences_from_overrides(world_.stored()));
  EXPECT_EQ(view->preferences.theme, Theme::system);
  EXPECT_EQ(view->login_enabled, false);
  EXPECT_FALSE(view->login_error.has_value());
  EXPECT_EQ(world_.service().load_effective_preferences().value(), view->preferences);
  // Reading touches nothing on the desktop.
  EXPECT_TRUE(desktop_.applied.empty());
  EXPECT_TRUE(desktop_.stored.empty());
}

// Runs one table of changes through the same checks. Each row uses a value that differs from the
// default, since otherwise its predicate would hold even if the change were lost.
TEST_F(SettingsServiceTest, EachChangeIsSavedAppliedAndKeptByTheDesktop) {
  // Each row looks at a different field, so it brings its own predicate over the resulting
  // preferences; the label only names the row in a failure message.
  struct Case {
    const char* what;
    Change change;
    std::function<bool(const EffectivePreferences&)> shows;
  };
  const std::vector<Case> cases = {
      {"theme", {Change::Theme{Theme::dark}}, [](auto& p) { return p.theme == Theme::dark; }},
      {"language",
       {Change::Language{Language::en}},
       [](auto& p) { return p.language == Language::en; }},
      {"tray", {Change::ShowTray{false}}, [](auto& p) { return !p.show_tray; }},
      {"keep running", {Change::KeepRunning{false}}, [](auto& p) { return !p.keep_running; }},
      {"hide on login", {Change::HideOnLogin{true}}, [](auto& p) { return p.hide_on_login; }},
      {"consent",
       {Change::AnalyticsConsent{AnalyticsConsent::granted}},
       [](auto& p) { return p.analytics_consent == AnalyticsConsent::granted; }},
      {"scan concurrency 1",
       {Change::SourceScanConcurrency{1}},
       [](auto& p) { return p.source_scan_concurrency == 1; }},
      {"invocation concurrency 4",
       {Change::AgentInvocationConcurrency{4}},
       [](auto& p) { return p.agent_invocation_concurrency == 4; }},
      {"default agent",
       {Change::DefaultInvocationAgentId{"claude-code"}},
       [](auto& p) { return p.default_invocation_agent_id == "claude-code"; }},
      {"agent arguments",
       {Change::AgentInvocationArguments{"codex", {{"--full-auto", {}}}}},
       [](auto& p) {
         // An argument given as "--full-auto" with {} is an option without a value, and it has to
         // come back as std::nullopt, not as an empty string.
         return p.agent_invocation_arguments ==
                AgentArguments{{"codex", {AgentCliArgument{"--full-auto", std::nullopt}}}};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh world and desktop per row keep the rows independent: every change starts from the
    // defaults, and the expected counts of one need no allowance for the rows before it.
    testing::SettingsWorld world;
    testing::FakeDesktop desktop;
    const std::uint64_t before = world.stored().revision;
    auto view = world.change(c.change, desktop);
    ASSERT_TRUE(view.has_value()) << view.error();
    EXPECT_TRUE(c.shows(view->preferences));
    // A change moves the revision by exactly one, and the returned view already carries the new
    // number, the same one the stored row has.
    EXPECT_EQ(view->preferences.revision, before + 1);
    EXPECT_EQ(world.stored().revision, before + 1);
    EXPECT_EQ(effective_preferences_from_overrides(world.stored()), view->preferences);
    // Exactly one entry in each list means that the desktop was set once and told once to keep the
    // result. A second applied entry would be the mark of a roll-back, as the failure tests below
    // show.
    ASSERT_EQ(desktop.applied.size(), 1u);
    EXPECT_EQ(desktop.applied[0], view->preferences);
    ASSERT_EQ(desktop.stored.size(), 1u);
    EXPECT_EQ(desktop.stored[0], view->preferences);
    // The flag is the reconciliation's alone.
    EXPECT_TRUE(desktop.keep_running_calls.empty());
  }
}

// The changes run one after another on the same world, so each builds on what the one before
// stored. The language set first must survive hiding the tray and showing it again.
TEST_F(SettingsServiceTest, TheTrayFollowsTheChangedPreferences) {
  ASSERT_TRUE(world_.change({Change::Language{Language::zh_cn}}, desktop_).has_value());
  EXPECT_EQ(desktop_.tray_shown, true);
  EXPECT_EQ(desktop_.tray_language, Language::zh_cn);
  ASSERT_TRUE(world_.change({Change::ShowTray{false}}, desktop_).has_value());
  EXPECT_EQ(desktop_.tray_shown, false);
  ASSERT_TRUE(world_.change({Change::ShowTray{true}}, desktop_).has_value());
  EXPECT_EQ(desktop_.tray_shown, true);
  EXPECT_EQ(desktop_.tray_language, Language::zh_cn);
}

// The numbers 0 and 6 lie one step outside the accepted range of 1 to 5; the other cases are agent
// ids that are empty or blank. The empty id is refused even with an empty argument list, so the id
// is checked for removals too.
TEST_F(SettingsServiceTest, OutOfRangeValuesAreRefusedWithoutTouchingAnything) {
  const std::uint64_t before = revision();
  for (Change change :
       {Change{Change::SourceScanConcurrency{0}}, Change{Change::SourceScanConcurrency{6}},
        Change{Change::AgentInvocationConcurrency{0}},
        Change{Change::AgentInvocationConcurrency{6}},
        Change{Change::AgentInvocationArguments{"   \t ", {{"--x", {}}}}},
        Change{Change::AgentInvocationArguments{"", {}}},
        Change{Change::AgentInvocationArguments{"\xe3\x80\x80", {{"--x", {}}}}}}) {
    SCOPED_TRACE(setting_name(change));
    EXPECT_EQ(world_.change(change, desktop_).error(), SettingsErrorKind::invalid_value);
  }
  // The refusal comes before the desktop is involved: no apply is recorded, so there is nothing to
  // roll back either.
  EXPECT_EQ(revision(), before);
  EXPECT_TRUE(desktop_.applied.empty());
  // Both limits are inclusive, so 1 and 5 themselves have to be accepted.
  for (std::uint8_t accepted : {std::uint8_t{1}, std::uint8_t{5}}) {
    EXPECT_TRUE(world_.change({Change::SourceScanConcurrency{accepted}}, desktop_).has_value());
    EXPECT_TRUE(world_.change({Change::AgentInvocationConcurrency{accepted}}, desktop_));
  }
}

// A blank id is refused, but surrounding spaces are not trimmed from any other: " codex " with its
// spaces is the key in the view and in the stored row, and so a different entry from "codex".
TEST_F(SettingsServiceTest, AnAgentIdIsKeptExactlyAsSent) {
  auto view =
      world_.change({Change::AgentInvocationArguments{" codex ", {{"--m", "x"}}}}, desktop_);
  ASSERT_TRUE(view.has_value()) << view.error();
  EXPECT_EQ(view->preferences.agent_invocation_arguments.count(" codex "), 1u);
  EXPECT_EQ(world_.stored().overrides.agent_invocation_arguments->count(" codex "), 1u);
  // An empty list removes that agent's entry again.
  ASSERT_TRUE(world_.change({Change::AgentInvocationArguments{" codex ", {}}}, desktop_));
  // The override itself remains, as an empty map rather than as unset. The next test depends on
  // the same difference.
  EXPECT_TRUE(world_.stored().overrides.agent_invocation_arguments->empty());
}

// An unset map and an empty map are different overrides. The first removal turns unset into empty,
// which is a change and takes the revision to before + 1; the second finds the empty map already
// there and leaves the revision alone.
TEST_F(SettingsServiceTest, RemovingArgumentsNobodyHasCreatesTheMapOnceThenChangesNothing) {
  const std::uint64_t before = revision();
  const EffectivePreferences defaults = world_.service().load_effective_preferences().value();
  auto first = world_.change({Change::AgentInvocationArguments{"codex", {}}}, desktop_);
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(revision(), before + 1);
  EXPECT_EQ(world_.stored().overrides.agent_invocation_arguments, AgentArguments{});
  // To a reader of the effective preferences, unset and empty look the same. Once the revision,
  // the one expected difference, is levelled, the whole value can be compared with the defaults.
  EffectivePreferences unchanged = first->preferences;
  unchanged.revision = defaults.revision;
  EXPECT_EQ(unchanged, defaults);

  auto second = world_.change({Change::AgentInvocationArguments{"codex", {}}}, desktop_);
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_EQ(revision(), before + 1);
}

TEST_F(SettingsServiceTest, AValueTheOverridesAlreadyHaveOnlyAppliesTheDesktopAgain) {
  ASSERT_TRUE(world_.change({Change::Theme{Theme::light}}, desktop_).has_value());
  const std::uint64_t before = revision();
  // The records of the first change are dropped, so the counts below belong to the repeated change
  // alone.
  desktop_.applied.clear();
  desktop_.stored.clear();
  auto again = world_.change({Change::Theme{Theme::light}}, desktop_);
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(revision(), before);
  EXPECT_EQ(again->preferences.revision, before);
  // The repeat still reaches the desktop and is kept there, although the store already has the
  // value and the revision does not move.
  ASSERT_EQ(desktop_.applied.size(), 1u);
  EXPECT_EQ(desktop_.applied[0].theme, Theme::light);
  EXPECT_EQ(desktop_.stored.size(), 1u);

  // A failing desktop fails the no-op and saves nothing either way.
  desktop_.apply_answer = [](const auto&) {
    return settings_failure(SettingsErrorKind::system_unavailable);
  };
  EXPECT_EQ(world_.change({Change::Theme{Theme::light}}, desktop_).error(),
            SettingsErrorKind::system_unavailable);
  EXPECT_EQ(revision(), before);
}

// What counts as a change is decided on the overrides, not on the effective values. The theme
// reads as system before and after, yet the override goes from unset to system and the revision
// rises by one.
TEST_F(SettingsServiceTest, SettingAnUnsetPreferenceToItsDefaultIsAChange) {
  const std::uint64_t before = revision();
  ASSERT_TRUE(world_.change({Change::Theme{Theme::system}}, desktop_).has_value());
  EXPECT_EQ(revision(), before + 1);
  EXPECT_EQ(world_.stored().overrides.theme, Theme::system);

  // Here std::nullopt is the chosen value "no agent". It fills the outer optional and leaves the
  // inner one empty, so it is saved as a second change and the revision reaches before + 2.
  ASSERT_TRUE(world_.change({Change::DefaultInvocationAgentId{std::nullopt}}, desktop_));
  EXPECT_EQ(revision(), before + 2);
  // Set to none, which is not unset.
  EXPECT_EQ(world_.stored().overrides.default_invocation_agent_id,
            std::make_optional(std::optional<std::string>()));
  EXPECT_FALSE(world_.service().load_effective_preferences()->default_invocation_agent_id);
}

TEST_F(SettingsServiceTest, AChangeAfterAnOutsideWriteIsStaleAndTheDesktopReturnsToTheStore) {
  // The service reads the row, then the import replaces it before the save.
  desktop_.apply_answer = [&](const EffectivePreferences& preferences) -> SettingsResult<void> {
    // The hook runs during the apply, after the service has read the row and before it saves, so
    // the outside write falls exactly between the two. Testing for the dark theme limits the write
    // to the attempt: the roll-back applies a theme that is not dark, and a second write would
    // take the revision to before + 2.
    if (preferences.theme == Theme::dark) {
      world_.write_outside([](PreferenceOverrides& o) { o.language = Language::en; });
    }
    return {};
  };
  const std::uint64_t before = revision();
  EXPECT_EQ(world_.change({Change::Theme{Theme::dark}}, desktop_).error(),
            SettingsErrorKind::stale);
  const UserOverrides stored = world_.stored();
  // The single step belongs to the outside write. The theme is still unset, so nothing of the
  // refused change reached the row.
  EXPECT_EQ(stored.revision, before + 1);
  EXPECT_FALSE(stored.overrides.theme.has_value());
  EXPECT_EQ(stored.overrides.language, Language::en);
  // Applied: the attempted change, then what is stored now.
  ASSERT_EQ(desktop_.applied.size(), 2u);
  // The roll-back follows the row as it is now, including the language written from outside, and
  // not the older preferences the service had read before the change.
  EXPECT_EQ(desktop_.applied[1], effective_preferences_from_overrides(stored));
  // The desktop is asked to keep only the rolled-back state; the attempted dark theme never gets
  // that far.
  ASSERT_EQ(desktop_.stored.size(), 1u);
  EXPECT_EQ(desktop_.stored[0], effective_preferences_from_overrides(stored));
}

// The hook refuses only preferences that hide the tray. The attempt therefore fails while the
// roll-back, which shows the tray, goes through, and the caller gets the error of the attempt.
TEST_F(SettingsServiceTest, AFailedApplyIsRolledBackAndNothingIsSaved) {
  const std::uint64_t before = revision();
  desktop_.apply_answer = [](const EffectivePreferences& preferences) -> SettingsResult<void> {
    if (!preferences.show_tray) return settings_failure(SettingsErrorKind::system_unavailable);
    return {};
  };
  EXPECT_EQ(world_.change({Change::ShowTray{false}}, desktop_).error(),
            SettingsErrorKind::system_unavailable);
  EXPECT_EQ(revision(), before);
  // Refused applies are recorded too: entry 0 is the failed attempt and entry 1 the roll-back.
  ASSERT_EQ(desktop_.applied.size(), 2u);
  EXPECT_TRUE(desktop_.applied[1].show_tray);
  EXPECT_EQ(desktop_.tray_shown, true);
  ASSERT_EQ(desktop_.stored.size(), 1u);
  EXPECT_TRUE(desktop_.stored[0].show_tray);

  // A desktop that cannot even be put back needs a reconciliation.
  desktop_.apply_answer = [](const auto&) {
    return settings_failure(SettingsErrorKind::system_unavailable);
  };
  // Now the attempt and the way back both fail, and reconcile_required takes the place of the
  // first error. It tells the caller that the desktop may no longer match the store.
  EXPECT_EQ(world_.change({Change::ShowTray{false}}, desktop_).error(),
            SettingsErrorKind::reconcile_required);
  EXPECT_EQ(revision(), before);
}

// The desktop is changed before the row is saved, so the held lock is met only when the dark theme
// has already been applied. That is why a busy store also needs a roll-back, seen as the second
// applied entry.
TEST_F(SettingsServiceTest, AStoreLockHeldElsewhereIsBusyAndRolledBack) {
  // The result stays in scope until the test ends, so the change below meets a lock that is still
  // taken.
  auto held = world_.store().acquire_mutation_lock();
  ASSERT_TRUE(held.has_value());
  const std::uint64_t before = revision();
  EXPECT_EQ(world_.change({Change::Theme{Theme::dark}}, desktop_).error(), SettingsErrorKind::busy);
  EXPECT_EQ(revision(), before);
  ASSERT_EQ(desktop_.applied.size(), 2u);
  EXPECT_EQ(desktop_.applied[1].theme, Theme::system);
}

// Start at login is not one of the stored preferences. The request goes to the desktop alone, so
// the revision stays as it was and no preferences are applied.
TEST_F(SettingsServiceTest, StartAtLoginGoesToTheDesktopAndIsReadBack) {
  const std::uint64_t before = revision();
  auto on = world_.change({Change::LoginEnabled{true}}, desktop_);
  ASSERT_TRUE(on.has_value()) << on.error();
  EXPECT_EQ(on->login_enabled, true);
  EXPECT_EQ(desktop_.login_requests, std::vector<bool>{true});
  EXPECT_EQ(revision(), before);
  EXPECT_TRUE(desktop_.applied.empty());

  // The facility took the call but still reports off.
  desktop_.login = false;
  // Login was turned on above and had to be put back to off first, or the ignored request would
  // read back as on and look like a success. The cases that follow switch on one fault at a time.
  desktop_.login_ignores_requests = true;
  EXPECT_EQ(world_.change({Change::LoginEnabled{true}}, desktop_).error(),
            SettingsErrorKind::system_unavailable);
  desktop_.login_ignores_requests = false;
  // The request itself is no longer ignored, but the state cannot be read back, and a change that
  // cannot be confirmed counts as failed.
  desktop_.login_query_failure = SettingsErrorKind::system_unavailable;
  EXPECT_EQ(world_.change({Change::LoginEnabled{true}}, desktop_).error(),
            SettingsErrorKind::system_unavailable);
  desktop_.login_query_failure.reset();
  desktop_.set_login_failure = SettingsErrorKind::system_unavailable;
  EXPECT_EQ(world_.change({Change::LoginEnabled{false}}, desktop_).error(),
            SettingsErrorKind::system_unavailable);
  EXPECT_EQ(revision(), before);
}

// A failed login query travels inside the view, with no state and an error that says why, so the
// other settings can still be shown. When changing start at login, the same failure is an error of
// the whole operation.
TEST_F(SettingsServiceTest, AViewWhoseLoginQueryFailsStillSucceeds) {
  desktop_.login_query_failure = SettingsErrorKind::system_unavailable;
  auto view = world_.service().read_settings_view(desktop_);
  ASSERT_TRUE(view.has_value()) << view.error();
  EXPECT_FALSE(view->login_enabled.has_value());
  EXPECT_EQ(view->login_error, SettingsErrorKind::system_unavailable);
}

TEST_F(SettingsServiceTest, ReconciliationAppliesTheStoredPreferencesWithoutSaving) {
  world_.write_outside([](PreferenceOverrides& o) {
    o.keep_running = false;
    o.show_tray = false;
  });
  // Taken after the outside write, so that write is not counted and an equal revision later proves
  // that reconciling saved nothing.
  const std::uint64_t before = revision();
  auto view = world_.service().reconcile_settings(desktop_);
  ASSERT_TRUE(view.has_value()) << view.error();
  EXPECT_EQ(desktop_.keep_running_calls, std::vector<bool>{false});
  ASSERT_EQ(desktop_.applied.size(), 1u);
  EXPECT_FALSE(desktop_.applied[0].show_tray);
  EXPECT_EQ(desktop_.stored.size(), 1u);
  EXPECT_EQ(revision(), before);

  // A failed apply keeps nothing but the flag.
  desktop_.apply_answer = [](const auto&) {
    return settings_failure(SettingsErrorKind::system_unavailable);
  };
  EXPECT_EQ(world_.service().reconcile_settings(desktop_).error(),
            SettingsErrorKind::system_unavailable);
  // The flag reaches the desktop even when the apply fails, so its list grows to two. The kept
  // preferences stay at the one entry from the first, successful run.
  EXPECT_EQ(desktop_.keep_running_calls.size(), 2u);
  EXPECT_EQ(desktop_.stored.size(), 1u);
  EXPECT_EQ(revision(), before);
}

// After the exception the service goes on answering busy to changes, views and reconciliations,
// even though the desktop no longer throws. Only load_effective_preferences, which does not take
// part in this exclusion, still answers.
TEST_F(SettingsServiceTest, AnOperationThatEndedByAnExceptionLeavesTheServiceBusy) {
  desktop_.throw_on_apply = true;
  EXPECT_THROW((void)world_.change({Change::Theme{Theme::dark}}, desktop_), std::runtime_error);
  desktop_.throw_on_apply = false;
  EXPECT_EQ(world_.change({Change::Theme{Theme::dark}}, desktop_).error(), SettingsErrorKind::busy);
  EXPECT_EQ(world_.service().read_settings_view(desktop_).error(), SettingsErrorKind::busy);
  EXPECT_EQ(world_.service().reconcile_settings(desktop_).error(), SettingsErrorKind::busy);
  // The unlocked read still works.
  EXPECT_TRUE(world_.service().load_effective_preferences().has_value());
}

// A store whose revision has reached the end of its range (the database itself cannot hold it).
class ExhaustedStore final : public SettingsStorePort {
 public:
  // No override is set, so changing the theme to dark is a real change that would need a new
  // revision.
  SettingsResult<UserOverrides> load_desktop_preferences() const override {
    UserOverrides overrides;
    overrides.revision = std::numeric_limits<std::uint64_t>::max();
    return overrides;
  }
  // Would succeed if it were called, so a save that slips through shows up in the count and not as
  // an error that could pass for the expected one.
  SettingsResult<void> save_desktop_preferences(const UserOverrides&,
                                                const UserOverrides&) const override {
    ++saves;
    return {};
  }
  // Mutable because the port declares its save as const.
  mutable int saves = 0;
};

// One more than the largest 64-bit revision would wrap to 0. The service has to notice this before
// it acts: neither the store nor the desktop is called, so no roll-back is needed.
TEST(SettingsServiceRevision, TheLastRevisionCannotBeSavedOver) {
  auto store = std::make_shared<ExhaustedStore>();
  SettingsService service(store);
  testing::FakeDesktop desktop;
  EXPECT_EQ(service.apply_settings_change({Change::Theme{Theme::dark}}, desktop).error(),
            SettingsErrorKind::save_failed);
  EXPECT_EQ(store->saves, 0);
  EXPECT_TRUE(desktop.applied.empty());
}

// The front end depends on these exact texts, so they are spelled out here and not derived from
// the enumerators. The loop checks only the kinds listed, which means a new kind needs its own
// row.
TEST(SettingsErrorCodes, AreTheTextsTheFrontEndReceives) {
  const std::vector<std::pair<SettingsErrorKind, std::string>> codes = {
      {SettingsErrorKind::read_failed, "settings_read_failed"},
      {SettingsErrorKind::save_failed, "settings_save_failed"},
      {SettingsErrorKind::busy, "settings_busy"},
      {SettingsErrorKind::stale, "settings_stale"},
      {SettingsErrorKind::system_unavailable, "settings_system_unavailable"},
      {SettingsErrorKind::reconcile_required, "settings_reconcile_required"},
      {SettingsErrorKind::invalid_value, "settings_invalid_value"},
  };
  for (const auto& [kind, code] : codes) EXPECT_EQ(settings_error_code(kind), code);
}

}  // namespace settings_service_test
}  // namespace corvane::settings
