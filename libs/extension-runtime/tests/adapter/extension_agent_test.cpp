/*
 * Tests how an agent extension is loaded, from its bytes and manifest to an agent ready for use.
 * Loading compares the identity reported by the guest with the manifest, and for built-in ids it
 * also compares the bytes with those supplied through AgentLoadOptions. The permissions passed at
 * load time then decide what the loaded agent gives out, such as its CLI candidates and plugin
 * roots. The identity rules and the reading of the installed plugins file are also tested
 * directly, without loading a component.
 */
#include "corvane/extension_runtime/adapter/extension_agent.hpp"

#include <gtest/gtest.h>

#include "agent_fixture.hpp"
#include "corvane/extension_runtime/engine/engine_settings.hpp"

namespace corvane::extension_runtime::adapter {
namespace extension_agent_test {

namespace fs = std::filesystem;
using testing::AgentFixture;
using testing::fixture_manifest;

using ExtensionAgentLoad = AgentFixture;

TEST_F(ExtensionAgentLoad, ReadsIdentityAndCandidatesOnce) {
  auto agent = load({Permission::cli_probe});
  EXPECT_EQ(agent.identity(),
            (Identity{"fixture", "Fixture Agent", 7, "fixture-cli", ".fixture/skills"}));
  EXPECT_EQ(agent.cli_candidates(), (std::vector<std::string>{"fixture-cli", "fixture-cli.bin"}));
  EXPECT_FALSE(agent.component()->built_in);
  // Without cli_probe the candidates are kept but not handed out.
  EXPECT_TRUE(load({Permission::file_sources}).cli_candidates().empty());
  // Copies share the prepared component.
  ExtensionAgent copy = agent;
  // Compares addresses and not contents: copying an agent does not prepare the component a second
  // time.
  EXPECT_EQ(copy.component().get(), agent.component().get());
}

TEST_F(ExtensionAgentLoad, RefusesAnIdentityThatDiffersFromTheManifest) {
  // Each change alters one field and leaves the other two matching. Two of them differ in letter
  // case alone, and "fixture-cli.bin" is a candidate the guest does offer, just not its main
  // program. Near matches are therefore refused as well.
  const std::function<void(ExtensionManifest&)> changes[] = {
      [](ExtensionManifest& m) { m.agent_id = "Fixture"; },
      [](ExtensionManifest& m) { m.cli_program = "fixture-cli.bin"; },
      [](ExtensionManifest& m) { m.skill_root = ".fixture/Skills"; },
  };
  for (const auto& change : changes) {
    auto manifest = fixture_manifest();
    change(manifest);
    auto agent = load_agent_extension(manifest, wasm, home.path(), {});
    ASSERT_FALSE(agent);
    EXPECT_EQ(agent.error(), ComponentCallError::component("invalid Agent identity"));
  }
  // These four bytes are the Wasm magic number with nothing after it, so preparation fails before
  // there is an identity to compare. The test checks the kind alone, since the message comes from
  // the engine.
  auto broken = load_agent_extension(fixture_manifest(),
                                     std::vector<std::uint8_t>{0, 'a', 's', 'm'}, home.path(), {});
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind(), ComponentCallError::Kind::component);
}

TEST_F(ExtensionAgentLoad, BuiltInIdsLoadOnlyTheirOwnBytes) {
  auto manifest = fixture_manifest();
  // Claims a built-in id with the fixture's bytes. They are not the bytes bundled for that id, so
  // the load stops.
  manifest.id = "agent.codex";
  auto mismatch = load_agent_extension(manifest, wasm, home.path(), {});
  EXPECT_EQ(mismatch.error().display(), "extension_component: bundled Wasm hash mismatch");

  // A separate copy, so that changing it later leaves wasm as it was. The callback below captures
  // it by reference and returns a view into it, which means the copy must outlive the calls and
  // later changes are seen.
  std::vector<std::uint8_t> bundled = wasm;
  AgentLoadOptions options;
  options.bundled_wasm = [&](std::string_view id) -> std::optional<std::span<const std::uint8_t>> {
    if (id == "agent.codex") return std::span<const std::uint8_t>(bundled);
    return std::nullopt;
  };
  // The image is made from the same bytes that bundled_wasm gives out, so the precompiled form and
  // the Wasm belong together.
  auto image = engine::make_image(wasm);
  options.bundled_precompiled =
      [&](std::string_view) -> std::optional<std::span<const std::uint8_t>> { return image; };
  auto loaded = load_agent_extension(manifest, wasm, home.path(), {}, options);
  ASSERT_TRUE(loaded) << loaded.error().display();
  EXPECT_TRUE(loaded->component()->built_in);

  // Flips one bit of the reference bytes while the loaded bytes and the precompiled image stay the
  // same. The load is refused, so a ready image does not replace the comparison of the bytes.
  bundled.back() ^= 1;
  EXPECT_EQ(load_agent_extension(manifest, wasm, home.path(), {}, options).error().message(),
            "bundled Wasm hash mismatch");
  // Another id is compiled from its bytes even when they equal a built-in's.
  manifest.id = "agent.fixture";
  // The options still offer a precompiled image for any id, but the result is not marked built_in,
  // so that mark depends on the id.
  auto installed = load_agent_extension(manifest, wasm, home.path(), {}, options);
  ASSERT_TRUE(installed);
  EXPECT_FALSE(installed->component()->built_in);
}

TEST(AgentIdentityCheck, CandidatesAndSkillsRootMustBePlain) {
  const ExtensionManifest manifest = fixture_manifest();
  // The display name and the order differ from what the fixture component reports and are still
  // accepted, because the manifest is not the measure for them.
  const Identity identity{"fixture", "Any Name", 3, "fixture-cli", ".fixture/skills"};
  const std::vector<std::string> good = {"fixture-cli", "fixture_cli-1.2"};
  EXPECT_TRUE(is_acceptable_agent_identity(identity, good, manifest));
  // A list needs one to eight names, and the first must be the manifest's program: {"other",
  // "fixture-cli"} fails on order alone. Empty names, separators of either kind and spaces are
  // refused even when the first name is right.
  const std::vector<std::vector<std::string>> bad_candidates = {
      {},
      std::vector<std::string>(9, "fixture-cli"),
      {"fixture-cli", ""},
      {"fixture-cli", "bin/x"},
      {"fixture-cli", "a\\x"},
      {"fixture-cli", "a x"},
      {"other", "fixture-cli"},
  };
  for (const auto& candidates : bad_candidates)
    EXPECT_FALSE(is_acceptable_agent_identity(identity, candidates, manifest)) << candidates.size();
  // Eight equal names pass, so repeats are allowed and the refusal of nine above is about the
  // count.
  EXPECT_TRUE(
      is_acceptable_agent_identity(identity, std::vector<std::string>(8, "fixture-cli"), manifest));
  // The same root is set in the manifest and in the identity, so the two agree and the refusal can
  // only come from the form of the path. Parent steps, "." parts, a leading slash and doubled
  // slashes all fail.
  for (std::string root : {"../skills", "./skills", "/skills", "a//b", "a/./b", "a/.."}) {
    auto m = manifest;
    m.skill_root = root;
    Identity i = identity;
    i.skills_root = root;
    EXPECT_FALSE(is_acceptable_agent_identity(i, good, m)) << root;
  }
}

TEST(PluginRoots, KeepsTheLatestInstallOfEachPluginOnce) {
  testing::TempHome home;
  testing::TempHome plugins;
  auto first = plugins.dir("one/1.0");
  auto second = plugins.dir("one/2.0");
  auto other = plugins.dir("two");
  auto file = plugins.file("three.txt");
  // Nine plugins are listed and two roots remain. For "one" the last entry of its array wins, so
  // one/2.0 is kept and one/1.0 is dropped. The path of "again" ends in "/." and is the same
  // folder as "two", so it adds nothing. An empty list, a plain file, the file system root, a
  // missing folder, a number and a text in place of a list are skipped without spoiling the
  // others.
  home.file(".claude/plugins/installed_plugins.json",
            R"({"version":2,"plugins":{)"
            R"("one":[{"installPath":")" +
                first.string() + R"("},{"installPath":")" + second.string() +
                R"("}],)"
                R"("two":[{"installPath":")" +
                other.string() +
                R"("}],)"
                R"("again":[{"installPath":")" +
                other.string() +
                R"(/."}],)"
                R"("empty":[],"file":[{"installPath":")" +
                file.string() +
                R"("}],)"
                R"("root":[{"installPath":"/"}],"missing":[{"installPath":"/no/such/dir"}],)"
                R"("odd":[{"installPath":7}],"text":"x"}})");
  auto roots = collect_plugin_roots(home.path());
  EXPECT_EQ(roots, (std::vector<fs::path>{second, other}));

  testing::TempHome unreadable;
  // Malformed JSON gives an empty list and not an error.
  unreadable.file(".claude/plugins/installed_plugins.json", "{not json");
  EXPECT_TRUE(collect_plugin_roots(unreadable.path()).empty());
  // This home has no installed_plugins.json at all, which also gives an empty list.
  EXPECT_TRUE(collect_plugin_roots(plugins.path()).empty());
}

