// The commands' test harness: the desktop shell over a recording desktop, the dispatcher with
// its task runtime, and the application's runtime assembled over a real data folder and a
// fixture home (the agents' programs as scripts on the search path, real Git, the built-in
// extensions). A call goes in as the page sends it, a command name and its JSON arguments; it
// comes back with its answer and the events the page received between the call and the answer.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "../../../libs/bootstrap/tests/support/runtime_world.hpp"
#include "corvane/bootstrap/runtime/build_runtime.hpp"
#include "corvane/json/reader.hpp"
#include "corvane/shell/assembled_runtime.hpp"
#include "corvane/shell/dispatcher.hpp"
#include "corvane/shell/runtime_events.hpp"
#include "fake_platform.hpp"

namespace corvane::shell::testing {

namespace fs = std::filesystem;
using bootstrap::testing::RuntimeWorld;

// One call as the page saw it.
struct CallRecord {
  bool resolved = false;
  // The answer's JSON text: the result, the error value, or a refusal's JSON string.
  std::string json;
  // What the page was sent from the call until its answer, in order.
  std::vector<EmittedEvent> events;

  json::Value value() const {
    auto parsed = json::parse_value(json);
    return parsed ? std::move(*parsed) : json::Value();
  }
  // The error value's code; empty for an answer that is not an error value.
  std::string code() const {
    json::Value parsed = value();
    const json::Value* code = parsed.is_object() ? parsed.find("code") : nullptr;
    return code && code->is_string() ? code->as_string() : std::string();
  }
  std::string message() const {
    json::Value parsed = value();
    const json::Value* message = parsed.is_object() ? parsed.find("message") : nullptr;
    return message && message->is_string() ? message->as_string() : std::string();
  }
  std::vector<std::string> event_names() const {
    std::vector<std::string> names;
    for (const auto& event : events) names.push_back(event.name);
    return names;
  }
};

inline std::string format_call(const CallRecord& record) {
  std::string text = (record.resolved ? "resolved " : "rejected ") + record.json;
  for (const auto& event : record.events) text += "\n  event " + event.name + " " + event.payload;
  return text;
}

// The invalidation events as the page receives them.
inline EmittedEvent skills_invalidated() {
  return {"skills://invalidated", R"({"query":"skills_snapshot"})"};
}
inline EmittedEvent discovery_invalidated() {
  return {"discovery://invalidated", R"({"query":"discovery_snapshot"})"};
}

// Builds the application's runtime over the world's folders and environment.
class WorldRuntimeFactory final : public RuntimeFactory {
 public:
  explicit WorldRuntimeFactory(bootstrap::RuntimeBuildInputs inputs) : inputs_(std::move(inputs)) {}
  RuntimeOutcome build() override {
    auto built = bootstrap::build_runtime(inputs_);
    if (!built) return std::unexpected(ApiError::from_service_error(built.error()));
    return std::make_shared<AssembledRuntime>(std::move(*built));
  }

 private:
  bootstrap::RuntimeBuildInputs inputs_;
};

class CommandHarness {
 public:
  // Changes the world's inputs before the runtime is built over them.
  using InputsAdjustment = std::function<void(bootstrap::RuntimeBuildInputs&)>;

  // `factory` stands in for the world's runtime when given.
  explicit CommandHarness(std::unique_ptr<RuntimeFactory> factory = nullptr,
                          const InputsAdjustment& adjust = nullptr)
      : CommandHarness(std::make_shared<RuntimeWorld>(), std::move(factory), adjust) {}
  // Over the folders of an earlier harness: the application started again on the same data.
  explicit CommandHarness(std::shared_ptr<RuntimeWorld> world,
                          std::unique_ptr<RuntimeFactory> factory = nullptr,
                          const InputsAdjustment& adjust = nullptr)
      : world_(std::move(world)) {
    ShellOptions options;
    options.clock = &clock_;
    shell_ = std::make_unique<DesktopShell>(platform_, options);
    if (!factory) {
      bootstrap::RuntimeBuildInputs inputs = world_->inputs();
      RuntimeEventSinks sinks = make_runtime_event_sinks(*shell_);
      inputs.discovery_events = std::move(sinks.discovery);
      inputs.description_events = std::move(sinks.descriptions);
      if (adjust) adjust(inputs);
      factory = std::make_unique<WorldRuntimeFactory>(std::move(inputs));
    }
    auto set_up = shell_->setup(std::move(factory), nullptr, nullptr);
    EXPECT_TRUE(set_up.has_value());
    dispatcher_ = std::make_unique<CommandDispatcher>(*shell_, *tasks_);
  }
  ~CommandHarness() {
    // The tasks end before the shell and the runtime they reach.
    dispatcher_.reset();
    tasks_.reset();
  }

