/*
 * Exercises the registry's stored state through real files in a temporary root, and its lock
 * through a second process. A test usually starts a registry, makes changes with
 * `registry_set_enabled`, and then reads "registry.json" back, either as raw bytes or through
 * `read_registry_state`. The last argument of a change is the revision the caller believes is
 * current, so successive changes in a test must count up from 0. The running records stay as they
 * were at start, which is what pending ids are measured against.
 */
#include "corvane/extension_runtime/registry/registry_store.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "corvane/extension_runtime/registry/bundled_reconciliation.hpp"
#include "corvane/extension_runtime/registry/registry_operations.hpp"
#include "corvane/platform/testing/helper_child.hpp"
#include "extension_test_support.hpp"

namespace corvane::extension_runtime {
namespace registry_store_test {

using test_support::read_bytes;
using test_support::write_bytes;

constexpr const char* hold_lock_variable = "CORVANE_REGISTRY_TEST_HOLD_LOCK";

// In the second process: takes "registry.lock" of the folder it is given, says so, and keeps it
// until released.
[[maybe_unused]] const bool hold_lock_helper = [] {
  // This runs while static objects are initialised, so a process started with the variable set
  // does the helper's work and exits instead of running tests. In an ordinary test run the
  // variable is unset and the lambda returns at once.
  const char* dir = std::getenv(hold_lock_variable);
  if (dir == nullptr) return false;
  // The result must stay in scope until the release arrives. `::_exit` runs no destructors, so the
  // lock ends with the process.
  auto lock = lock_registry(dir);
  corvane::test_support::say_ready(lock ? "locked" : "failed");
  corvane::test_support::wait_for_release();
  ::_exit(0);
}();

class RegistryStoreTest : public test_support::TempRootTest {
 protected:
  void SetUp() override {
    TempRootTest::SetUp();
    CORVANE_REQUIRE_FIXTURES();
  }

  std::unique_ptr<ExtensionRegistry> start() {
    auto registry = sync_bundled_extensions(root_);
    // A non-fatal check, because a fatal one cannot be used in a function that returns a value.
    // Callers get null on failure and must assert on it before using the registry.
    EXPECT_TRUE(registry) << registry.error();
    return registry ? std::move(*registry) : nullptr;
  }

