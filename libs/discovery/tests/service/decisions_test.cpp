// Candidate decisions through the service on a real store, real folders and real Git: managing
// one candidate and a batch, ignoring and going back to pending, releasing managed candidates
// after a confirmed preview of what goes with them, the token that ties a confirmation to the
// previewed state, same-name collisions, and what a batch that stops part-way reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>

#include "../support/decision_fixture.hpp"
#include "../support/library_decorators.hpp"
#include "../support/lock_holder.hpp"
#include "corvane/base/sha256.hpp"
#include "corvane/lifecycle/removal/skill_removal.hpp"
#include "corvane/persistence/catalog/artifact_store_port.hpp"
#include "corvane/platform/testing/small_file_system.hpp"
#include "corvane/platform/testing/unwritable_folder.hpp"

namespace corvane::discovery {
namespace decisions_test {

namespace fs = std::filesystem;
using persistence::Decision;
using testing::DecisionTest;

class DecisionsTest : public DecisionTest {
 protected:
  // Manages `ids` in one batch.
  void manage(const std::vector<std::string>& ids) {
    std::vector<DecisionChange> changes;
    for (const auto& id : ids) changes.push_back({id, Decision::managed});
    decide(changes);
  }

  // Applies `skill` to an agent as the lifecycle would have: the application, a managed entry
  // that links to the stored content, and the link itself in the agent's skill folder.
  fs::path apply_to_agent(const CenterSnapshot& center, const std::string& agent) {
    const fs::path entry = home_.path() / ("." + agent) / "skills" / center.name;
    fs::create_directories(entry.parent_path());
    fs::create_directory_symlink(artifact(center.artifact_hash), entry);
    exec("INSERT INTO agent_applications VALUES ('" + center.id + "', '" + agent + "', '" +
         center.artifact_hash + "')");
    exec(
        "INSERT INTO managed_entries (agent_id, entry_name, center_id, entry_path, "
        "expected_target_path, expected_artifact_hash) VALUES ('" +
        agent + "', '" + center.name + "', '" + center.id + "', '" + entry.string() + "', '" +
        artifact(center.artifact_hash).string() + "', '" + center.artifact_hash + "')");
    return entry;
  }

  void subagent_using(const CenterSnapshot& center) {
    exec(
        "INSERT INTO subagents VALUES ('sub-1', 'Reviewer', 'reviewer', 'reviews', 'You review.', "
        "3)");
    exec("INSERT INTO subagent_skills VALUES ('sub-1', 'skill', '" +
         content_contracts::name_key(center.name) + "')");
  }

  DecisionPreview preview(const std::vector<DecisionChange>& changes) {
    auto previewed = service().preview_discovery_decisions(changes);
    EXPECT_TRUE(previewed.has_value()) << (previewed ? "" : previewed.error().message());
    return previewed.value_or(DecisionPreview{});
  }

