// The skill library's operations through a real runtime: a real store and the built-in agent
// extensions over a fixture home.
#include <gtest/gtest.h>

#include <algorithm>

#include "../support/runtime_world.hpp"
#include "corvane/bootstrap/runtime/builtin_source.hpp"
#include "corvane/content_contracts/identifiers.hpp"
#include "corvane/extension_runtime/registry/bundled_reconciliation.hpp"
#include "corvane/extension_runtime/registry/registry_operations.hpp"
#include "corvane/persistence/preferences/desktop_preferences_store.hpp"

namespace corvane::bootstrap {
namespace library_operations_test {

using testing::RuntimeWorld;
namespace fs = std::filesystem;

// Applies skills to agents, takes them back and reads the library through the runtime, then checks
// the links in the fixture home and the rows in the store. A change carries the revision the
// skills view last showed and a fresh request id, under which its receipt can be found later.
// Start-up work is tested by dropping the runtime, altering the stored state and building again
// over the same world. A derived fixture adds built-in skill definitions to the store, for the
// tests that join them with the library and the user's choices.
class LibraryOperations : public ::testing::Test {
 protected:
  void SetUp() override {
    auto built = world_.build();
    ASSERT_TRUE(built.has_value()) << built.error().code();
    runtime_ = std::move(*built);
    if (!testing::builtin_agents_loaded(*runtime_)) GTEST_SKIP() << "built-in components not built";
  }

  // Drops the old runtime before the new one is built, so that two do not work on the same data
  // folder at once. The stored data stays, which is how a test sees what a restart makes of it.
  void rebuild() {
    runtime_.reset();
    auto built = world_.build();
    ASSERT_TRUE(built.has_value()) << built.error().code();
    runtime_ = std::move(*built);
  }

  // The revision of the skill's line for `agent_id` in the skills view.
  std::string line_revision(const std::string& center_id, const std::string& agent_id) {
    auto snapshot = runtime_->skills_snapshot(std::nullopt);
    EXPECT_TRUE(snapshot.has_value());
    if (!snapshot) return {};
    for (const auto& skill : snapshot->view.skills) {
      if (skill.id != center_id) continue;
      for (const auto& line : skill.applications) {
        if (line.agent.id == agent_id) return line.revision;
      }
    }
    ADD_FAILURE() << "no line for " << agent_id;
    return {};
  }

  // Builds a request that is valid at this moment, so the skill must already be in the library.
  // The new id for each request becomes the operation id that the receipt is looked up by.
  catalog::SkillApplicationRequest enable_for(const std::string& center_id,
                                              const std::string& agent_id) {
    return {center_id, catalog::SkillApplicationTarget::agent(agent_id),
            catalog::SkillApplicationCommand::enable, line_revision(center_id, agent_id),
            base::Uuid::new_v4().to_string()};
  }

  // Changes the registry on disk and not through the runtime, whose loaded agents stay as they
  // are. The effect shows only after rebuild().
  void disable_codex() {
    auto registry = extension_runtime::sync_bundled_extensions(world_.data());
    ASSERT_TRUE(registry.has_value());
    auto listing = extension_runtime::load_extension_listing(**registry);
    ASSERT_TRUE(listing.has_value());
    // The revision comes from the listing read just above; the registry refuses a change that
    // carries an older one.
    ASSERT_TRUE(
        extension_runtime::registry_set_enabled(**registry, "agent.codex", false, listing->revision)
            .has_value());
  }