  // Assembles the runtime the way the page's first request does; false when it failed.
  bool build_runtime() {
    auto built = shell_->state()->runtime->ensure_runtime();
    EXPECT_TRUE(built.has_value()) << (built ? "" : built.error().message);
    return built.has_value();
  }
  std::shared_ptr<bootstrap::DesktopRuntime> services() {
    auto gated = shell_->state()->runtime->gate();
    return gated ? (*gated)->services() : nullptr;
  }
  // Whether the program's own built-in agents loaded (their components were built).
  bool agents_loaded() {
    auto runtime = services();
    return runtime && bootstrap::testing::builtin_agents_loaded(*runtime);
  }

  // Sends one call and waits for its answer, standing in for the window thread meanwhile.
  CallRecord call(std::string_view name, std::string_view arguments) {
    auto slot = std::make_shared<std::promise<CallRecord>>();
    auto answered = slot->get_future();
    auto payload = CommandPayload::parse(arguments);
    EXPECT_TRUE(payload.has_value()) << arguments;
    if (!payload) return {};
    const std::size_t before = platform_.events().size();
    CommandCall call{std::string(name), std::move(*payload),
                     std::make_unique<Resolver>(slot, platform_, before)};
    if (!dispatcher_->dispatch_command(call)) {
      ADD_FAILURE() << name << " is not a command";
      return {};
    }
    return wait(answered);
  }

  // Sends one call without waiting for its answer; `wait` takes the answer.
  std::future<CallRecord> send(std::string_view name, std::string_view arguments) {
    auto slot = std::make_shared<std::promise<CallRecord>>();
    auto answered = slot->get_future();
    auto payload = CommandPayload::parse(arguments);
    EXPECT_TRUE(payload.has_value()) << arguments;
    CommandCall call{std::string(name), payload ? std::move(*payload) : CommandPayload{},
                     std::make_unique<Resolver>(slot, platform_, platform_.events().size())};
    EXPECT_TRUE(dispatcher_->dispatch_command(call)) << name << " is not a command";
    return answered;
  }

  // Events the page received since the start, in order.
  std::vector<EmittedEvent> events() { return platform_.events(); }

  RuntimeWorld& world() { return *world_; }
  std::shared_ptr<RuntimeWorld> shared_world() { return world_; }
  FakePlatform& platform() { return platform_; }
  DesktopShell& shell() { return *shell_; }
  CommandRuntime& tasks() { return *tasks_; }

  // A call of `name` answered into the returned future, for bodies run by hand.
  std::pair<std::shared_ptr<CommandCall>, std::future<CallRecord>> open_call(
      std::string_view name, std::string_view arguments = "{}") {
    auto slot = std::make_shared<std::promise<CallRecord>>();
    auto answered = slot->get_future();
    auto call = std::make_shared<CommandCall>(
        CommandCall{std::string(name), CommandPayload::parse(arguments).value(),
                    std::make_unique<Resolver>(slot, platform_, platform_.events().size())});
    return {std::move(call), std::move(answered)};
  }
  CallRecord wait(std::future<CallRecord>& answered) {
    // Generous: this only catches a call that never answers, and a thousand-skill batch on a
    // busy two-core machine takes most of a minute.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(300);
    while (answered.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready) {
      platform_.run_posted();
      if (std::chrono::steady_clock::now() > limit) {
        ADD_FAILURE() << "the call was not answered";
        return {};
      }
    }
    return answered.get();
  }

 private:
  class Resolver final : public CommandResolver {
   public:
    Resolver(std::shared_ptr<std::promise<CallRecord>> slot, FakePlatform& platform,
             std::size_t events_before)
        : slot_(std::move(slot)), platform_(platform), events_before_(events_before) {}
    void resolve(std::string json) override { settle(true, std::move(json)); }
    void reject(std::string json) override { settle(false, std::move(json)); }

   private:
    void settle(bool resolved, std::string json) {
      ++answers_;
      EXPECT_EQ(answers_, 1) << "a call is answered exactly once";
      if (answers_ != 1) return;
      auto all = platform_.events();
      CallRecord record{resolved, std::move(json), {}};
      if (all.size() > events_before_) {
        record.events.assign(all.begin() + static_cast<std::ptrdiff_t>(events_before_), all.end());
      }
      slot_->set_value(std::move(record));
    }
    std::shared_ptr<std::promise<CallRecord>> slot_;
    FakePlatform& platform_;
    std::size_t events_before_;
    int answers_ = 0;
  };

  std::shared_ptr<RuntimeWorld> world_;
  base::ManualClock clock_{1'700'000'000'000};
  FakePlatform platform_;
  std::unique_ptr<DesktopShell> shell_;
  std::unique_ptr<CommandRuntime> tasks_ = std::make_unique<CommandRuntime>(2);
  std::unique_ptr<CommandDispatcher> dispatcher_;
};

}  // namespace corvane::shell::testing
