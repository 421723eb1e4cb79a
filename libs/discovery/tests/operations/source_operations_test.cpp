// Source operations as the front end sees them: the final state an operation's work leads to,
// cancellation from another thread and from another process while a scan runs, operations
// whose process died, and a provider that throws while it holds its lock.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "../support/discovery_fixture.hpp"
#include "corvane/content_contracts/identifiers.hpp"
#include "corvane/platform/testing/helper_child.hpp"

namespace corvane::discovery {
namespace source_operations_test {

using persistence::SourceOperationState;
using source_providers::AddManyOutcome;
using source_providers::ProviderResult;
using source_providers::RefreshCoverage;
using source_providers::RefreshOutcome;
using source_providers::SavedSourceRecord;
using testing::DiscoveryParts;
using testing::DiscoveryTest;
using testing::eventually;
using testing::provider_record;
using testing::scripted_descriptor;
using testing::ScriptedProvider;

// Both names are constant-initialised, so they are ready when the helpers below read them during
// static initialisation.
constexpr const char* cancel_variable = "CORVANE_DISCOVERY_TEST_CANCEL";
constexpr const char* hang_variable = "CORVANE_DISCOVERY_TEST_HANG";

// The directory argument and the operation id argument of a helper, "directory|id".
std::pair<std::string, std::string> split_argument(const char* argument) {
  // Cuts at the first bar: "/tmp/x|op" gives "/tmp/x" and "op". The directory must therefore hold
  // no bar, and text without one comes back whole in both halves.
  const std::string text = argument;
  const auto bar = text.find('|');
  return {text.substr(0, bar), text.substr(bar + 1)};
}

// In a second process: cancels the operation through its own service over the same store.
[[maybe_unused]] const bool cancel_helper_ran = [] {
  // Runs before main. In the ordinary test process the variable is unset, so this returns false
  // and the tests go on; in a helper it does its work and exits before any test can start.
  const char* argument = std::getenv(cancel_variable);
  if (argument == nullptr) return false;
  const auto [root, id] = split_argument(argument);
  DiscoveryParts parts(root);
  auto service = parts.build(testing::builtin_bindings(root));
  auto cancelled = service->cancel_source_operation(id);
  // The answer tells three outcomes apart: a recorded request, a record without one, and an error,
  // whose text goes back to the parent so that a failed comparison shows the reason.
  corvane::test_support::say_ready(
      cancelled && cancelled->cancel_requested
          ? "cancelled"
          : (cancelled ? "not requested" : cancelled.error().message().c_str()));
  ::_exit(0);
}();

// In a second process: starts an add whose provider never answers, reports its pid and waits
// to be killed.
[[maybe_unused]] const bool hang_helper_ran = [] {
  const char* argument = std::getenv(hang_variable);
  if (argument == nullptr) return false;
  const auto [root, id] = split_argument(argument);
  DiscoveryParts parts(root);
  auto provider = std::make_shared<ScriptedProvider>(scripted_descriptor("scripted"));
  // The pid is reported from inside the provider, so once the parent reads it the add is known to
  // be under way. The return value is needed for the lambda's type; the parent kills the process
  // while it waits.
  provider->on_add_many = [](const auto&, auto&) -> ProviderResult<AddManyOutcome> {
    corvane::test_support::say_ready(std::to_string(::getpid()).c_str());
    corvane::test_support::wait_for_release();
    return AddManyOutcome{};
  };
  auto bindings = testing::builtin_bindings(root);
  bindings.push_back(testing::bind(provider));
  // The id comes from the parent, which can then ask about the operation without having to
  // discover it.
  auto service = parts.build(std::move(bindings));
  (void)service->add_sources("scripted", {{{"url", "a"}}}, CancellationFlag(), 5, id);
  ::_exit(0);
}();

class SourceOperationsTest : public DiscoveryTest {
 protected:
  // Two stored sources of a scripted provider whose refresh of a target answers `answers[id]`.
  void build_scripted(
      std::map<std::string, std::function<ProviderResult<RefreshOutcome>()>> answers_by_key) {
    provider_ = std::make_shared<ScriptedProvider>(scripted_descriptor("scripted"));
    // The sources are stored before the service is built. Their ids are known only after seeding,
    // so the answers are keyed again by id below, because a refresh names its target by id.
    for (const auto& [key, answer] : answers_by_key) {
      ids_[key] = seed_source("scripted", provider_record(key, {"a"}));
    }
    std::map<std::string, std::function<ProviderResult<RefreshOutcome>()>> answers;
    for (auto& [key, answer] : answers_by_key) answers[ids_[key]] = answer;
    // The map is captured by value, since the local one is gone when the refresh runs. A refresh
    // without a target, or with one that was not seeded, breaks the script: the target is
    // dereferenced and looked up with at().
    provider_->on_refresh = [answers](const std::optional<std::string>& target, const auto&,
                                      auto&) { return answers.at(*target)(); };
    build({provider_});
  }
  // Ids come in the order of their keys, which is why the cases use "a-first" and "b-second".
  std::vector<std::string> ids() {
    std::vector<std::string> all;
    for (const auto& [key, id] : ids_) all.push_back(id);
    return all;
  }