  RuntimeWorld world_;
  std::shared_ptr<DesktopRuntime> runtime_;
};

TEST_F(LibraryOperations, AppliesASkillToAnAgentAndTakesItBack) {
  world_.add_skill("center-pdf", "pdf");
  auto snapshot = runtime_->skills_snapshot(std::nullopt);
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error().code();
  ASSERT_EQ(snapshot->view.skills.size(), 1u);
  EXPECT_EQ(snapshot->view.total, 1u);
  // A skill has one line for each agent, applied or not, so the page can show a full table without
  // filling gaps.
  EXPECT_EQ(snapshot->view.skills[0].applications.size(), snapshot->view.agents.size());

  auto request = enable_for("center-pdf", "claude-code");
  auto applied = runtime_->set_skill_applications(request);
  ASSERT_TRUE(applied.has_value()) << applied.error().code();
  // The operation goes by the id the caller chose, so the caller can ask about it even if the
  // answer is lost.
  EXPECT_EQ(applied->operation_id, request.request_id);
  EXPECT_FALSE(applied->view_stale());
  const fs::path entry = world_.home() / ".claude" / "skills" / "pdf";
  EXPECT_TRUE(fs::is_symlink(entry));
  EXPECT_EQ(runtime_->members().leases->held_count(), 0u);

  auto receipt = runtime_->skill_application_operation(request.request_id);
  // Two layers: the outer one says whether the lookup worked, the inner one whether such an
  // operation is known.
  ASSERT_TRUE(receipt.has_value());
  ASSERT_TRUE(receipt->has_value());
  EXPECT_EQ((*receipt)->center_id, "center-pdf");
  EXPECT_EQ((*receipt)->agent_ids, std::vector<std::string>{"claude-code"});

  auto detail = runtime_->skill_detail("center-pdf");
  ASSERT_TRUE(detail.has_value()) << detail.error().code();

  // The short form for one skill and one agent: it takes neither a revision nor a request id from
  // the caller.
  auto disabled = runtime_->command_skill_application("center-pdf", "claude-code",
                                                      catalog::SkillApplicationCommand::disable);
  ASSERT_TRUE(disabled.has_value()) << disabled.error().code();
  // Looks at the link itself and does not follow it, so a link left behind without a target would
  // still be found.
  EXPECT_FALSE(fs::exists(fs::symlink_status(entry)));
}

TEST_F(LibraryOperations, WhileClosingChangesAreRefusedAndReadsStillAnswer) {
  world_.add_skill("center-pdf", "pdf");
  // Made before the runtime closes, with a revision that fits. The refusal below can then come
  // from closing and from nothing in the request.
  auto request = enable_for("center-pdf", "claude-code");
  runtime_->begin_shutdown();
  auto applied = runtime_->set_skill_applications(request);
  ASSERT_FALSE(applied.has_value());
  EXPECT_EQ(applied.error().code(), "runtime_closing");
  EXPECT_EQ(runtime_
                ->command_skill_application("center-pdf", "claude-code",
                                            catalog::SkillApplicationCommand::enable)
                .error()
                .code(),
            "runtime_closing");
  EXPECT_EQ(runtime_->recover_managed_state().error().code(), "runtime_closing");
  // The refused changes did not get as far as the agent's folder.
  EXPECT_FALSE(fs::exists(fs::symlink_status(world_.home() / ".claude" / "skills" / "pdf")));
  EXPECT_TRUE(runtime_->skills_snapshot(std::nullopt).has_value());
  EXPECT_TRUE(runtime_->skill_detail("center-pdf").has_value());
  // With no lease held, nothing is left for the exit to wait for.
  EXPECT_TRUE(runtime_->is_quiescent());
}

TEST_F(LibraryOperations, AnInactiveAgentBlocksTheChangesThatWouldTouchIt) {
  world_.add_skill("center-pdf", "pdf");
  // Applied while codex is still active, since afterwards it could not be. This stored application
  // is what later blocks the change over every agent.
  ASSERT_TRUE(runtime_->set_skill_applications(enable_for("center-pdf", "codex")).has_value());
  // The order counts: the registry is changed first and the rebuild then starts without codex. The
  // other way round, the new runtime would still have it active.
  disable_codex();
  rebuild();
  ASSERT_EQ(runtime_->members().inactive_agent_ids, std::vector<std::string>{"codex"});

  // The agent named.
  catalog::SkillApplicationRequest to_codex{
      "center-pdf", catalog::SkillApplicationTarget::agent("codex"),
      catalog::SkillApplicationCommand::disable, "any", base::Uuid::new_v4().to_string()};
  // The revision "any" fits no line, yet the answer is about the inactive agent, so that check
  // comes before the revision is compared.
  auto refused = runtime_->set_skill_applications(to_codex);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "agent_extension_inactive");
  EXPECT_EQ(runtime_
                ->command_skill_application("center-pdf", "codex",
                                            catalog::SkillApplicationCommand::disable)
                .error()
                .code(),
            "agent_extension_inactive");
  // Every agent: refused because the skill is already applied in the inactive one.
  catalog::SkillApplicationRequest to_all{
      "center-pdf", catalog::SkillApplicationTarget::all_detected(),
      catalog::SkillApplicationCommand::disable, "any", base::Uuid::new_v4().to_string()};
  auto blocked = runtime_->set_skill_applications(to_all);
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error().code(), "agent_extension_inactive");
  // The error names the agents in the way, so the page can say which extension has to be enabled
  // first.
  EXPECT_EQ(blocked.error().blocked_agent_ids(), std::vector<std::string>{"codex"});
  // The applied entry is left alone.
  EXPECT_TRUE(fs::is_symlink(world_.home() / ".codex" / "skills" / "pdf"));

