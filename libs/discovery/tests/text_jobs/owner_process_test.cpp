// Operations owned by a second process over the same state file and clock: a cancel request
// stored here reaches the owner on its next renewal, and an owner killed mid-run leaves an
// operation that the sweep here finishes once the lease from its last renewal has ended.
#include <gtest/gtest.h>

#include "text_job_fixture.hpp"

namespace corvane::discovery::testing {
namespace owner_process_test {

class OwnerProcessTest : public TextJobTest {
 protected:
  void SetUp() override {
    TextJobTest::SetUp();
    if (IsSkipped()) return;
    clock_file_ = work_.path() / "clock";
    file_clock_.set(k_start_ms);
    source_ = seed_candidates("repo",
                              {{"skills/quick", "Reads quickly"}, {"skills/slow", "SLOW to read"}});
    const auto source = present_source(source_);
    ASSERT_TRUE(source.has_value());
    for (const auto& item : source->items) {
      (item.relative_path == "skills/quick" ? quick_ : slow_) = item.id;
    }
  }

  // The stored state of one item, read here.
  TranslationItemState state_of(const DescriptionJobService& jobs, const std::string& item) {
    return item_state(jobs, "op-owned", item).first;
  }

  std::filesystem::path clock_file_;
  FileClock file_clock_{work_.path() / "clock"};
  std::string source_;
  std::string quick_;
  std::string slow_;
};

TEST_F(OwnerProcessTest, ACancelRequestedHereReachesTheOwnerOnItsNextRenewal) {
  auto here = translations(file_clock_);
  OwnerProcess owner(root_.path(), *agents_, clock_file_, "op-owned", {slow_});
  ASSERT_TRUE(owner.started());
  ASSERT_TRUE(eventually([&] { return agents_->runs() == 1; }));
  EXPECT_EQ(state_of(here.jobs(), slow_), TranslationItemState::running);

  auto requested = here.jobs().cancel_operation("op-owned");
  ASSERT_TRUE(requested.has_value());
  EXPECT_TRUE(*requested);
  // Not before the owner's next renewal, 2 s after its start.
  EXPECT_EQ(state_of(here.jobs(), slow_), TranslationItemState::running);
  file_clock_.set(k_start_ms + 2'000);
  ASSERT_TRUE(
      eventually([&] { return state_of(here.jobs(), slow_) != TranslationItemState::running; }));
  EXPECT_EQ(item_state(here.jobs(), "op-owned", slow_),
            std::pair(TranslationItemState::cancelled, std::optional<std::string>("cancelled")));
  EXPECT_EQ(count("SELECT COUNT(*) FROM description_translation_claims"), 0);
  EXPECT_EQ(owner.release(), 0);
}

TEST_F(OwnerProcessTest, AKilledOwnersItemsAreInterruptedOnceItsLeaseHasEnded) {
  auto here = translations(file_clock_);
  OwnerProcess owner(root_.path(), *agents_, clock_file_, "op-owned", {quick_, slow_});
  ASSERT_TRUE(owner.started());
  ASSERT_TRUE(eventually([&] {
    return state_of(here.jobs(), quick_) == TranslationItemState::completed &&
           state_of(here.jobs(), slow_) == TranslationItemState::running;
  }));
  // One renewal, then the owner dies with the slow item's agent still running.
  file_clock_.set(k_start_ms + 2'000);
  ASSERT_TRUE(eventually([&] { return lease_until("op-owned") == k_start_ms + 12'000; }));
  owner.kill();

  file_clock_.set(k_start_ms + 11'999);
  ASSERT_TRUE(here.jobs().mark_interrupted_translations().has_value());
  EXPECT_EQ(state_of(here.jobs(), slow_), TranslationItemState::running);
  EXPECT_EQ(events_->count("op-owned", slow_), 0u);

  // The sweeper of this service, which looks every 2 s, finishes it.
  file_clock_.set(k_start_ms + 14'000);
  ASSERT_TRUE(
      eventually([&] { return state_of(here.jobs(), slow_) == TranslationItemState::failed; }));
  EXPECT_EQ(item_state(here.jobs(), "op-owned", slow_).second, "translation_interrupted");
  EXPECT_EQ(state_of(here.jobs(), quick_), TranslationItemState::completed);
  EXPECT_EQ(events_->count_reaching("op-owned", slow_, 1), 1u);
  EXPECT_EQ(events_->count("op-owned", quick_), 0u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM description_translation_claims"), 0);

  // The completed item kept its draft.
  auto states = here.jobs().list_draft_states();
  ASSERT_TRUE(states.has_value());
  ASSERT_EQ(states->size(), 1u);
  EXPECT_EQ(states->front().item_id, quick_);
  EXPECT_EQ(states->front().draft_text, "Translated");
}

}  // namespace owner_process_test
}  // namespace corvane::discovery::testing
