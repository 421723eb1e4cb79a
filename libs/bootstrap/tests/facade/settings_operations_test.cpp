// The settings operations through a real runtime: the real store's settings row, the agent
// runner built over the program's own agent extensions, and a desktop that records what it is
// told (the shell's port, which cannot run here).
#include <gtest/gtest.h>

#include "../support/recording_desktop.hpp"
#include "../support/runtime_world.hpp"
#include "corvane/persistence/preferences/desktop_preferences_store.hpp"

namespace corvane::bootstrap {
namespace settings_operations_test {

using settings::SettingsChange;
using settings::SettingsErrorKind;
using testing::RecordingDesktop;
using testing::RuntimeWorld;

// Runs the runtime's settings calls and its update check against a runtime built afresh for each
// test. SetUp takes the runtime from world_, and the settings tests hand desktop_ to each call and
// then read back what it recorded. Whether a change was saved is judged apart from the facade, by
// comparing the revision in the store before and after. A test of refusals while closing has to
// call begin_shutdown before it makes its changes.
class SettingsOperations : public ::testing::Test {
 protected:
  void SetUp() override {
    auto built = world_.build();
    ASSERT_TRUE(built.has_value()) << built.error().code();
    runtime_ = std::move(*built);
    // The check reads the runtime, so it follows the move. A skip raised in SetUp keeps the test
    // body from running.
    if (!testing::builtin_agents_loaded(*runtime_)) GTEST_SKIP() << "built-in components not built";
  }

  // Reads through a SettingsStore of its own over the runtime's store, so the number does not
  // depend on the facade under test. A failed read records a test failure and gives 0.
  std::uint64_t stored_revision() {
    auto stored = persistence::SettingsStore(*runtime_->members().store).load_desktop_preferences();
    EXPECT_TRUE(stored.has_value());
    return stored ? stored->revision : 0;
  }

  static SettingsChange arguments(std::string agent_id,
                                  std::vector<settings::AgentCliArgument> list) {
    return {SettingsChange::AgentInvocationArguments{std::move(agent_id), std::move(list)}};
  }

  // Members are destroyed in reverse order, so the fixture lets go of the runtime before the world
  // it was built from.
  RuntimeWorld world_;
  std::shared_ptr<DesktopRuntime> runtime_;
  RecordingDesktop desktop_;
};

TEST_F(SettingsOperations, AChangeIsAppliedSavedAndShownInTheView) {
  auto view = runtime_->settings_snapshot(desktop_);
  ASSERT_TRUE(view.has_value());
  EXPECT_EQ(view->login_enabled, std::optional<bool>(false));
  const auto before = stored_revision();

  auto changed = runtime_->change_setting({SettingsChange::SourceScanConcurrency{2}}, desktop_);
  ASSERT_TRUE(changed.has_value()) << changed.error();
  EXPECT_EQ(changed->preferences.source_scan_concurrency, 2);
  // One accepted change moves the revision by exactly one, so a stored 3 would become 4.
  EXPECT_EQ(stored_revision(), before + 1);
  EXPECT_FALSE(desktop_.applied.empty());

  auto applied = runtime_->apply_settings(desktop_);
  ASSERT_TRUE(applied.has_value());
  // The vector covers the whole test, so this also shows that the change above made no such call
  // and that applying made just one.
  EXPECT_EQ(desktop_.keep_running_calls, std::vector<bool>{true});
  EXPECT_EQ(runtime_->members().leases->held_count(), 0u);
}

TEST_F(SettingsOperations, WhileClosingChangesAreBusyAndTheViewStillAnswers) {
  runtime_->begin_shutdown();
  const auto before = stored_revision();
  auto changed = runtime_->change_setting({SettingsChange::ShowTray{false}}, desktop_);
  ASSERT_FALSE(changed.has_value());
  EXPECT_EQ(changed.error(), SettingsErrorKind::busy);
  EXPECT_EQ(runtime_->apply_settings(desktop_).error(), SettingsErrorKind::busy);
  EXPECT_EQ(stored_revision(), before);
  EXPECT_TRUE(desktop_.applied.empty());
  // Reading takes a different path from changing: the view is still given after the shutdown has
  // begun.
  EXPECT_TRUE(runtime_->settings_snapshot(desktop_).has_value());
}

TEST_F(SettingsOperations, AgentArgumentsMustSuitTheAgentBeforeTheyAreStored) {
  const auto before = stored_revision();
  struct Case {
    const char* name;
    SettingsChange change;
  };
  // The cases after the first name a known agent, so only the argument can be the reason for the
  // refusal. The NUL case passes the length 3, because a plain literal would end at the NUL and
  // arrive as "a".
  const Case refused[] = {
      {"unknown agent", arguments("no-such-agent", {{"--verbose", std::nullopt}})},
      {"bare dash", arguments("claude-code", {{"-", std::nullopt}})},
      {"no dash", arguments("claude-code", {{"verbose", std::nullopt}})},
      {"equals sign", arguments("claude-code", {{"--model=x", std::nullopt}})},
      {"NUL in the value", arguments("claude-code", {{"--model", std::string("a\0b", 3)}})},
  };
  for (const auto& c : refused) {
    auto answer = runtime_->change_setting(c.change, desktop_);
    ASSERT_FALSE(answer.has_value()) << c.name;
    EXPECT_EQ(answer.error(), SettingsErrorKind::invalid_value) << c.name;
  }
  // One comparison covers the whole table: had a single refused case been stored, the revision
  // would have moved.
  EXPECT_EQ(stored_revision(), before);

  auto stored = runtime_->change_setting(
      arguments("claude-code", {{"--model", "opus"}, {"--verbose", {}}}), desktop_);
  ASSERT_TRUE(stored.has_value()) << stored.error();
  const auto& saved = stored->preferences.agent_invocation_arguments.at("claude-code");
  // The size is asserted before the elements are read by index. The order of the list is kept too.
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved[0].flag, "--model");
  EXPECT_EQ(saved[1].flag, "--verbose");
}

TEST_F(SettingsOperations, TheUpdateCheckComparesWithThePublishedVersion) {
  auto newer = runtime_->check_updates("1.2.3", [] { return std::optional<std::string>("1.3.0"); });
  ASSERT_TRUE(newer.has_value());
  EXPECT_EQ(newer->status, settings::UpdateStatus::update_available);
  auto same = runtime_->check_updates("1.3.0", [] { return std::optional<std::string>("1.3.0"); });
  ASSERT_TRUE(same.has_value());
  EXPECT_EQ(same->status, settings::UpdateStatus::up_to_date);
  // An empty optional means that no published version could be had. It must come back as an error
  // and not as up_to_date.
  auto unreachable = runtime_->check_updates("1.3.0", [] { return std::optional<std::string>(); });
  ASSERT_FALSE(unreachable.has_value());
  EXPECT_EQ(unreachable.error().code(), "update_check_failed");
}

}  // namespace settings_operations_test
}  // namespace corvane::bootstrap
