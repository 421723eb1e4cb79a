/*
 * Checks the digests that stand for a reviewed sync, a set of conflict resolutions and a restore
 * from history. Tokens of the fixture records are compared with pinned values, and where Python is
 * installed the script that computes them independently is run to confirm those values. The
 * remaining tests change one input at a time, to show which changes alter a token, which leave it
 * alone and which make the computation refuse. The resolution and restore digests both take the
 * review, so an invalid or altered review affects them as well.
 */
#include "corvane/sync_contracts/sync_tokens.hpp"

#include <gtest/gtest.h>
#include <stdio.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "sync_fixture.hpp"
#include "token_golden.hpp"

namespace corvane::sync_contracts {
namespace sync_tokens_test {

using namespace testing;

// A refusal becomes the error code in parentheses, which can't equal a hex token. A comparison
// that fails then prints the reason, and no empty result is dereferenced.
std::string review_token(const SnapshotSyncReview& review) {
  auto token = snapshot_sync_review_digest(review);
  return token ? *token : "(" + std::string(code(token.error())) + ")";
}

// A failure here means the encoding of the hashed data changed, which makes tokens computed before
// and after the change differ.
TEST(SyncTokens, MatchTheIndependentComputation) {
  SnapshotSyncReview with_previous = review();
  with_previous.previous = previous_baseline();
  EXPECT_EQ(review_token(review()), golden::review_without_previous);
  EXPECT_EQ(review_token(with_previous), golden::review_with_previous);

  const std::string digest = repeat("56", 32);
  // An empty list of resolutions is valid and has a token of its own.
  EXPECT_EQ(*snapshot_sync_resolution_digest(review(), digest, {}), golden::resolution_empty);
  auto resolutions = four_resolutions();
  EXPECT_EQ(*snapshot_sync_resolution_digest(review(), digest, resolutions),
            golden::resolution_four);
  // Swapping two resolutions gives another pinned token, so the list is hashed in the order given
  // and not sorted first.
  std::swap(resolutions[0], resolutions[1]);
  EXPECT_EQ(*snapshot_sync_resolution_digest(review(), digest, resolutions),
            golden::resolution_four_reordered);

  EXPECT_EQ(*snapshot_history_restore_digest(review(), lookup()), golden::history_restore);
}

TEST(SyncTokens, IndependentScriptPrintsThePinnedTokens) {
  // Tries an empty program first. Without python3 the test is skipped, not failed, and the pinned
  // values alone guard the tokens.
  if (std::system("python3 -c '' >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 is not installed";
  // The single quotes keep the shell from splitting a source path that contains spaces.
  const std::string command =
      "python3 '" + std::string(CORVANE_TEST_SOURCE_DIR) + "/tests/token_vectors.py'";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  std::array<char, 256> buffer{};
  // Reads until fread gives 0. Each block is appended with its length, since the buffer has no
  // terminating zero.
  while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) {
    output.append(buffer.data(), n);
  }
  pclose(pipe);
  // One "name token" line for each pinned value, in the script's order. The whole output is
  // compared, so an added, missing or reordered line fails as well as a wrong token.
  const std::string expected =
      "review_without_previous " + std::string(golden::review_without_previous) + "\n" +
      "review_with_previous " + std::string(golden::review_with_previous) + "\n" +
      "resolution_empty " + std::string(golden::resolution_empty) + "\n" + "resolution_four " +
      std::string(golden::resolution_four) + "\n" + "resolution_four_reordered " +
      std::string(golden::resolution_four_reordered) + "\n" + "history_restore " +
      std::string(golden::history_restore) + "\n";
  EXPECT_EQ(output, expected);
}

// An invalid review must give an error and no token, so a token can't stand for a record that
// breaks the rules.
TEST(SyncTokens, ReviewChecksRunBeforeHashing) {
  struct Case {
    const char* what;
    std::function<void(SnapshotSyncReview&)> apply;
    bool valid;
  };
  // Unchanged, the review's remote has generation 3 and no previous baseline. The first three
  // cases lower the remote to 2 and try a previous generation of 3, 2 and 1: only the newer one is
  // refused. Both are set together because the rule compares them.
  const Case cases[] = {
      {"previous of generation 3 under remote 2",
       [](SnapshotSyncReview& r) {
         r.remote.binding.generation = 2;
         r.previous = baseline(3, "89abcdef", "ef", "12");
       },
       false},
      {"previous of generation 2 under remote 2",
       [](SnapshotSyncReview& r) {
         r.remote.binding.generation = 2;
         r.previous = baseline(2, "89abcdef", "ef", "12");
       },
       true},
      {"previous of generation 1 under remote 2",
       [](SnapshotSyncReview& r) {
         r.remote.binding.generation = 2;
         r.previous = baseline(1, "89abcdef", "ef", "12");
       },
       true},
      {"previous of another Git URI",
       [](SnapshotSyncReview& r) {
         r.previous = previous_baseline();
         r.previous->binding.git_uri =
             "https://other.example/m-0123456789abcdef0123456789abcdef/center-library.git";
       },
       false},
      {"previous with a short digest",
       [](SnapshotSyncReview& r) {
         r.previous = previous_baseline();
         r.previous->local_projection_digest.pop_back();
       },
       false},
      {"upper-case import confirmation",
       [](SnapshotSyncReview& r) { r.import_confirmation[0] = 'A'; }, false},
      {"upper-case device id", [](SnapshotSyncReview& r) { r.device_id[0] = 'F'; }, false},
      {"device id of 64 digits", [](SnapshotSyncReview& r) { r.device_id += r.device_id; }, false},
      {"remote of generation 0", [](SnapshotSyncReview& r) { r.remote.binding.generation = 0; },
       false},
      {"remote accepted revision of zeros",
       [](SnapshotSyncReview& r) { r.remote.accepted.revision = std::string(40, '0'); }, false},
      {"mapping path that is not UTF-8",
       [](SnapshotSyncReview& r) { r.source_mappings["src-c"] = std::filesystem::path("/x\xFF"); },
       false},
      {"empty mappings", [](SnapshotSyncReview& r) { r.source_mappings.clear(); }, true},
  };
  for (const Case& c : cases) {
    // Starts again from the valid fixture, so each case shows the effect of its own edit.
    SnapshotSyncReview r = review();
    c.apply(r);
    auto token = snapshot_sync_review_digest(r);
    EXPECT_EQ(token.has_value(), c.valid) << c.what;
    if (!c.valid) {
      EXPECT_EQ(token.error(), SnapshotBaselineError::Invalid) << c.what;
    }
  }
}

// Reviews with equal mappings give equal tokens, and the source id counts as much as the path.
TEST(SyncTokens, MappingsCountByContentNotInsertionOrder) {
  SnapshotSyncReview forward = review();
  SnapshotSyncReview backward = review();
  backward.source_mappings.clear();
  backward.source_mappings.emplace("src-b", forward.source_mappings.at("src-b"));
  backward.source_mappings.emplace("src-a", forward.source_mappings.at("src-a"));
  EXPECT_EQ(review_token(forward), review_token(backward));
  SnapshotSyncReview renamed = review();
  // Taking the node out allows its key to be changed while the path stays the same, so the
  // different token is due to the id alone.
  auto node = renamed.source_mappings.extract("src-a");
  node.key() = "src-c";
  renamed.source_mappings.insert(std::move(node));
  EXPECT_NE(review_token(renamed), review_token(forward));
}

// A single changed digest in the remote baseline has to reach all three tokens. Otherwise a
// resolution or restore confirmed for one review could be matched to another.
TEST(SyncTokens, AnyChangeOfTheReviewChangesEveryToken) {
  SnapshotSyncReview changed = review();
  changed.remote.accepted.snapshot_digest = repeat("ac", 32);
  const std::string digest = repeat("56", 32);
  EXPECT_NE(review_token(changed), review_token(review()));
  EXPECT_NE(*snapshot_sync_resolution_digest(changed, digest, {}),
            *snapshot_sync_resolution_digest(review(), digest, {}));
  EXPECT_NE(*snapshot_history_restore_digest(changed, lookup()),
            *snapshot_history_restore_digest(review(), lookup()));
}

// Covers the inputs besides the review: the digest passed with the resolutions and the history
// lookup.
TEST(SyncTokens, ResolutionAndRestoreRefusals) {
  // 63 digits is one too few; the next line has the right length, 2 * 32 = 64, but upper-case
  // letters.
  EXPECT_FALSE(snapshot_sync_resolution_digest(review(), repeat("5", 63), {}));
  EXPECT_FALSE(snapshot_sync_resolution_digest(review(), repeat("5A", 32), {}));
  // The digest here is valid, so the refusal comes from the review, which is checked on this path
  // too.
  SnapshotSyncReview bad = review();
  bad.device_id.clear();
  EXPECT_FALSE(snapshot_sync_resolution_digest(bad, repeat("56", 32), {}));

  struct Case {
    const char* what;
    std::function<void(SnapshotHistoryLookup&)> apply;
  };
  // The first and third cases are well-formed by themselves: 64 digits for the account, generation
  // 4. They are refused because the lookup must name the same account and generation as the
  // review's remote binding, which has generation 3.
  const Case refused[] = {
      {"another account", [](SnapshotHistoryLookup& l) { l.account_id = repeat("1", 64); }},
      {"generation 0", [](SnapshotHistoryLookup& l) { l.generation = 0; }},
      {"a generation other than the binding's", [](SnapshotHistoryLookup& l) { l.generation = 4; }},
      {"acceptance time 0",
       [](SnapshotHistoryLookup& l) { l.version.accepted_at_unix_micros = 0; }},
      {"upper-case digest", [](SnapshotHistoryLookup& l) { l.version.snapshot_digest[0] = 'A'; }},
  };
  for (const Case& c : refused) {
    SnapshotHistoryLookup l = lookup();
    c.apply(l);
    auto token = snapshot_history_restore_digest(review(), l);
    // ASSERT and not EXPECT: error() may be read only when there is no token.
    ASSERT_FALSE(token) << c.what;
    EXPECT_EQ(token.error(), SnapshotBaselineError::Invalid) << c.what;
  }
  // Whether the version is still the current one isn't hashed. The same golden token comes out, so
  // a restore token stays valid when a newer version takes over.
  SnapshotHistoryLookup no_longer_current = lookup();
  no_longer_current.version.current = false;
  EXPECT_EQ(*snapshot_history_restore_digest(review(), no_longer_current), golden::history_restore);
}

}  // namespace sync_tokens_test
}  // namespace corvane::sync_contracts
