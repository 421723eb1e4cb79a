// The frame every runtime-backed asynchronous command shares, driven with operations of the
// test's own on the application's real runtime.
#include "corvane/shell/commands/command_frame.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <stdexcept>

#include "../support/command_harness.hpp"

namespace corvane::shell::commands {
namespace command_frame_test {

using bootstrap::DesktopRuntime;
using bootstrap::ServiceError;
using testing::CallRecord;
using testing::CommandHarness;
using testing::EmittedEvent;

enum class Outcome { value, service_error, panic, silent_panic };

// Runs `operation` through the frame on the event thread, as a command body would, with the
// skills and discovery invalidations under `rule`.
CallRecord run(CommandHarness& harness, EventRule rule, FacadeOperation<std::string> operation) {
  auto [call, answered] = harness.open_call("test_command");
  CommandContext context{harness.shell(), *harness.shell().state(), harness.tasks(), call};
  harness.tasks().spawn([context, rule, operation = std::move(operation)] {
    run_facade_command<std::string>(
        context, operation, [](std::string& text) { return wire::string_to_json_response(text); },
        CommandEvents{rule, {Invalidation::skills, Invalidation::discovery}});
  });
  return harness.wait(answered);
}

FacadeOperation<std::string> operation_ending(Outcome outcome) {
  return [outcome](const DesktopRuntime&) -> std::expected<std::string, ServiceError> {
    switch (outcome) {
      case Outcome::value:
        return "done";
      case Outcome::service_error:
        return std::unexpected(ServiceError::coded("preview_stale", "the preview changed"));
      case Outcome::panic:
        throw std::runtime_error("disk \"gone\"\n");
      case Outcome::silent_panic:
        throw 7;
    }
    return "";
  };
}

struct RuleCase {
  EventRule rule;
  Outcome outcome;
  bool events;
};

class EventRules : public ::testing::TestWithParam<RuleCase> {};

TEST_P(EventRules, EventsGoOutByTheRuleBeforeTheAnswer) {
  CommandHarness harness;
  ASSERT_TRUE(harness.build_runtime());
  const RuleCase& param = GetParam();
  CallRecord answer = run(harness, param.rule, operation_ending(param.outcome));

  const std::vector<EmittedEvent> expected_events =
      param.events ? std::vector<EmittedEvent>{testing::skills_invalidated(),
                                               testing::discovery_invalidated()}
                   : std::vector<EmittedEvent>{};
  EXPECT_EQ(answer.events, expected_events) << testing::format_call(answer);
  switch (param.outcome) {
    case Outcome::value:
      EXPECT_TRUE(answer.resolved);
      EXPECT_EQ(answer.json, "\"done\"");
      break;
    case Outcome::service_error:
      EXPECT_FALSE(answer.resolved);
      EXPECT_EQ(answer.code(), "preview_stale");
      EXPECT_EQ(answer.message(),
                "The confirmed state has changed. Refresh the preview and try again.")
          << "the public message of the code, not the operation's own";
      break;
    case Outcome::panic:
    case Outcome::silent_panic:
      EXPECT_FALSE(answer.resolved);
      EXPECT_EQ(answer.code(), "internal");
      EXPECT_TRUE(answer.message().starts_with("task ")) << answer.message();
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, EventRules,
    ::testing::Values(RuleCase{EventRule::after_success, Outcome::value, true},
                      RuleCase{EventRule::after_success, Outcome::service_error, false},
                      RuleCase{EventRule::after_success, Outcome::panic, false},
                      RuleCase{EventRule::after_return, Outcome::value, true},
                      RuleCase{EventRule::after_return, Outcome::service_error, true},
                      RuleCase{EventRule::after_return, Outcome::panic, false},
                      RuleCase{EventRule::after_work, Outcome::value, true},
                      RuleCase{EventRule::after_work, Outcome::service_error, true},
                      RuleCase{EventRule::after_work, Outcome::panic, true},
                      RuleCase{EventRule::after_work, Outcome::silent_panic, true}));

// A desktop whose sending of the skills view's event fails by throwing, as an allocation that
// fails on the way to the page does; it records the events that do go out.
class FailingEmitDesktop final : public DesktopPlatform {
 public:
  bool post(std::function<void()>) override { return false; }
  bool emit(std::string_view event, std::string payload_json) override {
    if (event == "skills://invalidated") throw std::bad_alloc();
    std::lock_guard lock(mutex_);
    sent_.push_back({std::string(event), std::move(payload_json)});
    return true;
  }
  std::vector<EmittedEvent> sent() {
    std::lock_guard lock(mutex_);
    return sent_;
  }
  bool main_window_exists() override { return false; }
  base::Result<void> build_main_window() override { return {}; }
  bool show_main_window() override { return false; }
  bool unminimize_main_window() override { return false; }
  bool focus_main_window() override { return false; }
  bool hide_main_window() override { return false; }
  std::optional<bool> main_window_visible() override { return std::nullopt; }
  std::optional<bool> main_window_has_focus() override { return std::nullopt; }
  void open_developer_tools() override {}
  base::Result<void> open_address(const std::string&) override { return {}; }
  bool show_message_box(std::string, std::string) override { return false; }
  void set_theme(WindowTheme) override {}
  bool tray_exists() override { return false; }
  base::Result<void> set_tray_menu(const std::vector<TrayItem>&) override { return {}; }
  void remove_tray() override {}
  void quit(int) override {}

 private:
  std::mutex mutex_;
  std::vector<EmittedEvent> sent_;
};

// An event that cannot be sent is dropped: the answer and the events after it are as they
// would have been.
TEST(CommandFrame, AnEventThatFailsToGoOutChangesNothingElse) {
  CommandHarness harness;
  ASSERT_TRUE(harness.build_runtime());
  FailingEmitDesktop desktop;
  DesktopShell failing(desktop, ShellOptions{});
  for (Outcome outcome : {Outcome::value, Outcome::service_error}) {
    auto [call, answered] = harness.open_call("test_command");
    CommandContext context{failing, *harness.shell().state(), harness.tasks(), call};
    harness.tasks().spawn([context, outcome] {
      run_facade_command<std::string>(
          context, operation_ending(outcome),
          [](std::string& text) { return wire::string_to_json_response(text); },
          CommandEvents{EventRule::after_return, {Invalidation::skills, Invalidation::discovery}});
    });
    CallRecord answer = harness.wait(answered);
    if (outcome == Outcome::value) {
      EXPECT_TRUE(answer.resolved) << answer.json;
      EXPECT_EQ(answer.json, "\"done\"");
    } else {
      EXPECT_EQ(answer.code(), "preview_stale") << answer.json;
    }
  }
  EXPECT_EQ(desktop.sent(), (std::vector<EmittedEvent>{testing::discovery_invalidated(),
                                                       testing::discovery_invalidated()}));
}

TEST(CommandFrame, AFailedTaskIsDescribedByItsNumberAndItsText) {
  CommandHarness harness;
  ASSERT_TRUE(harness.build_runtime());
  CallRecord first = run(harness, EventRule::after_work, operation_ending(Outcome::panic));
  CallRecord second = run(harness, EventRule::after_work, operation_ending(Outcome::silent_panic));

  // "task <n> panicked with message \"…\"", the text quoted with its escapes.
  const std::string text = first.message();
  const std::string suffix = R"( panicked with message "disk \"gone\"\n")";
  ASSERT_TRUE(text.starts_with("task ") && text.ends_with(suffix)) << text;
  const std::string number = text.substr(5, text.size() - 5 - suffix.size());
  ASSERT_FALSE(number.empty());
  EXPECT_TRUE(std::all_of(number.begin(), number.end(), ::isdigit)) << number;
  EXPECT_EQ(second.message(), "task " + std::to_string(std::stoull(number) + 1) + " panicked");
  EXPECT_EQ(first.value().find("retryable")->as_bool(), false);

  TaskFailure cancelled{12, TaskFailure::Kind::cancelled, std::nullopt};
  EXPECT_EQ(cancelled.description(), "task 12 was cancelled");
  TaskFailure controls{3, TaskFailure::Kind::panicked, std::string("a\\b\t\x01")};
  EXPECT_EQ(controls.description(), R"(task 3 panicked with message "a\\b\t\u{1}")");
}

TEST(CommandFrame, TheGateAnswersBeforeAnyOperationRuns) {
  CommandHarness harness;
  std::atomic<int> ran{0};
  auto counting = [&ran](const DesktopRuntime&) -> std::expected<std::string, ServiceError> {
    ++ran;
    return "done";
  };
  CallRecord early = run(harness, EventRule::after_work, counting);
  EXPECT_EQ(early.json, R"({"code":"runtime_initializing","message":"Runtime is not ready",)"
                        R"("retryable":false})");
  EXPECT_TRUE(early.events.empty());
  EXPECT_EQ(ran.load(), 0);

  ASSERT_TRUE(harness.build_runtime());
  CallRecord built = run(harness, EventRule::after_work, counting);
  EXPECT_TRUE(built.resolved) << built.json;
  EXPECT_EQ(ran.load(), 1);
}

class FailingFactory final : public RuntimeFactory {
 public:
  explicit FailingFactory(std::atomic<int>& builds) : builds_(builds) {}
  RuntimeOutcome build() override {
    ++builds_;
    return std::unexpected(ApiError::make("state_failed", "The store could not be opened."));
  }

