// The skills page's view on a real store with the built-in Claude Code and Codex extensions.
#include "corvane/catalog/snapshot/skills_snapshot.hpp"

#include <gtest/gtest.h>

#include "../support/catalog_world.hpp"

namespace corvane::catalog {
namespace skills_snapshot_test {

namespace fs = std::filesystem;

// Joins each name with its id, giving texts such as "zip/z1", so that two skills of the same name
// stay apart and a comparison also proves their order.
std::vector<std::string> names(const SkillsView& view) {
  std::vector<std::string> out;
  for (const auto& skill : view.skills) out.push_back(skill.name + "/" + skill.id);
  return out;
}

// Keeps the order of the view, so comparing the result checks the agents' sequence as well as
// which ones are shown.
std::vector<std::string> agent_ids(const SkillsView& view) {
  std::vector<std::string> out;
  for (const auto& agent : view.agents) out.push_back(agent.id);
  return out;
}

TEST(SkillOrder, ComparesNameKeysThenNamesThenIdsByteForByte) {
  // Only id and name vary. The hash is the same "h" everywhere, so nothing but those two can
  // decide a case.
  auto skill = [](std::string id, std::string name) {
    return CenterSnapshot{std::move(id), persistence::ContentKind::skill, std::move(name), "h",
                          std::nullopt};
  };
  struct Case {
    CenterSnapshot a;
    CenterSnapshot b;
    bool less;
  };
  // The two pdf skills are tried both ways round and then against an equal twin. Equal skills must
  // give false, because a sort needs a strict order. In the last case the accented name starts
  // with byte 0xC3, which is above every ASCII letter, so ZIP comes first.
  const Case cases[] = {
      {skill("1", "Alpha"), skill("2", "alpha"), true},  // same key: "A" before "a"
      {skill("1", "alpha"), skill("2", "Beta"), true},   // keys first: "alpha" < "beta"
      {skill("1", "Beta"), skill("2", "alpha"), false},
      {skill("a", "pdf"), skill("b", "pdf"), true},
      {skill("b", "pdf"), skill("a", "pdf"), false},
      {skill("a", "pdf"), skill("a", "pdf"), false},
      {skill("1", "pdf"), skill("2", "pdf-tools"), true},  // a proper prefix first
      {skill("1", "ZIP"), skill("2", "\xc3\xa9t\xc3\xa9"), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(skill_order_less(c.a, c.b), c.less) << c.a.name << " < " << c.b.name;
  }
}

// Runs the view against a real store with two detected agents. Tests change the world after the
// service exists, by adding skills or removing programs, and then build a fresh view from the same
// service.
class SkillsSnapshotTest : public ::testing::Test {
 protected:
  // A skip here also keeps the test body from running, so no test dereferences an empty service_.
  // Both programs are installed first because the detector finds claude-code through "claude" and
  // codex through "codex".
  void SetUp() override {
    auto claude = world_.builtin_agent("claude-code");
    auto codex = world_.builtin_agent("codex");
    if (!claude || !codex) GTEST_SKIP() << "the built-in agent components were not built";
    world_.install_program("claude");
    world_.install_program("codex");
    service_.emplace(
        SkillActionService::create(
            world_.catalog(), world_.batch(),
            {testing::bound(claude, world_.home()), testing::bound(codex, world_.home())},
            world_.detector({{"claude-code", "claude"}, {"codex", "codex"}}), world_.home())
            .value());
  }

  // Declared before service_, so it is destroyed after it. The service is built from this world's
  // catalog, batch and detector.
  testing::CatalogWorld world_;
  // Optional because the service can be created only in SetUp, once the built-in agents are known
  // to exist.
  std::optional<SkillActionService> service_;
};

TEST_F(SkillsSnapshotTest, SkillsComeByNameKeyThenNameThenIdWhateverTheStoreSays) {
  // Name keys as another device's Unicode tables stored them, so the store's own order is
  // Beta, alpha, Alpha, then the two zip skills by id descending.
  world_.add_skill("s1", "Beta", {}, "k1");
  // The keys k1 to k5 rise in the order of insertion and disagree with the names on purpose. A
  // view that trusted them would start with Beta.
  world_.add_skill("s2", "alpha", {}, "k2");
  world_.add_skill("s3", "Alpha", {}, "k3");
  world_.add_skill("z2", "zip", {}, "k4");
  world_.add_skill("z1", "zip", {}, "k5");
  const SkillsView view = build_skills_snapshot(*service_, std::nullopt).value();
  // Alpha and alpha share a key, so the bytes of the names decide: "A" is 0x41 and "a" is 0x61.
  // Beta follows by key, and the two zip skills fall back to their ids, z1 before z2.
  EXPECT_EQ(names(view),
            (std::vector<std::string>{"Alpha/s3", "alpha/s2", "Beta/s1", "zip/z1", "zip/z2"}));
  EXPECT_EQ(view.total, 5u);
  EXPECT_EQ(agent_ids(view), (std::vector<std::string>{"claude-code", "codex"}));
  // Nothing has been applied, yet each skill has one line for each of the two agents and a master
  // state of off. The size and the master are asserted before the master is dereferenced.
  for (const auto& skill : view.skills) {
    ASSERT_EQ(skill.applications.size(), 2u);
    ASSERT_TRUE(skill.master.has_value());
    EXPECT_EQ(skill.master->state, ApplicationAggregate::off);
  }
  EXPECT_TRUE(view.storage_issues.empty());
}

TEST_F(SkillsSnapshotTest, ARequestedAgentIsShownAloneOrTheFirstDetectedAgentInItsPlace) {
  world_.add_skill("c1", "pdf");
  struct Case {
    std::optional<std::string> requested;
    std::vector<std::string> shown;
  };
  // Only a request of nullopt shows both agents. An id the service has no agent for, such as
  // "opencode", narrows the view to claude-code instead of widening it to both or failing.
  const Case cases[] = {
      {std::nullopt, {"claude-code", "codex"}},
      {"codex", {"codex"}},
      {"claude-code", {"claude-code"}},
      {"opencode", {"claude-code"}},
      {"", {"claude-code"}},
  };
  for (const Case& c : cases) {
    const SkillsView view = build_skills_snapshot(*service_, c.requested).value();
    EXPECT_EQ(agent_ids(view), c.shown) << c.requested.value_or("(none)");
    ASSERT_EQ(view.skills.size(), 1u);
    // The lines of a skill follow the shown agents, so a view of one agent has one line per skill,
    // not two.
    EXPECT_EQ(view.skills[0].applications.size(), c.shown.size());
  }
}

TEST_F(SkillsSnapshotTest, WithoutDetectedAgentsEverySkillIsListedWithoutLines) {
  world_.add_skill("c1", "pdf");
  // The programs go away after SetUp has created the service, so this passes only if detection
  // happens when the view is built.
  world_.remove_program("claude");
  world_.remove_program("codex");
  const SkillsView view = build_skills_snapshot(*service_, std::string("codex")).value();
  EXPECT_TRUE(view.agents.empty());
  ASSERT_EQ(view.skills.size(), 1u);
  EXPECT_TRUE(view.skills[0].applications.empty());
  // With no lines to sum up, the master state is absent, which differs from the off of a skill
  // that has agents but is not applied.
  EXPECT_EQ(view.skills[0].master, std::nullopt);
}

TEST_F(SkillsSnapshotTest, AnEmptyLibraryStillListsTheAgentsAndUnfinishedChanges) {
  // Writes an unfinished change straight into the table, with no action behind it. The view must
  // report it even though there is no skill to show it on.
  world_.exec(
      "INSERT INTO mutations (id, kind, state, payload) VALUES "
      "('0190a1b2-c3d4-7e5f-8a9b-000000000001', 'set_skill_applications', 'prepared', '{}')");
  const SkillsView view = build_skills_snapshot(*service_, std::nullopt).value();
  EXPECT_TRUE(view.skills.empty());
  EXPECT_EQ(view.total, 0u);
  EXPECT_EQ(view.agents.size(), 2u);
  EXPECT_EQ(view.storage_issues,
            (std::vector<StorageIssue>{
                {"0190a1b2-c3d4-7e5f-8a9b-000000000001", "set_skill_applications", "prepared"}}));
}

// Dotfiles kept by a link manager: the agent's configuration folder, or its skills folder, is
// a symbolic link. The agent is not managed through it, and the view says which and why.
TEST_F(SkillsSnapshotTest, AnAgentWhoseFoldersGoThroughALinkIsLeftOutWithItsReasonAndPath) {
  // The folder lies beside the home, so both links lead out of it.
  const fs::path dotfiles = world_.home().parent_path() / "dotfiles";
  struct Case {
    const char* linked;  // below the home
    const char* kept;    // in the dotfiles
  };
  const Case cases[] = {{".claude", "claude"}, {".claude/skills", "claude-skills"}};
  for (const Case& c : cases) {
    // remove_all deletes a symbolic link itself and does not follow it, so the second case starts
    // without the first one's link while the dotfiles stay in place.
    fs::remove_all(world_.home() / ".claude");
    fs::create_directories(dotfiles / c.kept);
    // For ".claude" the parent is the home, which is already there. For ".claude/skills" this
    // makes a real .claude folder, so only the skills folder is a link.
    fs::create_directories((world_.home() / c.linked).parent_path());
    fs::create_directory_symlink(dotfiles / c.kept, world_.home() / c.linked);
    const SkillsView view = build_skills_snapshot(*service_, std::nullopt).value();
    EXPECT_EQ(agent_ids(view), (std::vector<std::string>{"codex"})) << c.linked;
    ASSERT_EQ(view.left_out_agents.size(), 1u) << c.linked;
    const AgentDescriptor& left = view.left_out_agents[0];
    EXPECT_EQ(left.id, "claude-code");
    EXPECT_FALSE(left.availability.available);
    EXPECT_EQ(left.availability.code, "unsafe_root");
    // The path is the one below the home in both cases, not the place the link leads to.
    EXPECT_EQ(left.user_skills_path, world_.home() / ".claude" / "skills");
  }
  // Without its program the agent is not found at all, so it is not named as left out.
  world_.remove_program("claude");
  // The link of the last case is still in place, so only the missing program can have emptied the
  // list.
  EXPECT_TRUE(build_skills_snapshot(*service_, std::nullopt).value().left_out_agents.empty());
  fs::remove_all(world_.home() / ".claude");
  world_.install_program("claude");
  // The same service shows the agent again, so having been left out is not remembered between
  // views.
  const SkillsView plain = build_skills_snapshot(*service_, std::nullopt).value();
  EXPECT_TRUE(plain.left_out_agents.empty());
  EXPECT_EQ(agent_ids(plain), (std::vector<std::string>{"claude-code", "codex"}));
}

TEST_F(SkillsSnapshotTest, AnUnusableNameIsShownUnavailableRatherThanFailingTheView) {
  // CON is a reserved device name on Windows, so it cannot serve as a folder name there.
  world_.add_skill("c1", "CON");
  const SkillsView view = build_skills_snapshot(*service_, std::nullopt).value();
  ASSERT_EQ(view.skills.size(), 1u);
  // The reason sits on the agent lines, while the skill itself stays in the list.
  for (const auto& line : view.skills[0].applications) {
    EXPECT_EQ(line.application.reason_code, std::optional<std::string>("unsafe_skill_name"));
  }
}

TEST(SkillsSnapshotFailure, AnAdapterThatCannotPlanOneSkillFailsTheWholeView) {
  testing::CatalogWorld world;
  // The test keeps its own pointer to the provider, so it can make it fail after the service has
  // been built on it.
  auto agent = std::make_shared<testing::TestAgentProvider>("solo", 0, ".solo/skills");
  world.install_program("solo");
  auto service = SkillActionService::create(world.catalog(), world.batch(),
                                            {testing::bound(agent, world.home())},
                                            world.detector({{"solo", "solo"}}), world.home())
                     .value();
  world.add_skill("c1", "pdf");
  world.add_skill("c2", "zip");
  // The view works before the provider is told to fail, so the error below can come only from that
  // failure.
  ASSERT_TRUE(build_skills_snapshot(service, std::nullopt).has_value());
  agent->fail_targets("extension_failed", "the extension trapped");
  // The provider's code and message come back unchanged, and no partial view is given for the
  // other skill.
  EXPECT_EQ(build_skills_snapshot(service, std::nullopt).error(),
            SkillsActionError::unavailable("extension_failed", "the extension trapped"));
}

}  // namespace skills_snapshot_test
}  // namespace corvane::catalog
