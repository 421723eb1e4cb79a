// The user-interface contributions' operation through a real runtime: the first call starts the
// background account synchronisation, later calls start nothing more, and while the
// application closes the lease is refused.
#include <gtest/gtest.h>

#include "../support/eventually.hpp"
#include "../support/runtime_world.hpp"

namespace corvane::bootstrap {
namespace ui_contributions_operations_test {

struct CountingNotifier final : RuntimeNotifier {
  bool reapply_settings() override { return true; }
  void invalidate_all() override {}
};

TEST(UiContributionsOperation, StartsTheBackgroundSynchronisationOnceAndIsRefusedWhileClosing) {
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
  // The one worker's lease; the second call kept none.
  EXPECT_TRUE(runtime->members().account_sync_state->started.load());
  EXPECT_EQ(runtime->members().leases->held_count(), 1u);

  runtime->begin_shutdown();
  auto refused = runtime->ui_contributions(second);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "runtime_closing");
  EXPECT_TRUE(testing::eventually([&] { return runtime->is_quiescent(); }));
}

}  // namespace ui_contributions_operations_test
}  // namespace corvane::bootstrap
