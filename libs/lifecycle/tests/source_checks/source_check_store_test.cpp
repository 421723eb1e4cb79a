/*
 * Runs the two writes for source checks on a real store: record_source_check stores a check
 * together with the end of its operation, and commit_source_check stores a check alone, against an
 * expected earlier check and origin. The tests around these writes first read the facts or the
 * origin, then may change rows by SQL, then write, because a write is refused as stale once the
 * rows differ from what was read. A refused record_source_check leaves the operation running. The
 * tests at the end need no store and pin the JSON of a snapshot and the texts of the errors.
 */
#include "corvane/lifecycle/source_checks/source_check_store.hpp"

#include <gtest/gtest.h>

#include "corvane/persistence/records/record_reading.hpp"
#include "corvane/persistence/testing/journal_test_support.hpp"

namespace corvane::lifecycle {
namespace source_check_store_test {

// Holds one source, item, center and origin, with operation op1 running. The metadata has two keys
// so that a test can swap their order without changing the value.
class SourceCheckStoreTest : public persistence::test_support::StoreTest {
 protected:
  void SetUp() override {
    persistence::test_support::StoreTest::SetUp();
    exec(
        "INSERT INTO sources (id, provider_id, provider_key, name, locator, revision, "
        "provider_state_json, metadata_json, status, present) "
        "VALUES ('s1', 'local', 'k', 'Source', '/src', 'r1', '{}', '{\"a\":1,\"b\":2}', "
        "'ready', 1)");
    exec(
        "INSERT INTO items (id, source_id, kind, name, relative_path, content_hash, "
        "read_token_json, present) VALUES ('i1', 's1', 'skill', 'pdf', 'pdf', 'v2-h', '{}', 1)");
    exec(
        "INSERT INTO centers (id, kind, name, normalized_name, artifact_hash) "
        "VALUES ('c1', 'skill', 'PDF', 'pdf', 'v2-old')");
    exec("INSERT INTO origins VALUES ('c1', 'i1')");
    persistence::SourceOperationRecord running =
        operation(persistence::SourceOperationState::running);
    ASSERT_TRUE(persistence::record_source_operation(store(), running).has_value());
  }

  // Builds both the running row and the terminals. Provider, source and targets agree between them
  // by default, and a test gets a mismatch by altering one field of the returned record.
  persistence::SourceOperationRecord operation(persistence::SourceOperationState state) {
    persistence::SourceOperationRecord record;
    record.id = "op1";
    record.kind = persistence::SourceOperationKind::check_content;
    record.state = state;
    record.provider_id = "local";
    record.source_id = "s1";
    record.targets = {"c1", "i1"};
    record.cancellable = true;
    return record;
  }

  // The source name is left unset, since loading supplies it. The revision r2 differs on purpose
  // from the r1 of the sources row, so a round trip shows that the snapshot's own revision is
  // kept.
  persistence::ContentSourceSnapshot snapshot(std::int64_t at = 10) {
    persistence::ContentSourceSnapshot s;
    s.state = persistence::SourceCheckState::update_available;
    s.source_id = "s1";
    s.checked_artifact_hash = "v2-old";
    s.source_revision = "r2";
    s.checked_at = at;
    return s;
  }

  SourceCheckFacts context() {
    auto guard = store().lock_connection();
    auto read = read_source_check_facts(guard->connection(), "op1", "c1");
    EXPECT_TRUE(read.has_value()) << read.error();
    // After a failed read the test is already marked as failed and goes on with empty facts
    // instead of taking a value that is not there.
    return read.value_or(SourceCheckFacts{});
  }

  CenterOrigin origin() {
    auto guard = store().lock_connection();
    // Two layers are unwrapped here: the result of the read and the optional origin. The
    // dereference needs c1 to have its origins row.
    return *load_origin_source(guard->connection(), "c1").value();
  }

  std::optional<persistence::ContentSourceSnapshot> stored() {
    auto loaded = load_source_check(store(), "c1");
    EXPECT_TRUE(loaded.has_value()) << loaded.error();
    // An empty result means that no check is stored. A failed load gives the same value, but the
    // expectation above has then failed the test.
    return loaded.value_or(std::nullopt);
  }

