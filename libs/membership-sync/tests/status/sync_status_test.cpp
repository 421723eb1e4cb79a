/*
 * Checks how the outcome of a synchronization attempt becomes one owner's stored activity record,
 * and how a background mark is put on that record. The tests use a real store in a temporary
 * directory: they seed it, record an outcome and compare the stored record. Races are made
 * repeatable by a wrapper that counts writes and runs a hook before each, and by a child process
 * that holds the owner's lock file. A write carries the record it was computed from, so a change
 * in between refuses it; an attempt is then recomputed, up to three writes in all, while a
 * background mark gives up after one.
 */
#include "corvane/membership_sync/status/sync_status.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "corvane/base/sha256.hpp"
#include "corvane/json/document.hpp"
#include "corvane/platform/lock/file_lock.hpp"
#include "corvane/platform/testing/helper_child.hpp"

namespace corvane::membership_sync {
namespace sync_status_test {

namespace fs = std::filesystem;
using Error = SnapshotBaselineError;
using host_services::SnapshotConflict;
using sync_contracts::SnapshotAcceptance;
using sync_contracts::SnapshotConflictKind;

constexpr const char* k_status_lock_variable = "CORVANE_SYNC_STATUS_LOCK_HOLD";

// In a child process: holds the lock file named by the variable until released.
[[maybe_unused]] const bool status_lock_helper_ran = [] {
  // This runs during static initialization, before main, so a process started with the variable
  // set exits here and runs no tests. An ordinary test run finds the variable unset and carries
  // on.
  const char* path = std::getenv(k_status_lock_variable);
  if (path == nullptr) return false;
  auto guard = platform::acquire_file_lock(path, std::chrono::seconds(5));
  // The exit code is 0 whether or not the lock was taken, so the parent has to check this word to
  // know that the lock is held.
  test_support::say_ready(guard.has_value() ? "locked" : "failed");
  if (guard.has_value()) test_support::wait_for_release();
  ::_exit(0);
}();

SnapshotSyncOwner owner() {
  return SnapshotSyncOwner{std::string(64, 'a'), std::string(32, 'd'), "https://sync.example"};
}

// The character is repeated to the full 40-character revision while the digest stays the same, so
// acceptance('1') and acceptance('2') differ in revision alone.
SnapshotAcceptance acceptance(char revision) {
  return SnapshotAcceptance{std::string(40, revision), std::string(64, 'e')};
}

SnapshotSyncReport confirmed(char revision = '1') {
  return SnapshotSyncReport{SnapshotSyncReport::Confirmed{acceptance(revision)}};
}

// The index goes into each path, so a count of 2 gives the distinct entries s0 and s1. Two calls
// with the same count build equal reports, which the comparisons below rely on.
SnapshotSyncReport conflicts(std::size_t count = 1) {
  SnapshotSyncReport::Conflicts state{std::string(40, '3'), acceptance('4'), {}};
  for (std::size_t i = 0; i < count; ++i) {
    state.conflicts.push_back(
        SnapshotConflict{"library/skills/s" + std::to_string(i) + "/object.json", "/name",
                         SnapshotConflictKind::field});
  }
  return SnapshotSyncReport{std::move(state)};
}

SnapshotSyncReport apply_required() {
  return SnapshotSyncReport{
      SnapshotSyncReport::ApplyRequired{std::string(64, 'f'), acceptance('5')}};
}

SnapshotSyncProblem problem(std::string code = "snapshot_remote_unavailable") {
  return SnapshotSyncProblem{std::move(code), true};
}

// The runtime's store, with a hook that runs just before each compare-and-replace: what another
// writer of the same owner (another thread or process) does between our load and our write.
class WatchedRecords final : public SyncActivityRecords {
 public:
  explicit WatchedRecords(const SyncActivityStore& store) : stored_(store) {}

  std::expected<std::optional<SnapshotSyncActivity>, SnapshotBaselineError> load_activity(
      const SnapshotSyncOwner& o) const override {
    return stored_.load_activity(o);
  }
  std::expected<void, SnapshotBaselineError> record_activity(
      const std::optional<SnapshotSyncActivity>& expected,
      const SnapshotSyncActivity& next) const override {
    // Counted before the hook and before the store answers, so refused writes count too and a hook
    // sees 1 during the first write.
    ++writes;
    if (before_write) before_write();
    return stored_.record_activity(expected, next);
  }

  mutable int writes = 0;
  std::function<void()> before_write;

