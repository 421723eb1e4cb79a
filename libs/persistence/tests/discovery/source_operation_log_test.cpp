/*
 * Tests the log of source operations: saving a record, saving it again under the same id, and
 * reading it back alone or in the newest-first listing. A save does more than write its row, since
 * a completed refresh also removes earlier failed ones of the same provider. Some tests look at
 * the columns directly, because the stored form of empty and missing values matters as well as
 * what reads return. Others damage a row by SQL to show which columns make a read fail.
 */
#include "corvane/persistence/discovery/source_operation_log.hpp"

#include <gtest/gtest.h>

#include "corvane/persistence/testing/journal_test_support.hpp"

namespace corvane::persistence {
namespace source_operation_log_test {

class SourceOperationLogTest : public test_support::StoreTest {
 protected:
  // Gives a new log object on each call, so whatever a test reads back must come from the store
  // and not from the object.
  StateStoreSourceOperationLog log() { return StateStoreSourceOperationLog(store()); }

  static SourceOperationRecord record(std::string id, SourceOperationKind kind,
                                      SourceOperationState state, std::string provider = "git") {
    SourceOperationRecord r;
    r.id = std::move(id);
    r.kind = kind;
    r.state = state;
    r.provider_id = std::move(provider);
    return r;
  }

  std::vector<std::string> ids() {
    auto listed = log().list_source_operations();
    EXPECT_TRUE(listed.has_value()) << listed.error();
    std::vector<std::string> out;
    for (const auto& r : listed.value_or(std::vector<SourceOperationRecord>{})) out.push_back(r.id);
    return out;
  }
};

TEST_F(SourceOperationLogTest, ARecordReadsBackAsWritten) {
  auto r = record("op-1", SourceOperationKind::check_content, SourceOperationState::partial);
  r.source_id = "s1";
  // The quote in the first target checks that names are escaped in the JSON column; the query at
  // the end of the test looks for the escaped text.
  r.targets = {"a\"b", "c"};
  r.message = "half way";
  r.diagnostics = {content_contracts::SourceProviderError{"e", "m", "s1", true, false}};
  // Zero is a real count and must not read back as a missing one, which is stored as NULL.
  r.processed = 0;
  r.check_result = SourceCheckResult{"c1", "o1", SourceCheckOutcome::unchanged, std::nullopt, 7};
  r.cancellable = true;
  ASSERT_TRUE(log().save_source_operation(r));
  auto loaded = log().load_source_operation("op-1");
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_EQ(*loaded, std::optional(r));
  auto none = log().load_source_operation("none");
  ASSERT_TRUE(none.has_value());
  // An unknown id is a successful read with an empty optional.
  EXPECT_FALSE(none->has_value());
  EXPECT_EQ(
      count("SELECT count(*) FROM source_operations WHERE targets_json = '[\"a\\\"b\",\"c\"]'"), 1);
}

TEST_F(SourceOperationLogTest, EmptyListsAndAbsentValuesAreStoredPlainly) {
  ASSERT_TRUE(log().save_source_operation(
      record("op", SourceOperationKind::add_source, SourceOperationState::running)));
  // Empty lists are written as "[]" and not as NULL, while a missing check result or count is
  // NULL.
  EXPECT_EQ(count("SELECT count(*) FROM source_operations WHERE targets_json = '[]' AND "
                  "diagnostics_json = '[]' AND check_result_json IS NULL AND processed IS NULL"),
            1);
}

TEST_F(SourceOperationLogTest, ALaterSaveKeepsTheIdentityColumns) {
  auto first = record("op", SourceOperationKind::add_source, SourceOperationState::running);
  first.source_id = "s1";
  first.targets = {"t1"};
  ASSERT_TRUE(log().save_source_operation(first));
  // The second record differs in every column the first one set, so whatever still shows the first
  // value was kept on purpose.
  auto second =
      record("op", SourceOperationKind::remove_source, SourceOperationState::failed, "other");
  second.source_id = "s2";
  second.targets = {"t2"};
  second.message = "gone";
  second.processed = 3;
  second.cancel_requested = true;
  ASSERT_TRUE(log().save_source_operation(second));

  auto loaded = log().load_source_operation("op");
  ASSERT_TRUE(loaded && *loaded);
  // State, message, count and the cancel request come from the later save; kind, provider, source
  // and targets stay as first written. Reusing an id for another operation would therefore mix the
  // two.
  SourceOperationRecord expected = second;
  expected.kind = first.kind;
  expected.provider_id = first.provider_id;
  expected.source_id = first.source_id;
  expected.targets = first.targets;
  EXPECT_EQ(**loaded, expected);
}

TEST_F(SourceOperationLogTest, ACompletedRefreshClearsOnlyItsProvidersFailedRefreshes) {
  using K = SourceOperationKind;
  using S = SourceOperationState;
  for (auto r :
       {record("1", K::refresh_sources, S::failed), record("2", K::refresh_sources, S::partial),
        record("3", K::refresh_sources, S::cancelled), record("4", K::add_source, S::failed),
        record("5", K::refresh_sources, S::failed, "other")}) {
    ASSERT_TRUE(log().save_source_operation(r));
  }
  // Neither of these clears anything: a refresh that is only partial, and a completed operation of
  // another kind.
  ASSERT_TRUE(log().save_source_operation(record("6", K::refresh_sources, S::partial)));
  ASSERT_TRUE(log().save_source_operation(record("7", K::add_source, S::completed)));
  EXPECT_EQ(ids(), (std::vector<std::string>{"7", "6", "5", "4", "3", "2", "1"}));
  ASSERT_TRUE(log().save_source_operation(record("8", K::refresh_sources, S::completed)));
  // Only "1" is gone. "2" and "3" are git refreshes that did not fail, "4" failed but is not a
  // refresh, and "5" belongs to another provider.
  EXPECT_EQ(ids(), (std::vector<std::string>{"8", "7", "6", "5", "4", "3", "2"}));
}

TEST_F(SourceOperationLogTest, TheListingHoldsTheNewest128) {
  for (int index = 0; index < 130; ++index) {
    char id[16];
    // Padding to three digits makes text order equal to number order, which the sorting check
    // below relies on.
    std::snprintf(id, sizeof id, "op-%03d", index);
    ASSERT_TRUE(log().save_source_operation(
        record(id, SourceOperationKind::add_source, SourceOperationState::completed)));
  }
  const auto listed = ids();
  ASSERT_EQ(listed.size(), 128u);
  EXPECT_EQ(listed.front(), "op-129");
  // 130 records less the 128 listed leaves out the two oldest, op-000 and op-001. The limit
  // applies to the listing only; the table keeps all 130.
  EXPECT_EQ(listed.back(), "op-002");
  // Read backwards the ids must rise, so the listing itself runs from newest to oldest.
  EXPECT_TRUE(std::is_sorted(listed.rbegin(), listed.rend()));
  EXPECT_EQ(count("SELECT count(*) FROM source_operations"), 130);
}

TEST_F(SourceOperationLogTest, AProcessedCountBeyondTheStoreFailsTheSave) {
  auto r = record("op", SourceOperationKind::add_source, SourceOperationState::running);
  // 2^63 is one more than the largest signed 64-bit integer, so the count cannot be stored. The
  // save fails and leaves no row, instead of writing a negative number.
  r.processed = std::uint64_t{1} << 63;
  EXPECT_EQ(log().save_source_operation(r),
            std::unexpected(std::string(
                "managed state failed: out of range integral type conversion attempted")));
  EXPECT_EQ(count("SELECT count(*) FROM source_operations"), 0);
}

TEST_F(SourceOperationLogTest, BrokenRowsFailTheReadButABadCheckResultReadsAsNone) {
  ASSERT_TRUE(log().save_source_operation(
      record("op", SourceOperationKind::add_source, SourceOperationState::running)));
  // An unreadable check result is dropped and the rest of the record still loads, unlike the
  // columns broken below.
  exec("UPDATE source_operations SET check_result_json = 'not json'");
  auto loaded = log().load_source_operation("op");
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_FALSE((*loaded)->check_result.has_value());

  const char* breakages[] = {
      "UPDATE source_operations SET processed = -1",
      "UPDATE source_operations SET provider_id = 'Git'",
      "UPDATE source_operations SET targets_json = '[1]'",
      "UPDATE source_operations SET diagnostics_json = '{}'",
  };
  for (const char* breakage : breakages) {
    // Restores all four columns before each breakage, so that every failure comes from a single
    // column.
    exec(
        "UPDATE source_operations SET processed = NULL, provider_id = 'git', "
        "targets_json = '[]', diagnostics_json = '[]'");
    exec(breakage);
    // The damaged row fails the whole listing; it is not left out.
    EXPECT_EQ(log().list_source_operations(),
              std::unexpected(std::string("Query is not read-only")))
        << breakage;
  }
}

}  // namespace source_operation_log_test
}  // namespace corvane::persistence
