/*
 * Checks how desktop preferences are written as JSON, read back, saved under a revision, and
 * merged with imported ones. The record tests need no database; the others open a store on a
 * temporary root and use a raw connection beside it to plant or inspect the single row.
 * SettingsStore saves by comparing the expected revision and record with the stored ones, while an
 * import works inside a transaction the caller opens. One test starts this program again as a
 * second process to hold the store's lock file.
 */
#include "corvane/persistence/preferences/desktop_preferences_store.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "corvane/persistence/db/state_database.hpp"
#include "corvane/persistence/testing/temp_root.hpp"
#include "corvane/platform/testing/helper_child.hpp"

namespace corvane::persistence {
namespace desktop_preferences_store_test {

using namespace std::chrono_literals;

// Its value is the path of the lock file, and its presence is what makes a process the lock
// holder.
constexpr const char* hold_lock_variable = "CORVANE_PREFERENCES_TEST_HOLD_LOCK";

// Runs in a second process: holds the lock file named by the variable until released.
[[maybe_unused]] const bool helper_ran = [] {
  // Runs before main, as part of initialising the globals, so the holder never starts the tests.
  const char* path = std::getenv(hold_lock_variable);
  if (path == nullptr) return false;
  // Waits up to five seconds for the lock. The guard lives until _exit, so the file stays locked
  // for the whole wait below.
  auto guard = platform::acquire_file_lock(path, 5s);
  corvane::test_support::say_ready(guard.has_value() ? "locked" : "failed");
  // Without the lock there is nothing to hold: the child has reported "failed" and exits at once,
  // so the parent does not hang.
  if (guard.has_value()) corvane::test_support::wait_for_release();
  ::_exit(0);
}();

class DesktopPreferencesTest : public test_support::TempRootTest {
 protected:
  void SetUp() override {
    // The base set-up comes first because the store is opened on its root_.
    TempRootTest::SetUp();
    auto opened = StateStore::open(root_, platform::create_process_host());
    ASSERT_TRUE(opened.has_value()) << opened.error();
    store_.emplace(std::move(*opened));
  }

  // Writes past the store's own checks, which lets a test plant text or revisions that a save
  // would refuse. There is no WHERE clause because the table holds one row.
  void set_row(std::int64_t revision, std::string_view text) {
    auto connection = raw_connection();
    ASSERT_TRUE(connection
                    .execute("UPDATE desktop_preferences SET revision = ?1, overrides_json = ?2",
                             revision, std::string(text))
                    .has_value());
  }

  // Returns the stored text unparsed, so a test can tell an untouched row from one rewritten with
  // equal values.
  PreferencesRow row() {
    auto connection = raw_connection();
    auto result = query_desktop_preferences(connection);
    EXPECT_TRUE(result.has_value());
    return result.value_or(PreferencesRow{});
  }

  // Opens the transaction that import_desktop_preferences itself is not given to open here, and
  // hands on its error unchanged.
  StoreResult<void> import(const ImportedPreferences& imported) {
    return with_immediate_transaction<StateStoreFamily>(
        store_->database(),
        [&](Connection& connection) { return import_desktop_preferences(connection, imported); });
  }

  std::optional<StateStore> store_;
};

TEST(PreferenceOverridesRecord, WritesOnlyTheSetMembersAndReadsThemBack) {
  PreferenceOverrides overrides;
  // With no member set, the record is an empty object: unset members are left out, not written as
  // null.
  EXPECT_EQ(*serialize_preference_overrides(overrides), "{}");
  // Given as b, a and written as a, b, because the ids are kept in a sorted set.
  overrides.hidden_built_in_skill_ids = {"b", "a"};
  overrides.theme = Theme::dark;
  overrides.language = Language::zh_cn;
  overrides.show_tray = false;
  overrides.analytics_consent = AnalyticsConsent::granted;
  overrides.source_scan_concurrency = 3;
  // The first argument has no value and is written with its flag alone; the second gets both keys.
  overrides.agent_invocation_arguments = std::map<std::string, std::vector<AgentCliArgument>>{
      {"codex", {{"--a", std::nullopt}, {"--m", "x"}}}};
  auto text = serialize_preference_overrides(overrides);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            R"({"hiddenBuiltInSkillIds":["a","b"],"theme":"dark","language":"zh-CN",)"
            R"("showTray":false,"analyticsConsent":"granted","sourceScanConcurrency":3,)"
            R"("agentInvocationArguments":{"codex":[{"flag":"--a"},{"flag":"--m","value":"x"}]}})");
  // Reading back shows that an omitted value returns as absent and not as an empty text.
  auto back = read_preference_overrides(*text);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, overrides);
}

