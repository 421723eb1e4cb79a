/*
 * Tests the discovery ports and the source check context that sit on SourceOperationRuntime,
 * against real files in a temporary folder. An operation goes from start through the commit gate
 * to finish, and the tests compare what the handle answers with the status recorded under the
 * provider's key. The ports and the tests that start an operation directly share one runtime. A
 * handle has to be kept for as long as its operation should count as running, so the tests hold or
 * drop it on purpose.
 */
#include "corvane/bootstrap/cancellation/source_operation_ports.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "../support/temp_folder.hpp"

namespace corvane::bootstrap {
namespace source_operation_ports_test {

using persistence::SourceOperationState;
using testing::read_file;
using testing::TempFolder;
namespace fs = std::filesystem;

// Polls every 5 ms for up to 10 seconds, then asks once more, so that a condition met during the
// last sleep still counts.
template <typename F>
bool eventually(F done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

// For ids known to parse: EXPECT_TRUE records a failure but does not stop, and the value is read
// right after it.
source_providers::SourceProviderId provider(std::string_view id) {
  auto parsed = source_providers::SourceProviderId::parse(id);
  EXPECT_TRUE(parsed.has_value());
  return *parsed;
}

class SourceOperationPortsTest : public ::testing::Test {
 protected:
  SourceOperationPortsTest()
      : runtime_(std::make_shared<SourceOperationRuntime>(folder_.path())), ports_(runtime_) {}

  // Uses the provider's id as the target too, which is why the recorded targets repeat it. A
  // refused start records a test failure and gives null, so callers assert on the handle before
  // they use it. Dropping the result ends the operation.
  std::unique_ptr<discovery::SourceOperationHandle> start(const std::string& id,
                                                          std::string_view provider_id,
                                                          CancellationFlag flag = {},
                                                          bool exclusive = true) {
    auto started =
        ports_.start({id, provider(provider_id), std::string(provider_id), exclusive}, flag);
    EXPECT_TRUE(started.has_value()) << (started ? "" : started.error().message);
    return started ? std::move(*started) : nullptr;
  }

  // Reads the state file itself and does not ask the ports, so the tests see what was recorded. An
  // unreadable file fails the test and gives a default status.
  RefreshStatus stored(std::string_view key) const {
    auto read =
        RefreshStatus::read(read_file(folder_.path() / ("refresh." + std::string(key) + ".state")));
    EXPECT_TRUE(read.has_value());
    return read ? *read : RefreshStatus{};
  }

  // The order matters: the runtime is built from the folder's path and the ports from the runtime,
  // and destruction in reverse order lets both go before the folder.
  TempFolder folder_;
  std::shared_ptr<SourceOperationRuntime> runtime_;
  DiscoverySourceOperations ports_;
};

TEST_F(SourceOperationPortsTest, TheProviderIsTheKeyAndOneOperationRunsPerProvider) {
  auto first = start("op-1", "local-directory");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(stored("local-directory").targets, std::vector<std::string>{"local-directory"});

  auto second = ports_.start({"op-2", provider("local-directory"), "local-directory", true}, {});
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().code, "source_busy");
  // The refusal names the holder: the code, a colon and the id of the running operation.
  EXPECT_EQ(second.error().message, "source_busy:op-1");
  // Another provider is not held up.
  EXPECT_NE(start("op-3", "project-history"), nullptr);
}

TEST_F(SourceOperationPortsTest, AShutdownBeforeTheStartStaysWithTheOperation) {
  CancellationFlag flag;
  // The flag is set before any operation exists. The start must still succeed, and it must not
  // clear the flag.
  flag.cancel();
  auto handle = start("op-1", "local-directory", flag);
  ASSERT_NE(handle, nullptr);
  EXPECT_TRUE(handle->cancellation().is_cancelled());
}

TEST_F(SourceOperationPortsTest, ACancelReachesTheFlagAndClosesTheCommitGate) {
  CancellationFlag flag;
  auto handle = start("op-1", "local-directory", flag);
  ASSERT_NE(handle, nullptr);
  auto live = ports_.status("op-1");
  ASSERT_TRUE(live.has_value());
  // The outer value says that the lookup worked, the inner one that an operation with this id was
  // found.
  ASSERT_TRUE(live->has_value());
  EXPECT_EQ((*live)->state, SourceOperationState::running);
  EXPECT_TRUE((*live)->cancellable);

  auto cancelled = ports_.cancel("op-1");
  ASSERT_TRUE(cancelled.has_value()) << cancelled.error().message;
  EXPECT_TRUE(cancelled->cancel_requested);
  // The cancel call is given an id and not the flag, so the test polls and does not expect the
  // flag to be set the moment cancel returns.
  EXPECT_TRUE(eventually([&] { return flag.is_cancelled(); }));
  EXPECT_TRUE(handle->cancel_requested().value_or(false));
  auto gate = handle->begin_commit();
  ASSERT_TRUE(gate.has_value());
  // A closed gate is a successful answer of false, not an error, so a caller has to check both.
  EXPECT_FALSE(*gate);

  ASSERT_TRUE(handle->finish(SourceOperationState::cancelled, {}).has_value());
  auto finished = ports_.status("op-1");
  ASSERT_TRUE(finished.has_value() && finished->has_value());
  EXPECT_EQ((*finished)->state, SourceOperationState::cancelled);
  EXPECT_FALSE(ports_.status("op-unknown")->has_value());
}

TEST_F(SourceOperationPortsTest, EveryFinalStateIsRecordedAsTheOperationSaysIt) {
  const SourceOperationState states[] = {
      SourceOperationState::completed, SourceOperationState::partial, SourceOperationState::failed,
      SourceOperationState::cancelled};
  int n = 0;
  // Every turn uses the same provider. The handle is destroyed at the end of the turn, so the next
  // start, op-2 after op-1, does not find the provider busy.
  for (auto state : states) {
    const std::string id = "op-" + std::to_string(++n);
    auto handle = start(id, "local-directory");
    ASSERT_NE(handle, nullptr);
    ASSERT_TRUE(handle->begin_commit().value_or(false));
    ASSERT_TRUE(handle->finish(state, {"one", "two"}).has_value());
    EXPECT_EQ(stored("local-directory").state,
              source_operation_state_text(refresh_state_of(state)));
    EXPECT_EQ(stored("local-directory").failures, (std::vector<std::string>{"one", "two"}));
    // The mapping must lead back to the same state, so no two of these four may be recorded alike.
    EXPECT_EQ(operation_state_of(refresh_state_of(state)), state);
  }
}

// The guard is a claim without an operation, so there is no id to name and the refusal says
// "unknown".
TEST_F(SourceOperationPortsTest, AProviderGuardExcludesAClaimingStart) {
  auto guard = ports_.lock_provider(provider("local-directory"));
  ASSERT_TRUE(guard.has_value()) << guard.error().message;
  auto refused = ports_.start({"op-1", provider("local-directory"), "local-directory", true}, {});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "source_busy:unknown");
  // An operation that does not claim the provider may still run beside the guard.
  EXPECT_NE(start("op-2", "local-directory", {}, false), nullptr);
  // The guard has to live until here, or the start above would have had nothing to collide with.
  guard->reset();
}

TEST_F(SourceOperationPortsTest, ASourceCheckContextGatesAndFinishesItsOperation) {
  auto started = runtime_->start({}, {"check-1", "local-directory", "skill-1", false});
  ASSERT_TRUE(started.has_value());
  {
    // The context takes over the operation. The block ends before the file is read, so the check
    // also covers the destructor, which must leave a finished status as it is.
    SourceCheckContext context(std::move(*started));
    EXPECT_TRUE(context.commit_gate().value_or(false));
    auto failure = SourceProviderError::make("source_io", "member unreadable", true);
    ASSERT_TRUE(context.finish(SourceOperationState::failed, {failure}).has_value());
  }
  const RefreshStatus status = stored("local-directory");
  EXPECT_EQ(status.id, "check-1");
  EXPECT_EQ(status.state, "failed");
  // Only the error's message is recorded as a failure; its code "source_io" is not part of the
  // entry.
  EXPECT_EQ(status.failures, std::vector<std::string>{"member unreadable"});
}

// No finish is called, so the destructor has to record the end: state "failed" with
// "refresh_interrupted" as its one failure.
TEST_F(SourceOperationPortsTest, ASourceCheckContextDroppedUnfinishedIsInterrupted) {
  auto started = runtime_->start({}, {"check-1", "local-directory", "skill-1", false});
  ASSERT_TRUE(started.has_value());
  { SourceCheckContext context(std::move(*started)); }
  const RefreshStatus status = stored("local-directory");
  EXPECT_EQ(status.state, "failed");
  EXPECT_EQ(status.failures, std::vector<std::string>{"refresh_interrupted"});
}

}  // namespace source_operation_ports_test
}  // namespace corvane::bootstrap
