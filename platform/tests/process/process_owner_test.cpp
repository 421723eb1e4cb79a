/*
 * Checks how a process host keeps one entry per registered owner and which owners a child that has
 * not ended holds back. Retaining hands the child over to the owner, so the tests steer it through
 * an atomic flag they share with it. The queries for retained children also reap: once the flag is
 * set, the next query finds the child ended and answers false.
 */
#include "corvane/platform/process/process_owner.hpp"

#include <gtest/gtest.h>

#include <atomic>

namespace corvane::platform {
namespace process_owner_test {

// A retained child whose end the test decides.
class FakeChild final : public OwnedChild {
 public:
  explicit FakeChild(std::shared_ptr<std::atomic<bool>> ended) : ended_(std::move(ended)) {}
  std::string describe() const override { return "FakeChild"; }
  // An exit code makes a finished state and the default state means still running. As kill()
  // reports success without touching the flag, the child stays stuck until the test sets it.
  base::Result<ChildState> try_wait() override {
    if (ended_->load()) return ChildState(0);
    return ChildState();
  }
  base::Result<void> kill() override { return {}; }
  bool startup_failed() const override { return false; }

 private:
  std::shared_ptr<std::atomic<bool>> ended_;
};

std::shared_ptr<std::atomic<bool>> retain_stuck_child(const ProcessOwner& owner) {
  auto ended = std::make_shared<std::atomic<bool>>(false);
  owner.retain(std::make_unique<FakeChild>(ended));
  return ended;
}

TEST(ProcessOwnerTest, ARetainedChildBlocksItsOwnerUntilAReapFindsItEnded) {
  ProcessOwner root = create_process_host();
  ProcessOwner owner = register_process_owner(root);
  ProcessOwner copy = owner;
  auto ended = retain_stuck_child(owner);
  EXPECT_TRUE(has_retained_children(copy));  // copies share one entry
  EXPECT_FALSE(has_retained_children(root));
  EXPECT_TRUE(host_has_retained_children(root));
  ended->store(true);
  EXPECT_FALSE(has_retained_children(owner));
  EXPECT_FALSE(host_has_retained_children(root));
}

TEST(ProcessOwnerTest, TheHostKeepsADroppedOwnersEntryWhileItRetainsAChild) {
  ProcessOwner root = create_process_host();
  std::shared_ptr<std::atomic<bool>> ended;
  {
    ProcessOwner dropped = register_process_owner(root);
    ended = retain_stuck_child(dropped);
  }
  ProcessOwner next = register_process_owner(root);  // prunes, but keeps the busy entry
  // Three entries: the root, the dropped owner with its stuck child, and the new owner.
  EXPECT_EQ(root.host()->entries.size(), 3u);
  EXPECT_TRUE(host_has_retained_children(root));
  ended->store(true);
  EXPECT_FALSE(host_has_retained_children(root));
  EXPECT_EQ(root.host()->entries.size(), 2u);  // root and next remain
}

TEST(ProcessOwnerTest, IdleEntriesOfDroppedOwnersArePrunedAtRegistration) {
  ProcessOwner root = create_process_host();
  // Each returned owner dies at the end of its statement and leaves an idle entry behind. The
  // registration after the loop prunes these, so the root's entry and its own are left.
  for (int i = 0; i < 10; ++i) register_process_owner(root);
  register_process_owner(root);
  EXPECT_EQ(root.host()->entries.size(), 2u);
}

}  // namespace process_owner_test
}  // namespace corvane::platform