  std::filesystem::path registry_file() const { return extensions_dir() / "registry.json"; }
};

TEST_F(RegistryStoreTest, AFreshRegistryHoldsTheBuiltInsAndIsWrittenAtTheFirstChange) {
  auto registry = start();
  ASSERT_TRUE(registry);
  EXPECT_FALSE(std::filesystem::exists(registry_file()));
  auto listing = load_extension_listing(*registry);
  ASSERT_TRUE(listing) << listing.error();
  EXPECT_EQ(listing->revision, 0u);
  EXPECT_EQ(listing->records.size(), 5u);
  EXPECT_EQ(listing->active_ids.size(), 5u);
  EXPECT_TRUE(listing->pending_ids.empty());

  auto changed = registry_set_enabled(*registry, "source.github", false, 0);
  ASSERT_TRUE(changed) << changed.error();
  EXPECT_EQ(changed->revision, 1u);
  // The change is stored but the running record is still enabled, so the id is reported as
  // pending.
  EXPECT_EQ(changed->pending_ids, std::vector<std::string>{"source.github"});
  auto stored = read_registry_state(extensions_dir());
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(stored->revision, 1u);
  EXPECT_FALSE(stored->records.at("source.github").enabled);
  EXPECT_EQ(read_bytes(registry_file()), serialize_registry_state(*stored));
}

TEST_F(RegistryStoreTest, ACorruptRegistryFailsEveryOperationAndIsNeverRewritten) {
  auto registry = start();
  ASSERT_TRUE(registry);
  ASSERT_TRUE(registry_set_enabled(*registry, "source.github", false, 0));
  const std::string good = read_bytes(registry_file());
  // Two kinds of damage: a complete document followed by extra text, and one cut off halfway.
  for (const std::string& bad : {good + " trailing", good.substr(0, good.size() / 2)}) {
    write_bytes(registry_file(), bad);
    auto listing = load_extension_listing(*registry);
    ASSERT_FALSE(listing);
    EXPECT_EQ(listing.error().code(), "extension_state_invalid");
    // Revision 1 is the one the good file held, so the refusal comes from the damaged file and not
    // from a stale revision.
    auto change = registry_set_enabled(*registry, "source.github", true, 1);
    ASSERT_FALSE(change);
    EXPECT_EQ(change.error().code(), "extension_state_invalid");
    EXPECT_EQ(read_bytes(registry_file()), bad);
  }
}

TEST_F(RegistryStoreTest, OnlyTheFirstFourMebibytesAreRead) {
  auto registry = start();
  ASSERT_TRUE(registry);
  ASSERT_TRUE(registry_set_enabled(*registry, "source.github", false, 0));
  // Must not be longer than the limit, since the blank counts below are unsigned subtractions and
  // would wrap. For a 1,000-byte document, the limit minus 1,000 blanks fills the file exactly to
  // the bound.
  const std::string good = read_bytes(registry_file());
  // Blanks before the document are allowed; it fits exactly, then ends one byte past the bound.
  write_bytes(registry_file(), std::string(k_registry_file_limit - good.size(), ' ') + good);
  EXPECT_TRUE(read_registry_state(extensions_dir()));
  write_bytes(registry_file(), std::string(k_registry_file_limit - good.size() + 1, ' ') + good);
  auto state = read_registry_state(extensions_dir());
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error().code(), "extension_state_invalid");
}

TEST_F(RegistryStoreTest, UnknownFieldsAreDroppedAtTheNextWrite) {
  auto registry = start();
  ASSERT_TRUE(registry);
  ASSERT_TRUE(registry_set_enabled(*registry, "source.github", false, 0));
  std::string text = read_bytes(registry_file());
  // The nested value makes the reader skip a whole object, not just a scalar. The key searched for
  // has to be present, or `insert` would throw.
  text.insert(text.find("\"agentId\""), "\"zzExtra\": {\"deep\": [1, 2]},\n      ");
  write_bytes(registry_file(), text);
  ASSERT_TRUE(registry_set_enabled(*registry, "source.github", true, 1));
  const std::string rewritten = read_bytes(registry_file());
  EXPECT_EQ(rewritten.find("zzExtra"), std::string::npos);
  // Agent records leave out their capability; the source record keeps it.
  EXPECT_EQ(rewritten.find("\"capability\": \"agent.v1\""), std::string::npos);
  EXPECT_NE(rewritten.find("\"capability\": \"source-provider.v1\""), std::string::npos);
}

TEST_F(RegistryStoreTest, TwoChangesFromOneRevisionSerialiseAndTheSecondIsStale) {
  auto registry = start();
  ASSERT_TRUE(registry);
  std::atomic<int> succeeded = 0;
  std::atomic<int> stale = 0;
  std::vector<std::thread> threads;
  // Both threads name revision 0. Whichever gets the lock first moves the registry to 1, and the
  // other's 0 is then stale, so the counts hold in either order.
  for (bool enabled : {false, true}) {
    // `enabled` is copied because the loop variable changes; the rest can be references because
    // the threads are joined before those locals go away.
    threads.emplace_back([&, enabled] {
      auto result = registry_set_enabled(*registry, "agent.codex", enabled, 0);
      if (result) ++succeeded;
      if (!result && result.error().code() == "extension_stale_revision") ++stale;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(succeeded.load(), 1);
  EXPECT_EQ(stale.load(), 1);
  EXPECT_EQ(read_registry_state(extensions_dir())->revision, 1u);
}

TEST_F(RegistryStoreTest, AnotherProcessHoldingTheLockMakesChangesWait) {
  auto registry = start();
  ASSERT_TRUE(registry);
  corvane::test_support::HelperChild holder(hold_lock_variable, extensions_dir().string());
  ASSERT_TRUE(holder.started());
  // Without waiting for this word the change below could take the lock before the helper does.
  ASSERT_EQ(holder.wait_ready(), "locked");

  std::atomic<bool> done = false;
  std::thread waiter([&] {
    auto result = registry_set_enabled(*registry, "agent.codex", false, 0);
    EXPECT_TRUE(result) << result.error();
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // These checks are non-fatal on purpose: returning here with `waiter` still joinable would
  // terminate the program.
  EXPECT_FALSE(done.load());
  EXPECT_FALSE(std::filesystem::exists(registry_file()));
  // Must come before the join, since the waiter cannot finish while the helper holds the lock.
  holder.release();
  waiter.join();
  EXPECT_TRUE(done.load());
  EXPECT_EQ(holder.wait_exit(std::chrono::seconds(10)), 0);
  EXPECT_EQ(read_registry_state(extensions_dir())->revision, 1u);
}

TEST_F(RegistryStoreTest, ALockStillHeldWhenTheBoundedWaitEndsIsBusy) {
  corvane::test_support::HelperChild holder(hold_lock_variable, extensions_dir().string());
  ASSERT_TRUE(holder.started());
  ASSERT_EQ(holder.wait_ready(), "locked");
  auto busy = lock_registry(extensions_dir(), std::chrono::milliseconds(100));
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().code(), "extension_busy");
  EXPECT_EQ(read_registry_locked(extensions_dir(), std::chrono::milliseconds(0)).error().code(),
            "extension_busy");
  holder.release();
  EXPECT_EQ(holder.wait_exit(std::chrono::seconds(10)), 0);
  // The helper's exit has been awaited, so even a wait of zero must now succeed.
  EXPECT_TRUE(lock_registry(extensions_dir(), std::chrono::milliseconds(0)));
}

TEST_F(RegistryStoreTest, PendingIdsFollowTheDifferenceFromTheRunningRecords) {
  auto registry = start();
  ASSERT_TRUE(registry);
  auto off = registry_set_enabled(*registry, "agent.codex", false, 0);
  ASSERT_TRUE(off);
  EXPECT_EQ(off->pending_ids, std::vector<std::string>{"agent.codex"});
  auto on = registry_set_enabled(*registry, "agent.codex", true, 1);
  ASSERT_TRUE(on);
  // Pending is a comparison with the running record, not a history: switching off and on again
  // leaves no difference, though the revision still rose twice.
  EXPECT_TRUE(on->pending_ids.empty());
  EXPECT_EQ(on->revision, 2u);

  ExtensionRecord base = registry->applied_records().at("agent.codex");
  ExtensionRecord other = base;
  other.name = "Renamed";
  other.diagnostic = "failed once";
  other.last_good_version.reset();
  // Differences in name, diagnostic and last good version do not make a record pending.
  EXPECT_FALSE(record_is_pending(&base, &other));
  for (auto change : std::vector<std::function<void(ExtensionRecord&)>>{
           [](ExtensionRecord& r) { r.removed = true; },
           [](ExtensionRecord& r) { r.version = "9.9.9"; },
           [](ExtensionRecord& r) { r.package_hash = "x"; },
           [](ExtensionRecord& r) { r.wasm_hash = "y"; },
           [](ExtensionRecord& r) { r.permissions = {}; }}) {
    // A fresh copy per change shows that one differing field is enough. Emptying the permissions
    // counts as a change only because the base record has some.
    ExtensionRecord changed = base;
    change(changed);
    EXPECT_TRUE(record_is_pending(&base, &changed));
  }
  // A record with no running counterpart is pending.
  EXPECT_TRUE(record_is_pending(nullptr, &base));
}

}  // namespace registry_store_test
}  // namespace corvane::extension_runtime