  static std::vector<std::string> sorted(std::vector<std::string> ids) {
    std::ranges::sort(ids);
    return ids;
  }
};

TEST_F(DecisionsTest, ManagingOneAndABatchTakesTheirContentIntoTheLibrary) {
  const std::string source = add_skills("skills", {"alpha", "beta", "gamma"});
  const std::string alpha = item(source, "alpha");
  auto one = service().set_discovery_decisions({{alpha, Decision::managed}}, std::nullopt);
  ASSERT_TRUE(one) << one.error().message();
  EXPECT_EQ(*one, std::vector<std::string>{alpha});
  const auto center = center_of(alpha);
  ASSERT_TRUE(center);
  EXPECT_EQ(center->name, "alpha");
  EXPECT_TRUE(fs::is_directory(artifact(center->artifact_hash)));
  EXPECT_TRUE(version_ref(center->id).has_value());
  EXPECT_EQ(decision(alpha), "managed");

  const std::string beta = item(source, "beta");
  const std::string gamma = item(source, "gamma");
  // In any request order, the answer is in item id order; a repeated change counts once.
  auto batch = service().set_discovery_decisions(
      {{gamma, Decision::managed}, {beta, Decision::managed}, {gamma, Decision::managed}},
      std::nullopt);
  ASSERT_TRUE(batch) << batch.error().message();
  EXPECT_EQ(*batch, sorted({beta, gamma}));
  for (const auto& id : {beta, gamma}) {
    ASSERT_TRUE(center_of(id)) << id;
    EXPECT_EQ(decision(id), "managed");
    EXPECT_TRUE(version_ref(center_of(id)->id).has_value());
  }
  // Managed again: nothing to take in, and no confirmation is needed.
  auto again = service().set_discovery_decisions({{alpha, Decision::managed}}, std::nullopt);
  ASSERT_TRUE(again);
  EXPECT_EQ(center_of(alpha)->id, center->id);
  EXPECT_TRUE(unfinished().empty());
}

TEST_F(DecisionsTest, IgnoringAndGoingBackToPendingWriteTheDecisionOnly) {
  const std::string source = add_skills("skills", {"alpha"});
  const std::string alpha = item(source, "alpha");
  decide({{alpha, Decision::ignored}});
  EXPECT_EQ(decision(alpha), "ignored");
  decide({{alpha, Decision::pending}});
  EXPECT_EQ(decision(alpha), "pending");
  EXPECT_TRUE(journal().empty());

  // Conflicting decisions fail before any candidate is read, even one that does not exist.
  auto conflicting = service().set_discovery_decisions(
      {{"missing", Decision::ignored}, {"missing", Decision::pending}}, std::nullopt);
  ASSERT_FALSE(conflicting);
  EXPECT_EQ(conflicting.error(),
            DiscoveryError::item_failed("missing", k_preflight_failed,
                                        "candidate has conflicting decisions in one batch"));
  auto absent = service().set_discovery_decisions({{"missing", Decision::ignored}}, std::nullopt);
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error(),
            DiscoveryError::item_failed("missing", k_preflight_failed, "candidate was not found"));
}

TEST_F(DecisionsTest, AnEmptyBatchIsConfirmedByTheDigestOfNothing) {
  EXPECT_EQ(service().set_discovery_decisions({}, std::nullopt).value(),
            std::vector<std::string>{});
  const std::string nothing = base::Sha256().finish_hex();
  EXPECT_EQ(preview({}).confirmation, nothing);
  EXPECT_TRUE(service().set_discovery_decisions({}, nothing).has_value());
  EXPECT_EQ(service().set_discovery_decisions({}, std::string(64, '0')).error(),
            DiscoveryError::preview_stale());
}

TEST_F(DecisionsTest, ReleasingAManagedCandidateNeedsTheConfirmedPreviewOfWhatGoes) {
  const std::string source = add_skills("skills", {"alpha"});
  const std::string alpha = item(source, "alpha");
  manage({alpha});
  const CenterSnapshot center = *center_of(alpha);
  const fs::path entry = apply_to_agent(center, "codex");

  const std::vector<DecisionChange> release = {{alpha, Decision::ignored}};
  const DecisionPreview previewed = preview(release);
  ASSERT_EQ(previewed.removals.size(), 1u);
  const DecisionRemoval& removal = previewed.removals[0];
  EXPECT_EQ(removal.item_id, alpha);
  EXPECT_EQ(removal.center_id, center.id);
  EXPECT_EQ(removal.name, "alpha");
  EXPECT_EQ(removal.source_id, source);
  EXPECT_EQ(removal.relative_path, "alpha");
  EXPECT_EQ(removal.decision, Decision::ignored);
  EXPECT_EQ(removal.references.direct_agent_ids, std::vector<std::string>{"codex"});
  EXPECT_EQ(removal.references.managed_entry_paths, std::vector<fs::path>{entry});
  EXPECT_EQ(removal.references.version_count, 1u);
  EXPECT_EQ(removal.references.source_item_id, alpha);
  EXPECT_TRUE(removal.references.subagents.empty());

  EXPECT_EQ(service().set_discovery_decisions(release, std::nullopt).error(),
            DiscoveryError::confirmation_required());
  // The library changed after the preview: its token no longer confirms anything.
  exec("INSERT INTO agent_applications VALUES ('" + center.id + "', 'claude-code', '" +
       center.artifact_hash + "')");
  EXPECT_EQ(service().set_discovery_decisions(release, previewed.confirmation).error(),
            DiscoveryError::preview_stale());
  exec("DELETE FROM agent_applications WHERE agent_id = 'claude-code'");
  EXPECT_EQ(preview(release).confirmation, previewed.confirmation);
  EXPECT_TRUE(center_of(alpha).has_value());

  auto released = service().set_discovery_decisions(release, previewed.confirmation);
  ASSERT_TRUE(released) << released.error().message();
  EXPECT_EQ(*released, std::vector<std::string>{alpha});
  EXPECT_FALSE(center_of(alpha));
  EXPECT_EQ(count("SELECT count(*) FROM centers"), 0);
  EXPECT_EQ(decision(alpha), "ignored");
  EXPECT_FALSE(fs::exists(fs::symlink_status(entry)));
  EXPECT_FALSE(fs::exists(artifact(center.artifact_hash)));
  EXPECT_TRUE(unfinished().empty());
}

TEST_F(DecisionsTest, TheTokenFollowsThePreviewedStateNotTheRequestOrder) {
  const std::string source = add_skills("skills", {"alpha", "beta"});
  const std::string alpha = item(source, "alpha");
  const std::string beta = item(source, "beta");
  manage({alpha});
  const CenterSnapshot center = *center_of(alpha);
  const std::vector<DecisionChange> changes = {{alpha, Decision::pending},
                                               {beta, Decision::ignored}};
  const std::string token = preview(changes).confirmation;
  EXPECT_EQ(token.size(), 64u);
  EXPECT_EQ(preview({changes[1], changes[0], changes[1]}).confirmation, token);

  // Each of these changes what the preview looked at.
  const std::vector<std::pair<std::string, std::function<void()>>> changes_of_state = {
      {"a candidate's description",
       [&] { exec("UPDATE items SET description = 'new' WHERE id = '" + beta + "'"); }},
      {"a candidate's decision",
       [&] { exec("UPDATE decisions SET decision = 'ignored' WHERE item_id = '" + beta + "'"); }},
      {"the library skill's record",
       [&] { exec("UPDATE centers SET name = 'Alpha' WHERE id = '" + center.id + "'"); }},
      {"a recorded version",
       [&] {
         exec("INSERT INTO content_versions VALUES ('v9', '" + center.id +
              "', 'h', 'rev9', 'sync_skill', 9)");
       }},
      {"an agent that applies it", [&] { apply_to_agent(center, "codex"); }},
  };
  std::string previous = token;
  for (const auto& [what, change] : changes_of_state) {
    change();
    const std::string next = preview(changes).confirmation;
    EXPECT_NE(next, previous) << what;
    previous = next;
  }
}

TEST_F(DecisionsTest, ASubagentThatUsesTheSkillIsShownAndBlocksItsRelease) {
  const std::string source = add_skills("skills", {"alpha"});
  const std::string alpha = item(source, "alpha");
  manage({alpha});
  const CenterSnapshot center = *center_of(alpha);
  subagent_using(center);
  const std::vector<DecisionChange> release = {{alpha, Decision::pending}};
  const DecisionPreview previewed = preview(release);
  ASSERT_EQ(previewed.removals.size(), 1u);
  ASSERT_EQ(previewed.removals[0].references.subagents.size(), 1u);
  EXPECT_EQ(previewed.removals[0].references.subagents[0].subagent_id, "sub-1");
  EXPECT_EQ(previewed.removals[0].references.subagents[0].revision, 3u);

  auto refused = service().set_discovery_decisions(release, previewed.confirmation);
  ASSERT_FALSE(refused);
  const auto* failed = refused.error().get_if<DiscoveryError::BatchFailed>();
  ASSERT_NE(failed, nullptr) << refused.error().message();
  EXPECT_EQ(failed->progress, (BatchProgress{{}, alpha, {}}));
  EXPECT_EQ(failed->message, "managed Skill removal failed [skill_removal_failed]: " +
                                 std::string(lifecycle::k_subagent_skill_referenced));
  EXPECT_EQ(center_of(alpha)->id, center.id);
  EXPECT_EQ(decision(alpha), "managed");
}

// The store answers why a removal impact cannot be read; the two subagent refusals keep their
// text as code.
class RefusingQuery final : public ManagedSkillQuery {
 public:
  explicit RefusingQuery(std::string text) : text_(std::move(text)) {}
  base::MessageResult<lifecycle::ContentRemovalImpact> load_managed_skill(
      std::string_view) const override {
    return std::unexpected(text_);
  }

