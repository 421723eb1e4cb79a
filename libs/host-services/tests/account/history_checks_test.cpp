/*
 * Checks the rules for history cursors, pages and single lookups on records built in memory. The
 * helpers make records that are valid by default, and each case breaks one rule, so the outcome
 * can be traced to it. Results are reduced to three words: ok, mismatch for the wrong account, and
 * invalid for the rest.
 */
#include "corvane/host_services/account/history_checks.hpp"

#include <gtest/gtest.h>

#include <string>

namespace corvane::host_services {
namespace {

const std::string k_account(64, 'a');

// Pads to 40 characters: 1 gives 39 times "e" and then "1". Text order follows the numbers only
// among those with equally many digits, since "e9" sorts after "10".
std::string revision(int n) {
  std::string text = std::to_string(n);
  return std::string(40 - text.size(), 'e') + text;
}

SnapshotHistoryVersion version(int n, std::uint64_t micros, bool current = false) {
  return SnapshotHistoryVersion{revision(n), std::string(64, 'c'), micros, current};
}

// Times fall from 1000 by one per version and only the first is current, so the list itself is
// valid and just count, cursor and generation decide. The count must stay at 1000 or below, or a
// time would reach zero.
SnapshotHistoryPage page_of(std::size_t count, std::string cursor = "", std::uint64_t gen = 7) {
  SnapshotHistoryPage page{k_account, gen, {}, std::move(cursor)};
  for (std::size_t i = 0; i < count; ++i) {
    page.versions.push_back(version(static_cast<int>(i), 1000 - i, i == 0));
  }
  return page;
}

const char* outcome(const std::expected<void, SnapshotRemoteError>& result) {
  if (result) return "ok";
  return result.error().kind() == SnapshotRemoteError::Kind::BindingMismatch ? "mismatch"
                                                                             : "invalid";
}

TEST(HistoryCursor, VisibleAsciiOfUpTo1024Bytes) {
  EXPECT_TRUE(is_valid_history_cursor(""));
  EXPECT_TRUE(is_valid_history_cursor("!~page_2"));
  EXPECT_TRUE(is_valid_history_cursor(std::string(1024, 'c')));
  // Allowed bytes run from "!" to "~". Space, tab, DEL and bytes above ASCII each fail, as does a
  // length of 1025.
  for (const std::string& bad : {std::string(1025, 'c'), std::string("a b"), std::string("a\tb"),
                                 std::string("\x7f"), std::string("\xC3\xA9")}) {
    EXPECT_FALSE(is_valid_history_cursor(bad)) << bad;
  }
}

// A cursor is allowed only on a full page of 50, and 51 versions are too many even without one.
// Generation 0 is valid only for an empty page without a cursor.
TEST(HistoryPageValidation, PagingRules) {
  EXPECT_STREQ(outcome(validate_history_page(page_of(50, "next"), k_account)), "ok");
  EXPECT_STREQ(outcome(validate_history_page(page_of(49, "next"), k_account)), "invalid");
  EXPECT_STREQ(outcome(validate_history_page(page_of(51), k_account)), "invalid");
  EXPECT_STREQ(outcome(validate_history_page(page_of(50, "next", 0), k_account)), "invalid");
  EXPECT_STREQ(outcome(validate_history_page(page_of(0, "", 0), k_account)), "ok");
  EXPECT_STREQ(outcome(validate_history_page(page_of(1, "", 0), k_account)), "invalid");
  EXPECT_STREQ(outcome(validate_history_page(page_of(50, "bad cursor"), k_account)), "invalid");
}

TEST(HistoryPageValidation, BelongsToTheAccountAsked) {
  EXPECT_STREQ(outcome(validate_history_page(page_of(1), std::string(64, 'b'))), "mismatch");
  SnapshotHistoryPage upper = page_of(1);
  // The page and the account asked for are equal here, yet upper case still fails, and as a
  // mismatch.
  upper.account_id = std::string(64, 'A');
  EXPECT_STREQ(outcome(validate_history_page(upper, upper.account_id)), "mismatch");
}

// Versions run newest first; at equal times the greater revision comes first. A revision may not
// appear twice, even with falling times. At most one version is current, and none is fine too.
TEST(HistoryPageValidation, VersionRules) {
  auto check = [](std::vector<SnapshotHistoryVersion> versions) {
    SnapshotHistoryPage page{k_account, 7, std::move(versions), ""};
    // Returned as a string so that EXPECT_EQ compares the text and not two pointers.
    return std::string(outcome(validate_history_page(page, k_account)));
  };
  EXPECT_EQ(check({version(1, 10), version(2, 10)}), "invalid");  // "…1" < "…2"
  EXPECT_EQ(check({version(2, 10), version(1, 10)}), "ok");
  EXPECT_EQ(check({version(1, 9), version(2, 10)}), "invalid");
  EXPECT_EQ(check({version(1, 10), version(1, 9)}), "invalid");
  EXPECT_EQ(check({version(1, 10, true), version(2, 9, true)}), "invalid");
  EXPECT_EQ(check({version(1, 10), version(2, 9)}), "ok");
  EXPECT_EQ(check({version(1, 0)}), "invalid");
  // The latest time is itself allowed; one microsecond more, or a time of zero, is not.
  EXPECT_EQ(check({version(1, k_latest_unix_micros)}), "ok");
  EXPECT_EQ(check({version(1, k_latest_unix_micros + 1)}), "invalid");
  auto bad_digest = version(1, 10);
  bad_digest.snapshot_digest = std::string(64, 'C');
  EXPECT_EQ(check({bad_digest}), "invalid");
  // A shorter revision that is a prefix of a longer one sorts first.
  auto longer = version(1, 10);
  longer.revision = std::string(64, 'e');
  auto shorter = version(1, 10);
  shorter.revision = std::string(40, 'e');
  EXPECT_EQ(check({longer, shorter}), "ok");
  EXPECT_EQ(check({shorter, longer}), "invalid");
}

TEST(HistoryLookupCheck, EveryRule) {
  SnapshotHistoryLookup lookup{k_account, 7, version(1, 10)};
  EXPECT_STREQ(outcome(verify_history_version_response(lookup, k_account, revision(1))), "ok");
  EXPECT_STREQ(outcome(verify_history_version_response(lookup, std::string(64, 'b'), revision(1))),
               "mismatch");
  // A different revision counts as invalid, while a different account is a mismatch.
  EXPECT_STREQ(outcome(verify_history_version_response(lookup, k_account, revision(2))), "invalid");
  lookup.generation = 0;
  EXPECT_STREQ(outcome(verify_history_version_response(lookup, k_account, revision(1))), "invalid");
  // Restored so that the time is the only thing wrong in the last check.
  lookup.generation = 7;
  lookup.version.accepted_at_unix_micros = k_latest_unix_micros + 1;
  EXPECT_STREQ(outcome(verify_history_version_response(lookup, k_account, revision(1))), "invalid");
}

}  // namespace
}  // namespace corvane::host_services