TEST(PreferenceOverridesRecord, RefusesUnknownKeysBadValuesAndTrailingText) {
  struct Case {
    const char* text;
    bool ok;
  };
  // Trailing spaces pass but a trailing letter does not. An unknown key, an unknown theme name, or
  // a concurrency of 256 makes the whole record unreadable; none of them is dropped or clamped.
  const Case cases[] = {
      {R"({"hiddenBuiltinSkillIds":["x"]})", true},
      {R"({"theme":"light"}   )", true},
      {R"({"colour":"red"})", false},
      {R"({"theme":"purple"})", false},
      {R"({"sourceScanConcurrency":256})", false},
      {R"({"theme":"dark"} x)", false},
      {"[", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_preference_overrides(c.text).has_value(), c.ok) << c.text;
  }
  // The spelling with a lower-case "in" is accepted on reading and fills the same member as the
  // one the writer uses.
  EXPECT_EQ(
      read_preference_overrides(R"({"hiddenBuiltinSkillIds":["x"]})")->hidden_built_in_skill_ids,
      (std::set<std::string>{"x"}));
}

TEST_F(DesktopPreferencesTest, AFreshDatabaseHoldsRevisionZeroAndNoOverrides) {
  SettingsStore settings(*store_);
  // Nothing was saved before this, so the row must come from creating the database; a missing row
  // would be an error, as a later test shows.
  auto loaded = settings.load_desktop_preferences();
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->revision, 0u);
  EXPECT_EQ(loaded->overrides, PreferenceOverrides{});
  auto connection = raw_connection();
  EXPECT_EQ(*query_capture_preferences(connection), "{}");
}

TEST_F(DesktopPreferencesTest, SaveIsACompareAndSetOnRevisionAndRecord) {
  SettingsStore settings(*store_);
  // Revision 0, the base for every attempt in this test.
  StoredPreferences read = *settings.load_desktop_preferences();
  StoredPreferences next = read;
  next.revision = 1;
  next.overrides.theme = Theme::light;

  // The expected record differs in one member from the stored one.
  StoredPreferences wrong = read;
  // Its revision still matches, so only the comparison of the overrides can refuse it.
  wrong.overrides.show_tray = true;
  EXPECT_EQ(settings.save_desktop_preferences(wrong, next).error(), SettingsErrorKind::stale);
  // The new revision skips one.
  StoredPreferences skipping = next;
  // From revision 0 the next must be 1; 2 is refused even though the expected record is right.
  skipping.revision = 2;
  EXPECT_EQ(settings.save_desktop_preferences(read, skipping).error(), SettingsErrorKind::stale);
  // The refused saves have left both the revision and the text alone.
  EXPECT_EQ(row().revision, 0u);
  EXPECT_EQ(row().overrides_json, "{}");

  // Two saves from the same loaded record: the second is stale.
  ASSERT_TRUE(settings.save_desktop_preferences(read, next).has_value());
  // Also carries revision 1, but it still expects 0 while the row has moved to 1, so the first
  // save's theme survives.
  StoredPreferences other = next;
  other.overrides.theme = Theme::dark;
  EXPECT_EQ(settings.save_desktop_preferences(read, other).error(), SettingsErrorKind::stale);
  EXPECT_EQ(row().revision, 1u);
  EXPECT_EQ(row().overrides_json, R"({"theme":"light"})");
  EXPECT_EQ(*settings.load_desktop_preferences(), next);
}

TEST_F(DesktopPreferencesTest, TheLargestRevisionCannotBeSavedPast) {
  // The largest signed 64-bit value, 9223372036854775807, is still readable as a revision.
  set_row(std::numeric_limits<std::int64_t>::max(), "{}");
  SettingsStore settings(*store_);
  StoredPreferences read = *settings.load_desktop_preferences();
  // One more is 9223372036854775808, which the unsigned member can hold. The save is thus a proper
  // successor and gets past the stale check, then fails at the write.
  StoredPreferences next{read.revision + 1, {}};
  EXPECT_EQ(settings.save_desktop_preferences(read, next).error(), SettingsErrorKind::save_failed)
      << "a revision above the signed column range cannot be written";
}

TEST_F(DesktopPreferencesTest, UnreadableStoredOverridesFailLoadSaveAndImport) {
  // The theme is valid, but one stray key is enough to make the whole row unreadable.
  set_row(4, R"({"theme":"dark","stray":1})");
  SettingsStore settings(*store_);
  EXPECT_EQ(settings.load_desktop_preferences().error(), SettingsErrorKind::read_failed);
  // Names the stored revision correctly, so the answer is about the unreadable text and not a
  // stale revision.
  StoredPreferences expected{4, {}};
  EXPECT_EQ(settings.save_desktop_preferences(expected, {5, {}}).error(),
            SettingsErrorKind::read_failed);
  auto imported = import({});
  ASSERT_FALSE(imported.has_value());
  // An import reports the same bad text through the state store's error, with its own wording.
  EXPECT_EQ(imported.error().text(),
            "state database is not readable: invalid account import state");
}

