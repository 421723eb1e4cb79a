// The decisions on discovered candidates through the runtime's facade: releasing a managed
// candidate only with the current preview's confirmation, with its skill and the agents' entries
// going or, for a skill with another origin, only the one origin; a same-name candidate held as
// a conflict until it is compared and resolved; and the built-in source's candidates refused.
//
// Real parts: the runtime tests' data folder and fixture home, the real store and content
// store, the program's built-in agent extensions, the local-directory provider on real folders
// and real Git for the library's versions.
#include <gtest/gtest.h>

#include "../support/runtime_world.hpp"
#include "corvane/bootstrap/public_error.hpp"

namespace corvane::bootstrap {
namespace decision_operations_test {

using discovery::Decision;
using testing::RuntimeWorld;
using testing::skill_text;
using testing::write_file;
namespace fs = std::filesystem;

// Takes candidates from real source folders through the decisions on them: managed into the
// library, released again, or held as a conflict and resolved. The helpers add a folder as a
// source, decide on its candidate and then read the outcome from the store's tables or the library
// lookup, so a test checks what was written and not just what the facade answered. A release runs
// in two steps, a preview that yields a confirmation and the decision that hands it back. The
// tests that manage skills need the agents and Git, while the last two do without.
class DecisionOperations : public ::testing::Test {
 protected:
  void SetUp() override {
    auto built = world_.build();
    ASSERT_TRUE(built.has_value()) << built.error().code();
    runtime_ = std::move(*built);
  }

  // Both are needed before a skill can be managed and applied here. The tests that depend on them
  // ask this first and skip when either is missing.
  bool ready() const {
    return testing::builtin_agents_loaded(*runtime_) && runtime_->members().git_locator->current();
  }

  // A folder holding one skill, added as a source; the skill's candidate.
  std::string folder_candidate(const std::string& folder, const std::string& name,
                               const std::string& description) {
    // Next to the data folder and not in it, with one root for each `folder`, so two calls with
    // different folder names make two separate sources even when the skill has the same name.
    const fs::path root = world_.data().parent_path() / folder;
    write_file(root / name / "SKILL.md", skill_text(name, description));
    // An EXPECT with an early return, since the ASSERT macros work only in functions that return
    // void. The ternary keeps error() from being called on a success.
    auto added = runtime_->add_source("local-directory", {{"path", root.string()}});
    EXPECT_TRUE(added.has_value()) << (added ? "" : added.error().code());
    if (!added) return "";
    // The folder holds a single skill, so the source has one item row and its id can be read by
    // source alone. This relies on add_source having stored the candidates by the time it returns.
    return world_.text("SELECT id FROM items WHERE source_id = '" + *added + "'");
  }

  // Gives the id of the library skill the candidate ended up in, or an empty string when the
  // decision was refused. Managing goes without a confirmation, unlike the releases below.
  std::string manage(const std::string& item_id) {
    auto decided = runtime_->set_discovery_decisions({{item_id, Decision::managed}}, std::nullopt);
    EXPECT_TRUE(decided.has_value()) << (decided ? "" : decided.error().code());
    return center_of(item_id);
  }

  // Two layers are folded into one answer: a failed lookup and a candidate without a library skill
  // both give an empty string. Tests therefore compare with "" to say that a candidate has been
  // released.
  std::string center_of(const std::string& item_id) {
    auto center = runtime_->members().library_lookup->find_item_center(item_id);
    return center && *center ? (*center)->id : "";
  }

  // Reads the stored row and not the runtime's answer, so a decision that was reported but not
  // written would show.
  std::string decision_of(const std::string& item_id) {
    return world_.text("SELECT decision FROM decisions WHERE item_id = '" + item_id + "'");
  }

  // The count is cast because world_.text answers text; callers compare with "1" or "2".
  std::string origins_of(const std::string& center_id) {
    return world_.text("SELECT CAST(COUNT(*) AS TEXT) FROM origins WHERE center_id = '" +
                       center_id + "'");
  }