  std::shared_ptr<ScriptedProvider> provider_;
  std::map<std::string, std::string> ids_;
};

std::function<ProviderResult<RefreshOutcome>()> failing() {
  return []() -> ProviderResult<RefreshOutcome> {
    return std::unexpected(SourceProviderError::make("network", "unreachable", true));
  };
}
// The coverage names just the source of this key, so the outcome speaks for one source and leaves
// the other to its own answer. The key must match the seeded one, because the source id is derived
// from it.
std::function<ProviderResult<RefreshOutcome>()> succeeding(const std::string& key) {
  return [key]() -> ProviderResult<RefreshOutcome> {
    auto record = provider_record(key, {"a"});
    return RefreshOutcome{
        {RefreshCoverage::Only{{content_contracts::source_id("scripted", key)}}}, {record}, {}};
  };
}
// Uses the shared cancelled error rather than an ordinary one, which is what separates a
// cancellation from a failure when the final state is chosen.
std::function<ProviderResult<RefreshOutcome>()> cancelled() {
  return []() -> ProviderResult<RefreshOutcome> {
    return std::unexpected(content_contracts::cancelled_provider_error());
  };
}

// The answers of the two sources, in key order, and the state they must add up to.
struct FinalStateCase {
  const char* name;
  std::function<ProviderResult<RefreshOutcome>()> first;
  std::function<ProviderResult<RefreshOutcome>()> second;
  SourceOperationState state;
};

class FinalStateTest : public SourceOperationsTest,
                       public ::testing::WithParamInterface<FinalStateCase> {};

TEST_P(FinalStateTest, TheWorkDecidesTheFinalStateAndTheRuntimeRecordsIt) {
  const FinalStateCase& c = GetParam();
  build_scripted({{"a-first", c.first}, {"b-second", c.second}});
  auto refreshed = service().refresh_sources({RefreshSelection::Sources{ids()}}, token_, 5);
  // The call succeeds in each case, even when both sources fail: failures of single sources show
  // in the operation's state, not as an error of the refresh.
  ASSERT_TRUE(refreshed.has_value());
  // The last status event is the final one, and it carries the id that the service made up, as the
  // test passed none.
  const auto last = parts_->events->statuses().back();
  EXPECT_EQ(last.state, c.state);
  EXPECT_FALSE(last.cancellable);
  // The runtime holds the same end for any process that asks.
  auto live = parts_->runtime->status(last.id);
  ASSERT_TRUE(live.has_value());
  // Two layers are checked: the query worked, and it found the operation. An unknown id would be
  // an empty optional, not an error.
  ASSERT_TRUE(live->has_value());
  EXPECT_EQ((*live)->state, c.state);
  auto stored = service().source_operation_status(last.id);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ((*stored)->state, c.state);
}

// One success is enough to turn failed into partial. A cancellation outranks a failure beside it,
// so the last case ends cancelled and not failed.
INSTANTIATE_TEST_SUITE_P(
    Cases, FinalStateTest,
    ::testing::Values(FinalStateCase{"TwoFailuresNoSuccess", failing(), failing(),
                                     SourceOperationState::failed},
                      FinalStateCase{"OneSuccessOneFailure", succeeding("a-first"), failing(),
                                     SourceOperationState::partial},
                      FinalStateCase{"AllDone", succeeding("a-first"), succeeding("b-second"),
                                     SourceOperationState::completed},
                      FinalStateCase{"CancelledDespiteFailures", failing(), cancelled(),
                                     SourceOperationState::cancelled}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SourceOperationsTest, CancellingFindsNothingToCancelOrTooMuch) {
  build();
  // Without an id the service looks for the one active operation, and the message names what it
  // looked for. With an id the message repeats that id.
  auto none = service().cancel_source_operation(std::nullopt);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message(), "source was not found: active source operation");
  auto unknown = service().cancel_source_operation(std::string("nope"));
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().message(), "source was not found: nope");

