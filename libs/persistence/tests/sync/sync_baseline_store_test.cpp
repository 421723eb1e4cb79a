/*
 * Exercises the store that records, per sync target, which binding generations were seen and which
 * baseline was last accepted. Pure functions encode, hash and validate bindings; the fixture then
 * drives the store over a temporary database. Rows are keyed by two hashes: generations and
 * observations by the scope, which ignores the generation, and baselines by the full binding.
 * Tests call the store for normal traffic and use raw SQL to count rows or to plant damaged ones
 * that the store itself would refuse to write.
 */
#include "corvane/persistence/sync/sync_baseline_store.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvane/persistence/db/state_database.hpp"
#include "corvane/persistence/testing/temp_root.hpp"

namespace corvane::persistence {
namespace sync_baseline_store_test {

// The account's repository on `git_host`: another host is another target of the same account.
std::string repository_uri(std::string_view git_host = "git.example") {
  // The directory after "m-" repeats 32 characters of the account id used in binding_at, which is
  // 64 times 'a'. The two must agree: the same path with 32 times 'b' is refused as another
  // account's repository.
  return "https://" + std::string(git_host) + "/m-" + std::string(32, 'a') + "/center-library.git";
}

SnapshotSyncBinding binding_at(std::uint64_t generation,
                               std::string_view git_host = "git.example") {
  return SnapshotSyncBinding{std::string(64, 'a'), "https://account.example",
                             repository_uri(git_host), generation};
}

// Varying `revision` or `projection` gives a different baseline for the same binding, which the
// compare-and-set test relies on.
SnapshotSyncBaseline baseline_at(std::uint64_t generation, char revision = '1',
                                 char projection = 'c') {
  return SnapshotSyncBaseline{binding_at(generation),
                              {std::string(40, revision), std::string(64, 'b')},
                              std::string(64, projection)};
}

class SyncBaselineStoreTest : public test_support::TempRootTest {
 protected:
  void SetUp() override {
    TempRootTest::SetUp();
    auto opened = StateStore::open(root_, platform::create_process_host());
    ASSERT_TRUE(opened.has_value()) << opened.error();
    // The store must be in place before the baseline store is built from it. The members are
    // declared in the same order, so sync_ is destroyed before store_.
    store_.emplace(std::move(*opened));
    sync_.emplace(*store_);
  }

  // Reads the tables through a connection of its own, so the result shows what is in the database
  // rather than what the store reports.
  std::int64_t count(std::string_view sql) {
    auto connection = raw_connection();
    return test_support::scalar(connection, sql);
  }

  // Binds `a` to ?1 and `b` to ?2. A failed ASSERT in here ends only this helper, not the calling
  // test, though the test is still marked failed.
  void run(std::string_view sql, const std::string& a, const std::string& b) {
    auto connection = raw_connection();
    auto done = connection.execute(sql, a, b);
    ASSERT_TRUE(done.has_value()) << done.error();
  }

