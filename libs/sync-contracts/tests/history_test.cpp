/*
 * Fixes the rules for history cursors, history pages and single version lookups. Page cases are
 * built by small functions from a valid base, mostly with one thing changed, and run through one
 * loop that compares outcome names. Two errors are kept apart throughout: a wrong account is a
 * binding mismatch, while a broken rule inside the answer makes the response invalid.
 */
#include "corvane/sync_contracts/history.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "sync_fixture.hpp"

namespace corvane::sync_contracts {
namespace history_test {

using namespace testing;

// The digest is well formed by default, so a case fails only through what it changes itself.
SnapshotHistoryVersion entry(std::uint64_t micros, std::string revision, bool current = false) {
  return SnapshotHistoryVersion{std::move(revision), repeat("ab", 32), micros, current};
}

// `count` versions, newest first, one microsecond apart.
SnapshotHistoryPage page(std::size_t count, std::string cursor, std::uint64_t generation) {
  SnapshotHistoryPage p{k_account, generation, {}, std::move(cursor)};
  for (std::size_t i = 0; i < count; ++i) {
    // Times fall from 1000, which keeps the order valid. The index at the end keeps revisions
    // distinct: 3 and 13 both repeat the digit 3 forty times, but end in "3" and "13".
    p.versions.push_back(entry(1000 - i, repeat(std::to_string(i % 10), 40) + std::to_string(i)));
  }
  return p;
}

// Folds success and failure into one string, so a table can name either outcome.
std::string outcome(const std::expected<void, HistoryAnswerError>& result) {
  return result ? "ok" : std::string(code(result.error()));
}

TEST(HistoryCursor, VisibleAsciiUpTo1024Bytes) {
  EXPECT_TRUE(is_valid_history_cursor(""));
  EXPECT_TRUE(is_valid_history_cursor("!~&#+%"));
  // The limit is inclusive: 1024 bytes pass and 1025 fail.
  EXPECT_TRUE(is_valid_history_cursor(std::string(1024, 'c')));
  EXPECT_FALSE(is_valid_history_cursor(std::string(1025, 'c')));
  // One sample for each way out of the visible range: space, tab, DEL, a non-ASCII character and a
  // final newline.
  for (const std::string bad : {"a b", "a\tb", "a\x7F", "\xC3\xA9", "a\n"}) {
    EXPECT_FALSE(is_valid_history_cursor(bad)) << bad;
  }
}

TEST(HistoryPage, Rules) {
  struct Case {
    const char* what;
    // A function and not a ready page, so a case can change a fresh page before returning it.
    std::function<SnapshotHistoryPage()> page;
    const char* outcome;
  };
  const char* invalid = "snapshot_remote_response_invalid";
  const char* mismatch = "snapshot_remote_binding_mismatch";
  // The first entries fix two links. A cursor needs a full page, so 50 versions with "next" pass
  // and 49 do not, while 51 are too many even without one. Generation 0 goes only with an empty
  // page.
  const Case cases[] = {
      {"50 versions with a cursor", [] { return page(50, "next", 7); }, "ok"},
      {"49 versions with a cursor", [] { return page(49, "next", 7); }, invalid},
      {"50 versions with a cursor and generation 0", [] { return page(50, "next", 0); }, invalid},
      {"51 versions", [] { return page(51, "", 7); }, invalid},
      {"an empty page of generation 0", [] { return page(0, "", 0); }, "ok"},
      {"one version of generation 0", [] { return page(1, "", 0); }, invalid},
      {"a cursor with a space", [] { return page(50, "a b", 7); }, invalid},
      {"another account",
       [] {
         auto p = page(3, "", 7);
         p.account_id = repeat("1", 64);
         return p;
       },
       mismatch},
      {"an upper-case account",
       [] {
         auto p = page(3, "", 7);
         p.account_id[0] = 'A';
         return p;
       },
       mismatch},
      {"an upper-case digest",
       [] {
         auto p = page(3, "", 7);
         // The change is made in the second entry, so a check that looked only at the first would
         // miss it.
         p.versions[1].snapshot_digest[0] = 'A';
         return p;
       },
       invalid},
      {"acceptance time 0",
       [] {
         auto p = page(1, "", 7);
         p.versions[0].accepted_at_unix_micros = 0;
         return p;
       },
       invalid},
      {"acceptance time after 9999",
       [] {
         auto p = page(1, "", 7);
         // The first microsecond after the year 9999; the lookup test below covers the last one
         // allowed.
         p.versions[0].accepted_at_unix_micros = 253402300800000000ULL;
         return p;
       },
       invalid},
      {"the same revision twice",
       [] {
         // The times 9 and 5 are in the right order, so the repeated revision is the only fault.
         SnapshotHistoryPage p{k_account, 7, {entry(9, "b"), entry(5, "b")}, ""};
         return p;
       },
       invalid},
      {"equal times, larger revision first",
       [] {
         // With equal times the larger revision comes first, so "b" before "a" passes and the
         // reverse fails.
         return SnapshotHistoryPage{k_account, 7, {entry(9, "b"), entry(9, "a")}, ""};
       },
       "ok"},
      {"equal times, smaller revision first",
       [] {
         return SnapshotHistoryPage{k_account, 7, {entry(9, "a"), entry(9, "b")}, ""};
       },
       invalid},
      {"a prefix revision sorts first",
       [] {
         // A string sorts above its own prefix, so "ab" counts as larger than "a" and belongs
         // first.
         return SnapshotHistoryPage{k_account, 7, {entry(9, "ab"), entry(9, "a")}, ""};
       },
       "ok"},
      {"a 40-digit revision after its 64-digit extension",
       [] {
         // The same prefix rule at real revision lengths: 64 digits come before the 40 they
         // extend.
         return SnapshotHistoryPage{
             k_account, 7, {entry(9, repeat("e", 64)), entry(9, repeat("e", 40))}, ""};
       },
       "ok"},
      {"a 64-digit revision after the 40 digits it extends",
       [] {
         return SnapshotHistoryPage{
             k_account, 7, {entry(9, repeat("e", 40)), entry(9, repeat("e", 64))}, ""};
       },
       invalid},
      {"oldest first",
       [] {
         return SnapshotHistoryPage{k_account, 7, {entry(5, "a"), entry(9, "b")}, ""};
       },
       invalid},
      {"two current versions",
       [] {
         // At most one version may be current; the next case shows that none is fine as well.
         return SnapshotHistoryPage{k_account, 7, {entry(9, "b", true), entry(5, "a", true)}, ""};
       },
       invalid},
      {"no current version",
       [] {
         return SnapshotHistoryPage{k_account, 7, {entry(9, "b"), entry(5, "a")}, ""};
       },
       "ok"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(outcome(validate_history_page(c.page(), k_account)), c.outcome) << c.what;
  // An empty page of generation 0 passes above, but still fails when another account is expected.
  EXPECT_EQ(outcome(validate_history_page(page(0, "", 0), repeat("A", 64))), mismatch);
}

TEST(HistoryLookup, Rules) {
  // Taken from the fixture, so the expected revision matches unless a check below passes another
  // one.
  const std::string revision = lookup().version.revision;
  EXPECT_EQ(outcome(verify_history_version_response(lookup(), k_account, revision)), "ok");
  SnapshotHistoryLookup latest = lookup();
  // The last microsecond of the year 9999 is accepted; adding 1 below crosses the limit.
  latest.version.accepted_at_unix_micros = 253402300799999999ULL;
  EXPECT_EQ(outcome(verify_history_version_response(latest, k_account, revision)), "ok");
  latest.version.accepted_at_unix_micros += 1;
  EXPECT_EQ(outcome(verify_history_version_response(latest, k_account, revision)),
            "snapshot_remote_response_invalid");
  EXPECT_EQ(outcome(verify_history_version_response(lookup(), repeat("2", 64), revision)),
            "snapshot_remote_binding_mismatch");
  // A wrong revision makes the response invalid, unlike the wrong account just above, which is a
  // mismatch.
  EXPECT_EQ(outcome(verify_history_version_response(lookup(), k_account, repeat("0", 40))),
            "snapshot_remote_response_invalid");
  SnapshotHistoryLookup first = lookup();
  // A lookup always holds a version, so generation 0 has no valid case here, unlike the empty
  // page.
  first.generation = 0;
  EXPECT_EQ(outcome(verify_history_version_response(first, k_account, revision)),
            "snapshot_remote_response_invalid");
  SnapshotHistoryLookup never = lookup();
  never.version.accepted_at_unix_micros = 0;
  EXPECT_EQ(outcome(verify_history_version_response(never, k_account, revision)),
            "snapshot_remote_response_invalid");
  SnapshotHistoryLookup upper = lookup();
  upper.version.snapshot_digest = repeat("D", 64);
  EXPECT_EQ(outcome(verify_history_version_response(upper, k_account, revision)),
            "snapshot_remote_response_invalid");
  // The current flag is not part of the check.
  SnapshotHistoryLookup past = lookup();
  past.version.current = false;
  EXPECT_EQ(outcome(verify_history_version_response(past, k_account, revision)), "ok");
}

}  // namespace history_test
}  // namespace corvane::sync_contracts