  // A finished operation cannot be cancelled.
  work_.skill("one/a", "a");
  // Runs a whole add to its end, so the last status event belongs to an operation that exists but
  // is over. That gives a different error from an id that is not known.
  add_folder(work_.path() / "one");
  const auto finished = parts_->events->statuses().back().id;
  auto late = service().cancel_source_operation(finished);
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error().message(),
            "source operation is not supported: source operation cannot be cancelled");
}

TEST_F(SourceOperationsTest, TwoRunningOperationsMakeACancelWithoutIdAmbiguous) {
  // Declared before the threads, so both outlive them: the jthreads join when the test returns,
  // also when an assertion ends it early.
  std::atomic<int> waiting{0};
  CancellationFlag release;
  auto hanging = [&](const std::string& id) {
    auto provider = std::make_shared<ScriptedProvider>(scripted_descriptor(id));
    // Each provider counts itself in before it blocks, which lets the test wait until both
    // operations are really inside their provider.
    provider->on_add_many = [&](const auto& inputs, auto&) -> ProviderResult<AddManyOutcome> {
      ++waiting;
      eventually([&] { return release.is_cancelled(); });
      // One result per input, as the outcome of an add holds an entry for each. What it says does
      // not matter here.
      return AddManyOutcome(inputs.size(), std::unexpected(SourceProviderError::make(
                                               "network", "unreachable", true)));
    };
    return provider;
  };
  // Two separate providers are needed, since operations of one provider share its lock and the
  // second would not get to run beside the first.
  build({hanging("first"), hanging("second")});
  std::jthread one([&] { (void)service().add_sources("first", {{{"url", "a"}}}, token_, 5); });
  std::jthread two([&] {
    (void)service().add_sources("second", {{{"url", "a"}}}, CancellationFlag(), 5);
  });
  // Cancelling earlier could find one operation or none and give another answer than the ambiguous
  // one.
  ASSERT_TRUE(eventually([&] { return waiting.load() == 2; }));
  auto ambiguous = service().cancel_source_operation(std::nullopt);
  // Released before the assertions, so a failed one does not leave the threads waiting for a flag
  // that nobody sets.
  release.cancel();
  ASSERT_FALSE(ambiguous.has_value());
  EXPECT_EQ(ambiguous.error().message(),
            "source operation is not supported: multiple source operations are active");
}

