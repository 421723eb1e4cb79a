// The account synchronisation of a real runtime where no account is needed to answer: the
// background worker's start, its first pass and its end at exit, a start that fails, the delays
// of passes without an owner, the refusals while the application closes and the history
// cursor's check. Synchronisations of a signed-in account run against the loopback account
// service in the commands' tests.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "../support/eventually.hpp"
#include "../support/runtime_world.hpp"
#include "corvane/bootstrap/account/account_review_operations.hpp"

namespace corvane::bootstrap {
namespace account_sync_operations_test {

using namespace std::chrono_literals;
using testing::eventually;
using testing::RuntimeWorld;

struct CountingNotifier final : RuntimeNotifier {
  bool reapply_settings() override {
    ++reapplied;
    return true;
  }
  void invalidate_all() override { ++invalidated; }
  std::atomic<int> reapplied{0};
  std::atomic<int> invalidated{0};
};

// Threads refused until the test lets them start.
std::atomic<bool> g_threads_refused{true};
bool refusing_starter(std::function<void()> body) {
  if (g_threads_refused.load()) return false;
  return start_account_sync_thread(std::move(body));
}

class AccountSync : public ::testing::Test {
 protected:
  std::shared_ptr<DesktopRuntime> build(
      AccountSyncThreadStarter starter = start_account_sync_thread) {
    RuntimeBuildInputs inputs = world_.inputs();
    // Origins nothing is ever asked at: nobody signs in here.
    inputs.account_configuration = AccountServiceConfiguration{
        "https://127.0.0.1:9", "https://127.0.0.1:9", "https://127.0.0.1:9", {}};
    inputs.start_sync_thread = starter;
    auto built = build_runtime(inputs);
    EXPECT_TRUE(built.has_value()) << (built ? "" : built.error().code());
    return built ? *built : nullptr;
  }

  RuntimeWorld world_;
};

TEST_F(AccountSync, TheWorkerStartsOnceAndAnExitBetweenPassesNeverWaitsForIt) {
  auto runtime = build();
  ASSERT_TRUE(runtime);
  auto notifier = std::make_shared<CountingNotifier>();
  ASSERT_TRUE(runtime->start_account_sync_worker(notifier));
  ASSERT_TRUE(runtime->start_account_sync_worker(notifier));
  // One worker, holding one lease; the second start kept none.
  EXPECT_EQ(runtime->members().leases->held_count(), 1u);
  // Its first pass, a second after the start, asks for the signed-in account.
  EXPECT_TRUE(eventually([&] { return runtime->members().account_client->filled(); }, 10s));
  EXPECT_FALSE(runtime->is_quiescent());

  // Now it waits a minute for its next pass; quitting does not.
  const auto asked = std::chrono::steady_clock::now();
  runtime->begin_shutdown();
  EXPECT_TRUE(eventually([&] { return runtime->is_quiescent(); }, 10s));
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s);
  // Without an owner a pass tells the page nothing.
  EXPECT_EQ(notifier->invalidated.load(), 0);
  EXPECT_EQ(notifier->reapplied.load(), 0);
  EXPECT_EQ(runtime->start_account_sync_worker(notifier).error().code(), "runtime_closing");
}

TEST_F(AccountSync, AWorkerThatCannotStartIsReportedAndTheNextStartTriesAgain) {
  g_threads_refused = true;
  auto runtime = build(refusing_starter);
  ASSERT_TRUE(runtime);
  auto notifier = std::make_shared<CountingNotifier>();
  auto refused = runtime->start_account_sync_worker(notifier);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), "snapshot_sync_worker_unavailable");
  EXPECT_EQ(refused.error().get_if<ServiceError::Coded>()->message,
            "Account synchronization worker could not start");
  const auto& state = *runtime->members().account_sync_state;
  EXPECT_TRUE(state.unavailable.load());
  EXPECT_FALSE(state.started.load());
  // The lease went with the thread that never ran.
  EXPECT_EQ(runtime->members().leases->held_count(), 0u);

  g_threads_refused = false;
  ASSERT_TRUE(runtime->start_account_sync_worker(notifier));
  EXPECT_FALSE(state.unavailable.load());
  EXPECT_TRUE(state.started.load());
  runtime->begin_shutdown();
  EXPECT_TRUE(eventually([&] { return runtime->is_quiescent(); }, 10s));
}

