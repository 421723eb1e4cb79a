// The discovery snapshot: placeholders for providers that are gone, the same-name comparison of
// every candidate that is not managed (relation same or different), content-read failures shown
// on their candidate or failing the snapshot by their code, a provider held by a long operation
// reported busy instead of waited for, the items a source no longer lists that are in the
// library, and the newest 128 operations.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "../support/decision_fixture.hpp"
#include "../support/lock_holder.hpp"

namespace corvane::discovery {
namespace snapshot_test {

using persistence::Decision;
using persistence::SourceOperationRecord;
using persistence::SourceStatus;
using testing::DecisionTest;
using testing::LockHolder;
using testing::provider_record;
using testing::scripted_descriptor;
using testing::ScriptedProvider;

class SnapshotTest : public DecisionTest {
 protected:
  // A failed snapshot marks the test as failed and gives back an empty one, so the caller runs on.
  // Tests that expect a failure call the service themselves.
  DiscoverySnapshot snapshot() {
    auto taken = service().discovery_snapshot();
    EXPECT_TRUE(taken.has_value()) << (taken ? "" : taken.error().message());
    return taken.value_or(DiscoverySnapshot{});
  }

  // The pointer leads into the given snapshot, so the snapshot must be kept in a variable for as
  // long as the result is used. Null means that no source lists the item, which some tests check
  // for.
  static const CandidateItem* candidate(const DiscoverySnapshot& snapshot, const std::string& id) {
    for (const auto& source : snapshot.sources) {
      for (const auto& candidate : source.candidates) {
        if (candidate.item.id == id) return &candidate;
      }
    }
    return nullptr;
  }

  // A library skill "writer", from a folder source.
  CenterSnapshot library_writer() {
    // The decision to manage the item is what creates its center, so `center_of` can be
    // dereferenced only after it.
    const std::string id = item(add_skills("library", {"writer"}), "writer");
    decide({{id, Decision::managed}});
    library_item_ = id;
    return *center_of(id);
  }

  // A scripted provider "remote" whose reads answer `read`, with one source of a "writer".
  std::string remote_writer(std::function<source_providers::ProviderResult<ContentBundle>(
                                const source_providers::CandidateReference&)>
                                read) {
    auto provider = std::make_shared<ScriptedProvider>(scripted_descriptor("remote"));
    provider->on_read = std::move(read);
    // Building again swaps in a service that knows the provider, while the store keeps its rows,
    // so a library skill made earlier is still there to compare with.
    build({provider});
    return item(seed_source("remote", provider_record("repo", {"writer"})), "writer");
  }

