// The job engine's life in one process: cancelling items wherever they wait, shutting down,
// renewing the lease on the clock's schedule, writing nothing once the lease is lost, finishing
// operations left behind, and two services over one state file that never run an item twice.
#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "text_job_fixture.hpp"

namespace corvane::discovery::testing {
namespace description_jobs_test {

using namespace std::chrono_literals;

class DescriptionJobsTest : public TextJobTest {
 protected:
  void SetUp() override {
    TextJobTest::SetUp();
    if (IsSkipped()) return;
    // The fake agent takes a minute over every one of these.
    source_ = seed_candidates(
        "repo", {{"skills/a", "SLOW one"}, {"skills/b", "SLOW two"}, {"skills/c", "SLOW three"}});
    ids_ = item_ids(source_);
    std::sort(ids_.begin(), ids_.end());
  }

  bool start(const DescriptionTranslations& translations, const std::string& operation_id,
             const std::vector<std::string>& items) {
    auto started =
        translations.start_description_translation(operation_id, items, "en", "claude-code", {});
    EXPECT_TRUE(started.has_value())
        << (started ? "" : description_job_error_code(started.error()));
    return started.has_value();
  }

  // Moves the clock on until the service keeps no lease any more and no agent runs.
  bool becomes_idle(const DescriptionTranslations& translations, base::ManualClock& clock) {
    return eventually([&] {
      clock.advance_millis(2000);
      std::this_thread::sleep_for(10ms);
      return translations.jobs().is_idle();
    });
  }

  std::string source_;
  std::vector<std::string> ids_;
};

TEST_F(DescriptionJobsTest, CancellingEndsItemsRunningWaitingForTheRunnerAndQueued) {
  DescriptionJobTiming timing = quick_timing();
  timing.workers = 2;
  // One agent at a time: the first item runs, the second waits in the runner, the third for a
  // worker.
  auto translations = this->translations(clock_, timing, 1);
  ASSERT_TRUE(start(translations, "op-cancel", ids_));
  ASSERT_TRUE(eventually([&] { return agents_->runs() == 1; }));
  EXPECT_FALSE(translations.jobs().is_idle());

  auto cancelled = translations.jobs().cancel_operation("op-cancel");
  ASSERT_TRUE(cancelled.has_value());
  EXPECT_TRUE(*cancelled);
  const auto done = finished(translations.jobs(), "op-cancel");
  for (const auto& item : done.items) {
    EXPECT_EQ(item.state, TranslationItemState::cancelled) << item.item_id;
    EXPECT_EQ(item.error_code, "cancelled") << item.item_id;
  }
  EXPECT_EQ(agents_->runs(), 1u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM candidate_description_translations"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM description_translation_claims"), 0);

