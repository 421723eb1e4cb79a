// The user-interface contributions' operation through a real runtime: the first notifier is kept,
// later calls change nothing, and while the application closes the lease is refused.
#include <gtest/gtest.h>

#include "../support/runtime_world.hpp"

namespace corvane::bootstrap {
namespace {

struct CountingNotifier final : RuntimeNotifier {
  bool reapply_settings() override { return true; }
  void invalidate_all() override {}
};

TEST(UiContributionsOperation, KeepsTheFirstNotifierOnceAndIsRefusedWhileClosing) {
  testing::RuntimeWorld world;
  auto built = world.build();
  ASSERT_TRUE(built.has_value()) << built.error().code();
  auto runtime = std::move(*built);
  EXPECT_EQ(runtime->startup_contributions().startup, std::vector<std::string>{"git-install"});
  EXPECT_TRUE(runtime->startup_contributions().pages.empty());

  auto first = std::make_shared<CountingNotifier>();
  auto second = std::make_shared<CountingNotifier>();
  EXPECT_TRUE(runtime->ui_contributions(first).has_value());
  EXPECT_TRUE(runtime->ui_contributions(second).has_value());
  EXPECT_EQ(runtime->members().account_sync->notifier(), first);
  EXPECT_EQ(runtime->members().leases->held_count(), 0u);

  runtime->begin_shutdown();
  auto refused = runtime->ui_contributions(second);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "runtime_closing");
  EXPECT_EQ(runtime->members().account_sync->notifier(), first);
}

}  // namespace
}  // namespace corvane::bootstrap
