// A skill's detail on a real store, with real Git for its versions and the built-in agents.
#include "corvane/catalog/detail/skill_detail.hpp"

#include <gtest/gtest.h>

#include "../support/catalog_world.hpp"
#include "corvane/lifecycle/content/skill_content_changes.hpp"

namespace corvane::catalog {
namespace skill_detail_test {

namespace fs = std::filesystem;
using persistence::SourceCheckState;

// Every test gets its own world with two built-in agents and the skill c1, which is enabled for
// neither. The service starts without a Git probe, so tests that look at versions must set one
// first.
class SkillDetailTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto claude = world_.builtin_agent("claude-code");
    auto codex = world_.builtin_agent("codex");
    if (!claude || !codex) GTEST_SKIP() << "the built-in agent components were not built";
    // The detector below ties each agent id to the name of a program. With both programs installed
    // both agents are detected, and a test can take an agent away by removing its program.
    world_.install_program("claude");
    world_.install_program("codex");
    // The service can only be built once the agents are loaded, hence the optional that is filled
    // here.
    service_.emplace(
        SkillActionService::create(
            world_.catalog(), world_.batch(),
            {testing::bound(claude, world_.home()), testing::bound(codex, world_.home())},
            world_.detector({{"claude-code", "claude"}, {"codex", "codex"}}), world_.home())
            .value());
    // The description runs over two lines and has extra blanks on purpose: it must come out as
    // "Reads PDF files.", while the document body keeps the text exactly as written.
    pdf_ = world_.add_skill(
        "c1", "pdf", {{"SKILL.md", "---\nname: pdf\ndescription: Reads   PDF\n  files.\n---\n"}});
  }

  std::shared_ptr<agent_detection::SystemGitLocator> system_git() {
    // The search path is fixed, so the PATH of whoever runs the tests has no influence on which
    // Git is found.
    return agent_detection::discover_system_git(
        world_.host(), agent_detection::EnvironmentView::fixed({{"PATH", "/usr/bin:/bin"}}));
  }

  // Syncs the skill to new content, which records the old content and the new one as versions.
  void sync_to(const std::string& body) {
    // A failed ASSERT in this helper returns only from the helper and the calling test goes on, so
    // the first failure reported is the one to look at.
    auto git = system_git()->current();
    ASSERT_TRUE(git.has_value()) << git.error().message;
    auto bundle =
        persistence::new_content_bundle("pdf", "sync-test", {{"SKILL.md", body, false}}, {});
    // This goes straight to the store and not through service_, so it needs its own path to Git.
    // The probe set on the service matters only when the detail is built.
    auto synced = lifecycle::content::store_sync_skill(
        world_.store(), pdf_, bundle, lifecycle::content::k_reason_source_sync,
        std::filesystem::path(git->path), std::nullopt,
        lifecycle::recovery::default_entry_scope_builder());
    ASSERT_TRUE(synced.has_value()) << synced.error().message;
    // The sync gave c1 a new hash. Without this reload pdf_ would still name the old content, and
    // the comparisons in the tests as well as a further sync would start from the wrong snapshot.
    pdf_ = world_.catalog()->load_center("c1").value().value();
  }

  testing::CatalogWorld world_;
  // Members are destroyed in reverse order, so the service goes before the world whose store and
  // home it was built with. Keep it declared after world_.
  std::optional<SkillActionService> service_;
  CenterSnapshot pdf_;
};

// The stored SKILL.md is shown from the library itself, whatever became of its source; a
// front matter that cannot be read is named with its line.
TEST_F(SkillDetailTest, TheDocumentIsTheLibrarysOwnSkillMdWithItsFrontMatterIssue) {
  const SkillDetail detail = build_skill_detail(*service_, "c1").value();
  ASSERT_TRUE(detail.document.has_value());
  EXPECT_EQ(
      detail.document->body,
      std::optional<std::string>("---\nname: pdf\ndescription: Reads   PDF\n  files.\n---\n"));
  EXPECT_EQ(detail.document->front_matter_issue, std::nullopt);

  world_.add_skill("c2", "notes",
                   {{"SKILL.md", "---\nname: notes\ndescription: [open\n---\n# Notes\n"}});
  const SkillDetail broken = build_skill_detail(*service_, "c2").value();
  // Broken front matter costs only the description. The build still succeeds and the document is
  // still there to be shown.
  EXPECT_EQ(broken.description, std::nullopt);
  ASSERT_TRUE(broken.document.has_value());
  ASSERT_TRUE(broken.document->front_matter_issue.has_value());
  EXPECT_EQ(broken.document->front_matter_issue->line, 4u);
}