 private:
  std::string text_;
};

TEST_F(DecisionsTest, ARefusedRemovalImpactFailsThePreviewWithItsCode) {
  const std::string alpha = item(add_skills("skills", {"alpha"}), "alpha");
  manage({alpha});
  for (const auto& [text, code] : std::vector<std::pair<std::string, std::string>>{
           {"subagent_skill_referenced", "subagent_skill_referenced"},
           {"subagent_state_stale", "subagent_state_stale"},
           {"database is locked", "preflight_failed"}}) {
    parts_->managed_skills = std::make_shared<RefusingQuery>(text);
    build();
    EXPECT_EQ(service().preview_discovery_decisions({{alpha, Decision::pending}}).error(),
              DiscoveryError::item_failed(alpha, code, text));
    // Keeping it managed needs no impact.
    EXPECT_TRUE(service().preview_discovery_decisions({{alpha, Decision::managed}}).has_value());
  }
}

TEST_F(DecisionsTest, SameNamesWithOtherContentCollideInTheBatchAndWithTheLibrary) {
  work_.write("one/writer/SKILL.md", "---\nname: Writer\ndescription: first\n---\nBody\n");
  work_.write("two/writer/SKILL.md", "---\nname: WRITER\ndescription: second\n---\nBody\n");
  work_.write("three/writer/SKILL.md", "---\nname: Writer\ndescription: first\n---\nBody\n");
  const std::string one = item(add_folder(work_.path() / "one"), "writer");
  const std::string two = item(add_folder(work_.path() / "two"), "writer");
  const std::string three = item(add_folder(work_.path() / "three"), "writer");

  auto collided = service().set_discovery_decisions(
      {{one, Decision::managed}, {two, Decision::managed}}, std::nullopt);
  ASSERT_FALSE(collided);
  EXPECT_EQ(collided.error(), DiscoveryError::item_failed(
                                  std::max(one, two), k_skill_name_conflict,
                                  "different Skill contents in this batch have the same name"));
  EXPECT_TRUE(journal().empty());
  EXPECT_EQ(decision(one), "pending");

  // With two of the same content among them, the first of another content in item order fails.
  std::vector<std::string> ordered{one, two, three};
  std::ranges::sort(ordered);
  auto three_ways = service().set_discovery_decisions(
      {{one, Decision::managed}, {two, Decision::managed}, {three, Decision::managed}},
      std::nullopt);
  ASSERT_FALSE(three_ways);
  EXPECT_EQ(three_ways.error(), DiscoveryError::item_failed(
                                    ordered[0] == two ? ordered[1] : two, k_skill_name_conflict,
                                    "different Skill contents in this batch have the same name"));
  EXPECT_TRUE(journal().empty());

  // The same content under one name goes into one skill.
  decide({{one, Decision::managed}, {three, Decision::managed}});
  ASSERT_TRUE(center_of(std::min(one, three)));
  EXPECT_EQ(decision(one), "managed");
  EXPECT_EQ(decision(three), "managed");
  EXPECT_EQ(count("SELECT count(*) FROM centers"), 1);

  // Now the library holds the name with other content.
  const CenterSnapshot existing = *center_of(std::min(one, three));
  auto conflict = service().set_discovery_decisions({{two, Decision::managed}}, std::nullopt);
  ASSERT_FALSE(conflict);
  const auto* named = conflict.error().get_if<DiscoveryError::NameConflict>();
  ASSERT_NE(named, nullptr) << conflict.error().message();
  EXPECT_EQ(named->conflict.item_id, two);
  EXPECT_EQ(named->conflict.candidate_name, bundle_of(two).name);
  EXPECT_EQ(named->conflict.candidate_hash, content_contracts::content_hash(bundle_of(two)));
  EXPECT_EQ(named->conflict.existing.id, existing.id);
  EXPECT_EQ(named->conflict.relation, ConflictRelation::different);
  EXPECT_EQ(conflict.error().code(), "skill_name_conflict");
}

// A library skill whose recorded hash is of the older form never equals a new hash, though its
// stored files may be the candidate's: managing the candidate joins that skill.
TEST_F(DecisionsTest, ACandidateWhoseContentTheSameNameSkillHoldsJoinsIt) {
  const std::string source = add_skills("one", {"writer"});
  const std::string first = item(source, "writer");
  manage({first});
  const CenterSnapshot center = *center_of(first);
  const ContentBundle bundle = bundle_of(first);
  const std::string legacy = content_contracts::legacy_content_hash(bundle);
  fs::rename(artifact(center.artifact_hash), artifact(legacy));
  const fs::path modes = parts_->store.content_root() / ".file-modes";
  fs::rename(modes / center.artifact_hash, modes / legacy);
  exec("UPDATE centers SET artifact_hash = '" + legacy + "'");

  const std::string second = item(add_skills("two", {"writer"}), "writer");
  ASSERT_EQ(content_contracts::content_hash(bundle_of(second)),
            content_contracts::content_hash(bundle));

  auto joined = service().set_discovery_decisions({{second, Decision::managed}}, std::nullopt);
  ASSERT_TRUE(joined) << joined.error().message();
  EXPECT_EQ(*joined, std::vector<std::string>{second});
  EXPECT_EQ(decision(second), "managed");
  EXPECT_EQ(count("SELECT count(*) FROM centers"), 1);
}

// How the second candidate comes to join the skill: by an ingest that finds the skill holding
// its content, or (the skill's recorded hash being of the older form) by being linked to it.
enum class JoinRoute { ingest, link };

class JoinedCandidateTest : public DecisionsTest, public ::testing::WithParamInterface<JoinRoute> {
 protected:
  static const CandidateItem* candidate(const DiscoverySnapshot& snapshot, const std::string& id) {
    for (const auto& source : snapshot.sources) {
      for (const auto& candidate : source.candidates) {
        if (candidate.item.id == id) return &candidate;
      }
    }
    return nullptr;
  }