TEST_F(ExtensionAgentLoad, PluginRootsOnlyForClaudeCodeWithFileSources) {
  auto plugin = home.dir("plugins/p");
  home.file(".claude/plugins/installed_plugins.json",
            R"({"plugins":{"p":[{"installPath":")" + plugin.string() + R"("}]}})");
  auto agent = load({Permission::file_sources});
  // The file exists and the permission is granted, so the agent's id is the one thing that
  // withholds the roots.
  EXPECT_TRUE(agent.plugin_roots().empty());  // not Claude Code
  auto manifest = fixture_manifest();
  manifest.id = "agent.claude-code";
  // The id set above belongs to a built-in, so loading needs matching bundled bytes. Offering the
  // fixture's own bytes lets the test component stand under that id.
  std::vector<std::uint8_t> bundled = wasm;
  AgentLoadOptions options;
  options.bundled_wasm = [&](std::string_view) -> std::optional<std::span<const std::uint8_t>> {
    return std::span<const std::uint8_t>(bundled);
  };
  // No precompiled image is offered, and the load must succeed from the Wasm bytes alone.
  options.bundled_precompiled =
      [](std::string_view) -> std::optional<std::span<const std::uint8_t>> { return std::nullopt; };
  auto claude =
      load_agent_extension(manifest, wasm, home.path(), {Permission::file_sources}, options);
  ASSERT_TRUE(claude) << claude.error().display();
  EXPECT_EQ(claude->plugin_roots(), (std::vector<fs::path>{plugin}));
  // The same id, bytes and plugins file, but without file_sources: the load succeeds and the roots
  // stay empty.
  auto ungranted = load_agent_extension(manifest, wasm, home.path(), {}, options);
  ASSERT_TRUE(ungranted);
  EXPECT_TRUE(ungranted->plugin_roots().empty());
}

}  // namespace extension_agent_test
}  // namespace corvane::extension_runtime::adapter
