// The start-up commands through the dispatcher on the application's runtime: the contributions
// build the runtime and start the Git step's events towards the page once; the Git step's first
// check, a new look (kept quiet or recorded) and the installation's refusals, with real Git and
// with a search that finds none.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "../support/command_harness.hpp"
#include "corvane/shell/command_table.hpp"
#include "corvane/shell/commands/command_frame.hpp"

namespace corvane::shell {
namespace git_startup_commands_test {

using testing::CallRecord;
using testing::CommandHarness;
using testing::EmittedEvent;
using testing::WorldRuntimeFactory;

constexpr std::string_view k_contributions = R"({"startup":["git-install"],"pages":[]})";

std::string text_at(const json::Value& value, std::string_view key) {
  const json::Value* found = value.find(key);
  return found && found->is_string() ? found->as_string() : std::string();
}

// Waits, bounded, until the page has been sent an event named `name`.
bool received(CommandHarness& harness, std::string_view name, std::size_t at_least = 1) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < limit) {
    auto events = harness.events();
    if (static_cast<std::size_t>(std::ranges::count_if(
            events, [&](const EmittedEvent& event) { return event.name == name; })) >= at_least) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// A runtime whose Git search looks only on a path without Git.
std::unique_ptr<RuntimeFactory> without_git(CommandHarness& harness) {
  bootstrap::RuntimeBuildInputs inputs = harness.world().inputs();
  // The system folders let the distribution's package manager be found for the offer.
  inputs.environment = agent_detection::EnvironmentView::fixed(
      {{"PATH", harness.world().bin().string()}, {"HOME", harness.world().home().string()}},
      {"/usr/bin"});
  inputs.git_fixed_candidates.clear();
  return std::make_unique<WorldRuntimeFactory>(std::move(inputs));
}

TEST(GitStartupCommands, TheContributionsBuildTheRuntimeAndStartTheEventsOnce) {
  CommandHarness harness;
  for (const char* name : {"initialize_git_startup", "open_git_startup", "recheck_git_startup"}) {
    EXPECT_EQ(harness.call(name, "{}").code(), "runtime_initializing") << name;
  }
  CallRecord first = harness.call("ui_contributions", "{}");
  ASSERT_TRUE(first.resolved) << first.json;
  EXPECT_EQ(first.json, k_contributions);
  CallRecord second = harness.call("ui_contributions", "{}");
  EXPECT_EQ(second.json, k_contributions);

  // The first check with real Git: its events reach the page through the one forwarder.
  CallRecord initialized = harness.call("initialize_git_startup", "{}");
  ASSERT_TRUE(initialized.resolved) << initialized.json;
  json::Value snapshot = initialized.value();
  EXPECT_EQ(text_at(*snapshot.find("git"), "state"), "ready") << initialized.json;
  // What the page is sent comes from the forwarder, never from the command.
  for (const auto& event : initialized.events) {
    EXPECT_TRUE(event.name == "startup://git" || event.name == "discovery://invalidated" ||
                event.name == "skills://invalidated")
        << event.name;
  }
  ASSERT_TRUE(received(harness, "startup://git"));

  // A second first check changes nothing.
  CallRecord again = harness.call("initialize_git_startup", "{}");
  EXPECT_EQ(again.value().find("revision")->as_unsigned(),
            snapshot.find("revision")->as_unsigned());
  auto events = harness.events();
  const auto forwarded = std::ranges::count_if(
      events, [](const EmittedEvent& event) { return event.name == "startup://git"; });
  ASSERT_TRUE(harness.call("open_git_startup", "{}").resolved);
  ASSERT_TRUE(received(harness, "startup://git", static_cast<std::size_t>(forwarded) + 1));
  // One forwarder: every event of the new look arrives once.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  events = harness.events();
  std::vector<std::string> payloads;
  for (const auto& event : events) {
    if (event.name == "startup://git") payloads.push_back(event.payload);
  }
  std::vector<std::string> unique = payloads;
  std::ranges::sort(unique);
  EXPECT_EQ(std::ranges::unique(unique).begin(), unique.end()) << "an event came twice";
}

TEST(GitStartupCommands, WithoutGitANewLookIsQuietOrRecordedAndTheInstallNeedsTheCurrentOffer) {
  CommandHarness harness_for_world;
  CommandHarness harness(without_git(harness_for_world));
  ASSERT_TRUE(harness.call("ui_contributions", "{}").resolved);

  CallRecord initialized = harness.call("initialize_git_startup", "{}");
  ASSERT_TRUE(initialized.resolved) << initialized.json;
  EXPECT_EQ(text_at(*initialized.value().find("git"), "state"), "unavailable") << initialized.json;

  CallRecord opened = harness.call("open_git_startup", "{}");
  ASSERT_TRUE(opened.resolved) << opened.json;
  EXPECT_EQ(text_at(*opened.value().find("git"), "state"), "unavailable");
  EXPECT_EQ(text_at(opened.value(), "operation"), "idle");
  EXPECT_TRUE(opened.value().find("error")->is_null()) << opened.json;

  CallRecord rechecked = harness.call("recheck_git_startup", "{}");
  ASSERT_TRUE(rechecked.resolved) << rechecked.json;
  EXPECT_EQ(text_at(rechecked.value(), "operation"), "failed");
  EXPECT_FALSE(rechecked.value().find("error")->is_null()) << rechecked.json;

  // This desktop's offer is the distribution's command to copy: no installer is run for it.
  const json::Value after_recheck = rechecked.value();
  const json::Value* recommendation = after_recheck.find("recommendation");
  ASSERT_TRUE(recommendation && recommendation->is_object()) << rechecked.json;
  const std::uint64_t current = recommendation->find("reference")->as_unsigned();
  EXPECT_FALSE(after_recheck.find("allowedActions")->find("install")->as_bool());
  CallRecord unavailable =
      harness.call("install_recommended_git", R"({"reference":)" + std::to_string(current) + "}");
  EXPECT_EQ(unavailable.code(), "action_unavailable") << unavailable.json;
  EXPECT_EQ(unavailable.message(), "Installation is unavailable");

  // An offer the page no longer shows starts nothing.
  const std::uint64_t stale = current + 1;
  CallRecord refused =
      harness.call("install_recommended_git", R"({"reference":)" + std::to_string(stale) + "}");
  EXPECT_EQ(refused.json,
            R"({"code":"recommendation_stale","message":"The installation recommendation has )"
            R"(changed","retryable":false})");
  EXPECT_EQ(harness.call("git_startup_snapshot", "{}").value().find("revision")->as_unsigned(),
            rechecked.value().find("revision")->as_unsigned());