TEST_F(SkillDetailTest, AnUnknownSkillIsNotFound) {
  EXPECT_EQ(build_skill_detail(*service_, "nope").error(),
            SkillsActionError::skill_not_found("nope"));
}

TEST_F(SkillDetailTest, ASkillWithVersionsMarksOnlyTheNewestWhenItHoldsTheSkillsContent) {
  service_->with_git_probe(system_git());
  sync_to("---\nname: pdf\ndescription: Reads PDF files, version two.\n---\n");
  const SkillDetail detail = build_skill_detail(*service_, "c1").value();
  EXPECT_EQ(detail.id, "c1");
  EXPECT_EQ(detail.name, "pdf");
  EXPECT_EQ(detail.artifact_hash, pdf_.artifact_hash);
  EXPECT_EQ(detail.description, std::optional<std::string>("Reads PDF files, version two."));
  // Both detected agents are listed although neither has the skill enabled, with claude-code ahead
  // of codex.
  ASSERT_EQ(detail.applications.size(), 2u);
  EXPECT_EQ(detail.applications[0].agent.id, "claude-code");
  EXPECT_EQ(detail.content_health, ContentHealth::ready);
  EXPECT_EQ(detail.source.state, SourceCheckState::no_source);
  EXPECT_TRUE(detail.original_contents.empty());

  // get_if gives null when the versions are unavailable, so the check below reports that case
  // instead of throwing. The pointer leads into detail, which has to stay alive while it is used.
  const auto* versions = std::get_if<SkillVersions::Available>(&detail.versions.value);
  ASSERT_NE(versions, nullptr);
  // One sync yields two versions: the content it replaced, as "baseline", and the new one, as
  // "source_sync". The newest comes first.
  ASSERT_EQ(versions->versions.size(), 2u);
  EXPECT_EQ(versions->versions[0].recorded.artifact_hash, pdf_.artifact_hash);
  EXPECT_EQ(versions->versions[0].recorded.reason, "source_sync");
  EXPECT_TRUE(versions->versions[0].current);
  EXPECT_EQ(versions->versions[1].recorded.reason, "baseline");
  EXPECT_FALSE(versions->versions[1].current);

  // Back on the older content by hand: no version is current, not even the older one.
  const std::string older = versions->versions[1].recorded.artifact_hash;
  // The newest version no longer has the skill's hash, and the older one has it but is not the
  // newest. Being current takes both, so neither is marked.
  world_.exec("UPDATE centers SET artifact_hash = ?1 WHERE id = 'c1'", older);
  const auto again = build_skill_detail(*service_, "c1").value();
  for (const auto& version : std::get<SkillVersions::Available>(again.versions.value).versions) {
    EXPECT_FALSE(version.current) << version.recorded.reason;
  }
}

// The computer's clock was a day ahead when the first version was recorded and right again at
// the second: the version the skill holds is still the first listed, and the current one.
TEST_F(SkillDetailTest, VersionsListInTheOrderTheyWereRecordedWhateverTheClockSaid) {
  service_->with_git_probe(system_git());
  sync_to("---\nname: pdf\ndescription: Reads PDF files, version two.\n---\n");
  // The column is in milliseconds, and 86400000 is 24 * 60 * 60 * 1000, one day.
  world_.exec(
      "UPDATE content_versions SET created_at = created_at + 86400000 WHERE reason = 'baseline'");
  const SkillDetail detail = build_skill_detail(*service_, "c1").value();
  const auto& versions = std::get<SkillVersions::Available>(detail.versions.value).versions;
  ASSERT_EQ(versions.size(), 2u);
  EXPECT_EQ(versions[0].recorded.reason, "source_sync");
  EXPECT_EQ(versions[0].recorded.artifact_hash, pdf_.artifact_hash);
  EXPECT_TRUE(versions[0].current);
  EXPECT_EQ(versions[1].recorded.reason, "baseline");
  // Shows that the shifted clock took effect: the version listed second carries the later time, so
  // the order cannot come from created_at.
  EXPECT_GT(versions[1].recorded.created_at, versions[0].recorded.created_at);
  EXPECT_FALSE(versions[1].current);
}

