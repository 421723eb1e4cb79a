// Refreshing one source, a provider and a selection: the real local-directory provider on real
// folders where it can show the behaviour, a scripted provider for coverage answers, failures
// and cancellation.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "../support/discovery_fixture.hpp"
#include "../support/lock_holder.hpp"
#include "corvane/content_contracts/identifiers.hpp"

namespace corvane::discovery {
namespace refresh_sources_test {

using persistence::SourceOperationState;
using persistence::SourceStatus;
using source_providers::ProviderResult;
using source_providers::RefreshCoverage;
using source_providers::RefreshOutcome;
using source_providers::SavedSourceRecord;
using testing::DiscoveryTest;
using testing::provider_record;
using testing::scripted_descriptor;
using testing::ScriptedProvider;

// These tests run the real local-directory provider. A test adds the folders, changes them on disk
// and refreshes; the stored items only follow the disk for sources that the refresh reached, so
// `item_paths` shows which ones were observed again.
class RefreshSourcesTest : public DiscoveryTest {
 protected:
  // Two added folders, "one" with skill a, "two" with skill b.
  void add_two_folders() {
    build();
    // The skills are on disk before the folders are added, so the stored items start as {"a"} and
    // {"b"}. Any other path seen later must come from a refresh.
    work_.skill("one/a", "a");
    work_.skill("two/b", "b");
    one_ = add_folder(work_.path() / "one");
    two_ = add_folder(work_.path() / "two");
  }
  // Returns the stored paths in stored order, and an empty list both for a source that is not
  // present and for one without items.
  std::vector<std::string> item_paths(const std::string& source_id) {
    std::vector<std::string> paths;
    if (auto source = present_source(source_id)) {
      for (const auto& item : source->items) paths.push_back(item.relative_path);
    }
    return paths;
  }