 private:
  // The hook is not known to this inner object, so a hook that writes straight to the store does
  // not call itself again.
  StoredSyncActivity stored_;
};

class SyncStatusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X characters in place, so the pattern has to be a writable string,
    // and it holds the real directory name afterwards.
    std::string pattern = (fs::temp_directory_path() / "corvane-sync-status-XXXXXX");
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = fs::canonical(pattern);
    store_.emplace(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  const SyncActivityStore& store() const { return *store_; }
  // A failed read fails the test but still returns nullopt, so that a caller comparing with
  // nullopt cannot pass on an error unnoticed.
  std::optional<SnapshotSyncActivity> stored() const {
    auto loaded = read_sync_activity_for_owner(store(), owner());
    EXPECT_TRUE(loaded.has_value());
    return loaded.value_or(std::nullopt);
  }
  // Another writer's change: the stored record with a later attempt time.
  void touch_from_elsewhere() const {
    // Loads and writes on the store directly, outside any WatchedRecords count. Each call adds
    // 1000 to the attempt time, so the record differs after each call and a write based on the
    // earlier one is refused.
    const std::optional<SnapshotSyncActivity> current = store().load_activity(owner()).value();
    SnapshotSyncActivity changed =
        current.value_or(SnapshotSyncActivity{owner(), 1, {}, {}, {}, 0});
    changed.last_attempt_at += 1000;
    ASSERT_TRUE(store().record_activity(current, changed).has_value());
  }
  // The name must match the lock file the store takes for this owner. Otherwise the child would
  // hold an unrelated file and the busy test would see its write succeed.
  fs::path lock_file() const {
    return root_ / "sync-activity" /
           (base::sha256_hex(host_services::serialize_sync_owner(owner())) + ".lock");
  }

  fs::path root_;
  std::optional<SyncActivityStore> store_;
};

TEST_F(SyncStatusTest, EachAttemptMovesTheRecordOn) {
  struct Step {
    SyncAttemptOutcome outcome;
    std::uint64_t now;
    // The braces below read: owner, last attempt, last success, report, problem, consecutive
    // failures.
    SnapshotSyncActivity expected;
  };
  const SnapshotSyncOwner o = owner();
  // Failures count up and a success of any report resets them; only a confirmed report moves
  // the last success.
  const std::vector<Step> steps = {
      {apply_required(), 100, {o, 100, std::nullopt, apply_required(), std::nullopt, 0}},
      {problem(), 110, {o, 110, std::nullopt, std::nullopt, problem(), 1}},
      {confirmed(), 120, {o, 120, 120, confirmed(), std::nullopt, 0}},
      {problem("a"), 130, {o, 130, 120, std::nullopt, problem("a"), 1}},
      {problem("b"), 140, {o, 140, 120, std::nullopt, problem("b"), 2}},
      {problem("c"), 150, {o, 150, 120, std::nullopt, problem("c"), 3}},
      {conflicts(), 160, {o, 160, 120, conflicts(), std::nullopt, 0}},
      {confirmed('2'), 170, {o, 170, 170, confirmed('2'), std::nullopt, 0}},
  };
  EXPECT_EQ(stored(), std::nullopt);
  // The steps share one store, so each expected record depends on the step before. At 140 the
  // success time 120 is carried over, the count goes from 1 to 2, and the problem is replaced
  // while the report stays empty.
  for (std::size_t i = 0; i < steps.size(); ++i) {
    ASSERT_TRUE(record_sync_outcome(store(), o, steps[i].outcome, steps[i].now).has_value())
        << "step " << i;
    EXPECT_EQ(stored(), steps[i].expected) << "step " << i;
  }
}

TEST_F(SyncStatusTest, TheFirstAttemptThatFailsStartsTheCountAtOne) {
  ASSERT_TRUE(record_sync_outcome(store(), owner(), problem(), 100).has_value());
  EXPECT_EQ(stored(),
            (SnapshotSyncActivity{owner(), 100, std::nullopt, std::nullopt, problem(), 1}));
}

TEST_F(SyncStatusTest, TheFailureCountStaysAtItsLargestValue) {
  const std::uint32_t most = std::numeric_limits<std::uint32_t>::max();
  // Seeded directly because the count cannot be reached by real failures in a test. One more than
  // this value would wrap to 0 and look like no failures at all.
  const SnapshotSyncActivity seeded{owner(), 90, 50, std::nullopt, problem(), most};
  ASSERT_TRUE(store().record_activity(std::nullopt, seeded).has_value());
  ASSERT_TRUE(record_sync_outcome(store(), owner(), problem("x"), 100).has_value());
  EXPECT_EQ(stored(), (SnapshotSyncActivity{owner(), 100, 50, std::nullopt, problem("x"), most}));
}

TEST_F(SyncStatusTest, AChangeBetweenLoadAndWriteIsRecomputedFromTheNewRecord) {
  ASSERT_TRUE(record_sync_outcome(store(), owner(), problem(), 100).has_value());
  WatchedRecords records(store());
  records.before_write = [&] {
    // Limited to the first write so that the second one goes through. The failure at 100 makes the
    // count 1 and this one makes it 2; the recomputed write then stores 3, where a write based on
    // the first load would have stored 2 and lost a failure.
    if (records.writes == 1) {
      // Another device's run of the same owner recorded a failure meanwhile.
      ASSERT_TRUE(record_sync_outcome(store(), owner(), problem("other"), 105).has_value());
    }
  };
  ASSERT_TRUE(record_sync_outcome(records, owner(), problem("ours"), 110).has_value());
  EXPECT_EQ(records.writes, 2);
  EXPECT_EQ(stored(),
            (SnapshotSyncActivity{owner(), 110, std::nullopt, std::nullopt, problem("ours"), 3}));
}

TEST_F(SyncStatusTest, AChangeBeforeEveryWriteMakesThreeAttemptsAndThenIsBusy) {
  ASSERT_TRUE(record_sync_outcome(store(), owner(), confirmed(), 100).has_value());
  WatchedRecords records(store());
  records.before_write = [&] { touch_from_elsewhere(); };
  EXPECT_EQ(record_sync_outcome(records, owner(), problem(), 110).error(), Error::SyncBusy);
  EXPECT_EQ(records.writes, 3);
  // Only the other writer's changes are stored.
  const std::optional<SnapshotSyncActivity> after = stored();
  ASSERT_TRUE(after.has_value());
  // The seeded time 100 plus 1000 for each of the three refused writes gives 3100.
  EXPECT_EQ(after->last_attempt_at, 3100u);
  EXPECT_EQ(after->report, confirmed());
}

TEST_F(SyncStatusTest, AnOwnerLockedByAnotherProcessIsBusyWithoutRetrying) {
  ASSERT_TRUE(record_sync_outcome(store(), owner(), confirmed(), 100).has_value());
  test_support::HelperChild child(k_status_lock_variable, lock_file().string());
  // Waiting for the word matters: without it the attempt below could run before the child has the
  // lock, and succeed.
  ASSERT_EQ(child.wait_ready(), "locked");
  WatchedRecords records(store());
  EXPECT_EQ(record_sync_outcome(records, owner(), problem(), 110).error(), Error::SyncBusy);
  // A held lock ends the attempt after one write, unlike a changed record, which is tried again.
  // The count is read before the background call, which shares the same wrapper.
  EXPECT_EQ(records.writes, 1);
  EXPECT_EQ(record_background_sync_outcome(records, owner(), confirmed()).error(), Error::SyncBusy);
  child.release();
  EXPECT_EQ(child.wait_exit(std::chrono::seconds(10)), 0);
  EXPECT_EQ(stored(), (SnapshotSyncActivity{owner(), 100, 100, confirmed(), std::nullopt, 0}));
}

TEST_F(SyncStatusTest, AnInvalidOwnerIsRefusedBeforeTheStoreIsTouched) {
  // Each owner has one fault against the valid form: a device id one character short, an
  // upper-case device id, an account id one character short, and an origin without https.
  std::vector<SnapshotSyncOwner> owners;
  for (int i = 0; i < 4; ++i) owners.push_back(owner());
  owners[0].device_id = std::string(31, 'd');
  owners[1].device_id = std::string(32, 'D');
  owners[2].account_id = std::string(63, 'a');
  owners[3].service_origin = "http://sync.example";
  for (const SnapshotSyncOwner& bad : owners) {
    WatchedRecords records(store());
    EXPECT_EQ(record_sync_outcome(records, bad, confirmed(), 100).error(), Error::Invalid);
    EXPECT_EQ(record_background_sync_outcome(records, bad, confirmed()).error(), Error::Invalid);
    EXPECT_EQ(read_sync_activity_for_owner(records, bad).error(), Error::Invalid);
    EXPECT_EQ(records.writes, 0);
  }
  // The directory is missing even after the reads, so a refused owner leaves no trace on disk.
  EXPECT_FALSE(fs::exists(root_ / "sync-activity"));
}

TEST_F(SyncStatusTest, ABackgroundMarkLandsOnlyOnTheSameReport) {
  struct Case {
    std::string name;
    std::optional<SyncAttemptOutcome> recorded;
    SnapshotSyncReport presented;
    bool marked;
  };
  // Same state, revisions and number of conflicts as the recorded report; only the second entry's
  // pointer differs, so the match has to compare the entries themselves.
  SnapshotSyncReport other_list = conflicts(2);
  std::get<SnapshotSyncReport::Conflicts>(other_list.state).conflicts[1].pointer = "/other";
  const std::vector<Case> cases = {
      {"no record", std::nullopt, confirmed(), false},
      {"a record without a report", SyncAttemptOutcome(problem()), confirmed(), false},
      {"another accepted revision", SyncAttemptOutcome(confirmed('2')), confirmed('1'), false},
      {"another state", SyncAttemptOutcome(apply_required()), confirmed(), false},
      {"another conflict list", SyncAttemptOutcome(conflicts(2)), other_list, false},
      {"the same confirmed report", SyncAttemptOutcome(confirmed()), confirmed(), true},
      {"the same conflicts", SyncAttemptOutcome(conflicts(2)), conflicts(2), true},
  };
  for (const Case& c : cases) {
    // Each case starts with no record, otherwise the one before would decide its result.
    fs::remove_all(root_ / "sync-activity");
    if (c.recorded) {
      ASSERT_TRUE(record_sync_outcome(store(), owner(), *c.recorded, 100).has_value());
    }
    const std::optional<SnapshotSyncActivity> before = stored();
    // The call succeeds even when there is nothing to mark, so only the stored record tells the
    // cases apart.
    ASSERT_TRUE(record_background_sync_outcome(store(), owner(), c.presented).has_value())
        << c.name;
    std::optional<SnapshotSyncActivity> expected = before;
    if (c.marked) {
      // Only the problem changes: times, report and failure count stay, so a mark does not count
      // as a failed attempt. The code is written out here and taken from the constant in the next
      // test, which together pin its text.
      expected->problem = SnapshotSyncProblem{"snapshot_sync_presentation_unavailable", false};
    }
    EXPECT_EQ(stored(), expected) << c.name;
  }
}

TEST_F(SyncStatusTest, TheNextAttemptReplacesTheBackgroundMark) {
  ASSERT_TRUE(record_sync_outcome(store(), owner(), confirmed(), 100).has_value());
  ASSERT_TRUE(record_background_sync_outcome(store(), owner(), confirmed()).has_value());
  EXPECT_EQ(stored(), (SnapshotSyncActivity{
                          owner(), 100, 100, confirmed(),
                          SnapshotSyncProblem{k_presentation_unavailable_code.data(), false}, 0}));
  ASSERT_TRUE(record_sync_outcome(store(), owner(), confirmed('2'), 120).has_value());
  EXPECT_EQ(stored(), (SnapshotSyncActivity{owner(), 120, 120, confirmed('2'), std::nullopt, 0}));
}

TEST_F(SyncStatusTest, ABackgroundMarkIsNotRetriedAfterAConcurrentChange) {
  ASSERT_TRUE(record_sync_outcome(store(), owner(), confirmed(), 100).has_value());
  WatchedRecords records(store());
  records.before_write = [&] { touch_from_elsewhere(); };
  // The other writer changed just the attempt time and left the report equal, yet the mark is
  // still refused, because the write compares the whole record.
  EXPECT_EQ(record_background_sync_outcome(records, owner(), confirmed()).error(), Error::Stale);
  EXPECT_EQ(records.writes, 1);
  EXPECT_EQ(stored()->problem, std::nullopt);
}

TEST_F(SyncStatusTest, AnOutcomeTooLargeToReadBackIsNotStoredAndTheRecordStaysReadable) {
  ASSERT_TRUE(record_sync_outcome(store(), owner(), problem(), 100).has_value());
  const SnapshotSyncReport huge = conflicts(20000);
  // Makes sure the report really exceeds the limit, so a later change of the limit or the format
  // fails here instead of leaving the refusal untested.
  ASSERT_GT(host_services::serialize_sync_activity(
                SnapshotSyncActivity{owner(), 110, std::nullopt, huge, std::nullopt, 0})
                .size(),
            json::k_document_limit);
  EXPECT_EQ(record_sync_outcome(store(), owner(), huge, 110).error(), Error::Invalid);
  EXPECT_EQ(stored(),
            (SnapshotSyncActivity{owner(), 100, std::nullopt, std::nullopt, problem(), 1}));

  // A large report the reader still takes is stored and read back whole.
  const SnapshotSyncReport large = conflicts(5000);
  ASSERT_TRUE(record_sync_outcome(store(), owner(), large, 120).has_value());
  EXPECT_EQ(stored(), (SnapshotSyncActivity{owner(), 120, std::nullopt, large, std::nullopt, 0}));
  ASSERT_TRUE(record_sync_outcome(store(), owner(), problem(), 130).has_value());
  // The failure at 100 counted 1, the large report reset it to 0, and this failure makes it 1
  // again. A 2 would mean the large record had not taken part.
  EXPECT_EQ(stored()->consecutive_failures, 1u);
}

}  // namespace sync_status_test
}  // namespace corvane::membership_sync
