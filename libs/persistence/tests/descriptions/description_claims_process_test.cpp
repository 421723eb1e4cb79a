// Claims taken by another process: a running job in a second process keeps this process off
// its items, can be cancelled from here, and a job whose process died holds its items only
// until its lease runs out.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "corvane/persistence/descriptions/candidate_translation_store.hpp"
#include "corvane/platform/testing/helper_child.hpp"
#include "description_test_support.hpp"

namespace corvane::persistence {
namespace description_claims_process_test {

constexpr const char* claim_variable = "CORVANE_DESCRIPTION_TEST_CLAIM";
constexpr std::int64_t start_ms = 1'700'000'000'000;

// In the second process: "<mode>|<store root>". Starts a job on item "a" with a lease from
// start_ms, reports ready and waits to be released. Mode "hold": once released, stops the job
// the way a worker does when it sees the cancel flag and ends with 0 when that worked. Mode
// "crash": reports its pid, to be killed while it holds the claim.
[[maybe_unused]] const bool helper_ran = [] {
  const char* argument = std::getenv(claim_variable);
  if (argument == nullptr) return false;
  const std::string value = argument;
  const std::string mode = value.substr(0, value.find('|'));
  const std::string root = value.substr(value.find('|') + 1);
  auto store = StateStore::open(root, platform::create_process_host());
  if (!store) {
    corvane::test_support::say_ready("failed");
    ::_exit(2);
  }
  StateStoreTranslationStore translations(*store);
  auto op = test_support::DescriptionStoreTest::operation("child-op", {"a"});
  auto begun = translations.begin_description_operation(op, "child", start_ms + 10'000);
  if (!begun || begun->has_value()) {
    corvane::test_support::say_ready("failed");
    ::_exit(2);
  }
  corvane::test_support::say_ready(mode == "crash" ? std::to_string(::getpid()).c_str()
                                                   : "claimed");
  corvane::test_support::wait_for_release();
  auto cancel = translations.description_cancel_requested("child-op");
  if (!cancel || !*cancel) ::_exit(1);
  auto recorded = translations.record_description_item(
      "child-op", "a", TranslationItemState::cancelled, std::nullopt, "child", start_ms + 1);
  ::_exit(recorded.has_value() ? 0 : 1);
}();

class DescriptionClaimsProcessTest : public test_support::DescriptionStoreTest {
 protected:
  void SetUp() override {
    DescriptionStoreTest::SetUp();
    add_source("src");
    add_item("a", "src", "Formats SQL");
    translations_.emplace(store());
  }

  base::MessageResult<std::optional<DescriptionTranslationOperation>> begin_here() {
    return translations_->begin_description_operation(operation("here-op", {"a"}), "parent",
                                                      start_ms + 10'000);
  }

  std::optional<StateStoreTranslationStore> translations_;
};

TEST_F(DescriptionClaimsProcessTest, AClaimHeldByAnotherProcessIsHonouredUntilReleased) {
  corvane::test_support::HelperChild child(claim_variable, "hold|" + root_.string());
  ASSERT_TRUE(child.started());
  ASSERT_EQ(child.wait_ready(), "claimed");

  auto busy = begin_here();
  ASSERT_FALSE(busy.has_value());
  EXPECT_EQ(busy.error(), "translation_busy");
  auto typed =
      translations_->set_manual_translation("a", "Formats SQL", hash_of("Formats SQL"), "mine");
  ASSERT_FALSE(typed.has_value());
  EXPECT_EQ(typed.error(), "translation_busy");
  // This process does not own the lease, so it cannot write the child's results.
  auto foreign = translations_->record_description_item(
      "child-op", "a", TranslationItemState::completed, std::nullopt, "parent", start_ms + 1);
  ASSERT_FALSE(foreign.has_value());
  EXPECT_EQ(foreign.error(), "translation_interrupted");

  // Cancellation needs no lease: the child sees the flag and stops its job.
  auto cancelled = translations_->request_description_cancel("child-op");
  ASSERT_TRUE(cancelled.has_value()) << cancelled.error();
  EXPECT_TRUE(*cancelled);
  child.release();
  ASSERT_EQ(child.wait_exit(std::chrono::seconds(10)), 0);

  auto stored = translations_->load_description_operation("child-op");
  ASSERT_TRUE(stored.has_value() && stored->has_value());
  EXPECT_EQ((*stored)->items[0].state, TranslationItemState::cancelled);
  auto created = begin_here();
  ASSERT_TRUE(created.has_value()) << created.error();
}

TEST_F(DescriptionClaimsProcessTest, AJobWhoseProcessDiedHoldsItsItemsUntilTheLeaseRunsOut) {
  {
    corvane::test_support::HelperChild child(claim_variable, "crash|" + root_.string());
    ASSERT_TRUE(child.started());
    const std::string ready = child.wait_ready();
    ASSERT_FALSE(ready.empty());
    ASSERT_NE(ready, "failed");
    ASSERT_EQ(::kill(static_cast<pid_t>(std::stol(ready)), SIGKILL), 0);
    ASSERT_EQ(child.wait_exit(std::chrono::seconds(10)), 128);
  }

  // Until its lease ends, a job is not known to be dead.
  auto listed = translations_->list_expired_description_operations(start_ms + 9'999);
  ASSERT_TRUE(listed.has_value()) << listed.error();
  EXPECT_TRUE(listed->empty());
  EXPECT_FALSE(begin_here().has_value());

  // The sweep at the lease end closes it the way the discovery service does.
  listed = translations_->list_expired_description_operations(start_ms + 10'000);
  ASSERT_TRUE(listed.has_value()) << listed.error();
  ASSERT_EQ(listed->size(), 1u);
  DescriptionTranslationOperation final_op = (*listed)[0];
  for (auto& item : final_op.items) {
    if (!is_open(item.state)) continue;
    item.state = TranslationItemState::failed;
    item.error_code = "translation_interrupted";
  }
  auto expired = translations_->expire_description_operation(final_op, start_ms + 10'000);
  ASSERT_TRUE(expired.has_value()) << expired.error();
  EXPECT_TRUE(*expired);

  auto created = begin_here();
  ASSERT_TRUE(created.has_value()) << created.error();
  auto stored = translations_->load_description_operation("child-op");
  ASSERT_TRUE(stored.has_value() && stored->has_value());
  EXPECT_EQ((*stored)->items[0].error_code, "translation_interrupted");
}

}  // namespace description_claims_process_test
}  // namespace corvane::persistence
