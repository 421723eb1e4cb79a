// The program's own agent and source extensions, loaded and asked through the adapter.
#include <gtest/gtest.h>

#include "../host/temp_home.hpp"
#include "corvane/extension_runtime/adapter/extension_agent.hpp"
#include "corvane/extension_runtime/adapter/source_component.hpp"
#include "corvane/extension_runtime/registry/bundled_extensions.hpp"

namespace corvane::extension_runtime::adapter {
namespace bundled_agents_test {

namespace fs = std::filesystem;

// Gives nullopt both when no text is found for the name and when the text does not parse as a
// manifest. The callers treat the two alike and skip.
std::optional<ExtensionManifest> bundled_manifest(std::string_view short_name) {
  auto text = bundled_manifest_text(short_name);
  if (!text) return std::nullopt;
  auto manifest = parse_extension_manifest(*text);
  if (!manifest) return std::nullopt;
  return *manifest;
}

TEST(BundledAgents, LoadFromTheProgramsArtefactsAndPlaceSkillsInsideTheirRoots) {
  testing::TempHome home;
  for (const auto& bundled : k_bundled_extensions) {
    // The source extension is no agent; the next test prepares it with prepare_source_component.
    if (bundled.id == k_bundled_source_id) continue;
    auto manifest = bundled_manifest(bundled.short_name);
    auto wasm = program_bundled_wasm(bundled.id);
    // Missing or empty artefacts count as not built and lead to a skip, not a failure. GTEST_SKIP
    // returns from the test body, so the loop ends here too.
    if (!manifest || !wasm || wasm->empty()) GTEST_SKIP() << "built-in " << bundled.id;
    // The grant is taken from the manifest itself, so each agent runs with exactly the permissions
    // it declares.
    auto agent = load_agent_extension(*manifest, *wasm, home.path(),
                                      permission_set_from_manifest(*manifest));
    ASSERT_TRUE(agent) << bundled.id << ": " << agent.error().display();
    EXPECT_TRUE(agent->component()->built_in);
    EXPECT_EQ(agent->identity().agent_id, manifest->agent_id);

    auto descriptor = agent->skills_root(home.path());
    EXPECT_TRUE(descriptor.availability.available) << bundled.id;
    // The expected path is built from the manifest, so the agent's answer is compared with its
    // declaration and not with a list kept in the test.
    EXPECT_EQ(descriptor.user_skills_path, home / manifest->skill_root);

    auto plan = agent->skill_target(home.path(), "my-skill", "/store/content/abc");
    ASSERT_TRUE(plan) << bundled.id << ": " << plan.error().message;
    EXPECT_EQ(plan->entry_path, home / manifest->skill_root / "my-skill");
    // The name would leave the skills root: "../escape" below .x/skills points to .x/escape. It is
    // refused with a code of its own.
    EXPECT_EQ(agent->skill_target(home.path(), "../escape", "/store/content/abc").error().code,
              "unsafe_skill_name");

    std::atomic<bool> cancelled{false};
    auto history = agent->locate_history(home.path(), cancelled);
    EXPECT_EQ(history.capability.id, manifest->agent_id);
    // The temporary home is empty, so any project listed here would have come from outside it.
    EXPECT_TRUE(history.projects.empty());
    EXPECT_EQ(agent->invocation_descriptor().agent_id, manifest->agent_id);
  }
}

// The manifest is looked up by short name and the bytes by id, and both must belong to the same
// extension. Comparing the component's descriptor id with the manifest's provider id ties them
// together.
TEST(BundledAgents, TheBuiltInSourcePreparesAgainstItsDescriptor) {
  testing::TempHome home;
  auto manifest = bundled_manifest("github");
  auto wasm = program_bundled_wasm(k_bundled_source_id);
  if (!manifest || !wasm || wasm->empty()) GTEST_SKIP() << "built-in source";
  auto source = prepare_source_component(*manifest, *wasm, home.path(),
                                         permission_set_from_manifest(*manifest));
  ASSERT_TRUE(source) << source.error();
  EXPECT_EQ((*source)->descriptor.id, manifest->provider_id.value_or(""));
}

}  // namespace bundled_agents_test
}  // namespace corvane::extension_runtime::adapter