// A scan of the real local-directory provider held inside its first progress report until its
// operation's flag is set: the cancellation arrives mid-scan.
class MidScanCancelTest : public DiscoveryTest {
 protected:
  void SetUp() override {
    build();
    for (int i = 0; i < 8; ++i) work_.skill("project/skill-" + std::to_string(i), "s");
    // The callback runs on the scanning thread, so blocking in it holds the scan in the middle of
    // a report. It waits on the very flag handed to the add, so it also shows that a cancellation
    // by id, or from another process, reaches that flag.
    parts_->events->on_preview([this](const PreviewEvent& event) {
      // Stored before scanning_ is set, and compared only after the scan thread has been joined.
      first_preview_ = event.operation_id;
      scanning_ = true;
      eventually([this] { return token_.is_cancelled(); });
    });
  }
  // Runs the add on another thread; answers it once the scan has ended.
  std::expected<AddSourcesResult, SourceOperationFailure> add_while(
      const std::function<void()>& cancel) {
    // Written by the scan thread and read after join(), so it needs no lock of its own.
    std::optional<std::expected<AddSourcesResult, SourceOperationFailure>> result;
    std::jthread scan([&] {
      result = service().add_sources("local-directory",
                                     {{{"path", (work_.path() / "project").string()}}}, token_, 1,
                                     operation_id_);
    });
    // Waits until the scan is held in its first report; a cancel sent before the operation exists
    // would find nothing. EXPECT, not ASSERT, because the function returns a value.
    EXPECT_TRUE(eventually([&] { return scanning_.load(); }));
    cancel();
    // The join must come after the cancel: the scan is held until the flag is set.
    scan.join();
    return *result;
  }
  // Checks the end from each side: the error the caller gets, the store, the preview and the
  // recorded status. ASSERT works here because the function returns void, but it leaves only this
  // function, not the test.
  void expect_cancelled_and_unchanged(
      const std::expected<AddSourcesResult, SourceOperationFailure>& result) {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().operation_id, operation_id_);
    EXPECT_EQ(result.error().error.code(), "cancelled");
    EXPECT_TRUE(present_sources().empty());
    EXPECT_EQ(first_preview_, operation_id_);
    // The preview ends with the operation, while its status record can still be read.
    EXPECT_FALSE(service().source_operation_preview(operation_id_).has_value());
    auto record = service().source_operation_status(operation_id_);
    ASSERT_TRUE(record.has_value());
    ASSERT_TRUE(record->has_value());
    EXPECT_EQ((*record)->state, SourceOperationState::cancelled);
    EXPECT_TRUE((*record)->cancel_requested);
    EXPECT_FALSE((*record)->cancellable);
  }

  // Fixed by the test, so that the second process can be told which operation to cancel.
  const std::string operation_id_ = "0190a000-0000-7000-8000-0000000000c1";
  // Atomic, because the scan thread sets it while the test thread polls it.
  std::atomic<bool> scanning_{false};
  std::string first_preview_;
};

TEST_F(MidScanCancelTest, ACancelWithoutIdFromAnotherThreadStopsTheScanWithNothingWritten) {
  // Outer optional: whether the cancel ran at all. Inner expected: what the service answered.
  std::optional<std::expected<SourceOperationRecord, SourceLifecycleError>> cancel;
  auto result = add_while([&] {
    // The add holds the provider's lock while its scan is held; the cancel must not need it.
    cancel = service().cancel_source_operation(std::nullopt);
  });
  ASSERT_TRUE(cancel.has_value());
  ASSERT_TRUE(cancel->has_value()) << cancel->error().message();
  EXPECT_EQ((*cancel)->id, operation_id_);
  EXPECT_TRUE((*cancel)->cancel_requested);
  expect_cancelled_and_unchanged(result);
  // Start, accepted cancellation, finish.
  const auto statuses = parts_->events->statuses();
  // The request is an event of its own with the state still running: accepting a cancel does not
  // end the operation, the work does when it notices the flag.
  ASSERT_EQ(statuses.size(), 3u);
  EXPECT_TRUE(statuses[1].cancel_requested);
  EXPECT_EQ(statuses[1].state, SourceOperationState::running);
}

TEST_F(MidScanCancelTest, ACancelFromASecondProcessStopsTheScan) {
  std::string answer;
  auto result = add_while([&] {
    // The helper gets the same root, so its service works on the same store; that store is the one
    // thing it shares with the scan held in this process.
    corvane::test_support::HelperChild child(cancel_variable, root_.str() + "|" + operation_id_);
    ASSERT_TRUE(child.started());
    answer = child.wait_ready(std::chrono::seconds(60));
  });
  // "cancelled" means the helper got a record with the request set. The checks after it show that
  // this process acted on the request.
  EXPECT_EQ(answer, "cancelled");
  expect_cancelled_and_unchanged(result);
}