  // A skill that no inactive agent uses is not held back over every agent.
  world_.add_skill("center-notes", "notes");
  auto snapshot = runtime_->skills_snapshot(std::nullopt);
  ASSERT_TRUE(snapshot.has_value());
  // A change over every agent is checked against the revision of the skill's master line and not
  // against that of a single agent's line as in enable_for.
  std::string master_revision;
  for (const auto& skill : snapshot->view.skills) {
    if (skill.id == "center-notes" && skill.master) master_revision = skill.master->revision;
  }
  catalog::SkillApplicationRequest notes_to_all{
      "center-notes", catalog::SkillApplicationTarget::all_detected(),
      catalog::SkillApplicationCommand::enable, master_revision, base::Uuid::new_v4().to_string()};
  auto notes = runtime_->set_skill_applications(notes_to_all);
  // Codex is still inactive, but it has no application of this skill, so the change goes through
  // for the others.
  ASSERT_TRUE(notes.has_value()) << notes.error().code();
  EXPECT_TRUE(fs::is_symlink(world_.home() / ".claude" / "skills" / "notes"));
}

TEST_F(LibraryOperations, TheStartUpRecoveryFinishesAnInterruptedChange) {
  world_.add_skill("center-pdf", "pdf");
  // A complete change is made first, so that its link and its rows are real. Only the state of its
  // mutation is then set back.
  auto request = enable_for("center-pdf", "claude-code");
  ASSERT_TRUE(runtime_->set_skill_applications(request).has_value());
  // The runtime has to be gone before the row is altered, because it is the next build that looks
  // for unfinished changes.
  runtime_.reset();
  // As a crash between the commit and the finishing step leaves it.
  world_.exec("UPDATE mutations SET state = 'committed' WHERE id = ?1", request.request_id);
  // The build itself runs the recovery, with no call from the test: the row goes from committed to
  // completed before the runtime is handed out.
  auto unfinished = world_.build();
  ASSERT_TRUE(unfinished.has_value());
  EXPECT_FALSE((*unfinished)->members().startup_recovery_failure.has_value());
  EXPECT_EQ(world_.text("SELECT state FROM mutations WHERE id = '" + request.request_id + "'"),
            "completed");
  auto snapshot = (*unfinished)->skills_snapshot(std::nullopt);
  ASSERT_TRUE(snapshot.has_value());
  // A change left unfinished would be listed here as a storage issue.
  EXPECT_TRUE(snapshot->view.storage_issues.empty());
  // Finishing the change kept the link that was already in place.
  EXPECT_TRUE(fs::is_symlink(world_.home() / ".claude" / "skills" / "pdf"));
}

TEST_F(LibraryOperations, InstallingABuiltInSkillIsNeverPossible) {
  auto refused = runtime_->install_builtin_skill("anything", "claude-code");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "builtin_not_found");
  // The message carries the id asked for, which the code alone does not tell.
  EXPECT_EQ(refused.error().get_if<ServiceError::Coded>()->message,
            "Built-in Skill was not found: anything");
}

TEST_F(LibraryOperations, RecoveringWithNothingUnfinishedSucceedsUnderALease) {
  // With nothing to repair this is a plain success, and the lease is given back afterwards.
  EXPECT_TRUE(runtime_->recover_managed_state().has_value());
  EXPECT_EQ(runtime_->members().leases->held_count(), 0u);
}