TEST_F(AccountSync, APassWithoutAnOwnerComesBackAfterAMinuteAndTellsNobody) {
  auto runtime = build();
  ASSERT_TRUE(runtime);
  CountingNotifier notifier;
  for (std::uint64_t previous : {1u, 60u, 240u, 900u}) {
    EXPECT_EQ(runtime->background_account_sync(notifier, previous), 60u) << previous;
  }
  runtime->begin_shutdown();
  EXPECT_EQ(runtime->background_account_sync(notifier, 480), 60u);
  EXPECT_EQ(notifier.invalidated.load(), 0);
  EXPECT_EQ(notifier.reapplied.load(), 0);
  EXPECT_TRUE(runtime->is_quiescent());
}

TEST_F(AccountSync, WhileClosingTheSynchronisationAndItsStatusAreBusy) {
  auto runtime = build();
  ASSERT_TRUE(runtime);
  runtime->begin_shutdown();
  EXPECT_EQ(runtime->synchronize_account().error().code(), "account_busy");
  EXPECT_EQ(runtime->account_sync_status().error().code(), "account_busy");
  EXPECT_EQ(runtime->account_sync_context().error().code(), "account_busy");
  // Nothing was recorded for anybody.
  EXPECT_FALSE(std::filesystem::exists(world_.data() / "sync-activity"));
  EXPECT_TRUE(runtime->is_quiescent());
}

TEST_F(AccountSync, AHistoryCursorIsCheckedBeforeTheLease) {
  auto runtime = build();
  ASSERT_TRUE(runtime);
  runtime->begin_shutdown();
  for (const std::string& cursor :
       {std::string(1025, 'c'), std::string("two words"), std::string("tab\there"),
        std::string("caf\xc3\xa9"), std::string("new\nline")}) {
    auto refused = runtime->account_history_page(cursor);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code(), "snapshot_history_invalid_request") << cursor;
  }
  // A valid one gets as far as the lease, which a closing runtime refuses.
  for (const std::string& cursor : {std::string(), std::string(1024, '~'), std::string("a&b#c")}) {
    auto refused = runtime->account_history_page(cursor);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code(), "account_busy") << cursor;
  }
  EXPECT_FALSE(runtime->members().account_client->filled());
}

TEST_F(AccountSync, AHistoryRevisionIsCheckedBeforeTheLeaseAndEveryDriverIsRefusedWhileClosing) {
  auto runtime = build();
  ASSERT_TRUE(runtime);
  runtime->begin_shutdown();
  const membership_sync::SnapshotSyncReviewRequest request{
      "token", {}, {membership_sync::SnapshotSyncProtectionChoice::DirectOverwrite{}}};
  const std::string lower(40, 'a');
  for (const std::string& revision :
       {std::string(40, 'A'), std::string(39, 'a'), std::string(41, 'a'), std::string(40, '0'),
        std::string(64, '0'), std::string(), lower.substr(0, 39) + "g"}) {
    EXPECT_EQ(preview_account_history_restore(*runtime, revision, {}).error().code(),
              "snapshot_history_invalid_request")
        << revision;
    EXPECT_EQ(apply_account_history_restore(*runtime, revision, request).error().code(),
              "snapshot_history_invalid_request")
        << revision;
  }
  // Valid revisions of both lengths reach the lease.
  for (const std::string& revision : {lower, std::string(64, 'f')}) {
    EXPECT_EQ(preview_account_history_restore(*runtime, revision, {}).error().code(),
              "runtime_closing");
    EXPECT_EQ(apply_account_history_restore(*runtime, revision, request).error().code(),
              "runtime_closing");
  }
  EXPECT_EQ(preview_account_sync_review(*runtime, {}).error().code(), "runtime_closing");
  EXPECT_EQ(apply_account_sync_review(*runtime, request).error().code(), "runtime_closing");
  EXPECT_EQ(preview_account_sync_conflicts(*runtime, {}, {}).error().code(), "runtime_closing");
  EXPECT_EQ(apply_account_sync_conflicts(*runtime, {"token", {}, {}}).error().code(),
            "runtime_closing");
  const auto refused = preview_account_sync_review(*runtime, {});
  const auto* coded = refused.error().get_if<ServiceError::Coded>();
  ASSERT_NE(coded, nullptr);
  EXPECT_EQ(coded->message, "runtime is shutting down");
  EXPECT_FALSE(runtime->members().account_client->filled());
}

}  // namespace account_sync_operations_test
}  // namespace corvane::bootstrap