  // The item behind the library skill, set by `library_writer`.
  std::string library_item_;
};

TEST_F(SnapshotTest, ProvidersThatAreGoneShowAsOnePlaceholderAndTheirSourcesAsUnavailable) {
  // Two sources of the same absent provider, to show that the placeholder is made per provider and
  // not per source.
  seed_source("gone-ext", provider_record("first", {"a"}));
  seed_source("gone-ext", provider_record("second", {"b"}));
  const DiscoverySnapshot taken = snapshot();
  ASSERT_FALSE(taken.providers.empty());
  // The placeholder comes after the providers that are installed.
  EXPECT_EQ(taken.providers.back(), placeholder_descriptor("gone-ext"));
  EXPECT_EQ(
      std::ranges::count_if(taken.providers,
                            [](const auto& descriptor) { return descriptor.id == "gone-ext"; }),
      1);
  ASSERT_EQ(taken.sources.size(), 2u);
  for (const auto& source : taken.sources) {
    EXPECT_EQ(source.source.status, SourceStatus::provider_unavailable);
    EXPECT_EQ(source.source.last_error_message, "source provider is not available: gone-ext");
    // The items are moved out of the source record and shown as candidates, so this list is empty
    // although the source has one item.
    EXPECT_TRUE(source.source.items.empty());
    ASSERT_EQ(source.candidates.size(), 1u);
    // No library skill has its name: nothing is read.
    EXPECT_FALSE(source.candidates[0].name_conflict);
  }
  EXPECT_TRUE(taken.description_translations.empty());
  EXPECT_TRUE(taken.storage_issues.empty());
}

TEST_F(SnapshotTest, CandidatesNamedLikeALibrarySkillAreComparedWithIt) {
  const CenterSnapshot center = library_writer();
  // The same skill text in another folder gives the same content hash as the library skill.
  const std::string same = item(add_skills("copy", {"writer"}), "writer");
  // Written by hand with its own description and body: the name matches the library skill but the
  // hash does not.
  work_.write("other/writer/SKILL.md", "---\nname: writer\ndescription: other\n---\nOther\n");
  const std::string other = item(add_folder(work_.path() / "other"), "writer");
  const std::string unrelated = item(add_skills("unrelated", {"reader"}), "reader");

  const DiscoverySnapshot taken = snapshot();
  const CandidateItem* managed = candidate(taken, library_item_);
  ASSERT_NE(managed, nullptr);
  // The managed item has the library skill's name too, but it is where that skill came from and is
  // not compared with it.
  EXPECT_FALSE(managed->conflict);
  EXPECT_FALSE(managed->name_conflict);

  const CandidateItem* identical = candidate(taken, same);
  ASSERT_NE(identical, nullptr);
  ASSERT_TRUE(identical->conflict);
  EXPECT_EQ(identical->conflict->relation, ConflictRelation::same);
  EXPECT_EQ(identical->conflict->existing.id, center.id);
  EXPECT_EQ(identical->conflict->candidate_name, "writer");
  // Equal hashes are what makes the relation `same`; the name alone would give only a name
  // conflict.
  EXPECT_EQ(identical->conflict->candidate_hash, center.artifact_hash);
  EXPECT_TRUE(identical->name_conflict);

  const CandidateItem* different = candidate(taken, other);
  ASSERT_NE(different, nullptr);
  ASSERT_TRUE(different->conflict);
  EXPECT_EQ(different->conflict->relation, ConflictRelation::different);
  EXPECT_TRUE(different->name_conflict);

  const CandidateItem* alone = candidate(taken, unrelated);
  ASSERT_NE(alone, nullptr);
  EXPECT_FALSE(alone->conflict || alone->name_conflict || alone->content_read_issue);
  // The snapshot wrote nothing.
  EXPECT_EQ(decision(same), "pending");
}

TEST_F(SnapshotTest, AContentReadFailureIsShownOnItsCandidateOrFailsTheSnapshotByItsCode) {
  library_writer();
  struct Case {
    std::string code;
    // Empty means that the code is not shown on the candidate and fails the whole snapshot.
    std::optional<ContentReadIssue> issue;
  };
  const std::vector<Case> cases = {
      {"network", ContentReadIssue{"network", true}},
      {"unsafe_content", ContentReadIssue{"unsafe_content", false}},
      {"candidate_missing", ContentReadIssue{"candidate_missing", true}},
      {"invalid_provider_result", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // Clears the source of the round before, so that each round has one remote candidate and one
    // code. The first round finds nothing to delete.
    exec("DELETE FROM sources WHERE provider_id = 'remote'");
    const std::string id = remote_writer([&](const auto&) {
      // The last argument is false in all rounds, yet "network" and "candidate_missing" expect
      // true in the issue. The flag shown therefore follows from the code and not from the
      // provider's error.
      return std::unexpected(SourceProviderError::with_message(c.code, "it went wrong", false));
    });
    auto taken = service().discovery_snapshot();
    if (!c.issue) {
      ASSERT_FALSE(taken);
      EXPECT_EQ(taken.error().code(), c.code);
      // The message names the source and the item id, since a failed snapshot has no candidate to
      // attach the error to.
      EXPECT_EQ(taken.error().message(), "repo (" + id + "): it went wrong");
      continue;
    }
    ASSERT_TRUE(taken) << taken.error().message();
    const CandidateItem* shown = candidate(*taken, id);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->content_read_issue, c.issue);
    EXPECT_FALSE(shown->conflict);
    // The name is known without reading the content, so the name conflict is still reported while
    // the comparison is left out.
    EXPECT_TRUE(shown->name_conflict);
    // One unreadable candidate does not take the others out of the snapshot.
    EXPECT_NE(candidate(*taken, library_item_), nullptr);
  }
  // Codes that the rounds above do not cover are checked on the mapping itself. A code it does not
  // know gives no issue, which is the case that fails a snapshot.
  EXPECT_EQ(content_read_issue_of("git_cache_unavailable"),
            (ContentReadIssue{"git_cache_unavailable", true}));
  EXPECT_EQ(content_read_issue_of("agent_unavailable"),
            (ContentReadIssue{"agent_unavailable", false}));
  EXPECT_FALSE(content_read_issue_of("state_failed"));
}

TEST_F(SnapshotTest, AProviderHeldByALongOperationIsReportedBusyNotWaitedFor) {
  library_writer();
  int reads = 0;
  const std::string id =
      remote_writer([&](const auto&) -> source_providers::ProviderResult<ContentBundle> {
        ++reads;
        return std::unexpected(SourceProviderError::with_message("network", "offline", true));
      });
  // A second source of the same provider shares its lock, so both candidates must come out busy.
  const std::string second =
      item(seed_source("remote", provider_record("repo2", {"writer"})), "writer");
  // Has to follow `remote_writer`, which builds a new service and would drop the setting. The
  // short wait keeps the test quick while the lock is held.
  service_ = std::make_unique<DiscoveryService>(
      std::move(*service_).with_snapshot_lock_wait(std::chrono::milliseconds(50)));

  LockHolder holder(parts_->runtime->directory() / "provider.remote.lock");
  ASSERT_TRUE(holder.holding());
  const DiscoverySnapshot busy = snapshot();
  for (const auto& candidate_id : {id, second}) {
    const CandidateItem* shown = candidate(busy, candidate_id);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->content_read_issue, (ContentReadIssue{"source_busy", true}));
    EXPECT_TRUE(shown->name_conflict);
  }
  // The provider was not called while another process held its lock.
  EXPECT_EQ(reads, 0);