  RuntimeWorld world_;
  std::shared_ptr<DesktopRuntime> runtime_;
};

// Asks for one release three times: with no confirmation (confirmation_required), with a wrong one
// (preview_stale) and with the one from the preview. The first two must leave the skill and the
// agent's entry as they were.
TEST_F(DecisionOperations, AManagedCandidateIsReleasedOnlyWithTheCurrentConfirmation) {
  if (!ready()) GTEST_SKIP() << "built-in components or git missing";
  const std::string item = folder_candidate("team", "review", "Does review things.");
  const std::string center = manage(item);
  ASSERT_FALSE(center.empty());
  // Applied to an agent first, so that the release has an entry on disk to take away as well as a
  // library skill.
  ASSERT_TRUE(runtime_
                  ->command_skill_application(center, "claude-code",
                                              catalog::SkillApplicationCommand::enable)
                  .has_value());
  const fs::path entry = world_.home() / ".claude" / "skills" / "review";
  ASSERT_TRUE(fs::is_symlink(entry));

  // One batch serves the preview and all three attempts, so the confirmation is the only thing
  // that differs between them.
  const std::vector<discovery::DecisionChange> release = {{item, Decision::pending}};
  auto unconfirmed = runtime_->set_discovery_decisions(release, std::nullopt);
  ASSERT_FALSE(unconfirmed.has_value());
  EXPECT_EQ(unconfirmed.error().code(), "confirmation_required");
  auto preview = runtime_->preview_discovery_decisions(release);
  ASSERT_TRUE(preview.has_value()) << preview.error().code();
  ASSERT_EQ(preview->removals.size(), 1u);
  EXPECT_EQ(preview->removals[0].center_id, center);
  // As long as a confirmation but not the previewed value, so it is the comparison that refuses it
  // and not its absence.
  auto stale = runtime_->set_discovery_decisions(release, std::string(64, '0'));
  ASSERT_FALSE(stale.has_value());
  EXPECT_EQ(stale.error().code(), "preview_stale");
  // Checked after both refusals and before the real release; later the same checks would no longer
  // tell a refused change from a finished one.
  EXPECT_EQ(center_of(item), center);
  EXPECT_TRUE(fs::is_symlink(entry));

  auto released = runtime_->set_discovery_decisions(release, preview->confirmation);
  ASSERT_TRUE(released.has_value()) << released.error().code();
  EXPECT_EQ(*released, std::vector<std::string>{item});
  EXPECT_EQ(center_of(item), "");
  EXPECT_EQ(world_.text("SELECT id FROM centers WHERE id = '" + center + "'"), "<none>");
  // symlink_status looks at the entry itself. A plain exists would follow the link and report a
  // dangling one as gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(entry)));
  // The candidate outlives the skill: its decision goes back to pending, so it can be decided on
  // again.
  EXPECT_EQ(decision_of(item), "pending");
  // The two refusals and the release have all given back whatever lease they took.
  EXPECT_EQ(runtime_->members().leases->held_count(), 0u);
}

TEST_F(DecisionOperations, ASkillWithAnotherOriginKeepsItWhenOneIsReleased) {
  if (!ready()) GTEST_SKIP() << "built-in components or git missing";
  const std::string first = folder_candidate("team", "review", "Does review things.");
  // The same name and description give the same SKILL.md text, in another folder and so from
  // another source.
  const std::string second = folder_candidate("mirror", "review", "Does review things.");
  const std::string center = manage(first);
  ASSERT_FALSE(center.empty());
  // The same name and content join the skill that holds them, as a second origin.
  EXPECT_EQ(manage(second), center);
  EXPECT_EQ(origins_of(center), "2");

  // Ignoring releases a managed candidate just as setting it to pending does, and goes through the
  // same preview and confirmation.
  const std::vector<discovery::DecisionChange> release = {{first, Decision::ignored}};
  auto preview = runtime_->preview_discovery_decisions(release);
  ASSERT_TRUE(preview.has_value()) << preview.error().code();
  auto released = runtime_->set_discovery_decisions(release, preview->confirmation);
  ASSERT_TRUE(released.has_value()) << released.error().code();
  // The released candidate loses its tie while the other keeps the same library skill: origins go
  // from 2 to 1 and the skill's id does not change.
  EXPECT_EQ(center_of(first), "");
  EXPECT_EQ(center_of(second), center);
  EXPECT_EQ(origins_of(center), "1");
  EXPECT_EQ(decision_of(first), "ignored");
  EXPECT_EQ(decision_of(second), "managed");
}

TEST_F(DecisionOperations, ASameNameCandidateIsAConflictUntilResolved) {
  if (!ready()) GTEST_SKIP() << "built-in components or git missing";
  const std::string center = manage(folder_candidate("team", "review", "Does review things."));
  ASSERT_FALSE(center.empty());
  // Both carry the name already held in the library but other text, so neither can join as a
  // second origin. Each is used for one way of resolving: the first by a new name, the second by
  // taking over the content.
  const std::string renamed = folder_candidate("other", "review", "Reviews differently.");
  const std::string taken = folder_candidate("third", "review", "Reviews the third way.");

  auto refused = runtime_->set_discovery_decisions({{renamed, Decision::managed}}, std::nullopt);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "skill_name_conflict");
  // The conflict must survive the translation into the public error, since the page needs both
  // sides of it: the candidate refused and the library skill that holds the name.
  const PublicError shown = public_error(refused.error());
  ASSERT_TRUE(shown.conflict.has_value());
  EXPECT_EQ(shown.conflict->item_id, renamed);
  EXPECT_EQ(shown.conflict->existing.id, center);
  EXPECT_EQ(shown.conflict->existing.kind, "skill");
  // The refused decision left no half-made library skill behind.
  EXPECT_EQ(center_of(renamed), "");