  // Gives the skill's stored content the older form of its hash.
  CenterSnapshot to_legacy_hash(const CenterSnapshot& center, const ContentBundle& bundle) {
    const std::string legacy = content_contracts::legacy_content_hash(bundle);
    fs::rename(artifact(center.artifact_hash), artifact(legacy));
    const fs::path modes = parts_->store.content_root() / ".file-modes";
    fs::rename(modes / center.artifact_hash, modes / legacy);
    exec("UPDATE centers SET artifact_hash = '" + legacy + "'");
    CenterSnapshot changed = center;
    changed.artifact_hash = legacy;
    return changed;
  }

  void release(const std::string& id) {
    const std::vector<DecisionChange> changes = {{id, Decision::pending}};
    const DecisionPreview previewed = preview(changes);
    ASSERT_EQ(previewed.removals.size(), 1u);
    EXPECT_EQ(service().set_discovery_decisions(changes, std::nullopt).error(),
              DiscoveryError::confirmation_required());
    auto released = service().set_discovery_decisions(changes, previewed.confirmation);
    ASSERT_TRUE(released) << released.error().message();
    EXPECT_EQ(*released, std::vector<std::string>{id});
  }
};

TEST_P(JoinedCandidateTest, AJoinedCandidateIsAnOriginThatCanBeReleasedOnItsOwn) {
  const std::string first = item(add_skills("one", {"writer"}), "writer");
  manage({first});
  CenterSnapshot center = *center_of(first);
  if (GetParam() == JoinRoute::link) center = to_legacy_hash(center, bundle_of(first));
  const fs::path entry = apply_to_agent(center, "codex");

  const std::string second = item(add_skills("two", {"writer"}), "writer");
  auto joined = service().set_discovery_decisions({{second, Decision::managed}}, std::nullopt);
  ASSERT_TRUE(joined) << joined.error().message();
  EXPECT_EQ(count("SELECT count(*) FROM centers"), 1);
  ASSERT_TRUE(center_of(second));
  EXPECT_EQ(center_of(second)->id, center.id);
  EXPECT_EQ(center_of(first)->id, center.id);
  auto taken = service().discovery_snapshot();
  ASSERT_TRUE(taken) << taken.error().message();
  for (const auto& id : {first, second}) {
    const CandidateItem* shown = candidate(*taken, id);
    ASSERT_NE(shown, nullptr) << id;
    EXPECT_EQ(shown->item.decision, Decision::managed) << id;
  }

  // One of two origins goes: the skill stays, with its first origin, its content and its entry.
  release(second);
  EXPECT_EQ(decision(second), "pending");
  EXPECT_FALSE(center_of(second));
  ASSERT_TRUE(center_of(first));
  EXPECT_EQ(center_of(first)->id, center.id);
  EXPECT_EQ(decision(first), "managed");
  EXPECT_TRUE(fs::is_directory(artifact(center.artifact_hash)));
  EXPECT_TRUE(fs::is_symlink(entry));
  EXPECT_EQ(count("SELECT count(*) FROM agent_applications WHERE center_id = '" + center.id + "'"),
            1);
  EXPECT_TRUE(unfinished().empty());

  // The last origin goes: the skill goes whole.
  release(first);
  EXPECT_EQ(decision(first), "pending");
  EXPECT_EQ(count("SELECT count(*) FROM centers"), 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(entry)));
  EXPECT_FALSE(fs::exists(artifact(center.artifact_hash)));
  EXPECT_TRUE(unfinished().empty());
}

INSTANTIATE_TEST_SUITE_P(Decisions, JoinedCandidateTest,
                         ::testing::Values(JoinRoute::ingest, JoinRoute::link),
                         [](const auto& info) {
                           return info.param == JoinRoute::ingest ? "Ingest" : "Link";
                         });

TEST_F(DecisionsTest, AReleaseThatFailsPartWayReportsWhatWasReleasedAndIngestsNothing) {
  const std::string source = add_skills("skills", {"alpha", "beta", "gamma"});
  std::vector<std::string> managed = sorted({item(source, "alpha"), item(source, "beta")});
  const std::string gamma = item(source, "gamma");
  manage(managed);
  // The release of the later one fails: a subagent uses its skill.
  subagent_using(*center_of(managed[1]));
  const std::vector<DecisionChange> changes = {
      {managed[0], Decision::pending}, {managed[1], Decision::pending}, {gamma, Decision::managed}};
  auto failed = service().set_discovery_decisions(changes, preview(changes).confirmation);
  ASSERT_FALSE(failed);
  const auto* batch = failed.error().get_if<DiscoveryError::BatchFailed>();
  ASSERT_NE(batch, nullptr) << failed.error().message();
  EXPECT_EQ(batch->progress.completed, std::vector<std::string>{managed[0]});
  EXPECT_EQ(batch->progress.failed, managed[1]);
  EXPECT_EQ(batch->progress.not_started, std::vector<std::string>{gamma});
  EXPECT_EQ(decision(managed[0]), "pending");
  EXPECT_EQ(decision(managed[1]), "managed");
  EXPECT_EQ(decision(gamma), "pending");
  EXPECT_FALSE(center_of(gamma));
}

// The catalog's release can find an agent extension inactive after it released earlier items;
// those must show as done.
class BlockedPartWay final : public LibraryPort {
 public:
  explicit BlockedPartWay(std::shared_ptr<LibraryPort> inner) : inner_(std::move(inner)) {}
  LibraryResult<std::optional<CenterSnapshot>> find_item_center(std::string_view id) override {
    return inner_->find_item_center(id);
  }
  std::expected<void, RemovalBatchFailure> remove_managed_items(
      const std::vector<RemovalRequest>& requests) override {
    if (auto first = inner_->remove_managed_items({requests.front()}); !first) {
      return std::unexpected(first.error());
    }
    std::vector<std::string> pending;
    for (std::size_t i = 2; i < requests.size(); ++i) pending.push_back(requests[i].item_id);
    return std::unexpected(RemovalBatchFailure{LibraryError::agent_extensions_inactive({"codex"}),
                                               requests[1].item_id,
                                               {requests[0].item_id},
                                               pending});
  }
  LibraryResult<persistence::SourceRemovalPlan> list_item_origins(std::string_view id) override {
    return inner_->list_item_origins(id);
  }