TEST_F(SourceOperationsTest, AnOperationWhoseProcessDiedIsReportedInterrupted) {
  build();
  const std::string id = "0190a000-0000-7000-8000-0000000000d1";
  {
    // The block ends the helper's lifetime before the status is asked for again, so the later
    // checks see an operation without a living process.
    corvane::test_support::HelperChild child(hang_variable, root_.str() + "|" + id);
    ASSERT_TRUE(child.started());
    const std::string pid = child.wait_ready(std::chrono::seconds(60));
    ASSERT_FALSE(pid.empty());
    // Running in the other process: this one sees it running and cancellable.
    auto running = service().source_operation_status(id);
    ASSERT_TRUE(running.has_value());
    ASSERT_TRUE(running->has_value());
    EXPECT_EQ((*running)->state, SourceOperationState::running);
    EXPECT_TRUE((*running)->cancellable);
    // SIGKILL cannot be caught, so the helper has no chance to record an end of its own. What is
    // reported below is worked out from the dead process, not written by it.
    ASSERT_EQ(::kill(static_cast<pid_t>(std::stol(pid)), SIGKILL), 0);
    // Waits for the exit, as kill() returns once the signal is sent and the process may still be
    // there for a moment.
    ASSERT_EQ(child.wait_exit(std::chrono::seconds(10)), 128);
  }
  auto status = service().source_operation_status(id);
  ASSERT_TRUE(status.has_value()) << status.error().message();
  ASSERT_TRUE(status->has_value());
  EXPECT_EQ((*status)->state, SourceOperationState::failed);
  ASSERT_EQ((*status)->diagnostics.size(), 1u);
  // The code speaks of a refresh although the operation was an add: interrupted operations share
  // it. Being retryable, it tells the caller that the work may be started again.
  EXPECT_EQ((*status)->diagnostics[0].code, "refresh_interrupted");
  EXPECT_TRUE((*status)->diagnostics[0].retryable);
  // Not counted as running any more, and no longer cancellable.
  EXPECT_EQ(service().cancel_source_operation(std::nullopt).error().message(),
            "source was not found: active source operation");
  EXPECT_EQ(service().cancel_source_operation(id).error().message(),
            "source operation is not supported: source operation cannot be cancelled");
}

TEST_F(SourceOperationsTest, AProviderThatThrowsPoisonsItsLockAndOnlyItsLock) {
  auto throwing = std::make_shared<ScriptedProvider>(scripted_descriptor("throwing"));
  const std::string source = seed_source("throwing", provider_record("repo", {"a"}));
  // Throws instead of returning an error, so the exception passes through the service while the
  // provider's lock is held.
  throwing->on_refresh = [](const auto&, const auto&, auto&) -> ProviderResult<RefreshOutcome> {
    throw std::runtime_error("provider bug");
  };
  build({throwing});
  const std::string id = "0190a000-0000-7000-8000-0000000000e1";
  // The exception reaches the caller unchanged; the service does not turn it into an operation
  // failure.
  EXPECT_THROW((void)service().refresh_sources({RefreshSelection::Source{source}}, token_, 5, id),
               std::runtime_error);

  // The exception left the operation unfinished: the runtime reports it interrupted.
  auto status = service().source_operation_status(id);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ((*status)->state, SourceOperationState::failed);
  EXPECT_FALSE(service().source_operation_preview(id).has_value());

  // The provider would throw again if it were reached, so an error result shows that the lock
  // stops the call first. The second round shows that a refused attempt does not clear the poison.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto again = service().refresh_sources({RefreshSelection::Source{source}}, token_, 5);
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().error.message(),
              "source provider contract failed: provider throwing operation lock is poisoned");
  }
  // Taking the lock directly is refused too, so the poison belongs to the lock and not to the
  // refresh path.
  auto lock = service().lock_provider("throwing");
  EXPECT_FALSE(lock.has_value());
  // Another provider works on.
  work_.skill("one/a", "a");
  EXPECT_FALSE(add_folder(work_.path() / "one").empty());
}

}  // namespace source_operations_test
}  // namespace corvane::discovery
