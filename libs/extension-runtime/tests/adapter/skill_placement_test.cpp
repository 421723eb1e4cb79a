/*
 * Tests where an agent's skills are placed and from which folders they may be read. The guest
 * proposes a location, and the host compares it with the manifest's root, looks at the real
 * folders on disk and builds the final plan itself. Skill sources go through a similar check
 * against the file source grant, with links resolved. The path helpers behind these checks are
 * also tested directly on temporary folders.
 */
#include <gtest/gtest.h>

#include "agent_fixture.hpp"
#include "corvane/extension_runtime/adapter/agent_paths.hpp"
#include "corvane/json/write.hpp"

namespace corvane::extension_runtime::adapter {
namespace skill_placement_test {

namespace fs = std::filesystem;
using testing::AgentFixture;

using SkillPlacement = AgentFixture;

TEST_F(SkillPlacement, SkillsRootDescribesTheAgentWhetherOrNotItIsAvailable) {
  auto agent = load({});
  auto descriptor = agent.skills_root(home.path());
  EXPECT_EQ(descriptor.id, "fixture");
  EXPECT_EQ(descriptor.display_name, "Fixture Agent");
  EXPECT_EQ(descriptor.display_name_key, "agents.fixture");
  EXPECT_EQ(descriptor.icon, "fixture");
  EXPECT_EQ(descriptor.order, 7);
  EXPECT_TRUE(descriptor.can_create_root);
  EXPECT_EQ(descriptor.user_skills_path, home / ".fixture/skills");
  EXPECT_TRUE(descriptor.availability.available);

  // A relative home makes the agent unavailable, but its descriptive fields are still filled, so
  // it can be listed together with the reason.
  auto relative = agent.skills_root("home/user");
  EXPECT_EQ(relative.availability,
            (AgentAvailability{false, "invalid_home", "Agent home directory is not absolute"}));
  EXPECT_EQ(relative.display_name_key, "agents.fixture");

  // The link leads to a real folder inside the home and is refused all the same: the check is
  // about the home being a link, not about where it leads.
  home.dir("real");
  auto linked = home.link("linked", home / "real");
  EXPECT_EQ(agent.skills_root(linked).availability.message,
            "Agent home directory is a symbolic link or junction");
  // A home that does not exist yet is no obstacle, unlike one that is a link.
  EXPECT_TRUE(agent.skills_root(home / "missing").availability.available);
}

TEST(AgentHomeCheck, WalksTheRootBelowHomeWithoutFollowingLinks) {
  testing::TempHome home;
  auto check = [&](const fs::path& root) -> std::string {
    auto r = check_agent_home(home.path(), root);
    return r ? "ok" : r.error().code + ": " + r.error().message;
  };
  // Neither a nor b exists. Missing parts are accepted, since the root may be created later.
  EXPECT_EQ(check(home / "a/b"), "ok");
  // The file sits in the middle of the path, not at its end, so the check must look at each
  // existing part below the home and not just at the last one.
  home.file("file-first");
  EXPECT_EQ(check(home / "file-first/skills"), "unsafe_root: Agent Skills root is not a directory");
  home.dir("target");
  home.link("link", home / "target");
  EXPECT_EQ(check(home / "link/skills"),
            "unsafe_root: Agent Skills root contains a symbolic link or junction");
  EXPECT_EQ(check("/elsewhere/skills"),
            "unsafe_root: Agent Skills root is outside the configured home directory");
  EXPECT_EQ(check_agent_home("relative", "relative/x").error().message,
            "Agent home and Skills root must be absolute paths");
  // As text this path begins with the home, yet ".." leads out of it. It is refused for the unsafe
  // part itself.
  EXPECT_EQ(check(home / "../b"),
            "unsafe_root: Agent Skills root contains an unsafe path component");
}

TEST_F(SkillPlacement, SkillTargetIsBuiltByTheHostAfterTheAnswerIsChecked) {
  auto agent = load({});
  const fs::path artifact = "/store/content/abc";
  auto plan = agent.skill_target(home.path(), "my-skill", artifact);
  ASSERT_TRUE(plan) << plan.error().message;
  EXPECT_EQ(plan->agent_id, "fixture");
  EXPECT_EQ(plan->home_path, home.path());
  EXPECT_EQ(plan->root_path, home / ".fixture/skills");
  // Compares the exact text, because path equality would also accept a doubled separator.
  EXPECT_EQ(plan->entry_path.native(), home.text() + "/.fixture/skills/my-skill");
  EXPECT_EQ(plan->target_path, artifact);
  EXPECT_TRUE(plan->create_root);

  // The skill name selects the fixture's answer. The target has a default, so a single case can
  // replace it.
  auto error_of = [&](std::string_view name, const fs::path& target = "/store/content/abc") {
    auto r = agent.skill_target(home.path(), name, target);
    return r ? std::string("ok") : r.error().code + ": " + r.error().message;
  };
  EXPECT_EQ(error_of("err-unsafe"), "unsafe_skill_name: Skill name is not a safe path segment");
  EXPECT_EQ(error_of("err-path"), "invalid_path: Agent and artifact paths must be absolute");
  EXPECT_EQ(error_of("err-other"), "extension_failed: extension_guest: boom");
  // The guest answers these names without an error, but the entry it proposes fails the host's own
  // check. All three end in the same message.
  for (auto unsafe : {"sibling", "nocreate", "upper"})
    EXPECT_EQ(error_of(unsafe), "extension_invalid_plan: Extension returned an unsafe Skill entry")
        << unsafe;
  // Tests that the message begins with this text; rfind with position 0 looks for a match at the
  // start only. What follows comes from the JSON reader and is left open.
  EXPECT_EQ(error_of("no-field").rfind("extension_invalid_plan: missing field `create_root`", 0),
            0u);
  EXPECT_EQ(error_of("x", "store/relative"),
            "invalid_path: Agent and artifact paths must be absolute");
  // A name that is not one plain component never reaches the extension.
  for (auto name : {"../escape", "a/b", "..", ".", "", "a\\b"})
    EXPECT_EQ(error_of(name), "unsafe_skill_name: Skill name is not a safe path segment") << name;
  // Asked again, an answer already checked gives the same plan, and the root is still looked
  // at every time.
  auto again = agent.skill_target(home.path(), "my-skill", artifact);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(*again, *plan);
  // Replaces the agent's folder with a plain file. "my-skill" was planned twice above and now
  // fails just like the new name "x", so a remembered answer does not skip the look at the disk.
  fs::remove_all(home / ".fixture");
  home.file(".fixture", "not a folder");
  EXPECT_EQ(error_of("x"), "unsafe_root: Agent Skills root is not a directory");
  EXPECT_EQ(error_of("my-skill"), "unsafe_root: Agent Skills root is not a directory");
}

TEST_F(SkillPlacement, SkillSourcesAreCheckedAgainstTheFileSourceGrant) {
  // Without the grant the result is an empty list and not an error.
  EXPECT_EQ(load({}).skill_sources(home.path()), json::Value(json::Array{}));
  auto agent = load({Permission::file_sources});
  auto sources = agent.skill_sources(home.path());
  ASSERT_TRUE(sources) << sources.error().display();
  EXPECT_EQ(json::to_compact_string(*sources),
            R"([{"kind":"fixture","root":")" + home.text() + R"(/.fixture/skills"}])");

  // Writes the guest's next answer into a file below the granted root and asks again. The same
  // agent is used throughout, so each call must read the file anew.
  auto answer_with = [&](const std::string& json) {
    home.file(".fixture/skills/sources.json", json);
    auto r = agent.skill_sources(home.path());
    return r ? std::string("ok") : r.error().message();
  };
  const std::string root = home.text() + "/.fixture/skills";
  EXPECT_EQ(answer_with(R"({"root":"x"})"), "Skill sources must be an array");
  // The first entry is valid and the second has no root. The whole answer is refused, so a caller
  // never gets a partly checked list.
  EXPECT_EQ(answer_with(R"([{"root":")" + root + R"("},{"path":"x"}])"),
            "Skill source has no root");
  EXPECT_EQ(answer_with(R"([7])"), "Skill source has no root");
  // The parent of the granted folder is still outside the grant; .fixture/skills does not open
  // .fixture.
  EXPECT_EQ(answer_with(R"([{"root":")" + home.text() + R"(/.fixture"}])"),
            "Skill source root is outside its grant");
  EXPECT_EQ(answer_with(R"([{"root":".fixture/skills"}])"), "Skill source root is invalid");
  // A root that does not exist yet is judged by the folders that do.
  EXPECT_EQ(answer_with(R"([{"root":")" + root + R"(/later/deeper"}])"), "ok");
  testing::TempHome outside;
  // As text the root lies inside the grant, but the link leads to another temporary home. The
  // check must resolve links first, or a link could widen the grant.
  home.link(".fixture/skills/out", outside.path());
  EXPECT_EQ(answer_with(R"([{"root":")" + root + R"(/out"}])"),
            "Skill source root is outside its grant");
  EXPECT_NE(answer_with("not json"), "ok");
}

TEST(CanonicalizeWithMissingTail, AppendsTheMissingNames) {
  testing::TempHome home;
  home.dir("real");
  home.link("alias", home / "real");
  // The existing part is resolved, alias to real, and the two missing names are added unchanged.
  EXPECT_EQ(canonicalize_with_missing_tail(home / "alias/new/deeper"), home / "real/new/deeper");
  EXPECT_EQ(canonicalize_with_missing_tail(home / "alias"), home / "real");
  // With a missing folder before it, ".." has nothing real to step back from, so there is no
  // answer and the path is not shortened by its text.
  EXPECT_EQ(canonicalize_with_missing_tail(home / "missing/.."), std::nullopt);
  // A trailing separator or "." ends no name of its own.
  EXPECT_EQ(canonicalize_with_missing_tail(home / "alias/new/"), home / "real/new");
  EXPECT_EQ(canonicalize_with_missing_tail(home / "alias/new/."), home / "real/new");
  EXPECT_EQ(canonicalize_with_missing_tail(home / "alias/new/./deeper//"),
            home / "real/new/deeper");
  // An empty path gives no answer and is not taken for the current folder.
  EXPECT_EQ(canonicalize_with_missing_tail(""), std::nullopt);
}

}  // namespace skill_placement_test
}  // namespace corvane::extension_runtime::adapter
