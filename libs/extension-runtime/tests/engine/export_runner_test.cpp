#include "corvane/extension_runtime/engine/export_runner.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <optional>

#include "corvane/extension_runtime/engine/kept_instances.hpp"

namespace corvane::extension_runtime::engine {
namespace export_runner_test {

using namespace std::chrono_literals;

std::vector<std::uint8_t> read_fixture(const std::string& name) {
  std::ifstream in(std::filesystem::path(CORVANE_WASM_FIXTURE_DIR) / name, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

#define REQUIRE_COMPONENT(var, name)                                               \
  auto var##_bytes = read_fixture(name);                                           \
  if (var##_bytes.empty()) GTEST_SKIP() << "fixture " << name << " was not built"; \
  auto var##_prepared = PreparedComponent::prepare(var##_bytes);                   \
  ASSERT_TRUE(var##_prepared) << var##_prepared.error().message;                   \
  auto var = *var##_prepared

const std::vector<WorldExport>& agent_world() {
  static const std::vector<WorldExport> world = {
      {"cli-candidates", ExportForm::query},           {"identity", ExportForm::query},
      {"invocation-compatibility", ExportForm::query}, {"invocation-descriptor", ExportForm::query},
      {"invocation-plan", ExportForm::request},        {"locate-history", ExportForm::request},
      {"parse-result", ExportForm::request},           {"reserved-arguments", ExportForm::query},
      {"safety-probe", ExportForm::request},           {"skill-sources", ExportForm::request},
      {"skill-target", ExportForm::request},           {"subagent-capability", ExportForm::query},
      {"subagent-plan", ExportForm::request},          {"verify-safety-probe", ExportForm::request},
  };
  return world;
}

ExportOutcome run(const std::shared_ptr<const PreparedComponent>& component,
                  std::string_view operation, std::string_view input, RunLimits limits = {}) {
  ExportRun r{agent_world(), operation, input, {}, limits, {}};
  auto outcome = run_export(component, r);
  EXPECT_TRUE(outcome) << outcome.error().message;
  return outcome ? *outcome : ExportOutcome::failed("internal");
}

TEST(ExportRunner, QueryAndRequestExportsAnswer) {
  REQUIRE_COMPONENT(agent, "agent.wasm");
  EXPECT_EQ(run(agent, "identity", ""), ExportOutcome::succeeded("{\"id\":\"fixture\"}"));
  // A query ignores its input.
  EXPECT_EQ(run(agent, "identity", "null"), ExportOutcome::succeeded("{\"id\":\"fixture\"}"));
  EXPECT_EQ(run(agent, "skill-target", "{\"a\":1}"), ExportOutcome::succeeded("{\"a\":1}"));
  EXPECT_EQ(run(agent, "skill-target", ""), ExportOutcome::succeeded(""));
  EXPECT_EQ(run(agent, "parse-result", "err:no such agent"),
            ExportOutcome::rejected("no such agent"));
}

TEST(ExportRunner, UnknownOperationsFailAfterBinding) {
  REQUIRE_COMPONENT(agent, "agent.wasm");
  for (auto op : {"Identity", "identity ", "extra", ""})
    EXPECT_EQ(run(agent, op, ""), ExportOutcome::failed(k_unknown_operation)) << op;
}

TEST(ExportRunner, InputLimitIsCheckedFirst) {
  REQUIRE_COMPONENT(agent, "agent.wasm");
  std::string at_limit(k_max_input_bytes, 'a');
  EXPECT_EQ(run(agent, "skill-target", at_limit).kind, OutcomeKind::succeeded);
  std::string over(k_max_input_bytes + 1, 'a');
  EXPECT_EQ(run(agent, "skill-target", over), ExportOutcome::failed(k_input_too_large));
  EXPECT_EQ(run(agent, "identity", over), ExportOutcome::failed(k_input_too_large));
  EXPECT_EQ(run(agent, "no-such-export", over), ExportOutcome::failed(k_input_too_large));
}

TEST(ExportRunner, OutputLimitAppliesToAnswersOnly) {
  REQUIRE_COMPONENT(agent, "agent.wasm");
  RunLimits limits;
  limits.max_output_bytes = 1000;  // the same rule as 8 MiB, at a size the interpreter runs fast
  auto at_limit = run(agent, "skill-target", "big:1000", limits);
  EXPECT_EQ(at_limit.kind, OutcomeKind::succeeded);
  EXPECT_EQ(at_limit.text.size(), 1000u);
  EXPECT_EQ(run(agent, "skill-target", "big:1001", limits),
            ExportOutcome::failed(k_output_too_large));
  std::string long_refusal = "err:" + std::string(2000, 'r');
  EXPECT_EQ(run(agent, "skill-target", long_refusal, limits).kind, OutcomeKind::rejected);
}

TEST(ExportRunner, MissingExportFailsEveryRun) {
  REQUIRE_COMPONENT(agent, "agent_missing.wasm");
  for (auto op : {"identity", "parse-result"})
    EXPECT_EQ(run(agent, op, ""), ExportOutcome::failed("no export `cli-candidates` found"));
}

TEST(ExportRunner, WrongSignatureFailsTypeChecking) {
  REQUIRE_COMPONENT(agent, "agent_badtype.wasm");
  EXPECT_EQ(run(agent, "parse-result", ""),
            ExportOutcome::failed("type-checking export func `identity`"));
}

TEST(ExportRunner, EndlessLoopRunsOutOfFuel) {
  REQUIRE_COMPONENT(agent, "agent.wasm");
  auto outcome = run(agent, "parse-result", "spin");
  EXPECT_EQ(outcome, ExportOutcome::failed("all fuel consumed by WebAssembly"));
  EXPECT_EQ(agent->epoch(), 0u);  // finished before its watchdog fired
}

TEST(ExportRunner, WatchdogInterruptsALoopThatHasFuelLeft) {
  REQUIRE_COMPONENT(agent, "agent.wasm");
  RunLimits limits;
  limits.fuel = ~0ull;
  limits.watchdog_wait = 300ms;
  auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(run(agent, "parse-result", "spin", limits),
            ExportOutcome::failed("wasm trap: interrupt"));
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);
  EXPECT_EQ(agent->epoch(), 1u);
}

TEST(ExportRunner, HostWaitEndsAtTheWatchdog) {
  REQUIRE_COMPONENT(agent, "agent_sleeps.wasm");
  RunLimits limits;
  limits.watchdog_wait = 300ms;
  auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(run(agent, "parse-result", "sleep", limits),
            ExportOutcome::failed("wasm trap: interrupt"));
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);
}

TEST(ExportRunner, SlowRunDoesNotInterruptAnotherRun) {
  REQUIRE_COMPONENT(agent, "agent.wasm");
  RunLimits slow;
  slow.fuel = ~0ull;
  slow.watchdog_wait = 200ms;
  auto first =
      std::async(std::launch::async, [&] { return run(agent, "parse-result", "spin", slow); });
  RunLimits patient;
  patient.fuel = ~0ull;
  patient.watchdog_wait = 2s;
  std::this_thread::sleep_for(50ms);
  auto begin = std::chrono::steady_clock::now();
  auto second = run(agent, "parse-result", "spin", patient);
  EXPECT_EQ(first.get(), ExportOutcome::failed("wasm trap: interrupt"));
  EXPECT_EQ(second, ExportOutcome::failed("wasm trap: interrupt"));
  // The second run kept its own time although the first one's watchdog fired meanwhile.
  EXPECT_GE(std::chrono::steady_clock::now() - begin, 1500ms);
}

TEST(ExportRunner, RunsDoNotShareGuestState) {
  REQUIRE_COMPONENT(agent, "agent.wasm");
  // Each run starts from a fresh instance: the bump allocator starts over every time, so a
  // large answer fits again and again.
  RunLimits limits;
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(run(agent, "skill-target", "big:20000", limits).kind, OutcomeKind::succeeded);
}

// Runs on kept instances answer as runs on fresh ones; a run that trapped leaves none kept.
TEST(ExportRunner, KeptInstancesAnswerAsFreshOnes) {
  REQUIRE_COMPONENT(agent, "agent.wasm");
  InstancePool pool;
  std::optional<KeptInstances> keep(std::in_place);
  auto pooled = [&](std::string_view operation, std::string_view input) {
    ExportRun r{agent_world(), operation, input, {}, {}, {}};
    r.pool = &pool;
    auto outcome = run_export(agent, r);
    EXPECT_TRUE(outcome) << outcome.error().message;
    return outcome ? *outcome : ExportOutcome::failed("internal");
  };
  for (int i = 0; i < 300; ++i) {
    ASSERT_EQ(pooled("skill-target", "{\"a\":1}"), ExportOutcome::succeeded("{\"a\":1}"));
    ASSERT_EQ(pooled("identity", ""), ExportOutcome::succeeded("{\"id\":\"fixture\"}"));
    // A large answer grows the guest's memory: that instance is made anew.
    if (i % 50 == 0) {
      ASSERT_EQ(pooled("skill-target", "big:20000").kind, OutcomeKind::succeeded);
    }
  }
  EXPECT_EQ(pool.idle(), 1u);
  EXPECT_EQ(pooled("parse-result", "spin"),
            ExportOutcome::failed("all fuel consumed by WebAssembly"));
  EXPECT_EQ(pool.idle(), 0u);
  EXPECT_EQ(pooled("parse-result", "err:no such agent"), ExportOutcome::rejected("no such agent"));
  EXPECT_EQ(pool.idle(), 1u);
  EXPECT_EQ(pooled("nope", ""), ExportOutcome::failed(k_unknown_operation));
  EXPECT_EQ(pooled("identity", ""), ExportOutcome::succeeded("{\"id\":\"fixture\"}"));
  EXPECT_EQ(pool.idle(), 1u);

  // Once nothing asks for instances to be kept, none stays, and none is kept after a run.
  keep.reset();
  EXPECT_EQ(pool.idle(), 0u);
  EXPECT_EQ(pooled("identity", ""), ExportOutcome::succeeded("{\"id\":\"fixture\"}"));
  EXPECT_EQ(pool.idle(), 0u);
}

TEST(ExportRunner, ImportTheHostDoesNotOfferFailsTheRun) {
  REQUIRE_COMPONENT(agent, "mismatch.wasm");
  auto outcome = run(agent, "identity", "");
  EXPECT_EQ(outcome.kind, OutcomeKind::failed);
  EXPECT_NE(outcome.text.find("corvane:test-host/host@1.0.0"), std::string::npos);
}

}  // namespace export_runner_test
}  // namespace corvane::extension_runtime::engine

namespace corvane::extension_runtime::engine {
namespace export_runner_test {

TEST(ExportRunner, ExportedInstanceIsNotAFunction) {
  REQUIRE_COMPONENT(agent, "agent_instance.wasm");
  EXPECT_EQ(run(agent, "identity", ""),
            ExportOutcome::failed("export `skill-target` is not a function"));
}

}  // namespace export_runner_test
}  // namespace corvane::extension_runtime::engine
