#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "corvane/host_services/process/owned.hpp"

namespace corvane::host_services {
namespace process_host_test {

enum class ChildAnswer { running, ended, query_fails };

// A retained child whose answer to the status query the test decides.
class ScriptedChild final : public OwnedChild {
 public:
  ScriptedChild(std::string name, std::shared_ptr<std::atomic<ChildAnswer>> answer)
      : name_(std::move(name)), answer_(std::move(answer)) {}
  std::string describe() const override { return name_; }
  base::Result<platform::ChildState> try_wait() override {
    switch (answer_->load()) {
      case ChildAnswer::ended:
        return platform::ChildState(0);
      case ChildAnswer::query_fails:
        return base::make_error("process_wait_failed", "no status");
      case ChildAnswer::running:
        break;
    }
    return platform::ChildState();
  }
  base::Result<void> kill() override { return {}; }
  bool startup_failed() const override { return false; }

 private:
  std::string name_;
  std::shared_ptr<std::atomic<ChildAnswer>> answer_;
};

std::shared_ptr<std::atomic<ChildAnswer>> retain(const ProcessOwner& owner, std::string name,
                                                 ChildAnswer answer) {
  auto state = std::make_shared<std::atomic<ChildAnswer>>(answer);
  owner.retain(std::make_unique<ScriptedChild>(std::move(name), state));
  return state;
}

std::vector<std::string> retained_names(const ProcessOwner& owner) {
  std::lock_guard lock(owner.entry()->mutex);
  std::vector<std::string> names;
  for (const auto& child : owner.entry()->retained) names.push_back(child->describe());
  return names;
}

TEST(ProcessHostTest, ANewHostHasOneEntryThatItsRootOwnerStillHolds) {
  ProcessOwner root = create_process_host();
  EXPECT_EQ(root.entry().use_count(), 2);  // the host's list and the owner
  EXPECT_EQ(root.host().use_count(), 1);   // the owner alone
  EXPECT_FALSE(has_retained_children(root));
  EXPECT_FALSE(host_has_retained_children(root));
  ASSERT_EQ(root.host()->entries.size(), 1u);
  EXPECT_EQ(root.host()->entries[0], root.entry());

  ProcessOwner second = register_process_owner(root);
  EXPECT_EQ(second.host(), root.host());
  ASSERT_EQ(root.host()->entries.size(), 2u);
  EXPECT_EQ(root.host()->entries[0], root.entry());
  EXPECT_EQ(root.host()->entries[1], second.entry());
}

TEST(ProcessHostTest, ReleasingTheOnlyOwnerFreesTheHostAndItsEntries) {
  std::weak_ptr<ProcessHost> host;
  std::weak_ptr<OwnerEntry> entry;
  {
    ProcessOwner root = create_process_host();
    host = root.host();
    entry = root.entry();
  }
  EXPECT_TRUE(host.expired());
  EXPECT_TRUE(entry.expired());
}

TEST(ProcessHostTest, ReapingRemovesEndedChildrenAndKeepsTheOthersInOrder) {
  ProcessOwner owner = create_process_host();
  auto first = retain(owner, "first", ChildAnswer::ended);
  retain(owner, "second", ChildAnswer::running);
  retain(owner, "third", ChildAnswer::query_fails);
  retain(owner, "fourth", ChildAnswer::ended);
  EXPECT_TRUE(has_retained_children(owner));
  EXPECT_EQ(retained_names(owner), (std::vector<std::string>{"second", "third"}));
  {
    std::lock_guard lock(owner.entry()->mutex);
    reap_retained_children(owner.entry()->retained);
  }
  // A child whose status cannot be read stays retained.
  EXPECT_EQ(retained_names(owner), (std::vector<std::string>{"second", "third"}));
}

TEST(ProcessHostTest, PruningKeepsHeldEntriesAndBusyOnesAndReportsTheBusy) {
  ProcessOwner root = create_process_host();
  ProcessOwner held = register_process_owner(root);  // idle, still referenced
  std::shared_ptr<std::atomic<ChildAnswer>> busy_child;
  std::shared_ptr<OwnerEntry> busy_entry;
  {
    ProcessOwner dropped_busy = register_process_owner(root);
    busy_child = retain(dropped_busy, "stuck", ChildAnswer::running);
    busy_entry = dropped_busy.entry();
    (void)register_process_owner(root);  // dropped at once, idle
  }
  std::weak_ptr<OwnerEntry> watch = busy_entry;
  busy_entry.reset();
  auto& entries = root.host()->entries;
  ASSERT_EQ(entries.size(), 4u);
  {
    std::lock_guard lock(root.host()->mutex);
    prune_owner_entries(entries);
  }
  // The idle dropped entry goes; the held one and the busy one stay.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[1], held.entry());
  EXPECT_EQ(entries[2], watch.lock());
  {
    std::lock_guard lock(root.host()->mutex);
    EXPECT_TRUE(prune_owner_entries_and_report(entries));
  }
  EXPECT_EQ(entries.size(), 3u);
  busy_child->store(ChildAnswer::ended);
  EXPECT_FALSE(host_has_retained_children(root));
  EXPECT_EQ(entries.size(), 2u);
  EXPECT_TRUE(watch.expired());
}

}  // namespace process_host_test
}  // namespace corvane::host_services