 private:
  std::atomic<int>& builds_;
};

TEST(CommandFrame, EveryCallAfterAFailedBuildAnswersTheStoredError) {
  std::atomic<int> builds{0};
  CommandHarness harness(std::make_unique<FailingFactory>(builds));
  EXPECT_FALSE(harness.shell().state()->runtime->ensure_runtime().has_value());
  for (int i = 0; i < 3; ++i) {
    CallRecord answer = run(harness, EventRule::after_work, operation_ending(Outcome::value));
    EXPECT_EQ(answer.json, R"({"code":"state_failed","message":"The store could not be opened.",)"
                           R"("retryable":false})");
    EXPECT_TRUE(answer.events.empty());
  }
  // Through the dispatcher too, and no call starts a second build.
  CallRecord snapshot = harness.call("skills_snapshot", "{}");
  EXPECT_EQ(snapshot.code(), "state_failed");
  EXPECT_EQ(builds.load(), 1);
}

// Operations that wait do not hold back the commands behind them, however many wait.
TEST(CommandFrame, WaitingOperationsLeaveRoomForOtherCommands) {
  CommandHarness harness;
  ASSERT_TRUE(harness.build_runtime());
  std::mutex mutex;
  std::condition_variable changed;
  bool release = false;
  int waiting = 0;
  constexpr int k_waiting = 6;  // more than the pool keeps ready
  std::vector<std::future<CallRecord>> pending;
  for (int i = 0; i < k_waiting; ++i) {
    auto [call, answered] = harness.open_call("test_command");
    CommandContext context{harness.shell(), *harness.shell().state(), harness.tasks(), call};
    harness.tasks().spawn([context, &mutex, &changed, &release, &waiting] {
      run_facade_command<std::string>(
          context,
          [&](const DesktopRuntime&) -> std::expected<std::string, ServiceError> {
            std::unique_lock lock(mutex);
            ++waiting;
            changed.notify_all();
            changed.wait(lock, [&] { return release; });
            return "released";
          },
          [](std::string& text) { return wire::string_to_json_response(text); });
    });
    pending.push_back(std::move(answered));
  }
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(
        changed.wait_for(lock, std::chrono::seconds(30), [&] { return waiting == k_waiting; }));
  }
  CallRecord snapshot = harness.call("skills_snapshot", "{}");
  EXPECT_TRUE(snapshot.resolved) << snapshot.json;
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  changed.notify_all();
  for (auto& answered : pending) EXPECT_EQ(harness.wait(answered).json, "\"released\"");
}

TEST(CommandFrame, TheOperationsHoldOnItsArgumentsEndsWithTheOperation) {
  CommandHarness harness;
  ASSERT_TRUE(harness.build_runtime());
  auto argument = std::make_shared<int>(5);
  std::weak_ptr<int> watched = argument;
  CallRecord answer = run(harness, EventRule::after_success,
                          [argument = std::move(argument)](
                              const DesktopRuntime&) -> std::expected<std::string, ServiceError> {
                            return std::to_string(*argument);
                          });
  EXPECT_EQ(answer.json, "\"5\"");
  EXPECT_TRUE(watched.expired());
}

}  // namespace command_frame_test
}  // namespace corvane::shell::commands