 private:
  std::shared_ptr<LibraryPort> inner_;
};

TEST_F(DecisionsTest, AReleaseBlockedByInactiveAgentsAnswersTheAgentsOrTheProgress) {
  const std::string source = add_skills("skills", {"alpha", "beta"});
  const std::vector<std::string> ids = sorted({item(source, "alpha"), item(source, "beta")});
  manage(ids);
  apply_to_agent(*center_of(ids[1]), "codex");
  const std::vector<DecisionChange> changes = {{ids[0], Decision::pending},
                                               {ids[1], Decision::pending}};

  // Blocked before anything went: the agents are the answer and nothing changed.
  parts_->store.with_active_agents({"claude-code"});
  parts_->use_library(parts_->library_repository, parts_->artifacts);
  build();
  auto blocked = service().set_discovery_decisions(changes, preview(changes).confirmation);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), DiscoveryError::agent_extensions_inactive({"codex"}));
  EXPECT_EQ(decision(ids[0]), "managed");

  // Blocked part-way: the first release stands and is reported.
  parts_->library = std::make_shared<BlockedPartWay>(parts_->library);
  build();
  auto part_way = service().set_discovery_decisions(changes, preview(changes).confirmation);
  ASSERT_FALSE(part_way);
  const auto* batch = part_way.error().get_if<DiscoveryError::BatchFailed>();
  ASSERT_NE(batch, nullptr) << part_way.error().code();
  EXPECT_EQ(batch->progress, (BatchProgress{{ids[0]}, ids[1], {}}));
  EXPECT_EQ(batch->message, LibraryError::agent_extensions_inactive({"codex"}).message());
  EXPECT_EQ(decision(ids[0]), "pending");
}

// A batch of releases one of whose skills is applied in an agent's skills folder that may not
// be written is refused before any skill of it goes, by its own code.
TEST_F(DecisionsTest, AReleaseBatchIsRefusedWholeForAnAgentFolderThatMayNotBeWritten) {
  const std::string source = add_skills("skills", {"alpha", "beta"});
  const std::vector<std::string> ids = sorted({item(source, "alpha"), item(source, "beta")});
  manage(ids);
  const fs::path link = apply_to_agent(*center_of(ids[1]), "codex");
  const std::vector<DecisionChange> changes = {{ids[0], Decision::pending},
                                               {ids[1], Decision::pending}};
  const auto confirmation = preview(changes).confirmation;
  if (!corvane::test_support::make_unwritable(link.parent_path(), true))
    GTEST_SKIP() << "cannot make a folder unwritable here";
  auto failed = service().set_discovery_decisions(changes, confirmation);
  ASSERT_TRUE(corvane::test_support::make_unwritable(link.parent_path(), false));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code(), "agent_root_unwritable") << failed.error().message();
  const auto* batch = failed.error().get_if<DiscoveryError::BatchFailed>();
  ASSERT_NE(batch, nullptr);
  EXPECT_EQ(batch->progress, (BatchProgress{{}, ids[1], {ids[0]}}));
  EXPECT_EQ(decision(ids[0]), "managed");
  EXPECT_EQ(decision(ids[1]), "managed");
  EXPECT_TRUE(center_of(ids[0]));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_TRUE(fs::exists(link / "SKILL.md"));
}

// A candidate whose folder holds a link is refused with the link's path inside it, for the user
// to find the one file to put right.
// A take-in holds the store's lock while it reads its skills: a provider another operation
// holds past the wait (a refresh fetching over the network) answers "source_busy" instead of
// keeping every other change of the library waiting; once it is free the take-in goes through.
TEST_F(DecisionsTest, ATakeInWhoseProviderAnotherOperationHoldsAnswersBusy) {
  work_.skill("team/writer", "writer");
  const std::string writer = item(add_folder(work_.path() / "team"), "writer");
  service_ = std::make_unique<DiscoveryService>(
      std::move(*service_).with_decision_read_wait(std::chrono::milliseconds(50)));
  {
    testing::LockHolder holder(parts_->runtime->directory() / "provider.local-directory.lock");
    ASSERT_TRUE(holder.holding());
    auto busy = service().set_discovery_decisions({{writer, Decision::managed}}, std::nullopt);
    ASSERT_FALSE(busy);
    const auto* refused = busy.error().get_if<DiscoveryError::ItemFailed>();
    ASSERT_NE(refused, nullptr) << busy.error().code();
    EXPECT_EQ(refused->code, "source_busy");
    EXPECT_FALSE(center_of(writer));
    holder.kill();
  }
  manage({writer});
  EXPECT_TRUE(center_of(writer));
}

TEST_F(DecisionsTest, ARefusedTakeInNamesTheEntryOfTheCandidateItRefused) {
  work_.skill("three/linky", "linky");
  fs::create_directories(work_.path() / "three/linky/docs");
  fs::create_symlink(work_.path() / "three/linky/SKILL.md",
                     work_.path() / "three/linky/docs/again.md");
  const std::string linky = item(add_folder(work_.path() / "three"), "linky");

  auto failed = service().set_discovery_decisions({{linky, Decision::managed}}, std::nullopt);
  ASSERT_FALSE(failed);
  const auto* refused = failed.error().get_if<DiscoveryError::ItemFailed>();
  ASSERT_NE(refused, nullptr) << failed.error().code();
  EXPECT_EQ(refused->code, "unsafe_content");
  EXPECT_EQ(refused->target, linky);
  EXPECT_EQ(refused->entry, std::optional<std::string>("docs/again.md"));
  EXPECT_FALSE(center_of(linky));
}