  std::string operation_state() {
    auto guard = store().lock_connection();
    return guard->connection()
        .query_row("SELECT state FROM source_operations WHERE id = 'op1'",
                   persistence::read_first_column<std::string>)
        .value();
  }
};

TEST_F(SourceCheckStoreTest, RecordingStoresTheCheckAndClosesTheOperation) {
  SourceCheckFacts ctx = context();
  // The facts reach the source through the origin: c1 leads to item i1, and i1 belongs to s1.
  EXPECT_EQ(ctx.source_id, "s1");
  EXPECT_EQ(ctx.origin_item_id, "i1");
  auto recorded = record_source_check(
      store(), ctx, operation(persistence::SourceOperationState::completed), snapshot());
  ASSERT_TRUE(recorded.has_value()) << recorded.error();
  persistence::ContentSourceSnapshot expected = snapshot();
  // The one field that differs from what was written: the name comes from the sources row.
  expected.source_name = "Source";
  EXPECT_EQ(stored(), expected);
  EXPECT_EQ(operation_state(), "completed");
  // The item has a read token, but the stored check carries none.
  EXPECT_EQ(count("SELECT COUNT(*) FROM source_checks WHERE read_token_json IS NULL"), 1);
}

TEST_F(SourceCheckStoreTest, RecordingWithoutASnapshotWritesOnlyTheOperation) {
  // No snapshot is a valid input, for a check that ended without a result: the operation is closed
  // and no check row appears.
  ASSERT_TRUE(record_source_check(store(), context(),
                                  operation(persistence::SourceOperationState::failed),
                                  std::nullopt)
                  .has_value());
  EXPECT_EQ(stored(), std::nullopt);
  EXPECT_EQ(operation_state(), "failed");
}

TEST_F(SourceCheckStoreTest, ATerminalThatIsNotTheRunningOperationChangesNothing) {
  // One set of facts serves all attempts below, which works because the refused ones change no
  // row.
  SourceCheckFacts ctx = context();
  persistence::SourceOperationRecord other_targets =
      operation(persistence::SourceOperationState::completed);
  // Differs from the running row in its second target alone, i2 instead of i1.
  other_targets.targets = {"c1", "i2"};
  // Matches the stored row in all fields, but running is not an end state, so it cannot close the
  // operation.
  persistence::SourceOperationRecord still_running =
      operation(persistence::SourceOperationState::running);
  persistence::SourceOperationRecord other_provider =
      operation(persistence::SourceOperationState::completed);
  other_provider.provider_id = "other";
  for (const persistence::SourceOperationRecord& record :
       {other_targets, still_running, other_provider}) {
    auto recorded = record_source_check(store(), ctx, record, snapshot());
    ASSERT_FALSE(recorded.has_value());
    EXPECT_EQ(recorded.error(), ManagedStateError::failed(k_terminal_mismatch));
  }
  // Once the operation has finished, a second terminal no longer matches.
  ASSERT_TRUE(record_source_check(store(), ctx,
                                  operation(persistence::SourceOperationState::completed),
                                  std::nullopt)
                  .has_value());
  // The facts are still good and the state differs from the stored one, yet the terminal is
  // refused along with its snapshot, which is why no check is found below.
  EXPECT_FALSE(record_source_check(store(), ctx,
                                   operation(persistence::SourceOperationState::failed), snapshot())
                   .has_value());
  EXPECT_EQ(stored(), std::nullopt);
  EXPECT_EQ(operation_state(), "completed");
}

TEST_F(SourceCheckStoreTest, RecordingAgainstAnotherArtifactOrAChangedSkillIsStale) {
  SourceCheckFacts ctx = context();
  persistence::ContentSourceSnapshot other = snapshot();
  // Here the facts are current and the snapshot is the odd one: it was computed for v2-new while
  // the center holds v2-old.
  other.checked_artifact_hash = "v2-new";
  EXPECT_EQ(record_source_check(store(), ctx,
                                operation(persistence::SourceOperationState::completed), other)
                .error(),
            ManagedStateError::stale());
  // Now the other way round: snapshot and facts agree on v2-old, but the center has moved on since
  // they were read.
  exec("UPDATE centers SET artifact_hash = 'v2-new'");
  EXPECT_EQ(record_source_check(store(), ctx,
                                operation(persistence::SourceOperationState::completed), snapshot())
                .error(),
            ManagedStateError::stale());
  // Neither refusal ended the operation, so a direct caller of record_source_check has to do that
  // itself. The operation commit does it for its callers.
  EXPECT_EQ(operation_state(), "running");
}

TEST_F(SourceCheckStoreTest, UnstoredStatesAndMissingFactsAreRefused) {
  const SourceCheckFacts ctx = context();
  persistence::ContentSourceSnapshot unchecked = snapshot();
  unchecked.state = persistence::SourceCheckState::unchecked;
  persistence::ContentSourceSnapshot no_time = snapshot();
  no_time.checked_at.reset();
  // The origin is read afresh for each call, so it is current and the flaw in the snapshot is what
  // gets refused.
  EXPECT_EQ(commit_source_check(store(), "c1", std::nullopt, origin(), unchecked).error(),
            ManagedStateError::failed("only completed source checks can be persisted"));
  EXPECT_EQ(commit_source_check(store(), "c1", std::nullopt, origin(), no_time).error(),
            ManagedStateError::failed("source check is missing its timestamp"));
  persistence::ContentSourceSnapshot no_source = snapshot();
  // A missing source id is reported as stale and not as a failure with a text, unlike the missing
  // time above.
  no_source.source_id.reset();
  EXPECT_EQ(commit_source_check(store(), "c1", std::nullopt, origin(), no_source).error(),
            ManagedStateError::stale());
}

TEST_F(SourceCheckStoreTest, CommitsOnlyAgainstTheFactsItWasComputedFrom) {
  const CenterOrigin seen = origin();
  // An empty expected check means that none may be stored yet, which holds for this first commit.
  ASSERT_TRUE(commit_source_check(store(), "c1", std::nullopt, seen, snapshot(10)).has_value());
  // Another check stored in between, even one differing only in its time.
  auto first = stored();
  EXPECT_EQ(commit_source_check(store(), "c1", std::nullopt, seen, snapshot(11)).error(),
            ManagedStateError::stale());
  // The copy says 9 where the row says 10 and is equal otherwise, so the time is part of the
  // comparison.
  persistence::ContentSourceSnapshot other_time = *first;
  other_time.checked_at = 9;
  EXPECT_EQ(commit_source_check(store(), "c1", other_time, seen, snapshot(11)).error(),
            ManagedStateError::stale());
  // The expected check is the record as loaded, including the source name, so it equals the row
  // and is replaced by the snapshot with time 11.
  ASSERT_TRUE(commit_source_check(store(), "c1", first, seen, snapshot(11)).has_value());
  EXPECT_EQ(stored()->checked_at, 11);
}

TEST_F(SourceCheckStoreTest, OriginMetadataComparesAsJsonValues) {
  // Read while the metadata is {"a":1,"b":2}. The lambda compares against this copy in all the
  // commits below.
  const CenterOrigin seen = origin();
  auto commit = [&] { return commit_source_check(store(), "c1", std::nullopt, seen, snapshot()); };
  // Another key order is the same value.
  exec("UPDATE sources SET metadata_json = '{\"b\":2,\"a\":1}'");
  EXPECT_TRUE(commit().has_value());
  // The successful commit left a check behind. The lambda expects none, so without this delete the
  // next results would be stale for that reason and would say nothing about the metadata.
  exec("DELETE FROM source_checks");
  // 1.0 is not the same JSON value as 1 here, although the two are equal as numbers.
  exec("UPDATE sources SET metadata_json = '{\"a\":1.0,\"b\":2}'");
  EXPECT_EQ(commit().error(), ManagedStateError::stale());
  exec("UPDATE sources SET metadata_json = '{\"a\":3,\"b\":2}'");
  EXPECT_EQ(commit().error(), ManagedStateError::stale());
  // Puts the metadata back first, so that the artifact hash is the only difference left.
  exec("UPDATE sources SET metadata_json = '{\"a\":1,\"b\":2}'");
  exec("UPDATE centers SET artifact_hash = 'v2-new'");
  EXPECT_EQ(commit().error(), ManagedStateError::stale());
}

TEST_F(SourceCheckStoreTest, AnUnknownStoredStateFailsEveryRead) {
  exec(
      "INSERT INTO source_checks (center_id, state, checked_artifact_hash, checked_at) "
      "VALUES ('c1', 'unchanged', 'v2-old', 1)");
  // Proves that the row is readable before it is broken, so the later failure comes from the state
  // alone.
  ASSERT_TRUE(stored().has_value());
  // The table refuses other states, so break the row behind the check's back.
  exec("PRAGMA ignore_check_constraints = ON");
  // The name unchecked is a known check state, but not one that may be stored, so reading it back
  // has to fail like any unknown text.
  exec("UPDATE source_checks SET state = 'unchecked'");
  exec("PRAGMA ignore_check_constraints = OFF");
  auto loaded = load_source_check(store(), "c1");
  ASSERT_FALSE(loaded.has_value());
  // The error arrives as a text, the same one the database layer gives for an invalid query.
  EXPECT_EQ(loaded.error(), persistence::DatabaseError::invalid_query().text());
}

TEST(SourceSnapshotJson, OnlyTheStateSetWritesNineKeysEightOfThemNull) {
  persistence::ContentSourceSnapshot snapshot;
  snapshot.state = persistence::SourceCheckState::no_source;
  // Compared as one string, so a renamed, moved or left-out key fails the test. Unset members are
  // written as null and not dropped.
  EXPECT_EQ(persistence::encode_stored_record(snapshot).value(),
            "{\"state\":\"no_source\",\"sourceId\":null,\"sourceName\":null,"
            "\"sourceRevision\":null,\"checkedArtifactHash\":null,\"observedContentHash\":null,"
            "\"confirmation\":null,\"reasonCode\":null,\"checkedAt\":null}");
}

TEST(ManagedStateErrors, DisplayTexts) {
  EXPECT_EQ(ManagedStateError::busy().text(), "managed state is busy");
  EXPECT_EQ(ManagedStateError::stale().text(), "source check facts changed");
  // The number of unfinished mutations is lost in the mapping: whatever is open, the caller learns
  // just that recovery is required.
  EXPECT_EQ(
      store_error_to_managed_state_error(persistence::StateStoreError::incomplete_mutations(2)),
      ManagedStateError::recovery_required());
  EXPECT_EQ(store_error_to_managed_state_error(persistence::StateStoreError::busy()),
            ManagedStateError::busy());
  // The given text follows a fixed prefix, while the other kinds of error have one constant text.
  EXPECT_EQ(ManagedStateError::failed("x").text(), "managed state failed: x");
}

}  // namespace source_check_store_test
}  // namespace corvane::lifecycle