  holder.kill();
  const DiscoverySnapshot free = snapshot();
  EXPECT_EQ(candidate(free, id)->content_read_issue, (ContentReadIssue{"network", true}));
  // Once the lock is free each of the two candidates is read once, which also shows that the busy
  // answer was not kept.
  EXPECT_EQ(reads, 2);
}

// A source counts apart the items it no longer lists that a library skill still has: the row
// keeps them in the library. An item gone from the folder that was never taken in and one still
// listed are not counted, and each source counts only its own.
TEST_F(SnapshotTest, ASourceCountsItsItemsInTheLibraryThatItNoLongerLists) {
  // The four skills cover each combination: writer is managed and removed, editor managed and
  // kept, reader unmanaged and removed, notes unmanaged and kept.
  const std::string folder = add_skills("folder", {"writer", "reader", "editor", "notes"});
  const std::string other = add_skills("other", {"helper"});
  const std::string writer = item(folder, "writer");
  const std::string editor = item(folder, "editor");
  decide({{writer, Decision::managed},
          {editor, Decision::managed},
          {item(other, "helper"), Decision::managed}});
  std::filesystem::remove_all(work_.path() / "folder" / "writer");
  std::filesystem::remove_all(work_.path() / "folder" / "reader");
  std::filesystem::remove_all(work_.path() / "other" / "helper");
  // Deleting the folders changes the disk alone; the refresh is what makes the store see the items
  // as absent.
  for (const std::string& id : {folder, other}) {
    auto refreshed = service().refresh_sources({RefreshSelection::Source{id}}, token_, 5);
    ASSERT_TRUE(refreshed.has_value()) << refreshed.error().error.message();
  }
  // The library skill outlives the folder it was taken from, so there is something left to count.
  ASSERT_TRUE(center_of(writer).has_value());

  const DiscoverySnapshot taken = snapshot();
  std::map<std::string, std::pair<std::size_t, std::uint64_t>> counts;  // listed, absent managed
  for (const SnapshotSource& source : taken.sources) {
    counts[source.source.id] = {source.candidates.size(), source.absent_managed_count};
  }
  // Listed are editor and notes. Writer is the one counted as absent, while reader is gone too but
  // was never in the library.
  EXPECT_EQ(counts[folder], (std::pair<std::size_t, std::uint64_t>{2, 1}));
  // Nothing is listed any more, and helper is counted here and not under the other folder.
  EXPECT_EQ(counts[other], (std::pair<std::size_t, std::uint64_t>{0, 1}));
  EXPECT_EQ(candidate(taken, writer), nullptr);
  const CandidateItem* listed = candidate(taken, editor);
  ASSERT_NE(listed, nullptr);
  EXPECT_EQ(listed->item.decision, Decision::managed);

  // Back in the folder it is listed again, and no longer counted apart.
  work_.skill("folder/writer", "writer");
  ASSERT_TRUE(service().refresh_sources({RefreshSelection::Source{folder}}, token_, 5));
  for (const SnapshotSource& source : snapshot().sources) {
    if (source.source.id != folder) continue;
    // Editor, notes and the returned writer; reader stays away.
    EXPECT_EQ(source.candidates.size(), 3u);
    EXPECT_EQ(source.absent_managed_count, 0u);
  }
}

TEST_F(SnapshotTest, OnlyTheNewest128OperationsAreListed) {
  persistence::StateStoreSourceOperationLog log(parts_->store);
  for (int i = 0; i < 200; ++i) {
    SourceOperationRecord record;
    // Padding to three digits makes the text order of the ids agree with the order in which they
    // are saved.
    record.id = fmt::format("op-{:03}", i);
    record.kind = persistence::SourceOperationKind::refresh_sources;
    record.state = persistence::SourceOperationState::completed;
    record.provider_id = "local-directory";
    // Saved straight through the log, so no sources or providers have to run to fill the list.
    ASSERT_TRUE(log.save_source_operation(record));
  }
  const DiscoverySnapshot taken = snapshot();
  ASSERT_EQ(taken.operations.size(), 128u);
  EXPECT_EQ(taken.operations.front().id, "op-199");
  // Newest first: 128 entries down from 199 end at 199 - 127 = 72, so op-000 to op-071 are left
  // out.
  EXPECT_EQ(taken.operations.back().id, "op-072");
}

}  // namespace snapshot_test
}  // namespace corvane::discovery