  std::optional<StateStore> store_;
  std::optional<SyncBaselineStore> sync_;
};

TEST(SyncBindingHash, MatchesTheStoredDocumentBytes) {
  auto encoded = encode_snapshot_sync_binding(binding_at(3));
  ASSERT_TRUE(encoded);
  // The exact bytes matter, down to key order, two-space indent and final newline, because this
  // text is what binding_json holds.
  EXPECT_EQ(*encoded, "{\n  \"accountId\": \"" + std::string(64, 'a') +
                          "\",\n  \"generation\": 3,\n  \"gitUri\": \"" + repository_uri() +
                          "\","
                          "\n  \"serviceOrigin\": \"https://account.example\"\n}\n");
  // The fixed digests pin the lookup keys. If either hash came out differently, rows already
  // stored under the old value would no longer be found.
  EXPECT_EQ(*binding_sha256_hex(binding_at(3)),
            "9e96f08896c33506d17d2b2b0414403eaabece45156860d7046c24093eac7b01");
  // The scope is the binding at generation 1, shared by every generation of the target.
  EXPECT_EQ(*sync_scope_sha256(binding_at(3)),
            "50bba90635bc585111de920f48a7e8884ceabcd87b8696cc50308be81d9a431f");
  EXPECT_EQ(*sync_scope_sha256(binding_at(9)), *sync_scope_sha256(binding_at(3)));
  // The generation does count in the binding hash, so generations 3 and 9 share one scope but have
  // separate baseline keys. Another host changes the scope itself.
  EXPECT_NE(*binding_sha256_hex(binding_at(9)), *binding_sha256_hex(binding_at(3)));
  EXPECT_NE(*sync_scope_sha256(binding_at(3, "b.git.example")), *sync_scope_sha256(binding_at(3)));
}

TEST(SyncBindingValidation, RefusesMalformedBindingsAndBaselines) {
  // The account id has the right length here but uses upper case, which is enough to refuse it.
  SnapshotSyncBinding upper = binding_at(1);
  upper.account_id = std::string(64, 'A');
  EXPECT_FALSE(validate_binding(upper));
  // Generations start at 1; zero is refused.
  EXPECT_FALSE(validate_binding(binding_at(0)));
  EXPECT_TRUE(validate_binding(binding_at(1)));
  SnapshotSyncBaseline short_digest = baseline_at(1);
  short_digest.local_projection_digest = "abc";
  EXPECT_EQ(validate_baseline(short_digest).error(), SnapshotBaselineError::Invalid);
}

// Bindings the sync contract refuses although every field is filled in.
std::vector<std::pair<std::string, SnapshotSyncBinding>> misshapen_bindings() {
  std::vector<std::pair<std::string, SnapshotSyncBinding>> cases;
  // Starts each case from a valid binding at generation 2 and changes one field, so a refusal can
  // only come from that field.
  auto with = [&](std::string name, auto change) {
    SnapshotSyncBinding binding = binding_at(2);
    change(binding);
    cases.emplace_back(std::move(name), std::move(binding));
  };
  with("empty Git URI", [](auto& b) { b.git_uri.clear(); });
  with("plain http origin", [](auto& b) { b.service_origin = "http://account.example"; });
  with("origin with a path", [](auto& b) { b.service_origin = "https://account.example/x"; });
  // Scheme and host are fine here; only the repository path has the wrong shape.
  with("another repository", [](auto& b) { b.git_uri = "https://git.example/a.git"; });
  with("another account's repository", [](auto& b) {
    b.git_uri = "https://git.example/m-" + std::string(32, 'b') + "/center-library.git";
  });
  return cases;
}

// Checks has_value() first, so an unexpected success gives false instead of reading an error that
// is not there. Any other error, such as Stale, gives false too.
template <typename Result>
bool refused_as_invalid(const Result& result) {
  return !result.has_value() && result.error() == SnapshotBaselineError::Invalid;
}

TEST_F(SyncBaselineStoreTest, RefusesBindingsAndBaselinesTheSyncContractRefuses) {
  for (const auto& [name, binding] : misshapen_bindings()) {
    EXPECT_TRUE(refused_as_invalid(validate_binding(binding))) << name;
    EXPECT_TRUE(refused_as_invalid(sync_->save_sync_generation(binding))) << name;
    EXPECT_TRUE(refused_as_invalid(sync_->load_sync_baseline(binding))) << name;
    // The baseline is valid apart from the swapped binding, so the refusal shows that saving a
    // baseline checks its binding as well.
    SnapshotSyncBaseline baseline = baseline_at(2);
    baseline.binding = binding;
    EXPECT_TRUE(refused_as_invalid(sync_->save_sync_baseline(std::nullopt, baseline))) << name;
  }
  SnapshotSyncBaseline no_revision = baseline_at(2);
  // A branch name is no accepted revision; the valid baselines here use 40 characters.
  no_revision.accepted.revision = "main";
  EXPECT_TRUE(refused_as_invalid(sync_->save_sync_baseline(std::nullopt, no_revision)));
  // Both tables are still empty, so none of the refused saves left a partial row.
  EXPECT_EQ(count("SELECT count(*) FROM sync_generations"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM sync_baselines"), 0);

  // A recorded generation whose binding the contract refuses is damaged data, not the scope's
  // newest binding.
  ASSERT_TRUE(sync_->save_sync_generation(binding_at(2)));
  // The damaged binding is written by SQL under the scope of the good one, past the checks of the
  // store. Generation 3 would otherwise be a plain step up from 2, so the refusals below come from
  // the stored row.
  SnapshotSyncBinding stored = binding_at(2);
  stored.service_origin = "https://account.example/x";
  run("UPDATE sync_generations SET binding_json = ?1 WHERE scope_sha256 = ?2",
      *encode_snapshot_sync_binding(stored), *sync_scope_sha256(binding_at(2)));
  EXPECT_TRUE(refused_as_invalid(sync_->save_sync_generation(binding_at(3))));
  EXPECT_TRUE(refused_as_invalid(sync_->latest_sync_baseline(binding_at(3))));
}

TEST_F(SyncBaselineStoreTest, GenerationsNeverGoBackwards) {
  ASSERT_TRUE(sync_->save_sync_generation(binding_at(3)));
  // The refused generation 2 must not leave an observation either, hence the count of 1 below.
  EXPECT_EQ(sync_->save_sync_generation(binding_at(2)).error(), SnapshotBaselineError::Stale);
  EXPECT_EQ(count("SELECT count(*) FROM sync_generation_observations"), 1);
  // The same binding twice changes nothing.
  ASSERT_TRUE(sync_->save_sync_generation(binding_at(3)));
  EXPECT_EQ(count("SELECT count(*) FROM sync_generations"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM sync_generation_observations"), 1);
  // Reads follow the same rule: a caller holding generation 2 after 3 was recorded gets Stale, not
  // an empty result.
  EXPECT_EQ(sync_->load_sync_baseline(binding_at(2)).error(), SnapshotBaselineError::Stale);
  EXPECT_EQ(sync_->latest_sync_baseline(binding_at(2)).error(), SnapshotBaselineError::Stale);
}

TEST_F(SyncBaselineStoreTest, AStoredGenerationNamingAnotherTargetMakesTheScopeInvalid) {
  ASSERT_TRUE(sync_->save_sync_generation(binding_at(2)));
  // This binding is well formed by itself; only its host disagrees with the scope it is stored
  // under.
  auto other = *encode_snapshot_sync_binding(binding_at(2, "other.git.example"));
  run("UPDATE sync_generations SET binding_json = ?1 WHERE scope_sha256 = ?2", other,
      *sync_scope_sha256(binding_at(2)));
  // Generation 3 is above the stored 2, so Stale cannot apply and the mismatch alone decides.
  // Saving, loading and listing all have to notice it.
  EXPECT_EQ(sync_->save_sync_generation(binding_at(3)).error(), SnapshotBaselineError::Invalid);
  EXPECT_EQ(sync_->load_sync_baseline(binding_at(3)).error(), SnapshotBaselineError::Invalid);
  EXPECT_EQ(sync_->list_sync_observations(binding_at(3)).error(), SnapshotBaselineError::Invalid);
}

TEST_F(SyncBaselineStoreTest, SavingIsACompareAndSetOnTheWholeLatestBaseline) {
  // A scope without a baseline is a success holding nullopt, not an error.
  EXPECT_EQ(*sync_->latest_sync_baseline(binding_at(1)), std::nullopt);
  EXPECT_EQ(sync_->save_sync_baseline(baseline_at(1), baseline_at(2)).error(),
            SnapshotBaselineError::Stale)
      << "an expectation while the scope has none";
  EXPECT_EQ(count("SELECT count(*) FROM sync_generations"), 0) << "rolled back";
  // No save_sync_generation call is needed first: saving a baseline records its generation in the
  // same step.
  ASSERT_TRUE(sync_->save_sync_baseline(std::nullopt, baseline_at(2)));
  EXPECT_EQ(sync_->save_sync_baseline(std::nullopt, baseline_at(3)).error(),
            SnapshotBaselineError::Stale)
      << "no expectation while the scope has one";

  // The same baseline again, expecting itself: saved, still one row.
  ASSERT_TRUE(sync_->save_sync_baseline(baseline_at(2), baseline_at(2)));
  EXPECT_EQ(count("SELECT count(*) FROM sync_baselines"), 1);

  // Same generation, same revision, another projection digest: invalid.
  EXPECT_EQ(sync_->save_sync_baseline(baseline_at(2), baseline_at(2, '1', 'd')).error(),
            SnapshotBaselineError::Invalid);
  // An expectation newer than the new baseline: invalid.
  EXPECT_EQ(sync_->save_sync_baseline(baseline_at(3), baseline_at(2, '2')).error(),
            SnapshotBaselineError::Invalid);
  // Same generation, another revision, expecting the stored latest: saved.
  ASSERT_TRUE(sync_->save_sync_baseline(baseline_at(2), baseline_at(2, '2')));
  // The expectation names the right binding but not the stored acceptance: stale.
  EXPECT_EQ(sync_->save_sync_baseline(baseline_at(2), baseline_at(3)).error(),
            SnapshotBaselineError::Stale);
  // The refused save at generation 3 changed nothing, so revision '2' is still the stored one.
  EXPECT_EQ(*sync_->load_sync_baseline(binding_at(2)), baseline_at(2, '2'));
  // The two reads differ for a newer binding: the latest baseline of the scope is found from
  // generation 4, while the exact load at 4 finds none because the stored one belongs to 2.
  EXPECT_EQ(*sync_->latest_sync_baseline(binding_at(4)), baseline_at(2, '2'));
  EXPECT_EQ(*sync_->load_sync_baseline(binding_at(4)), std::nullopt);
  EXPECT_EQ(sync_->latest_sync_baseline(binding_at(1)).error(), SnapshotBaselineError::Stale);
}

TEST_F(SyncBaselineStoreTest, ObservationsRunFromTheLatestBaselineUpToTheBinding) {
  // Without a baseline: every observation below the binding, newest first.
  const std::string other = "other.git.example";
  // Generations are saved in rising order, since a lower one after a higher one would be refused.
  for (std::uint64_t g = 1; g <= 5; ++g) {
    ASSERT_TRUE(sync_->save_sync_generation(binding_at(g, other)));
  }
  auto all = sync_->list_sync_observations(binding_at(5, other));
  ASSERT_TRUE(all);
  // The binding asked about is left out: with 1 to 5 recorded, asking at 5 gives 4, 3, 2, 1.
  ASSERT_EQ(all->size(), 4u);
  EXPECT_EQ(all->front(), binding_at(4, other));
  EXPECT_EQ(all->back(), binding_at(1, other));
  // A baseline older than a generation already observed is refused.
  SnapshotSyncBaseline old = baseline_at(2);
  // Generation 5 is already recorded for this host, so a baseline at 2 is too old although the
  // scope has no baseline and none is expected.
  old.binding.git_uri = repository_uri(other);
  EXPECT_EQ(sync_->save_sync_baseline(std::nullopt, old).error(), SnapshotBaselineError::Stale);

  // With a baseline at 2: observations from 2 up to the binding; older ones are pruned.
  ASSERT_TRUE(sync_->save_sync_generation(binding_at(1)));
  ASSERT_TRUE(sync_->save_sync_baseline(std::nullopt, baseline_at(2)));
  // Generation 2 is not saved here; its observation comes from the baseline save above.
  for (std::uint64_t g = 3; g <= 5; ++g) ASSERT_TRUE(sync_->save_sync_generation(binding_at(g)));
  auto after = sync_->list_sync_observations(binding_at(5));
  ASSERT_TRUE(after);
  // Asking at 5 gives 4, 3 and 2. The baseline's own generation is included, the asked one is not,
  // and 1 is gone.
  ASSERT_EQ(after->size(), 3u);
  EXPECT_EQ((*after)[0].generation, 4u);
  EXPECT_EQ((*after)[2].generation, 2u);

  // Moving the baseline from 2 to 5 prunes the observations below 5, so one remains.
  ASSERT_TRUE(sync_->save_sync_baseline(baseline_at(2), baseline_at(5)));
  const std::string scope = *sync_scope_sha256(binding_at(5));
  // The table is read directly because listing at 5 would leave out generation 5. The scope filter
  // keeps out rows of the other host.
  auto connection = raw_connection();
  auto generations = connection.query_all(
      "SELECT generation FROM sync_generation_observations WHERE scope_sha256 = ?1",
      read_first_column<std::int64_t>, scope);
  ASSERT_TRUE(generations);
  EXPECT_EQ(*generations, std::vector<std::int64_t>{5});
}

TEST_F(SyncBaselineStoreTest, StoredBaselinesAreReadUpToTheCapOnly) {
  ASSERT_TRUE(sync_->save_sync_baseline(std::nullopt, baseline_at(2)));
  const std::string hash = *binding_sha256_hex(binding_at(2));
  const std::string text = *encode_snapshot_sync_baseline(baseline_at(2));
  // Replaces the opening brace by a brace and spaces: 1 + (size - length) + (length - 1) gives
  // exactly `size` bytes. `size` must not be below the text length, or the unsigned subtraction
  // wraps.
  auto padded = [&](std::size_t size) {
    // Whitespace inside the object keeps the document readable at any length.
    return "{" + std::string(size - text.size(), ' ') + text.substr(1);
  };
  // The cap is inclusive: 16384 bytes still load and 16385 do not. The content is the same both
  // times, so length alone makes the difference.
  run("UPDATE sync_baselines SET state_json = ?1 WHERE binding_sha256 = ?2", padded(16384), hash);
  EXPECT_EQ(*sync_->load_sync_baseline(binding_at(2)), baseline_at(2));
  run("UPDATE sync_baselines SET state_json = ?1 WHERE binding_sha256 = ?2", padded(16385), hash);
  EXPECT_EQ(sync_->load_sync_baseline(binding_at(2)).error(), SnapshotBaselineError::Invalid);
  EXPECT_EQ(sync_->latest_sync_baseline(binding_at(2)).error(), SnapshotBaselineError::Invalid);

  // A baseline stored under this binding's hash but for another binding is refused.
  run("UPDATE sync_baselines SET state_json = ?1 WHERE binding_sha256 = ?2",
      *encode_snapshot_sync_baseline(baseline_at(3)), hash);
  EXPECT_EQ(sync_->load_sync_baseline(binding_at(2)).error(), SnapshotBaselineError::Invalid);
}

TEST_F(SyncBaselineStoreTest, ABaselineTheCappedReadWouldRefuseIsNotWritten) {
  SnapshotSyncBaseline large = baseline_at(2);
  // The URI alone is already longer than the 16384 bytes a stored baseline may have.
  large.binding.git_uri = "https://git.example/" + std::string(16400, 'g');
  EXPECT_EQ(sync_->save_sync_baseline(std::nullopt, large).error(), SnapshotBaselineError::Invalid);
  // Neither the baseline nor the generation that goes with it may remain after the refusal.
  EXPECT_EQ(count("SELECT count(*) FROM sync_baselines"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM sync_generations"), 0);
}

}  // namespace sync_baseline_store_test
}  // namespace corvane::persistence