TEST_F(DesktopPreferencesTest, AMissingRowFailsEveryRead) {
  {
    // The block closes the raw connection before the store is used.
    auto connection = raw_connection();
    ASSERT_TRUE(connection.execute("DELETE FROM desktop_preferences").has_value());
    auto read = query_capture_preferences(connection);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().text(), "Query returned no rows");
  }
  SettingsStore settings(*store_);
  EXPECT_EQ(settings.load_desktop_preferences().error(), SettingsErrorKind::read_failed);
  auto imported = import({});
  ASSERT_FALSE(imported.has_value());
  // A missing row counts as a database error, unlike the unreadable text of the test above.
  EXPECT_EQ(imported.error().kind(), StateStoreError::Kind::database);
}

TEST_F(DesktopPreferencesTest, ALockHeldByAnotherProcessAnswersBusyWithoutReading) {
  set_row(0, R"({"unknown":true})");  // would answer read failed if the row were read
  corvane::test_support::HelperChild holder(hold_lock_variable, store_->lock_path().string());
  // Waiting here makes sure the lock is taken before the save tries for it; without this the save
  // could win the race.
  ASSERT_EQ(holder.wait_ready(), "locked");
  SettingsStore settings(*store_);
  EXPECT_EQ(settings.save_desktop_preferences({0, {}}, {1, {}}).error(), SettingsErrorKind::busy);
}

TEST_F(DesktopPreferencesTest, ImportingEqualPreferencesKeepsTheRevisionAndText) {
  // Stored in an order and spacing the writer would not produce.
  set_row(7, R"({ "theme" : "dark", "showTray":false, "language":"en" })");
  ImportedPreferences imported;
  imported.theme = Theme::dark;
  imported.language = Language::en;
  ASSERT_TRUE(import(imported).has_value());
  // The import compares values and not text: nothing changed, so neither the revision nor the odd
  // spacing is touched.
  EXPECT_EQ(row().revision, 7u);
  EXPECT_EQ(row().overrides_json, R"({ "theme" : "dark", "showTray":false, "language":"en" })");
}

TEST_F(DesktopPreferencesTest, ImportingANewThemeKeepsTheDevicesOwnSettings) {
  set_row(3,
          R"({"hiddenBuiltInSkillIds":["h"],"seenBuiltinSkillIds":["s"],"theme":"dark",)"
          R"("showTray":false,"keepRunning":false,"hideOnLogin":true,"analyticsConsent":"denied",)"
          R"("agentInvocationArguments":{"codex":[{"flag":"--x"}]}})");
  SettingsStore settings(*store_);
  StoredPreferences before = *settings.load_desktop_preferences();

  ImportedPreferences imported;
  imported.theme = Theme::light;
  imported.agent_arguments_configured = true;
  // Equal to the stored arguments, so the theme is the only difference this import brings.
  imported.agent_invocation_arguments = {{"codex", {{"--x", std::nullopt}}}};
  ASSERT_TRUE(import(imported).has_value());

  StoredPreferences after = *settings.load_desktop_preferences();
  // One import that changes something raises the revision by one, from 3 to 4.
  EXPECT_EQ(after.revision, 4u);
  // Built from the record as loaded, so it also covers settings the import has no say in, such as
  // the hidden ids and the tray.
  PreferenceOverrides expected = before.overrides;
  expected.theme = Theme::light;
  EXPECT_EQ(after.overrides, expected);

  // A save still holding the revision read before the import is stale.
  EXPECT_EQ(settings.save_desktop_preferences(before, {4, before.overrides}).error(),
            SettingsErrorKind::stale);

  // Arguments not configured in the snapshot are dropped.
  imported.agent_arguments_configured = false;
  ASSERT_TRUE(import(imported).has_value());
  EXPECT_FALSE(settings.load_desktop_preferences()->overrides.agent_invocation_arguments);
  // Dropping the arguments is a change too, so the revision goes from 4 to 5.
  EXPECT_EQ(row().revision, 5u);
}

TEST_F(DesktopPreferencesTest, CommitOrRollbackLeavesNoTransactionOpen) {
  auto connection = raw_connection();
  ASSERT_TRUE(connection.execute_batch("BEGIN IMMEDIATE").has_value());
  ASSERT_TRUE(connection.execute("UPDATE desktop_preferences SET revision = 9").has_value());
  EXPECT_TRUE(commit_or_rollback(connection).has_value());
  // Autocommit is back on only when no transaction is open, and the 9 read next shows that it was
  // committed and not rolled back.
  EXPECT_TRUE(connection.is_autocommit());
  EXPECT_EQ(test_support::scalar(connection, "SELECT revision FROM desktop_preferences"), 9);
  EXPECT_FALSE(commit_or_rollback(connection).has_value()) << "no transaction to commit";
}

}  // namespace desktop_preferences_store_test
}  // namespace corvane::persistence