// The built-in source as the built-in provider stores it: three definitions, two of them with a
// candidate.
class BuiltinSkills : public LibraryOperations {
 protected:
  // Runs after the base has built the runtime, because the rows go into the store that the build
  // has set up.
  void SetUp() override {
    LibraryOperations::SetUp();
    // A skip in the base's SetUp returns from that function only, so it has to be asked for here
    // before going on.
    if (IsSkipped()) return;
    const std::string source = bundled_source_identity();
    // The build may have stored this source already under the same id. In that case the insert
    // turns into an update that replaces just the definitions, and the rest of the row stays.
    world_.exec(
        "INSERT INTO sources (id, provider_id, provider_key, name, locator, revision, "
        "provider_state_json, metadata_json, status, present) VALUES (?1, 'bundled-skills', "
        "'bundle', 'Built-in', 'bundle', ?2, '{}', ?3, 'ready', 1) "
        "ON CONFLICT(id) DO UPDATE SET metadata_json = excluded.metadata_json",
        source, bundled_source_revision(),
        std::string(
            R"({"entries":[)"
            R"({"id":"linked","name":"linked","displayName":"Linked","zhCn":"z","en":"e"},)"
            R"({"id":"conflict","name":"conflict","displayName":"C","zhCn":"z","en":"e"},)"
            R"({"id":"missing","name":"missing","displayName":"M","zhCn":"z","en":"e"}]})"));
    // "missing" is left out on purpose: it has a definition in the metadata but no item, and has
    // to show as missing from its source.
    for (const char* id : {"linked", "conflict"}) {
      // The third parameter serves as both name and relative path. The hash is made up, so it does
      // not match the content of a skill that add_skill puts in the library.
      world_.exec(
          "INSERT INTO items (id, source_id, kind, name, relative_path, content_hash, "
          "read_token_json, present) VALUES (?1, ?2, 'skill', ?3, ?3, ?4, '{}', 1)",
          item(id), source, std::string(id), "v2-" + std::string(64, 'a'));
      world_.exec("INSERT INTO decisions (item_id, decision) VALUES (?1, 'pending')", item(id));
    }
  }

  // Candidate ids are computed from the source's identity and the definition's id, so the rows
  // written here are the ones the runtime finds when it does the same.
  static std::string item(const std::string& id) {
    return *content_contracts::candidate_id(bundled_source_identity(), id);
  }

  // Throws when the id is absent, which ends the test with a message. The reference leads into the
  // vector passed in, so that vector has to stay alive while it is used.
  const BuiltInSkillView& entry(const std::vector<BuiltInSkillView>& entries,
                                const std::string& id) {
    auto found = std::ranges::find(entries, id, &BuiltInSkillView::id);
    if (found == entries.end()) throw std::runtime_error("no entry " + id);
    return *found;
  }
};

TEST_F(BuiltinSkills, JoinTheSkillsViewWithTheLibraryAndTheUsersChoices) {
  // The origin row is what ties this skill to the built-in candidate; without it the equal name
  // would count as a conflict.
  world_.add_skill("center-linked", "linked");
  world_.exec("INSERT INTO origins (center_id, item_id) VALUES ('center-linked', ?1)",
              item("linked"));
  // The leading space and the capitals are deliberate: " CONFLICT" still collides with "conflict",
  // so names are compared without regard to case or outer spaces.
  world_.add_skill("center-other", " CONFLICT");
  // Applied to one agent, which is what installed_agent_ids has to show for the linked skill.
  ASSERT_TRUE(runtime_
                  ->command_skill_application("center-linked", "claude-code",
                                              catalog::SkillApplicationCommand::enable)
                  .has_value());

  auto snapshot = runtime_->skills_snapshot(std::nullopt);
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error().code();
  const auto& builtins = snapshot->builtins;
  ASSERT_EQ(builtins.size(), 3u);
  // The entries keep the order of the definitions in the metadata: linked, conflict, missing.
  EXPECT_EQ(builtins[0].id, "linked");
  EXPECT_EQ(builtins[2].id, "missing");

  const auto& linked = entry(builtins, "linked");
  EXPECT_EQ(linked.item_id, item("linked"));
  // The display name from the definition, with its capital, and not the plain name "linked".
  EXPECT_EQ(linked.name, "Linked");
  EXPECT_EQ(linked.center_id, std::optional<std::string>("center-linked"));
  EXPECT_EQ(linked.installed_agent_ids, std::vector<std::string>{"claude-code"});
  // The candidate's hash differs from that of the library skill it is tied to, and this counts as
  // an update.
  EXPECT_TRUE(linked.update_available);
  EXPECT_FALSE(linked.name_conflict);
  EXPECT_FALSE(linked.source_missing);

  const auto& conflict = entry(builtins, "conflict");
  // An equal name is not a tie. The skill in the way is given in a field of its own, and center_id
  // stays empty.
  EXPECT_EQ(conflict.center_id, std::nullopt);
  EXPECT_EQ(conflict.conflicting_center_id, std::optional<std::string>("center-other"));
  EXPECT_TRUE(conflict.name_conflict);

  const auto& missing = entry(builtins, "missing");
  // Without a candidate there is no content to compare, so neither an update nor a conflict is
  // reported.
  EXPECT_TRUE(missing.source_missing);
  EXPECT_FALSE(missing.update_available);
  EXPECT_FALSE(missing.name_conflict);
}