  std::string one_;
  std::string two_;
};

TEST_F(RefreshSourcesTest, OneSourceIsObservedAgainAndTheOthersAreLeftAlone) {
  add_two_folders();
  // Both folders change, but only one is refreshed. Skill d must stay unseen, which proves that
  // the other source was not read.
  work_.skill("one/c", "c");
  work_.skill("two/d", "d");
  auto refreshed = service().refresh_sources({RefreshSelection::Source{one_}}, token_, 3);
  ASSERT_TRUE(refreshed.has_value()) << refreshed.error().error.message();
  EXPECT_EQ(refreshed->processed, 1u);
  EXPECT_EQ(refreshed->reported, 1u);
  EXPECT_EQ(refreshed->errors, 0u);
  EXPECT_FALSE(refreshed->cancelled);
  EXPECT_EQ(item_paths(one_), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(item_paths(two_), std::vector<std::string>{"b"});
  const auto last = parts_->events->statuses().back();
  EXPECT_EQ(last.state, SourceOperationState::completed);
  EXPECT_EQ(last.source_id, one_);
  EXPECT_EQ(last.targets, std::vector<std::string>{one_});
}

TEST_F(RefreshSourcesTest, AProviderRefreshMarksADeletedFolderFailedAndRefreshesTheRest) {
  add_two_folders();
  work_.skill("one/c", "c");
  // The folder disappears while its source is still stored, so the provider fails for this one
  // source and can still answer for the other.
  std::filesystem::remove_all(work_.path() / "two");
  auto refreshed =
      service().refresh_sources({RefreshSelection::Provider{"local-directory"}}, token_, 5);
  ASSERT_TRUE(refreshed.has_value()) << refreshed.error().error.message();
  // `processed` counts only the source that was refreshed; the deleted folder is counted under
  // `errors` instead.
  EXPECT_EQ(refreshed->processed, 1u);
  EXPECT_EQ(refreshed->errors, 1u);
  ASSERT_EQ(refreshed->diagnostics.size(), 1u);
  // The diagnostic's field holds the source id, which is how a caller knows which source failed.
  EXPECT_EQ(refreshed->diagnostics[0].field, two_);
  EXPECT_EQ(item_paths(one_), (std::vector<std::string>{"a", "c"}));
  // The failed folder stays listed, marked failed with the provider's error.
  auto two = present_source(two_);
  ASSERT_TRUE(two.has_value());
  EXPECT_EQ(two->status, SourceStatus::failed);
  EXPECT_EQ(two->last_error_code, refreshed->diagnostics[0].code);
  EXPECT_EQ(parts_->events->statuses().back().state, SourceOperationState::partial);
}

TEST_F(RefreshSourcesTest, ASelectionListsPerSourceFailuresWithoutFailingTheBatch) {
  add_two_folders();
  // No provider with this id is registered, so this source can be stored but not refreshed.
  const std::string gone = seed_source("gone-extension", provider_record("repo", {"s"}));
  work_.skill("one/c", "c");
  std::filesystem::remove_all(work_.path() / "two");
  auto refreshed =
      service().refresh_sources({RefreshSelection::Sources{{one_, two_, gone, one_}}}, token_, 5);
  ASSERT_TRUE(refreshed.has_value()) << refreshed.error().error.message();
  // `one_` is listed twice but refreshed once. The other two sources end up as diagnostics.
  EXPECT_EQ(refreshed->processed, 1u);
  EXPECT_EQ(refreshed->reported, 1u);
  ASSERT_EQ(refreshed->diagnostics.size(), 2u);
  // Provider groups in id order: the unregistered provider first, then the deleted folder.
  EXPECT_EQ(refreshed->diagnostics[0].code, "provider_unavailable");
  EXPECT_EQ(refreshed->diagnostics[0].message, "source provider is not available: gone-extension");
  EXPECT_TRUE(refreshed->diagnostics[0].retryable);
  // The whole provider is unavailable, so no single source is named, unlike in the diagnostic of
  // the deleted folder.
  EXPECT_FALSE(refreshed->diagnostics[0].field.has_value());
  EXPECT_EQ(refreshed->diagnostics[1].field, two_);
  EXPECT_EQ(refreshed->errors, 2u);
  EXPECT_EQ(item_paths(one_), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(present_source(two_)->status, SourceStatus::failed);
  // A missing provider says nothing about the source itself, so its status stays ready. Only the
  // folder that was actually tried is marked failed.
  EXPECT_EQ(present_source(gone)->status, SourceStatus::ready);
  const auto last = parts_->events->statuses().back();
  EXPECT_EQ(last.state, SourceOperationState::partial);
  // The targets repeat the request as it was given, including the duplicate and the sources that
  // failed.
  EXPECT_EQ(last.targets, (std::vector<std::string>{one_, two_, gone, one_}));
}

// A stored source whose provider is no longer registered (its extension removed) is refused
// before anything is written: no file named after that provider, no operation, no event. In a
// selection it is one source's failure, and the others are refreshed under their own provider.
TEST_F(RefreshSourcesTest, ASourceOfAnUnregisteredProviderIsRefusedBeforeAnythingIsWritten) {
  add_two_folders();
  const std::string gone = seed_source("gone-extension", provider_record("repo", {"s"}));
  const std::string also_gone = seed_source("gone-too", provider_record("other", {"t"}));
  // Looks for files such as a provider's lock file, whose name contains the provider id. "gone"
  // matches both unregistered providers.
  auto names_of_gone = [&] {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(root_.path())) {
      const std::string name = entry.path().filename().string();
      if (name.find("gone") != std::string::npos) names.push_back(name);
    }
    return names;
  };
  // Taken after the seeding, so the comparisons below measure only what the refused calls leave
  // behind.
  const auto operations_before = operations().size();
  const auto events_before = parts_->events->statuses().size();

  // A single source and a selection in which no source has a registered provider are refused
  // alike. One usable source is enough for a selection to run, as the second half shows.
  for (const RefreshSelection& selection :
       {RefreshSelection{RefreshSelection::Source{gone}},
        RefreshSelection{RefreshSelection::Sources{{gone, also_gone}}}}) {
    auto refused = service().refresh_sources(selection, token_, 5);
    ASSERT_FALSE(refused.has_value());
    EXPECT_FALSE(refused.error().operation_id.has_value());
    EXPECT_EQ(refused.error().error.code(), "provider_not_found");
    EXPECT_EQ(refused.error().error.message(), "source provider was not found: gone-extension");
  }
  EXPECT_EQ(names_of_gone(), std::vector<std::string>{});
  EXPECT_EQ(operations().size(), operations_before);
  EXPECT_EQ(parts_->events->statuses().size(), events_before);

  work_.skill("one/c", "c");
  // The unregistered source comes first in the list, yet the operation is recorded under
  // local-directory, the provider that can do the work.
  auto refreshed = service().refresh_sources({RefreshSelection::Sources{{gone, one_}}}, token_, 5);
  ASSERT_TRUE(refreshed.has_value()) << refreshed.error().error.message();
  EXPECT_EQ(refreshed->processed, 1u);
  ASSERT_EQ(refreshed->diagnostics.size(), 1u);
  EXPECT_EQ(refreshed->diagnostics[0].code, "provider_unavailable");
  EXPECT_EQ(refreshed->diagnostics[0].message, "source provider is not available: gone-extension");
  EXPECT_EQ(item_paths(one_), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(present_source(gone)->status, SourceStatus::ready);
  EXPECT_EQ(names_of_gone(), std::vector<std::string>{});
  const auto last = parts_->events->statuses().back();
  EXPECT_EQ(last.provider_id, "local-directory");
  EXPECT_EQ(last.state, SourceOperationState::partial);
  EXPECT_EQ(last.targets, (std::vector<std::string>{gone, one_}));
}

TEST_F(RefreshSourcesTest, RefusalsBeforeTheStartCarryNoOperationIdAndLaterOnesDo) {
  add_two_folders();
  // The first two refusals must not store an operation, so the count is checked again after them.
  const auto before = operations().size();
  auto empty = service().refresh_sources({RefreshSelection::Sources{}}, token_, 5);
  ASSERT_FALSE(empty.has_value());
  EXPECT_FALSE(empty.error().operation_id.has_value());
  EXPECT_EQ(empty.error().error.message(),
            "source operation is not supported: multi-source refresh requires at least one "
            "source");
  auto missing = service().refresh_sources({RefreshSelection::Source{"f00d"}}, token_, 5);
  ASSERT_FALSE(missing.has_value());
  EXPECT_FALSE(missing.error().operation_id.has_value());
  EXPECT_EQ(missing.error().error.message(), "source was not found: f00d");
  EXPECT_EQ(operations().size(), before);

  work_.skill("one/c", "c");
  auto second_missing =
      service().refresh_sources({RefreshSelection::Sources{{one_, "f00d"}}}, token_, 5);
  // An id that is not stored fails the whole selection, whereas an unregistered provider only
  // costs its own sources. By then the operation has started, so the error carries its id.
  ASSERT_FALSE(second_missing.has_value());
  EXPECT_TRUE(second_missing.error().operation_id.has_value());
  EXPECT_EQ(second_missing.error().error.code(), "source_not_found");
  // `one_` is valid and comes first, but skill c is not stored: the missing id is found before any
  // source is refreshed.
  EXPECT_EQ(item_paths(one_), std::vector<std::string>{"a"});

  auto unknown = service().refresh_sources({RefreshSelection::Provider{"no-such"}}, token_, 5);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().error.message(), "source provider was not found: no-such");
}

TEST_F(RefreshSourcesTest, ASelectionWaitsForTheProviderGuardHeldByAnotherProcess) {
  add_two_folders();
  work_.skill("one/c", "c");
  testing::LockHolder holder(root_.path() / "provider.local-directory.lock");
  // The lock must be held before the thread starts; otherwise the refresh could finish at once and
  // the wait would not be tested.
  ASSERT_TRUE(holder.holding());
  std::atomic<bool> done{false};
  std::optional<std::expected<SourceBatchResult, SourceOperationFailure>> refreshed;
  // The thread writes `refreshed` before it sets `done`, and the test reads `refreshed` only after
  // the join. Both are declared before the thread and so outlive it.
  std::jthread refresh([&] {
    refreshed = service().refresh_sources({RefreshSelection::Sources{{one_}}}, token_, 5);
    done = true;
  });
  // These two checks must not return early. Leaving the test here would join `refresh` before
  // `holder` is destroyed, and the thread would still be waiting for the lock.
  EXPECT_FALSE(testing::eventually([&] { return done.load(); }, std::chrono::milliseconds(300)));
  EXPECT_EQ(item_paths(one_), std::vector<std::string>{"a"});
  // Ending the holder releases the lock. This has to come before the join, which would otherwise
  // wait for a refresh that cannot go on.
  holder.kill();
  refresh.join();
  ASSERT_TRUE(refreshed.has_value());
  ASSERT_TRUE(refreshed->has_value());
  EXPECT_EQ(item_paths(one_), (std::vector<std::string>{"a", "c"}));
}

// Two sources are seeded at revision r1 and a scripted provider decides what each refresh answers.
// `SetUp` does not build the service: a test calls `answer`, or `build` without the provider, and
// only then uses `service()`. A source still at r1 afterwards shows that an r2 answer was not
// written.
class ScriptedRefreshTest : public DiscoveryTest {
 protected:
  void SetUp() override {
    provider_ = std::make_shared<ScriptedProvider>(scripted_descriptor("scripted"));
    first_ = seed_source("scripted", provider_record("first", {"a"}));
    second_ = seed_source("scripted", provider_record("second", {"b"}));
  }
  // Reduces the provider callback to a function of the target and builds the service with it. The
  // target is empty for a refresh of the whole provider, so only answers to source or selection
  // refreshes may dereference it.
  void answer(
      std::function<ProviderResult<RefreshOutcome>(const std::optional<std::string>&)> answer) {
    provider_->on_refresh = [answer](const std::optional<std::string>& target,
                                     const std::vector<SavedSourceRecord>&,
                                     auto&) { return answer(target); };
    build({provider_});
  }
  // Static, so that answers without captures can call it too. The outcome it makes reports no
  // problems.
  static RefreshOutcome outcome(RefreshCoverage coverage,
                                std::vector<source_providers::ProviderSourceRecord> records) {
    return RefreshOutcome{std::move(coverage), std::move(records), {}};
  }

  std::shared_ptr<ScriptedProvider> provider_;
  std::string first_;
  std::string second_;
};

TEST_F(ScriptedRefreshTest, ATargetedRefreshAnsweredForTheWholeProviderIsRefused) {
  // Taken as it stands, this answer would retire every other source of the provider.
  answer([](const auto&) {
    // `AllExcept` with no exceptions claims the whole provider, although only one source was asked
    // for.
    return outcome({RefreshCoverage::AllExcept{}}, {provider_record("first", {"a", "new"}, "r2")});
  });
  auto single = service().refresh_sources({RefreshSelection::Source{first_}}, token_, 5);
  ASSERT_FALSE(single.has_value());
  EXPECT_EQ(single.error().error.message(),
            "source provider contract failed: provider returned invalid targeted refresh coverage");
  EXPECT_TRUE(present_source(second_).has_value());
  EXPECT_EQ(present_source(first_)->revision, "r1");

  // The same answer that fails a single refresh becomes one diagnostic in a selection, and the
  // batch itself succeeds. The store is unchanged in both cases.
  auto batch = service().refresh_sources({RefreshSelection::Sources{{first_}}}, token_, 5);
  ASSERT_TRUE(batch.has_value());
  ASSERT_EQ(batch->diagnostics.size(), 1u);
  EXPECT_EQ(batch->diagnostics[0].code, "provider_contract");
  EXPECT_EQ(batch->diagnostics[0].message,
            "source provider contract failed: provider returned invalid targeted refresh coverage");
  EXPECT_EQ(batch->processed, 0u);
  EXPECT_TRUE(present_source(second_).has_value());
  EXPECT_EQ(present_source(first_)->revision, "r1");
}

TEST_F(ScriptedRefreshTest, TwoCoveredIdsForOneTargetAreRefusedToo) {
  answer([&](const auto&) {
    // The target is among the covered ids, but coverage of a targeted refresh has to be exactly
    // that one id. Otherwise `second_`, covered but not reported, could be retired.
    return outcome({RefreshCoverage::Only{{first_, second_}}}, {provider_record("first", {"a"})});
  });
  auto single = service().refresh_sources({RefreshSelection::Source{first_}}, token_, 5);
  ASSERT_FALSE(single.has_value());
  EXPECT_EQ(single.error().error.code(), "provider_contract");
}

TEST_F(ScriptedRefreshTest, AProviderRefreshRetiresTheCoveredSourcesItNoLongerReports) {
  answer([&](const auto&) {
    // `first_` is covered but not reported, so it is retired. `second_` is also not reported but
    // is excepted from the coverage, so it stays. "third" is new, which leaves two present
    // sources.
    return outcome({RefreshCoverage::AllExcept{{second_}}}, {provider_record("third", {"c"})});
  });
  auto kept = service().refresh_sources({RefreshSelection::Provider{"scripted"}}, token_, 5);
  ASSERT_TRUE(kept.has_value()) << kept.error().error.message();
  EXPECT_FALSE(present_source(first_).has_value());
  EXPECT_TRUE(present_source(second_).has_value());
  EXPECT_EQ(present_sources().size(), 2u);
  // A vanished source is flagged absent, never deleted: its decisions come back with it.
  EXPECT_EQ(count("SELECT COUNT(*) FROM sources WHERE id = '" + first_ + "' AND present = 0"), 1);
}

TEST_F(ScriptedRefreshTest, ACancelledProviderCallEndsTheBatchWithNothingWritten) {
  answer([&](const std::optional<std::string>& target) -> ProviderResult<RefreshOutcome> {
    // The answer for `first_` is valid and would move it to r2. The cancelled answer for `second_`
    // discards that as well, because nothing of the batch is written.
    if (*target == second_) return std::unexpected(content_contracts::cancelled_provider_error());
    return outcome({RefreshCoverage::Only{{*target}}},
                   {provider_record("first", {"a", "x"}, "r2")});
  });
  auto refreshed =
      service().refresh_sources({RefreshSelection::Sources{{first_, second_}}}, token_, 5);
  ASSERT_TRUE(refreshed.has_value());
  EXPECT_TRUE(refreshed->cancelled);
  EXPECT_EQ(refreshed->processed, 0u);
  EXPECT_EQ(present_source(first_)->revision, "r1");
  EXPECT_EQ(parts_->events->statuses().back().state, SourceOperationState::cancelled);
}

TEST_F(ScriptedRefreshTest, ACancellationAskedForBeforeTheCommitLeavesTheStoreUnchanged) {
  // Captured by reference and filled in only after `answer` returns. That works because the
  // callback does not run until the refresh below calls the provider.
  std::optional<std::string> operation_id;
  std::optional<std::expected<SourceOperationRecord, SourceLifecycleError>> cancelled;
  answer([&](const std::optional<std::string>& target) {
    // Asked for while the provider works, so it is seen after the provider answered.
    cancelled = service().cancel_source_operation(operation_id);
    return outcome({RefreshCoverage::Only{{*target}}}, {provider_record("first", {"x"}, "r2")});
  });
  // The id is chosen up front so that the callback can name the operation it is running in.
  operation_id = "0190a000-0000-7000-8000-0000000000aa";
  auto refreshed =
      service().refresh_sources({RefreshSelection::Source{first_}}, token_, 5, operation_id);
  ASSERT_TRUE(cancelled.has_value());
  ASSERT_TRUE(cancelled->has_value()) << cancelled->error().message();
  // The request is recorded at once, and the operation can then no longer be cancelled a second
  // time, although the provider is still working.
  EXPECT_TRUE((*cancelled)->cancel_requested);
  EXPECT_FALSE((*cancelled)->cancellable);
  ASSERT_TRUE(refreshed.has_value());
  // A cancelled refresh is returned as a result with this flag set, not as an error, and the r2
  // answer is dropped.
  EXPECT_TRUE(refreshed->cancelled);
  EXPECT_EQ(present_source(first_)->revision, "r1");
  const auto last = parts_->events->statuses().back();
  EXPECT_EQ(last.state, SourceOperationState::cancelled);
  EXPECT_TRUE(last.cancel_requested);
}

TEST_F(ScriptedRefreshTest, ARefreshScopeTheProviderLacksIsRefusedOrListed) {
  // The provider can now only be refreshed as a whole. If it were asked for one source, the answer
  // below would fail as a contract error, so the unsupported error shows that the scope is checked
  // first.
  provider_->descriptor_.refresh_scopes = {extension_runtime::SourceRefreshScope::provider};
  answer([&](const auto&) { return outcome({RefreshCoverage::AllExcept{}}, {}); });
  auto single = service().refresh_sources({RefreshSelection::Source{first_}}, token_, 5);
  ASSERT_FALSE(single.has_value());
  EXPECT_EQ(single.error().error.message(),
            "source operation is not supported: provider scripted does not support Source refresh");
  auto batch = service().refresh_sources({RefreshSelection::Sources{{first_}}}, token_, 5);
  ASSERT_TRUE(batch.has_value());
  ASSERT_EQ(batch->diagnostics.size(), 1u);
  EXPECT_EQ(batch->diagnostics[0].code, "operation_not_supported");
  // In a selection the refusal becomes a diagnostic with its own code, and its message lacks the
  // prefix that the single refresh has.
  EXPECT_EQ(batch->diagnostics[0].message, "provider scripted does not support source refresh");
}

TEST_F(ScriptedRefreshTest, ASourceOfAProviderThatIsGoneCannotBeRefreshedAlone) {
  // Built without the scripted provider: its two seeded sources are still stored, but nothing is
  // registered that could refresh them.
  build();
  auto single = service().refresh_sources({RefreshSelection::Source{first_}}, token_, 5);
  ASSERT_FALSE(single.has_value());
  EXPECT_FALSE(single.error().operation_id.has_value());
  EXPECT_EQ(single.error().error.code(), "provider_not_found");
  EXPECT_EQ(single.error().error.message(), "source provider was not found: scripted");
}

}  // namespace refresh_sources_test
}  // namespace corvane::discovery