TEST_F(SkillDetailTest, VersionsAreUnavailableWithoutGitButTheDetailIsStillBuilt) {
  const SkillDetail without = build_skill_detail(*service_, "c1").value();
  EXPECT_EQ(without.versions, (SkillVersions{SkillVersions::Unavailable{
                                  "git_unavailable", "Git capability is unavailable"}}));
  EXPECT_EQ(without.description, std::optional<std::string>("Reads PDF files."));

  // A Git that was found at start-up and has gone since.
  testing::write_file(world_.bin() / "git", "#!/bin/sh\necho 'git version 2.39.2'\n");
  ::chmod((world_.bin() / "git").c_str(), 0755);
  // Only the test's own folder is searched, so a Git installed on the machine is not found. The
  // small script just has to exist and print a version while discovery runs.
  service_->with_git_probe(agent_detection::discover_system_git(
      world_.host(), agent_detection::EnvironmentView::fixed({{"PATH", world_.bin().string()}}),
      {}));
  // Removed only after discovery, so the service holds a locator whose program is gone. This has
  // the same code as having no locator but a message of its own.
  fs::remove(world_.bin() / "git");
  const SkillDetail vanished = build_skill_detail(*service_, "c1").value();
  EXPECT_EQ(vanished.versions,
            (SkillVersions{SkillVersions::Unavailable{
                "git_unavailable", "The detected Git executable is no longer available"}}));
}

TEST_F(SkillDetailTest, ContentHealthTellsAnIntactStoreFromAnEditedOrMissingOne) {
  EXPECT_EQ(build_skill_detail(*service_, "c1").value().content_health, ContentHealth::ready);
  // The folder keeps its name, the old hash, while its content no longer matches it, and that
  // mismatch is what makes the health modified. The same service sees each change, so the health
  // follows the disk on every build.
  testing::write_file(world_.artifact(pdf_.artifact_hash) / "SKILL.md", "edited in place\n");
  EXPECT_EQ(build_skill_detail(*service_, "c1").value().content_health, ContentHealth::modified);
  fs::remove_all(world_.artifact(pdf_.artifact_hash));
  const SkillDetail missing = build_skill_detail(*service_, "c1").value();
  EXPECT_EQ(missing.content_health, ContentHealth::missing);
  // The description is read from the stored SKILL.md, so it disappears with the folder while the
  // build itself still succeeds.
  EXPECT_EQ(missing.description, std::nullopt);
}

// A link the user made inside the library copy (through an agent's link to it) is named as
// such: it is what to take away, not a fault of the disk.
TEST_F(SkillDetailTest, ALinkInsideTheLibraryCopyIsNamedForWhatItIs) {
  // The target is relative and stays within the same folder, yet the link is refused all the same.
  // Unlike edited or missing content, it fails the whole detail and not just its health.
  fs::create_symlink("SKILL.md", world_.artifact(pdf_.artifact_hash) / "alias.md");
  const auto detail = build_skill_detail(*service_, "c1");
  ASSERT_FALSE(detail.has_value());
  EXPECT_EQ(detail.error().code(), "center_content_link")
      << skills_action_error_text(detail.error());
  // fs::remove deletes the link and not the file it points to, so the content matches its hash
  // again.
  fs::remove(world_.artifact(pdf_.artifact_hash) / "alias.md");
  EXPECT_EQ(build_skill_detail(*service_, "c1").value().content_health, ContentHealth::ready);
}

TEST_F(SkillDetailTest, ASkillFromASourceNeverCheckedIsUnchecked) {
  // The rows are written directly, each naming the one before: source, item, then the origin that
  // ties c1 to the item. No check is recorded, so the state is unchecked even though the item's
  // content hash equals the skill's.
  world_.exec(
      "INSERT INTO sources (id, provider_id, provider_key, name, locator, revision, "
      "provider_state_json, metadata_json, status, present) VALUES ('s1', 'local-directory', "
      "'/skills', 'Team skills', '/skills', 'r1', '{}', '{}', 'ready', 1)");
  world_.exec(
      "INSERT INTO items (id, source_id, kind, name, relative_path, content_hash, "
      "read_token_json, present) VALUES ('i1', 's1', 'skill', 'pdf', 'pdf', ?1, '{}', 1)",
      pdf_.artifact_hash);
  world_.exec("INSERT INTO origins (center_id, item_id) VALUES ('c1', 'i1')");
  const auto source = build_skill_detail(*service_, "c1").value().source;
  EXPECT_EQ(source, (ContentSourceSnapshot{SourceCheckState::unchecked, "s1", "Team skills",
                                           std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                           std::nullopt, std::nullopt}));
  // The snapshot read on its own must agree with the one inside the detail.
  EXPECT_EQ(read_source_snapshot(*world_.catalog(), "c1").value(), source);
}

TEST_F(SkillDetailTest, WithoutDetectedAgentsTheRestIsStillFilled) {
  // The programs go after the service was created, so this also shows that agents are detected
  // when a detail is built and not once at creation.
  world_.remove_program("claude");
  world_.remove_program("codex");
  const SkillDetail detail = build_skill_detail(*service_, "c1").value();
  EXPECT_TRUE(detail.applications.empty());
  EXPECT_EQ(detail.content_health, ContentHealth::ready);
}

}  // namespace skill_detail_test
}  // namespace corvane::catalog