// A copy of a library skill's content, found elsewhere under another name, would share the
// skill's stored folder, which an agent has edited through its link: the take-in stops there,
// says why, and takes nothing of it in; what went before it stands.
TEST_F(DecisionsTest, AnIntakeStopsAtContentWhoseStoredFolderHoldsUnkeptEdits) {
  const std::string first = add_skills("one", {"alpha"});
  manage({item(first, "alpha")});
  const CenterSnapshot alpha = *center_of(item(first, "alpha"));
  fs::create_directories(work_.path() / "two");
  fs::copy(work_.path() / "one" / "alpha", work_.path() / "two" / "alpha-copy");
  work_.skill("two/beta", "beta");
  const std::string second = add_folder(work_.path() / "two");
  const std::string copy = item(second, "alpha-copy");
  const std::string beta = item(second, "beta");
  ASSERT_EQ(content_contracts::content_hash(bundle_of(copy)), alpha.artifact_hash);
  {
    std::ofstream edit(artifact(alpha.artifact_hash) / "notes.md", std::ios::binary);
    edit << "written by an agent through its link\n";
  }

  auto failed = service().set_discovery_decisions(
      {{copy, Decision::managed}, {beta, Decision::managed}}, std::nullopt);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code(), "stored_content_edited") << failed.error().message();
  const auto* batch = failed.error().get_if<DiscoveryError::BatchFailed>();
  ASSERT_NE(batch, nullptr);
  const std::vector<std::string> order = sorted({copy, beta});
  const bool copy_first = order.front() == copy;
  EXPECT_EQ(batch->progress.failed, copy);
  EXPECT_EQ(center_of(beta).has_value(), !copy_first);
  EXPECT_FALSE(center_of(copy));
  EXPECT_EQ(decision(copy), "pending");
  EXPECT_EQ(
      count("SELECT count(*) FROM centers WHERE artifact_hash = '" + alpha.artifact_hash + "'"), 1);
  EXPECT_TRUE(fs::exists(artifact(alpha.artifact_hash) / "notes.md"));
  EXPECT_TRUE(unfinished().empty());
}

// Copies of that content under other names, mixed with a pair of skills of other content, in
// one batch: it stops at the first copy in the batch's order, and what it reports as taken in,
// refused and not started is what the library and the decisions then hold.
TEST_F(DecisionsTest, ABatchStoppedAtEditedStoredContentReportsWhatTheStoreHolds) {
  // Skills named after their folders: the copies are the very same files.
  const std::string same = "---\ndescription: The very same files.\n---\n# same\n";
  const std::string pair = "---\ndescription: Another pair of the same files.\n---\n# pair\n";
  work_.write("one/dup-a/SKILL.md", same);
  const std::string first = add_folder(work_.path() / "one");
  manage({item(first, "dup-a")});
  const CenterSnapshot original = *center_of(item(first, "dup-a"));
  for (const char* name : {"dup-b", "dup-e"})
    work_.write("two/" + std::string(name) + "/SKILL.md", same);
  for (const char* name : {"dup-c", "dup-d"})
    work_.write("two/" + std::string(name) + "/SKILL.md", pair);
  const std::string second = add_folder(work_.path() / "two");
  const std::set<std::string> copies = {item(second, "dup-b"), item(second, "dup-e")};
  for (const std::string& copy : copies) {
    ASSERT_EQ(content_contracts::content_hash(bundle_of(copy)), original.artifact_hash);
  }
  {
    std::ofstream edit(artifact(original.artifact_hash) / "SKILL.md",
                       std::ios::binary | std::ios::app);
    edit << "edited only in Claude's dup-a\n";
  }
  const std::int64_t centers_before = count("SELECT count(*) FROM centers");
  // The batch goes in the candidates' order: what comes before the first copy goes in.
  const std::vector<std::string> order = sorted(items(second));
  ASSERT_EQ(order.size(), 4U);
  const auto stop =
      std::ranges::find_if(order, [&](const auto& id) { return copies.contains(id); });
  ASSERT_NE(stop, order.end());
  const BatchProgress expected{{order.begin(), stop}, *stop, {std::next(stop), order.end()}};

  std::vector<DecisionChange> changes;
  for (const std::string& id : order) changes.push_back({id, Decision::managed});
  auto failed = service().set_discovery_decisions(changes, std::nullopt);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code(), "stored_content_edited") << failed.error().message();
  const auto* batch = failed.error().get_if<DiscoveryError::BatchFailed>();
  ASSERT_NE(batch, nullptr);
  EXPECT_EQ(batch->progress, expected);
  // The library skill whose edits are in the way, for the user to open.
  EXPECT_EQ(batch->field, std::optional<std::string>(original.name));
  for (const std::string& id : batch->progress.completed) {
    EXPECT_TRUE(center_of(id)) << id;
    EXPECT_EQ(decision(id), "managed") << id;
  }
  for (const std::string& id : batch->progress.not_started) {
    EXPECT_FALSE(center_of(id)) << id;
    EXPECT_EQ(decision(id), "pending") << id;
  }
  EXPECT_FALSE(center_of(*stop));
  EXPECT_EQ(decision(*stop), "pending");
  EXPECT_EQ(count("SELECT count(*) FROM centers"),
            centers_before + static_cast<std::int64_t>(batch->progress.completed.size()));
  EXPECT_TRUE(fs::exists(artifact(original.artifact_hash) / "SKILL.md"));
  EXPECT_TRUE(unfinished().empty());
}

TEST_F(DecisionsTest, AnIntakeShortOfSpaceSaysHowMuchItNeedsAndTakesNothingIn) {
  const std::string source = add_skills("skills", {"alpha", "beta"});
  const std::vector<std::string> ids = sorted({item(source, "alpha"), item(source, "beta")});
  auto hook = [](std::string_view call) -> std::optional<std::string> {
    if (call == "check_space_for_intake") return "not enough free space for this intake";
    return std::nullopt;
  };
  parts_->use_library(parts_->library_repository,
                      std::make_shared<testing::ObservedArtifactStore>(
                          persistence::state_store_artifact_store(parts_->store), hook));
  build();
  auto failed = service().set_discovery_decisions(
      {{ids[0], Decision::managed}, {ids[1], Decision::managed}}, std::nullopt);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code(), "insufficient_space");
  const auto* batch = failed.error().get_if<DiscoveryError::BatchFailed>();
  ASSERT_NE(batch, nullptr);
  // The whole batch was refused, so no one candidate is named as the one that failed.
  EXPECT_EQ(batch->progress, (BatchProgress{{}, std::nullopt, {ids[0], ids[1]}}));
  // What the store works out for these skills where the library lives.
  const auto extent = persistence::intake_extent(
      {bundle_of(item(source, "alpha")), bundle_of(item(source, "beta"))});
  ASSERT_TRUE(batch->field);
  EXPECT_EQ(*batch->field,
            std::to_string(persistence::intake_space_needed(parts_->store.content_root(), extent)));
  EXPECT_EQ(decision(ids[0]), "pending");
  EXPECT_FALSE(center_of(ids[0]));
}