TEST_F(BuiltinSkills, HidingOneWritesANewRevisionEveryTime) {
  // Loads the preferences from the store at each call, so the numbers below are what was written
  // and not a cached value.
  auto revision = [&] {
    return persistence::SettingsStore(*runtime_->members().store)
        .load_desktop_preferences()
        ->revision;
  };
  const auto before = revision();
  auto hidden = runtime_->set_builtin_skill_hidden("missing", true);
  ASSERT_TRUE(hidden.has_value()) << hidden.error().code();
  // The outer layer is the outcome of the change, the inner one the new list, which can be absent
  // even when the change was made.
  ASSERT_TRUE(hidden->has_value());
  EXPECT_TRUE(entry(**hidden, "missing").hidden);
  EXPECT_FALSE(entry(**hidden, "linked").hidden);
  ASSERT_TRUE(runtime_->set_builtin_skill_hidden("missing", true).has_value());
  // Hiding the same skill twice counts twice: from n the first call gives n + 1 and the second,
  // which changes no choice, n + 2.
  EXPECT_EQ(revision(), before + 2);
  auto shown = runtime_->set_builtin_skill_hidden("missing", false);
  ASSERT_TRUE(shown.has_value());
  EXPECT_FALSE(entry(**shown, "missing").hidden);

  auto unknown = runtime_->set_builtin_skill_hidden("nope", true);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().code(), "builtin_not_found");
  // Showing it again made n + 3, and the unknown id added nothing, so it was refused before any
  // write.
  EXPECT_EQ(revision(), before + 3);
  EXPECT_EQ(runtime_->members().leases->held_count(), 0u);
}

// Uses the base fixture, in which no definitions are written, so the list is empty and any id is
// unknown.
TEST_F(LibraryOperations, WithoutABuiltInSourceThereAreNoBuiltIns) {
  auto snapshot = runtime_->skills_snapshot(std::nullopt);
  ASSERT_TRUE(snapshot.has_value());
  EXPECT_TRUE(snapshot->builtins.empty());
  EXPECT_EQ(runtime_->set_builtin_skill_hidden("anything", true).error().code(),
            "builtin_not_found");
}

TEST_F(LibraryOperations, ASourceCheckNeedsASourceAndALease) {
  world_.add_skill("center-pdf", "pdf");
  // The skill was put straight into the library and has no origin row, so there is no source to
  // check.
  auto unsourced = runtime_->check_skill_source("center-pdf");
  ASSERT_FALSE(unsourced.has_value());
  EXPECT_EQ(unsourced.error().code(), "source_not_associated");
  EXPECT_EQ(runtime_->members().leases->held_count(), 0u);
  runtime_->begin_shutdown();
  // The same call now gives another code: the lease is asked for before the skill's source is
  // looked up.
  EXPECT_EQ(runtime_->check_skill_source("center-pdf").error().code(), "runtime_closing");
  // The made-up confirmation "x" is not weighed; closing decides first.
  EXPECT_EQ(runtime_->remove_skill("center-pdf", "x").error().code(), "runtime_closing");
  // The preview of a removal changes nothing and needs no lease, so it still answers while the
  // removal itself is refused.
  EXPECT_TRUE(runtime_->preview_skill_removal("center-pdf").has_value());
}

}  // namespace library_operations_test
}  // namespace corvane::bootstrap