  // Comparing takes just the candidate's id; the library skill to compare with is found through
  // the conflict.
  auto compared = runtime_->compare_discovery_content(renamed);
  ASSERT_TRUE(compared.has_value()) << compared.error().code();
  EXPECT_GT(compared->total_changes, 0u);

  // Under a name of its own it becomes a second skill.
  auto resolved = runtime_->resolve_discovery_conflict(
      renamed, discovery::ConflictResolution::rename, std::optional<std::string>("review-other"));
  ASSERT_TRUE(resolved.has_value()) << resolved.error().code();
  // The answer is the candidate's id and not the new skill's, which has to be looked up.
  EXPECT_EQ(*resolved, renamed);
  const std::string second = center_of(renamed);
  ASSERT_FALSE(second.empty());
  EXPECT_NE(second, center);
  EXPECT_EQ(world_.text("SELECT name FROM centers WHERE id = '" + second + "'"), "review-other");

  // Or the library skill takes the candidate's content, its earlier content kept as a version.
  auto replaced = runtime_->resolve_discovery_conflict(
      taken, discovery::ConflictResolution::use_current, std::nullopt);
  ASSERT_TRUE(replaced.has_value()) << replaced.error().code();
  auto detail = runtime_->skill_detail(center);
  ASSERT_TRUE(detail.has_value());
  // The candidate joins the existing skill, which keeps its id, and no third skill is made.
  EXPECT_EQ(center_of(taken), center);
  // Counted for the first skill alone. The rename above went to a skill of its own and adds
  // nothing here, so the one version comes from the replacement.
  EXPECT_EQ(world_.text("SELECT CAST(COUNT(*) AS TEXT) FROM content_versions WHERE center_id = '" +
                        center + "' AND reason = 'conflict_resolution'"),
            "1");
  EXPECT_EQ(runtime_->members().leases->held_count(), 0u);
}

TEST_F(DecisionOperations, BuiltInCandidatesAreRefusedWithTheirWholeBatchBeforeAnyLease) {
  // The runtime is closed right after this, on purpose: from then on whatever asks for a lease
  // answers runtime_closing, so a different code proves that the check ran before the lease.
  const std::string builtin = world_.add_builtin_candidate();
  runtime_->begin_shutdown();
  // The built-in candidate stands second, behind an id that is not stored. The batch is still
  // refused for the built-in one, so the whole batch is looked through before an unknown id is
  // reported.
  const std::vector<discovery::DecisionChange> batch = {{"not-stored", Decision::managed},
                                                        {builtin, Decision::managed}};
  auto previewed = runtime_->preview_discovery_decisions(batch);
  ASSERT_FALSE(previewed.has_value());
  EXPECT_EQ(previewed.error().code(), "operation_not_supported");
  auto decided = runtime_->set_discovery_decisions(batch, std::nullopt);
  ASSERT_FALSE(decided.has_value());
  EXPECT_EQ(decided.error().code(), "operation_not_supported");
  EXPECT_EQ(decision_of(builtin), "pending");

  // Without it the batch reaches the lease, which a closing runtime refuses; the preview takes
  // none and still answers.
  EXPECT_EQ(runtime_->set_discovery_decisions({{"not-stored", Decision::managed}}, std::nullopt)
                .error()
                .code(),
            "runtime_closing");
  // Whether an unknown item gives an answer or an error is left open. What matters is that a
  // failure is not the closing one, since a preview takes no lease.
  auto other = runtime_->preview_discovery_decisions({{"not-stored", Decision::pending}});
  if (!other) {
    EXPECT_NE(other.error().code(), "runtime_closing");
  }
  // Resolving works in the other order: the lease is asked for first, so even a built-in candidate
  // gets the closing code here and not operation_not_supported.
  EXPECT_EQ(runtime_
                ->resolve_discovery_conflict(builtin, discovery::ConflictResolution::rename,
                                             std::optional<std::string>("x"))
                .error()
                .code(),
            "runtime_closing");
}

TEST_F(DecisionOperations, TheSnapshotShowsTheUsersSourcesDraftsAndUnfinishedChangesOnly) {
  const std::string item = folder_candidate("team", "review", "Does review things.");
  ASSERT_FALSE(item.empty());
  const std::string source = world_.text("SELECT source_id FROM items WHERE id = '" + item + "'");
  // A raw tool message is stored beside the code, so the test can see that the snapshot shows the
  // public text for "network" in its place.
  world_.exec(
      "UPDATE sources SET last_error_code = 'network', last_error_message = 'curl: (6) host' "
      "WHERE id = ?1",
      source);
  world_.exec(
      "INSERT INTO candidate_description_translations (item_id, draft_text, "
      "draft_target_language, draft_source_hash, draft_agent_id, revision) "
      "VALUES (?1, 'Fait des revues.', 'en', 'h', 'claude-code', 3)",
      item);
  // Two changes left in the prepared state, which the snapshot has to report as storage issues, in
  // the order of their ids.
  for (const char* id : {"m-1", "m-2"}) {
    world_.exec(
        "INSERT INTO mutations (id, kind, state, payload) VALUES (?1, 'ingest', "
        "'prepared', '{}')",
        std::string(id));
  }

  auto snapshot = runtime_->discovery_snapshot();
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error().code();
  // The built-in skills source is made current at start, and stays the application's own.
  EXPECT_NE(world_.text("SELECT id FROM sources WHERE provider_id = 'bundled-skills'"), "<none>");
  // The store does hold a built-in source and an operation of it. Their absence from the snapshot
  // below is thus a matter of filtering and not of missing data.
  EXPECT_NE(world_.text("SELECT id FROM source_operations WHERE provider_id = 'bundled-skills'"),
            "<none>");
  for (const auto& provider : snapshot->providers) EXPECT_NE(provider.id, "bundled-skills");
  for (const auto& operation : snapshot->operations) {
    EXPECT_NE(operation.provider_id, "bundled-skills");
  }
  // Adding the folder left an operation of the user's own. Without this check the loop above would
  // also pass on an empty list.
  EXPECT_FALSE(snapshot->operations.empty());
  ASSERT_EQ(snapshot->sources.size(), 1u);
  const auto& shown = snapshot->sources[0];
  EXPECT_EQ(shown.source.id, source);
  // The text is looked up by the stored code; the stored message with the tool's output does not
  // reach the page.
  EXPECT_EQ(shown.source.last_error_message, public_message("network"));
  ASSERT_EQ(shown.candidates.size(), 1u);
  EXPECT_EQ(shown.candidates[0].item.id, item);

  ASSERT_EQ(snapshot->description_translations.size(), 1u);
  EXPECT_EQ(snapshot->description_translations[0].item_id, item);
  EXPECT_EQ(snapshot->description_translations[0].draft_text, "Fait des revues.");
  EXPECT_TRUE(snapshot->source_descriptions.empty());
  ASSERT_EQ(snapshot->storage_issues.size(), 2u);
  EXPECT_EQ(snapshot->storage_issues[0].id, "m-1");
  EXPECT_EQ(snapshot->storage_issues[1].id, "m-2");
}

}  // namespace decision_operations_test
}  // namespace corvane::bootstrap