// A disk with bytes to spare but no inodes left: the batch says it is files that are short, with
// how many the skills make, and takes nothing in.
TEST_F(DecisionsTest, AnIntakeShortOfFileSlotsSaysHowManyFilesItMakesAndTakesNothingIn) {
  corvane::test_support::SmallFileSystem disk(64 * 1024 * 1024, 24);
  if (!disk.mounted()) GTEST_SKIP() << "no right to mount a small file system here";
  const std::string source = add_skills("skills", {"alpha", "beta", "gamma", "delta"});
  const std::vector<std::string> ids = sorted(
      {item(source, "alpha"), item(source, "beta"), item(source, "gamma"), item(source, "delta")});
  const fs::path content = disk.path() / "content";
  parts_->use_library(
      std::make_shared<persistence::StateStoreLibraryRepository>(parts_->store),
      std::make_shared<persistence::ContentRootArtifactStore>(
          content, [](std::string_view) -> persistence::LibraryResult<bool> { return false; }));
  build();
  std::vector<DecisionChange> changes;
  std::vector<ContentBundle> bundles;
  for (const std::string& id : ids) {
    changes.push_back({id, Decision::managed});
    bundles.push_back(bundle_of(id));
  }
  auto failed = service().set_discovery_decisions(changes, std::nullopt);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code(), "insufficient_file_slots") << failed.error().message();
  const auto* batch = failed.error().get_if<DiscoveryError::BatchFailed>();
  ASSERT_NE(batch, nullptr);
  EXPECT_EQ(batch->progress, (BatchProgress{{}, std::nullopt, ids}));
  ASSERT_TRUE(batch->field);
  EXPECT_EQ(*batch->field,
            std::to_string(persistence::intake_files_needed(persistence::intake_extent(bundles))));
  for (const std::string& id : ids) {
    EXPECT_EQ(decision(id), "pending") << id;
    EXPECT_FALSE(center_of(id)) << id;
  }
  EXPECT_TRUE(fs::is_empty(disk.path()));
}

// The disk can fill after the up-front check passed (another program writing to it). An intake
// that runs out of room on the way answers as that check does: the bytes the skills that did not
// go in need, no candidate named as the one that failed, and nothing of those skills left behind.
struct FullDiskCase {
  const char* name;
  int failing_copy;  // which copy into the store fails, from 1 (0: none)
  int code;
  // The journal row of the skill copied before cannot be written either (the same full disk).
  bool journal_fails;
  std::size_t taken_in;
  friend void PrintTo(const FullDiskCase& c, std::ostream* out) { *out << c.name; }
};

class FullDiskTest : public DecisionsTest, public ::testing::WithParamInterface<FullDiskCase> {};