  for (const char* reference : {"-1", "1.5", R"("1")"}) {
    CallRecord bad =
        harness.call("install_recommended_git", std::string(R"({"reference":)") + reference + "}");
    EXPECT_TRUE(
        bad.json.starts_with("\"invalid args `reference` for command `install_recommended_git`"))
        << bad.json;
  }
}

TEST(GitStartupCommands, AfterTheExitBeganThePrerequisiteRefusesTheStep) {
  CommandHarness harness;
  ASSERT_TRUE(harness.call("ui_contributions", "{}").resolved);
  harness.shell().state()->runtime->begin_runtime_close();
  for (const char* name : {"initialize_git_startup", "open_git_startup", "recheck_git_startup"}) {
    CallRecord refused = harness.call(name, "{}");
    EXPECT_EQ(refused.code(), "application_exiting") << name << " " << refused.json;
    EXPECT_EQ(refused.message(), "Application shutdown is in progress");
  }
  EXPECT_EQ(harness.call("install_recommended_git", R"({"reference":1})").code(),
            "application_exiting");
  CallRecord contributions = harness.call("ui_contributions", "{}");
  EXPECT_EQ(contributions.code(), "runtime_closing");
}

// Holds the build until the test lets it go.
class HeldFactory final : public RuntimeFactory {
 public:
  HeldFactory(std::unique_ptr<RuntimeFactory> inner, std::shared_future<void> released)
      : inner_(std::move(inner)), released_(std::move(released)) {}
  RuntimeOutcome build() override {
    released_.wait();
    return inner_->build();
  }

 private:
  std::unique_ptr<RuntimeFactory> inner_;
  std::shared_future<void> released_;
};

// Runs the body of `name` for a call of the page, as the dispatcher would.
std::future<CallRecord> start(CommandHarness& harness, std::string_view name) {
  auto [call, answered] = harness.open_call(name);
  commands::CommandContext context{harness.shell(), *harness.shell().state(), harness.tasks(),
                                   call};
  harness.tasks().spawn([context, name] {
    auto body = find_command(name)->decode(CommandArgs(name, context.call->payload));
    (*body)(context);
  });
  return std::move(answered);
}

TEST(GitStartupCommands, TheContributionsWaitForABuildTheSettingsStarted) {
  std::promise<void> release;
  CommandHarness world_holder;
  bootstrap::RuntimeBuildInputs inputs = world_holder.world().inputs();
  CommandHarness harness(std::make_unique<HeldFactory>(
      std::make_unique<WorldRuntimeFactory>(std::move(inputs)), release.get_future().share()));
  auto settings = start(harness, "initialize_settings");
  auto contributions = start(harness, "ui_contributions");
  // Both are inside the build: neither is answered "runtime_initializing".
  EXPECT_EQ(contributions.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  EXPECT_EQ(harness.call("recheck_git_startup", "{}").code(), "runtime_initializing");
  release.set_value();
  CallRecord answered = harness.wait(contributions);
  EXPECT_EQ(answered.json, k_contributions);
  EXPECT_TRUE(harness.wait(settings).resolved);
}

class FailingFactory final : public RuntimeFactory {
 public:
  RuntimeOutcome build() override {
    return std::unexpected(ApiError::make("state_unavailable", "The state store is unavailable"));
  }
};

TEST(GitStartupCommands, AFailedBuildIsAnsweredToEveryLaterCall) {
  CommandHarness harness(std::make_unique<FailingFactory>());
  CallRecord failed = harness.call("ui_contributions", "{}");
  EXPECT_EQ(failed.code(), "state_unavailable");
  EXPECT_EQ(harness.call("ui_contributions", "{}").json, failed.json);
  EXPECT_EQ(harness.call("recheck_git_startup", "{}").json, failed.json);
  EXPECT_EQ(harness.call("install_recommended_git", R"({"reference":3})").json, failed.json);
}

}  // namespace git_startup_commands_test
}  // namespace corvane::shell
