// Leased description operations on a real store, for both table families: creation with its
// claims, the lease boundary, item results, cancellation, expiry and the family rewrite.
#include "corvane/persistence/descriptions/description_operations.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "corvane/base/clock.hpp"
#include "corvane/json/record_writer.hpp"
#include "corvane/persistence/db/state_database.hpp"
#include "description_test_support.hpp"

namespace corvane::persistence {
namespace description_operations_test {

using test_support::DescriptionStoreTest;

constexpr std::int64_t start_ms = 1'700'000'000'000;

class LeasedOperationsTest : public DescriptionStoreTest,
                             public ::testing::WithParamInterface<OperationTableFamily> {
 protected:
  void SetUp() override {
    DescriptionStoreTest::SetUp();
    // The same ids serve as sources (the source family's items) and as candidates.
    for (const char* id : {"a", "b", "c"}) {
      add_source(id);
      add_item(id, id, std::string("description of ") + id);
    }
    clock_.set_unix_millis(start_ms);
  }

  OperationTableFamily family() const { return GetParam(); }
  std::string sql(std::string_view text) const { return translation_store_sql(family(), text); }

  std::int64_t claims_of(const std::string& operation_id) {
    return count(sql("SELECT COUNT(*) FROM description_translation_claims WHERE operation_id = ?1"),
                 operation_id);
  }
  std::int64_t operation_rows() {
    return count(sql("SELECT COUNT(*) FROM description_translation_operations"));
  }
  std::int64_t lease_of(const std::string& operation_id) {
    return count(sql("SELECT lease_until_ms FROM description_translation_operations WHERE id = ?1"),
                 operation_id);
  }
  std::optional<std::string> payload_of(const std::string& operation_id) {
    return text(sql("SELECT payload_json FROM description_translation_operations WHERE id = ?1"),
                operation_id);
  }

  // Creates `op` for "worker" with a lease from the clock's now.
  void begin(const DescriptionTranslationOperation& op, const std::string& owner = "worker") {
    auto created =
        insert_translation_operation(store(), family(), op, owner, lease_deadline_ms(clock_));
    ASSERT_TRUE(created.has_value()) << created.error();
    ASSERT_FALSE(created->has_value());
  }

  base::MessageResult<void> record(const std::string& operation_id, const std::string& item,
                                   TranslationItemState state, std::int64_t now_ms,
                                   std::optional<std::string> code = std::nullopt,
                                   const std::string& owner = "worker") {
    return record_translation_result(store(), family(), operation_id, item, state, code,
                                     OperationLease{owner, now_ms});
  }

  base::ManualClock clock_;
};

TEST_P(LeasedOperationsTest, CreatingAnOperationStoresTheRowAndOneClaimPerItem) {
  const auto op = operation("op-1", {"a", "b"});
  begin(op);
  EXPECT_EQ(claims_of("op-1"), 2);
  EXPECT_EQ(lease_of("op-1"), start_ms + 10'000);
  EXPECT_EQ(*text(sql("SELECT owner_id FROM description_translation_operations WHERE id = ?1"),
                  std::string("op-1")),
            "worker");
  EXPECT_EQ(count(sql("SELECT cancel_requested FROM description_translation_operations")), 0);
  EXPECT_EQ(payload_of("op-1"), *json::to_record_text(op));
  auto loaded = load_translation_operation(store(), family(), "op-1");
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_EQ(*loaded, op);
  auto none = load_translation_operation(store(), family(), "op-2");
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
}

TEST_P(LeasedOperationsTest, TheSameRequestAgainAttachesToTheStoredOperationUntouched) {
  const auto op = operation("op-1", {"a", "b"});
  begin(op);
  const auto again = operation("op-1", {"b", "a", "b"});
  auto attached = insert_translation_operation(store(), family(), again, "other-worker", 1);
  ASSERT_TRUE(attached.has_value()) << attached.error();
  ASSERT_TRUE(attached->has_value());
  EXPECT_EQ(**attached, op);
  EXPECT_EQ(lease_of("op-1"), start_ms + 10'000);
  EXPECT_EQ(*text(sql("SELECT owner_id FROM description_translation_operations WHERE id = ?1"),
                  std::string("op-1")),
            "worker");
  EXPECT_EQ(payload_of("op-1"), *json::to_record_text(op));
  EXPECT_EQ(claims_of("op-1"), 2);
}

TEST_P(LeasedOperationsTest, TheSameIdWithADifferentRequestIsAMismatch) {
  begin(operation("op-1", {"a", "b"}));
  const std::vector<DescriptionTranslationOperation> different = {
      operation("op-1", {"a", "b", "c"}),
      operation("op-1", {"a"}),
      operation("op-1", {"a", "b"}, "en"),
      operation("op-1", {"a", "b"}, "zh-CN", CommitMode::direct),
      operation("op-1", {"a", "b"}, "zh-CN", CommitMode::draft, "codex"),
  };
  for (const auto& op : different) {
    auto result = insert_translation_operation(store(), family(), op, "worker", start_ms + 10'000);
    ASSERT_FALSE(result.has_value()) << *json::to_record_text(op);
    EXPECT_EQ(result.error(), "translation_request_mismatch");
  }
  EXPECT_EQ(claims_of("op-1"), 2);
}

TEST_P(LeasedOperationsTest, AClaimedItemKeepsASecondOperationOutAndLeavesNoTrace) {
  begin(operation("op-1", {"b"}));
  auto busy = insert_translation_operation(store(), family(), operation("op-2", {"a", "b"}),
                                           "worker", start_ms + 10'000);
  ASSERT_FALSE(busy.has_value());
  EXPECT_EQ(busy.error(), "translation_busy");
  EXPECT_EQ(operation_rows(), 1);
  EXPECT_EQ(claims_of("op-2"), 0);
  EXPECT_EQ(count(sql("SELECT COUNT(*) FROM description_translation_claims WHERE item_id = 'a'")),
            0);

  // The same item in the other language is free.
  begin(operation("op-3", {"a", "b"}, "en"));
  EXPECT_EQ(claims_of("op-3"), 2);
}

TEST_P(LeasedOperationsTest, AnItemNamedTwiceInOneOperationIsBusy) {
  auto busy = insert_translation_operation(store(), family(), operation("op-1", {"a", "c", "a"}),
                                           "worker", start_ms + 10'000);
  ASSERT_FALSE(busy.has_value());
  EXPECT_EQ(busy.error(), "translation_busy");
  EXPECT_EQ(operation_rows(), 0);
  EXPECT_EQ(count(sql("SELECT COUNT(*) FROM description_translation_claims")), 0);
}

TEST_P(LeasedOperationsTest, ALeaseRenewsOnlyWhileLiveOwnedAndActive) {
  begin(operation("op-1", {"a"}));
  const std::int64_t lease = start_ms + 10'000;
  struct Case {
    const char* what;
    const char* operation_id;
    const char* owner;
    std::int64_t now;
  };
  const Case refused[] = {
      {"now equal to the lease end", "op-1", "worker", lease},
      {"now after the lease end", "op-1", "worker", lease + 1},
      {"another owner", "op-1", "someone-else", start_ms},
      {"no such operation", "op-9", "worker", start_ms},
  };
  for (const auto& c : refused) {
    auto renewed =
        renew_translation_lease(store(), family(), c.operation_id, c.owner, c.now, c.now + 10'000);
    ASSERT_TRUE(renewed.has_value()) << c.what << ": " << renewed.error();
    EXPECT_FALSE(*renewed) << c.what;
  }
  EXPECT_EQ(lease_of("op-1"), lease);

  auto renewed =
      renew_translation_lease(store(), family(), "op-1", "worker", lease - 1, lease - 1 + 10'000);
  ASSERT_TRUE(renewed.has_value());
  EXPECT_TRUE(*renewed);
  EXPECT_EQ(lease_of("op-1"), lease - 1 + 10'000);

  // Once every item is final the operation holds no claim and cannot be renewed.
  ASSERT_TRUE(record("op-1", "a", TranslationItemState::completed, lease).has_value());
  renewed = renew_translation_lease(store(), family(), "op-1", "worker", lease, lease + 10'000);
  ASSERT_TRUE(renewed.has_value());
  EXPECT_FALSE(*renewed);
}

TEST_P(LeasedOperationsTest, ItemResultsKeepOrReleaseTheClaimAndFinalItemsAreStale) {
  begin(operation("op-1", {"a", "b"}));
  const std::int64_t now = start_ms + 1;

  ASSERT_TRUE(record("op-1", "a", TranslationItemState::running, now, "slow").has_value());
  EXPECT_EQ(claims_of("op-1"), 2);
  // No error code clears the earlier one.
  ASSERT_TRUE(record("op-1", "a", TranslationItemState::completed, now).has_value());
  EXPECT_EQ(claims_of("op-1"), 1);
  auto stored = load_translation_operation(store(), family(), "op-1");
  ASSERT_TRUE(stored.has_value() && stored->has_value());
  EXPECT_EQ((*stored)->items[0].state, TranslationItemState::completed);
  EXPECT_EQ((*stored)->items[0].error_code, std::nullopt);
  EXPECT_EQ((*stored)->items[1].state, TranslationItemState::queued);

  for (auto state : {TranslationItemState::running, TranslationItemState::failed}) {
    auto again = record("op-1", "a", state, now);
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error(), "translation_stale");
  }
  ASSERT_TRUE(record("op-1", "b", TranslationItemState::failed, now, "agent_failed").has_value());
  auto late = record("op-1", "b", TranslationItemState::completed, now);
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error(), "translation_stale");
  stored = load_translation_operation(store(), family(), "op-1");
  ASSERT_TRUE(stored.has_value() && stored->has_value());
  EXPECT_EQ((*stored)->items[1].state, TranslationItemState::failed);
  EXPECT_EQ((*stored)->items[1].error_code, "agent_failed");
  EXPECT_EQ(claims_of("op-1"), 0);

  // The released items can be claimed by a later operation.
  begin(operation("op-2", {"a", "b"}));
}

TEST_P(LeasedOperationsTest, ResultsOutsideALiveLeaseAreInterruptedAndChangeNothing) {
  begin(operation("op-1", {"a"}));
  const std::int64_t lease = start_ms + 10'000;
  const auto before = payload_of("op-1");
  struct Case {
    const char* what;
    const char* operation_id;
    const char* owner;
    std::int64_t now;
  };
  const Case refused[] = {
      {"now equal to the lease end", "op-1", "worker", lease},
      {"another owner", "op-1", "intruder", start_ms},
      {"no such operation", "op-9", "worker", start_ms},
  };
  for (const auto& c : refused) {
    auto result =
        record(c.operation_id, "a", TranslationItemState::completed, c.now, std::nullopt, c.owner);
    ASSERT_FALSE(result.has_value()) << c.what;
    EXPECT_EQ(result.error(), "translation_interrupted") << c.what;
  }
  EXPECT_EQ(payload_of("op-1"), before);
  EXPECT_EQ(claims_of("op-1"), 1);

  auto unknown = record("op-1", "zzz", TranslationItemState::completed, lease - 1);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error(), "translation_candidate_not_found");

  // One millisecond before the end the lease still holds.
  ASSERT_TRUE(record("op-1", "a", TranslationItemState::completed, lease - 1).has_value());
  EXPECT_EQ(claims_of("op-1"), 0);
}

TEST_P(LeasedOperationsTest, CancellationNeedsAnActiveOperation) {
  auto flag = translation_cancel_requested(store(), family(), "op-9");
  ASSERT_TRUE(flag.has_value());
  EXPECT_FALSE(*flag);
  auto cancelled = request_translation_cancel(store(), family(), "op-9");
  ASSERT_TRUE(cancelled.has_value());
  EXPECT_FALSE(*cancelled);

  begin(operation("op-1", {"a"}));
  ASSERT_TRUE(record("op-1", "a", TranslationItemState::completed, start_ms).has_value());
  cancelled = request_translation_cancel(store(), family(), "op-1");
  ASSERT_TRUE(cancelled.has_value());
  EXPECT_FALSE(*cancelled);
  flag = translation_cancel_requested(store(), family(), "op-1");
  ASSERT_TRUE(flag.has_value());
  EXPECT_FALSE(*flag);

  // No lease is needed, even one that has run out.
  begin(operation("op-2", {"b"}));
  cancelled = request_translation_cancel(store(), family(), "op-2");
  ASSERT_TRUE(cancelled.has_value());
  EXPECT_TRUE(*cancelled);
  flag = translation_cancel_requested(store(), family(), "op-2");
  ASSERT_TRUE(flag.has_value());
  EXPECT_TRUE(*flag);
  EXPECT_EQ(claims_of("op-2"), 1);
}

TEST_P(LeasedOperationsTest, ExpiryListsAndClosesOperationsWhoseLeaseRanOut) {
  auto empty = list_expired_translation_operations(store(), family(), start_ms + 60'000);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());

  begin(operation("op-1", {"a", "b"}));
  clock_.advance_millis(5'000);
  begin(operation("op-2", {"c"}));
  const std::int64_t first_end = start_ms + 10'000;

  auto listed = list_expired_translation_operations(store(), family(), first_end - 1);
  ASSERT_TRUE(listed.has_value());
  EXPECT_TRUE(listed->empty());
  // A lease that ends exactly now has run out: listed, and no longer renewable.
  listed = list_expired_translation_operations(store(), family(), first_end);
  ASSERT_TRUE(listed.has_value()) << listed.error();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].operation_id, "op-1");

  DescriptionTranslationOperation final_op = (*listed)[0];
  for (auto& item : final_op.items) {
    item.state = TranslationItemState::failed;
    item.error_code = "translation_interrupted";
  }
  auto expired = expire_translation_operation(store(), family(), final_op, first_end);
  ASSERT_TRUE(expired.has_value()) << expired.error();
  EXPECT_TRUE(*expired);
  EXPECT_EQ(claims_of("op-1"), 0);
  EXPECT_EQ(payload_of("op-1"), *json::to_record_text(final_op));
  // Closed: not listed again, not expired twice, the items free for others.
  listed = list_expired_translation_operations(store(), family(), first_end);
  ASSERT_TRUE(listed.has_value());
  EXPECT_TRUE(listed->empty());
  expired = expire_translation_operation(store(), family(), final_op, first_end);
  ASSERT_TRUE(expired.has_value());
  EXPECT_FALSE(*expired);
  begin(operation("op-3", {"a"}));
}

TEST_P(LeasedOperationsTest, ExpiryAfterTheOwnerRenewedChangesNothing) {
  begin(operation("op-1", {"a"}));
  const std::int64_t end = start_ms + 10'000;
  auto listed = list_expired_translation_operations(store(), family(), end);
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 1u);
  // The owner renews between the sweep's listing and its expiry (with a clock a little behind).
  auto renewed = renew_translation_lease(store(), family(), "op-1", "worker", end - 1, end + 9'999);
  ASSERT_TRUE(renewed.has_value() && *renewed);
  const auto before = payload_of("op-1");
  DescriptionTranslationOperation final_op = (*listed)[0];
  final_op.items[0].state = TranslationItemState::failed;
  auto expired = expire_translation_operation(store(), family(), final_op, end);
  ASSERT_TRUE(expired.has_value());
  EXPECT_FALSE(*expired);
  EXPECT_EQ(payload_of("op-1"), before);
  EXPECT_EQ(claims_of("op-1"), 1);
}

TEST_P(LeasedOperationsTest, AnUnreadablePayloadFailsTheWholeExpiredListing) {
  begin(operation("op-1", {"a"}));
  begin(operation("op-2", {"b"}));
  exec(
      sql("UPDATE description_translation_operations SET payload_json = '{\"operationId\":1}' "
          "WHERE id = 'op-2'"));
  auto listed = list_expired_translation_operations(store(), family(), start_ms + 10'000);
  ASSERT_FALSE(listed.has_value());
  EXPECT_NE(listed.error().find("invalid type"), std::string::npos) << listed.error();
  auto loaded = load_translation_operation(store(), family(), "op-2");
  EXPECT_FALSE(loaded.has_value());
}

// A worker whose clock lags behind the sweep's still sees a live lease after its operation was
// closed; the item it held may already belong to another operation.
TEST_P(LeasedOperationsTest, AResultForAnItemReleasedByExpiryIsInterrupted) {
  begin(operation("op-1", {"a"}));
  const std::int64_t end = start_ms + 10'000;
  auto listed = list_expired_translation_operations(store(), family(), end);
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 1u);
  // A sweep that leaves the item open in the final payload still releases its claim.
  auto expired = expire_translation_operation(store(), family(), (*listed)[0], end);
  ASSERT_TRUE(expired.has_value() && *expired);
  begin(operation("op-2", {"a"}), "second-worker");

  const auto before = payload_of("op-1");
  auto late = record("op-1", "a", TranslationItemState::completed, end - 1);
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error(), "translation_interrupted");
  EXPECT_EQ(payload_of("op-1"), before);
  EXPECT_EQ(claims_of("op-2"), 1);
}

TEST_P(LeasedOperationsTest, TheFamilyKeepsItsRowsInItsOwnTables) {
  begin(operation("op-1", {"a"}));
  const OperationTableFamily other = family() == OperationTableFamily::description_translation
                                         ? OperationTableFamily::source_description
                                         : OperationTableFamily::description_translation;
  EXPECT_EQ(count(translation_store_sql(other,
                                        "SELECT COUNT(*) FROM description_translation_operations")),
            0);
  EXPECT_EQ(
      count(translation_store_sql(other, "SELECT COUNT(*) FROM description_translation_claims")),
      0);
  auto loaded = load_translation_operation(store(), other, "op-1");
  ASSERT_TRUE(loaded.has_value());
  EXPECT_FALSE(loaded->has_value());
  // The other family's tables hold no claim, so the same item and language are free there.
  auto created = insert_translation_operation(store(), other, operation("op-1", {"a"}), "worker",
                                              start_ms + 10'000);
  ASSERT_TRUE(created.has_value()) << created.error();
}

INSTANTIATE_TEST_SUITE_P(BothFamilies, LeasedOperationsTest,
                         ::testing::Values(OperationTableFamily::description_translation,
                                           OperationTableFamily::source_description),
                         [](const auto& info) {
                           return info.param == OperationTableFamily::description_translation
                                      ? std::string("DescriptionTranslation")
                                      : std::string("SourceDescription");
                         });

TEST_F(DescriptionStoreTest, APoisonedConnectionLockIsReportedAsTheRepositoryFailure) {
  EXPECT_THROW(
      (void)with_connection<detail::DescriptionFamily>(
          store().database(),
          [](Connection&) -> base::MessageResult<int> { throw std::runtime_error("boom"); }),
      std::runtime_error);
  const std::string poisoned = "library repository failed: database lock is poisoned";
  auto created = insert_translation_operation(store(), OperationTableFamily::source_description,
                                              operation("op-1", {"a"}), "worker", 1);
  ASSERT_FALSE(created.has_value());
  EXPECT_EQ(created.error(), poisoned);
  auto listed = list_expired_translation_operations(
      store(), OperationTableFamily::description_translation, 1);
  ASSERT_FALSE(listed.has_value());
  EXPECT_EQ(listed.error(), poisoned);
}

TEST(TranslationStoreSql, RewritesEveryTablePrefixForSourceDescriptions) {
  const std::string_view text =
      "SELECT payload_json FROM description_translation_operations WHERE EXISTS (SELECT 1 FROM "
      "description_translation_claims c WHERE c.operation_id = "
      "description_translation_operations.id)";
  EXPECT_EQ(translation_store_sql(OperationTableFamily::description_translation, text), text);
  EXPECT_EQ(translation_store_sql(OperationTableFamily::source_description, text),
            "SELECT payload_json FROM source_description_operations WHERE EXISTS (SELECT 1 FROM "
            "source_description_claims c WHERE c.operation_id = "
            "source_description_operations.id)");
}

TEST(OperationLeaseClock, LeasesAreTakenFromTheInjectedClock) {
  base::ManualClock clock(start_ms);
  EXPECT_EQ(current_lease("w", clock), (OperationLease{"w", start_ms}));
  EXPECT_EQ(lease_deadline_ms(clock), start_ms + 10'000);
  clock.advance_millis(description_lease_renewal_interval_ms);
  EXPECT_EQ(lease_deadline_ms(clock), start_ms + 12'000);
}

}  // namespace description_operations_test
}  // namespace corvane::persistence