TEST_P(FullDiskTest, AnIntakeThatRunsOutOfSpaceOnTheWaySaysHowMuchTheRestNeeds) {
  const FullDiskCase& c = GetParam();
  const std::string source = add_skills("skills", {"alpha", "beta", "gamma"});
  const std::vector<std::string> ids =
      sorted({item(source, "alpha"), item(source, "beta"), item(source, "gamma")});
  std::vector<ContentBundle> bundles;
  for (const std::string& id : ids) bundles.push_back(bundle_of(id));
  int copies = 0;
  auto full_disk = [&](std::string_view call) -> std::optional<int> {
    if (call == "stage_artifact" && ++copies == c.failing_copy) return c.code;
    return std::nullopt;
  };
  auto journal = [&](std::string_view call) -> std::optional<std::string> {
    if (c.journal_fails && call == "prepare_ingests") return "database or disk is full";
    return std::nullopt;
  };
  parts_->use_library(
      std::make_shared<testing::ObservedLibraryRepository>(parts_->library_repository, journal),
      std::make_shared<testing::ObservedArtifactStore>(
          persistence::state_store_artifact_store(parts_->store),
          [](std::string_view) -> std::optional<std::string> { return std::nullopt; }, full_disk));
  build();

  auto failed = service().set_discovery_decisions(
      {{ids[0], Decision::managed}, {ids[1], Decision::managed}, {ids[2], Decision::managed}},
      std::nullopt);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code(), "insufficient_space") << failed.error().message();
  const auto* batch = failed.error().get_if<DiscoveryError::BatchFailed>();
  ASSERT_NE(batch, nullptr);
  const std::vector<std::string> taken(ids.begin(), ids.begin() + c.taken_in);
  const std::vector<std::string> left(ids.begin() + c.taken_in, ids.end());
  EXPECT_EQ(batch->progress, (BatchProgress{taken, std::nullopt, left}));
  ASSERT_TRUE(batch->field);
  EXPECT_EQ(*batch->field,
            std::to_string(persistence::intake_space_needed(
                parts_->store.content_root(), persistence::intake_extent(bundles, c.taken_in))));

  for (std::size_t i = 0; i < ids.size(); ++i) {
    const bool in = i < c.taken_in;
    EXPECT_EQ(decision(ids[i]), in ? "managed" : "pending") << ids[i];
    EXPECT_EQ(center_of(ids[i]).has_value(), in) << ids[i];
    EXPECT_EQ(fs::exists(artifact(content_contracts::content_hash(bundles[i]))), in) << ids[i];
  }
  EXPECT_TRUE(unfinished().empty());
  const fs::path staging = parts_->store.content_root() / ".staging";
  EXPECT_TRUE(!fs::exists(staging) || fs::is_empty(staging));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FullDiskTest,
    ::testing::Values(FullDiskCase{"TheSecondCopyFindsTheDiskFull", 2, ENOSPC, false, 1},
                      FullDiskCase{"TheFirstCopyIsOverTheQuota", 1, EDQUOT, false, 0},
                      FullDiskCase{"TheJournalOfTheFirstFailsAfterTheSecondCopy", 2, ENOSPC, true,
                                   0},
                      FullDiskCase{"TheJournalFindsTheDatabaseFull", 0, ENOSPC, true, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DecisionsTest, AnIngestThatFailsReportsTheOnesBeforeItAsDone) {
  const std::string source = add_skills("skills", {"alpha", "beta", "gamma"});
  const std::vector<std::string> ids =
      sorted({item(source, "alpha"), item(source, "beta"), item(source, "gamma")});
  int staged = 0;
  auto hook = [&](std::string_view call) -> std::optional<std::string> {
    // Not the disk running out, which answers for the whole rest of the batch (FullDiskTest).
    if (call == "stage_artifact" && ++staged == 2) return "Input/output error";
    return std::nullopt;
  };
  parts_->use_library(parts_->library_repository,
                      std::make_shared<testing::ObservedArtifactStore>(
                          persistence::state_store_artifact_store(parts_->store), hook));
  build();
  auto failed = service().set_discovery_decisions(
      {{ids[0], Decision::managed}, {ids[1], Decision::managed}, {ids[2], Decision::managed}},
      std::nullopt);
  ASSERT_FALSE(failed);
  const auto* batch = failed.error().get_if<DiscoveryError::BatchFailed>();
  ASSERT_NE(batch, nullptr) << failed.error().message();
  EXPECT_EQ(batch->progress, (BatchProgress{{ids[0]}, ids[1], {ids[2]}}));
  EXPECT_EQ(batch->message, "artifact operation failed: Input/output error");
  EXPECT_EQ(decision(ids[0]), "managed");
  EXPECT_EQ(decision(ids[1]), "pending");
  EXPECT_EQ(decision(ids[2]), "pending");
  EXPECT_TRUE(unfinished().empty());
}

// A found skill whose SKILL.md front matter cannot be read is stored with where reading stopped,
// so the page can say it before the skill is taken in; it is still taken in as it is.
TEST_F(DecisionsTest, AnUnreadableFrontMatterIsKeptWithTheFoundSkillAndItIsStillTakenIn) {
  work_.write("hand/notes/SKILL.md", "---\nname: notes\ndescription: [unclosed\n---\nBody\n");
  const std::string source = add_folder(work_.path() / "hand");
  const std::string id = item(source, "notes");
  const persistence::StoredItem found = stored(id);
  EXPECT_FALSE(found.description.has_value());
  const json::Value* issue = found.read_token.find("frontMatterIssue");
  ASSERT_NE(issue, nullptr);
  ASSERT_NE(issue->find("line"), nullptr);
  EXPECT_EQ(issue->find("line")->as_unsigned(), 4u);

  manage({id});
  EXPECT_EQ(decision(id), "managed");
}

// A skill the library cannot keep (deeper than its bound, say) is refused with that reason in the
// planning pass: nothing of the batch is copied, staged or journaled, and the answer names the
// candidate.
TEST_F(DecisionsTest, ASkillOverTheLibrarysBoundsIsRefusedWithItsReasonBeforeAnyCopy) {
  const std::string source = add_skills("skills", {"alpha", "deep"});
  std::string nested = "skills/deep";
  for (std::uint32_t i = 0; i <= content_contracts::k_skill_max_depth; ++i) nested += "/d";
  work_.write(nested + "/notes.txt", "deep down");
  const std::string alpha = item(source, "alpha");
  const std::string deep = item(source, "deep");
  int copies = 0;
  auto hook = [&](std::string_view call) -> std::optional<std::string> {
    if (call.starts_with("stage_artifact")) ++copies;
    return std::nullopt;
  };
  parts_->use_library(parts_->library_repository,
                      std::make_shared<testing::ObservedArtifactStore>(
                          persistence::state_store_artifact_store(parts_->store), hook));
  build();

  auto refused = service().set_discovery_decisions(
      {{alpha, Decision::managed}, {deep, Decision::managed}}, std::nullopt);
  ASSERT_FALSE(refused);
  const auto* failed = refused.error().get_if<DiscoveryError::ItemFailed>();
  ASSERT_NE(failed, nullptr) << refused.error().message();
  EXPECT_EQ(failed->target, deep);
  EXPECT_EQ(refused.error().code(), "skill_too_large");
  EXPECT_EQ(failed->message, "Skill is nested deeper than the library keeps");
  EXPECT_EQ(copies, 0);
  EXPECT_EQ(decision(alpha), "pending");
  EXPECT_EQ(decision(deep), "pending");
  EXPECT_TRUE(journal().empty());

  // Without it, the rest goes in.
  manage({alpha});
  EXPECT_EQ(decision(alpha), "managed");
}

// A skill whose name no backup can carry (a device name, a character other systems refuse, a
// last dot) is refused by that name before anything is copied: in the library, it would hold
// back every backup and synchronization. The rest of a batch without it goes in.
TEST_F(DecisionsTest, ASkillNamedSoNoBackupCanCarryItIsRefusedBeforeAnyCopy) {
  const std::string source = add_skills("skills", {"alpha", "con", "what?", "trail."});
  const std::string alpha = item(source, "alpha");
  for (const char* name : {"con", "what?", "trail."}) {
    const std::string refused_id = item(source, name);
    auto refused = service().set_discovery_decisions(
        {{alpha, Decision::managed}, {refused_id, Decision::managed}}, std::nullopt);
    ASSERT_FALSE(refused) << name;
    const auto* failed = refused.error().get_if<DiscoveryError::ItemFailed>();
    ASSERT_NE(failed, nullptr) << refused.error().message();
    EXPECT_EQ(failed->target, refused_id) << name;
    EXPECT_EQ(refused.error().code(), "unsafe_skill_name") << name;
    EXPECT_EQ(decision(alpha), "pending") << name;
    EXPECT_TRUE(journal().empty()) << name;
  }
  manage({alpha});
  EXPECT_EQ(decision(alpha), "managed");
}

}  // namespace decisions_test
}  // namespace corvane::discovery
