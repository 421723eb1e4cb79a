#include "corvane/extension_runtime/engine/export_runner.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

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

// The ids of this process's threads.
std::set<std::string> process_threads() {
  std::set<std::string> ids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
    ids.insert(entry.path().filename().string());
  return ids;
}

std::size_t threads_beyond(const std::set<std::string>& before) {
  std::size_t count = 0;
  for (const auto& id : process_threads()) count += before.count(id) == 0 ? 1 : 0;
  return count;
}

// The same once threads that were joined have left the list too, which the kernel does a little
// after the join; gives up after a while, answering the last count.
std::size_t settled_threads_beyond(const std::set<std::string>& before, std::size_t at_most) {
  auto count = threads_beyond(before);
  for (int i = 0; i < 200 && count > at_most; ++i) {
    std::this_thread::sleep_for(50ms);
    count = threads_beyond(before);
  }
  return count;
}

// Every run is watched, but by one thread of the process, not one of its own.
TEST(ExportRunner, RunsShareOneWatchdogThread) {
  REQUIRE_COMPONENT(agent, "agent.wasm");
  InstancePool pool;
  KeptInstances keep;
  auto short_runs = [&](int count) {
    for (int i = 0; i < count; ++i) {
      ASSERT_EQ(run(agent, "identity", ""), ExportOutcome::succeeded("{\"id\":\"fixture\"}"));
      ExportRun pooled{agent_world(), "skill-target", "{}", {}, {}, {}};
      pooled.pool = &pool;
      auto outcome = run_export(agent, pooled);
      ASSERT_TRUE(outcome) << outcome.error().message;
      ASSERT_EQ(*outcome, ExportOutcome::succeeded("{}"));
    }
  };
  const auto before = process_threads();
  short_runs(100);
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w) workers.emplace_back([&] { short_runs(50); });
  for (auto& worker : workers) worker.join();
  EXPECT_LE(settled_threads_beyond(before, 1), 1u);
  short_runs(100);
  EXPECT_LE(settled_threads_beyond(before, 1), 1u);
  EXPECT_EQ(agent->epoch(), 0u);

  // While runs are under way, there is one thread for each and one watching them all. (Counted
  // after some have ended, the check holds all the more.)
  RunLimits endless;
  endless.fuel = ~0ull;
  endless.watchdog_wait = 1500ms;
  const auto idle = process_threads();
  std::vector<std::future<ExportOutcome>> spinning;
  for (int i = 0; i < 3; ++i)
    spinning.push_back(std::async(std::launch::async,
                                  [&] { return run(agent, "parse-result", "spin", endless); }));
  std::this_thread::sleep_for(300ms);
  EXPECT_LE(threads_beyond(idle), spinning.size() + 1);
  for (auto& outcome : spinning)
    EXPECT_EQ(outcome.get(), ExportOutcome::failed("wasm trap: interrupt"));
  EXPECT_EQ(agent->epoch(), spinning.size());
}

// A run's deadline holds while others, due before or after it, come and go beside it.
TEST(ExportRunner, WatchdogInterruptsALongRunBesideOtherRuns) {
  REQUIRE_COMPONENT(agent, "agent.wasm");
  REQUIRE_COMPONENT(endless_agent, "agent.wasm");
  REQUIRE_COMPONENT(patient_agent, "agent.wasm");
  auto spin = [](const std::shared_ptr<const PreparedComponent>& component,
                 std::chrono::milliseconds wait) {
    RunLimits limits;
    limits.fuel = ~0ull;
    limits.watchdog_wait = wait;
    return std::async(std::launch::async,
                      [=] { return run(component, "parse-result", "spin", limits); });
  };
  // One due later is watched first, then the one due first.
  auto patient_run = spin(patient_agent, 2500ms);
  std::this_thread::sleep_for(100ms);
  auto long_run = spin(endless_agent, 1s);
  // Short runs, the first due before it and the rest after it.
  RunLimits sooner, later;
  sooner.watchdog_wait = 300ms;
  later.watchdog_wait = 30s;
  int short_runs = 0;
  do {
    auto outcome = run(agent, "skill-target", "{}", short_runs++ < 20 ? sooner : later);
    // A loaded machine may keep a short run past its 300 ms; it is then interrupted.
    if (outcome.kind != OutcomeKind::succeeded) {
      EXPECT_EQ(outcome, ExportOutcome::failed("wasm trap: interrupt"));
    }
  } while (long_run.wait_for(0s) != std::future_status::ready);
  EXPECT_EQ(long_run.get(), ExportOutcome::failed("wasm trap: interrupt"));
  EXPECT_EQ(patient_run.get(), ExportOutcome::failed("wasm trap: interrupt"));
  // Their watchdogs ended them, not the stores' later deadlines.
  EXPECT_EQ(endless_agent->epoch(), 1u);
  EXPECT_EQ(patient_agent->epoch(), 1u);
}

// A closed run is forgotten: its watchdog does not fire once its deadline passes.
TEST(ExportRunner, ClosedRunsAreNotInterruptedAtTheirDeadline) {
  REQUIRE_COMPONENT(agent, "agent.wasm");
  RunLimits limits;
  limits.watchdog_wait = 100ms;
  for (int i = 0; i < 50; ++i) {
    auto outcome = run(agent, "skill-target", "{}", limits);
    if (outcome.kind != OutcomeKind::succeeded) {
      EXPECT_EQ(outcome, ExportOutcome::failed("wasm trap: interrupt"));
    }
  }
  const auto fired = agent->epoch();
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(agent->epoch(), fired);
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