  // The operation keeps counting as running until its lease keeper lets it go.
  EXPECT_FALSE(translations.jobs().is_idle());
  EXPECT_TRUE(becomes_idle(translations, clock_));
  // Nothing is left to cancel.
  EXPECT_EQ(translations.jobs().cancel_operation("op-cancel"), false);
  EXPECT_EQ(translations.jobs().cancel_operation("op-unknown"), false);
}

TEST_F(DescriptionJobsTest, ShutdownCancelsEveryOperationAndAgentJob) {
  auto translations = this->translations(clock_);
  ASSERT_TRUE(start(translations, "op-shutdown", {ids_[0], ids_[1]}));
  ASSERT_TRUE(eventually([&] { return agents_->runs() == 2; }));
  translations.jobs().shutdown();
  const auto done = finished(translations.jobs(), "op-shutdown");
  for (const auto& item : done.items) {
    EXPECT_EQ(item.state, TranslationItemState::cancelled);
    EXPECT_EQ(item.error_code, "cancelled");
  }
  EXPECT_TRUE(becomes_idle(translations, clock_));
}

TEST_F(DescriptionJobsTest, TheLeaseIsRenewedEveryTwoSecondsOfTheClock) {
  auto translations = this->translations(clock_);
  ASSERT_TRUE(start(translations, "op-lease", {ids_[0]}));
  EXPECT_EQ(lease_until("op-lease"), k_start_ms + 10'000);

  clock_.advance_millis(1999);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(lease_until("op-lease"), k_start_ms + 10'000);
  clock_.advance_millis(1);
  EXPECT_TRUE(eventually([&] { return lease_until("op-lease") == k_start_ms + 12'000; }));
  clock_.advance_millis(2000);
  EXPECT_TRUE(eventually([&] { return lease_until("op-lease") == k_start_ms + 14'000; }));
  EXPECT_EQ(item_state(translations.jobs(), "op-lease", ids_[0]).first,
            TranslationItemState::running);
}

TEST_F(DescriptionJobsTest, AJobWhoseLeaseWasLostWritesNothing) {
  const std::string quick = seed_candidates("quick", {{"skills/q", "Reads quickly"}});
  const std::string item = item_ids(quick)[0];
  agents_->hold(true);
  agents_->answer("Too late");
  auto owner = this->translations(clock_);
  ASSERT_TRUE(start(owner, "op-lost", {item}));
  ASSERT_TRUE(eventually([&] { return agents_->runs() == 1; }));

  // Another service whose clock is past the lease closes the operation while the agent runs.
  base::ManualClock later(k_start_ms + 10'000);
  auto sweeper = this->translations(later);
  ASSERT_TRUE(sweeper.jobs().mark_interrupted_translations().has_value());
  EXPECT_EQ(item_state(owner.jobs(), "op-lost", item),
            std::pair(TranslationItemState::failed,
                      std::optional<std::string>("translation_interrupted")));

  // The agent answers, but its text and its item's state stay unwritten.
  agents_->hold(false);
  EXPECT_TRUE(becomes_idle(owner, clock_));
  EXPECT_EQ(item_state(owner.jobs(), "op-lost", item),
            std::pair(TranslationItemState::failed,
                      std::optional<std::string>("translation_interrupted")));
  EXPECT_EQ(count("SELECT COUNT(*) FROM candidate_description_translations"), 0);
  // Running, then interrupted by the sweep.
  EXPECT_EQ(events_->count("op-lost", item), 2u);
}

TEST_F(DescriptionJobsTest, OperationsLeftBehindAreFinishedOnceTheirLeaseEnds) {
  // An operation of an owner that is gone: one item done, one still queued.
  persistence::StateStoreTranslationStore store(parts_->store);
  DescriptionTranslationOperation left{
      "op-left",
      "en",
      "claude-code",
      CommitMode::draft,
      {{ids_[0], "op-left:" + ids_[0], TranslationItemState::queued, {}},
       {ids_[1], "op-left:" + ids_[1], TranslationItemState::queued, {}}}};
  ASSERT_TRUE(store.begin_description_operation(left, "gone", k_start_ms + 10'000).has_value());
  ASSERT_TRUE(store
                  .record_description_item("op-left", ids_[1], TranslationItemState::completed,
                                           std::nullopt, "gone", k_start_ms)
                  .has_value());

  base::ManualClock clock(k_start_ms + 5'000);
  auto translations = this->translations(clock);
  // While its lease runs the item stays claimed, and a sweep leaves the operation alone.
  EXPECT_EQ(translations.start_description_translation("op-new", {ids_[0]}, "en", "claude-code", {})
                .error(),
            DescriptionJobError::busy);
  ASSERT_TRUE(translations.jobs().mark_interrupted_translations().has_value());
  EXPECT_EQ(item_state(translations.jobs(), "op-left", ids_[0]).first,
            TranslationItemState::queued);

  // The service's own sweep finishes it once the lease has ended; only the open item fails.
  clock.set_unix_millis(k_start_ms + 10'000);
  ASSERT_TRUE(eventually([&] {
    return item_state(translations.jobs(), "op-left", ids_[0]).first ==
           TranslationItemState::failed;
  }));
  EXPECT_EQ(item_state(translations.jobs(), "op-left", ids_[0]).second, "translation_interrupted");
  EXPECT_EQ(item_state(translations.jobs(), "op-left", ids_[1]),
            std::pair(TranslationItemState::completed, std::optional<std::string>()));
  EXPECT_EQ(events_->count_reaching("op-left", ids_[0], 1), 1u);
  EXPECT_EQ(events_->count("op-left", ids_[1]), 0u);
  // A second sweep finds nothing more to announce.
  ASSERT_TRUE(translations.jobs().mark_interrupted_translations().has_value());
  EXPECT_EQ(events_->count("op-left", ids_[0]), 1u);

  // The item is free again.
  ASSERT_TRUE(start(translations, "op-new", {ids_[0]}));
}

TEST_F(DescriptionJobsTest, TwoServicesOnOneStateFileNeverRunOneItemTwice) {
  const std::string quick = seed_candidates("quick", {{"skills/q", "Reads quickly"}});
  const std::string item = item_ids(quick)[0];
  auto second_store = persistence::StateStore::open(root_.path(), platform::create_process_host());
  ASSERT_TRUE(second_store.has_value());
  auto second_repository =
      std::make_shared<persistence::StateStoreDiscoveryRepository>(*second_store);
  auto first = this->translations(clock_);
  auto second = DescriptionTranslations::create(
      second_repository, second_repository,
      std::make_shared<persistence::StateStoreTranslationStore>(*second_store), agents_->runner(),
      events_, clock_, quick_timing());
  ASSERT_TRUE(second.has_value());
  const std::vector<const DescriptionTranslations*> services = {&first, &*second};

  // Both start the same operation at once, then both start their own for the same item.
  const auto race = [&](const std::vector<std::string>& operation_ids) {
    std::vector<std::expected<DescriptionTranslationOperation, DescriptionJobError>> answers(
        2, std::unexpected(DescriptionJobError::storage_failed));
    std::latch ready(2);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < 2; ++i) {
      threads.emplace_back([&, i] {
        ready.arrive_and_wait();
        answers[i] = services[i]->start_description_translation(operation_ids[i], {item}, "en",
                                                                "claude-code", {});
      });
    }
    for (auto& thread : threads) thread.join();
    return answers;
  };

  // The agent answers only once both starts are over.
  agents_->hold(true);
  const auto same = race({"op-shared", "op-shared"});
  agents_->hold(false);
  ASSERT_TRUE(same[0].has_value() && same[1].has_value());
  EXPECT_EQ(items_of(*same[0]), items_of(*same[1]));
  finished(first.jobs(), "op-shared");

  agents_->hold(true);
  const auto rivals = race({"op-first", "op-second"});
  agents_->hold(false);
  const int started = (rivals[0].has_value() ? 1 : 0) + (rivals[1].has_value() ? 1 : 0);
  EXPECT_EQ(started, 1);
  for (const auto& answer : rivals) {
    if (!answer) {
      EXPECT_EQ(answer.error(), DescriptionJobError::busy);
    }
  }
  finished(first.jobs(), rivals[0] ? "op-first" : "op-second");
  EXPECT_EQ(agents_->runs(), 2u);
}

}  // namespace description_jobs_test
}  // namespace corvane::discovery::testing
