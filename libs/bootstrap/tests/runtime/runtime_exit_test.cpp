// When the runtime lets the process exit: closing begun, no lease held, the agent jobs idle, the
// Git prerequisite idle, and no retained child process left, for a while at most.
#include <gtest/gtest.h>

#include "../support/runtime_world.hpp"

namespace corvane::bootstrap {
namespace runtime_exit_test {

using testing::RuntimeWorld;

// A child whose end can never be confirmed: it always answers that it still runs. No real
// process can be made to refuse a kill here.
class UnconfirmedChild final : public platform::OwnedChild {
 public:
  std::string describe() const override { return "unconfirmed"; }
  base::Result<platform::ChildState> try_wait() override { return std::nullopt; }
  base::Result<void> kill() override { return {}; }
  bool startup_failed() const override { return false; }
};

class RuntimeExit : public ::testing::Test {
 protected:
  void SetUp() override {
    RuntimeBuildInputs inputs = world_.inputs();
    inputs.clock = &clock_;
    auto built = build_runtime(inputs);
    ASSERT_TRUE(built.has_value()) << built.error().code();
    runtime_ = std::move(*built);
  }

  RuntimeWorld world_;
  base::ManualClock clock_{1'000'000};
  std::shared_ptr<DesktopRuntime> runtime_;
};

TEST_F(RuntimeExit, AHeldLeaseKeepsTheRuntimeBusyUntilItEnds) {
  auto lease = acquire_runtime_lease(runtime_->members().leases);
  ASSERT_TRUE(lease.has_value());
  CancellationFlag flag;
  lease->attach_cancellation(flag);
  runtime_->begin_shutdown();
  EXPECT_TRUE(flag.is_cancelled());
  EXPECT_FALSE(runtime_->is_quiescent());
  lease->release();
  EXPECT_TRUE(runtime_->is_quiescent());
}

TEST_F(RuntimeExit, AnUnconfirmedChildHoldsTheExitBackForTheGracePeriodOnly) {
  runtime_->members().process_host->retain(std::make_unique<UnconfirmedChild>());
  runtime_->begin_shutdown();
  EXPECT_FALSE(runtime_->is_quiescent());
  clock_.advance_millis(std::chrono::milliseconds(k_retained_child_grace).count() - 1);
  EXPECT_FALSE(runtime_->is_quiescent());
  EXPECT_FALSE(runtime_->left_retained_children());
  clock_.advance_millis(1);
  EXPECT_TRUE(runtime_->is_quiescent());
  EXPECT_TRUE(runtime_->left_retained_children());
}

TEST_F(RuntimeExit, TheGracePeriodStartsOnlyOnceEverythingElseHasStopped) {
  runtime_->members().process_host->retain(std::make_unique<UnconfirmedChild>());
  auto lease = acquire_runtime_lease(runtime_->members().leases);
  ASSERT_TRUE(lease.has_value());
  runtime_->begin_shutdown();
  // While a lease is held the children are not even looked at.
  clock_.advance_millis(std::chrono::milliseconds(k_retained_child_grace).count() * 2);
  EXPECT_FALSE(runtime_->is_quiescent());
  lease->release();
  EXPECT_FALSE(runtime_->is_quiescent());
  clock_.advance_millis(std::chrono::milliseconds(k_retained_child_grace).count());
  EXPECT_TRUE(runtime_->is_quiescent());
}

}  // namespace runtime_exit_test
}  // namespace corvane::bootstrap
