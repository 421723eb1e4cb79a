// The registry with the real extension host: packages installed, then loaded at the next start
// as agents and source components.
#include "corvane/extension_runtime/registry/host_loading.hpp"

#include <gtest/gtest.h>

#include "corvane/extension_runtime/registry/bundled_extensions.hpp"
#include "corvane/extension_runtime/registry/bundled_reconciliation.hpp"
#include "extension_test_support.hpp"

namespace corvane::extension_runtime {
namespace host_loading_test {

std::string fixture_agent_manifest(const std::string& version) {
  return "id = \"acme.fixture\"\nname = \"Fixture\"\nversion = \"" + version +
         "\"\npublisher = \"Acme\"\napi_major = 1\nplatforms = [\"linux\"]\n"
         "capabilities = [\"agent.v1\"]\npermissions = [\"file_sources\", \"cli_probe\"]\n"
         "agent_id = \"fixture\"\ncli_program = \"fixture-cli\"\n"
         "skill_root = \".fixture/skills\"\nfile_source_roots = [\".fixture/skills\"]\n";
}

// Packages are installed through one registry object and loaded through another opened later on
// the same root, so whatever loads has to be found from what the install left under root_.
class HostLoadingTest : public test_support::TempRootTest {
 protected:
  void SetUp() override {
    TempRootTest::SetUp();
    // GTEST_SKIP returns from SetUp and keeps the test body from running, so no test has to check
    // for the host fixtures itself.
    if (test_support::fixture_component("host_agent").empty()) {
      GTEST_SKIP() << "the host fixtures are not built";
    }
    std::filesystem::create_directories(home());
  }

  std::filesystem::path home() const { return root_ / "home"; }

  // Runs preview and commit with the real component check and the real source trial, and returns
  // the error of whichever step refused first. The registry is local and gone at return, so a test
  // that wants to load the package opens another one, which plays the part of the next start.
  std::expected<ExtensionListing, ExtensionError> install(const std::filesystem::path& path,
                                                          PermissionSet granted) {
    auto registry = std::move(*sync_bundled_extensions(root_));
    auto shown = registry_preview_install(*registry, path.string(), source_component_check());
    if (!shown) return std::unexpected(shown.error());
    return registry_commit_install(*registry, path.string(), *shown, granted,
                                   source_trial_preparer());
  }

  // Linear search by whatever id the callable extracts, so one helper serves agents, sources and
  // diagnostics. The first match wins and nullptr means no match. The pointer aims into the
  // caller's vector, which must outlive it unchanged.
  template <typename T, typename Id>
  static const T* find(const std::vector<T>& loaded, Id id_of, const std::string& id) {
    for (const auto& item : loaded) {
      if (id_of(item) == id) return &item;
    }
    return nullptr;
  }
};

TEST_F(HostLoadingTest, AnInstalledAgentLoadsAtTheNextStart) {
  auto installed =
      install(write_package("fixture.cvnx", fixture_agent_manifest("1.0.0"), "host_agent"),
              {Permission::file_sources, Permission::cli_probe});
  ASSERT_TRUE(installed) << installed.error();
  auto registry = std::move(*sync_bundled_extensions(root_));
  auto agents = load_agent_extensions(*registry, home());
  const auto* agent = find(
      agents.extensions, [](const adapter::ExtensionAgent& a) { return a.manifest().id; },
      "acme.fixture");
  ASSERT_NE(agent, nullptr);
  EXPECT_EQ(agent->identity().agent_id, "fixture");
  // The manifest names only "fixture-cli", so the second entry shows that the candidates are more
  // than a copy of the manifest field.
  EXPECT_EQ(agent->cli_candidates(), (std::vector<std::string>{"fixture-cli", "fixture-cli.bin"}));
  // Only diagnostics about this package fail the test; the bundled extensions are loaded in the
  // same call and may report something of their own.
  for (const auto& diagnostic : agents.diagnostics) EXPECT_NE(diagnostic.subject, "acme.fixture");
}

// Both installs succeed, because an agent component is not tried at the commit. The wrong identity
// in 2.0.0 comes to light only when the host loads it, and by then the record holds 1.0.0 as the
// version to fall back to.
TEST_F(HostLoadingTest, AnUpdateTheHostRefusesRunsTheLastGoodVersion) {
  ASSERT_TRUE(install(write_package("v1.cvnx", fixture_agent_manifest("1.0.0"), "host_agent"),
                      {Permission::file_sources}));
  // The engine's plain agent fixture answers another identity than the manifest declares.
  ASSERT_TRUE(install(write_package("v2.cvnx", fixture_agent_manifest("2.0.0"), "agent"),
                      {Permission::file_sources}));
  auto registry = std::move(*sync_bundled_extensions(root_));
  auto agents = load_agent_extensions(*registry, home());
  const auto* agent = find(
      agents.extensions, [](const adapter::ExtensionAgent& a) { return a.manifest().id; },
      "acme.fixture");
  ASSERT_NE(agent, nullptr);
  EXPECT_EQ(agent->manifest().version, "1.0.0");
  const auto* diagnostic = find(
      agents.diagnostics, [](const ExtensionLoadDiagnostic& d) { return d.subject; },
      "acme.fixture");
  ASSERT_NE(diagnostic, nullptr);
  // The code says what was done about the failure, while the message must begin like an error code
  // itself, so the cause of the refusal is passed on too.
  EXPECT_EQ(diagnostic->code, "extension_update_rolled_back");
  EXPECT_TRUE(diagnostic->message.starts_with("extension_")) << diagnostic->message;
  // Read back from disk, because the rollback has to be stored as well as applied to this load;
  // otherwise the record would still name 2.0.0.
  auto state = read_registry_state(extensions_dir());
  EXPECT_EQ(state->records.at("acme.fixture").version, "1.0.0");
}

TEST_F(HostLoadingTest, ASourcePackageIsTriedOnlyOnceGrantedAndLoadedAtTheNextStart) {
  const std::string manifest = test_support::source_manifest("acme.hub", "fixture-source");
  // An agent's component in a source package compiles, so the preview, which runs nothing of
  // it, shows it; the trial at the commit finds it is no source provider and stores nothing.
  const auto wrong_path = write_package("wrong.cvnx", manifest, "host_agent");
  {
    // Previewing alone first proves that the component check accepts this package, so the refusal
    // of the install below can come only from its commit.
    auto registry = std::move(*sync_bundled_extensions(root_));
    auto shown = registry_preview_install(*registry, wrong_path.string(), source_component_check());
    ASSERT_TRUE(shown) << shown.error();
  }
  auto wrong = install(wrong_path, {Permission::git_sources});
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().package_error()->kind, PackageErrorKind::invalid_wasm);
  // A refused first install must leave no record at all, not even a disabled one.
  EXPECT_FALSE(read_registry_state(extensions_dir())->records.contains("acme.hub"));
  // A component that is no component at all is refused by the preview already.
  auto broken = std::move(*sync_bundled_extensions(root_));
  auto garbage = root_ / "incoming" / "garbage.cvnx";
  // The manifest is the same valid one as before and only the component bytes are nonsense, so the
  // refusal is about the component.
  test_support::write_bytes(garbage, write_extension_package(manifest, "not a component"));
  auto refused = registry_preview_install(*broken, garbage.string(), source_component_check());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), "extension_package_invalid");

  // Same id and manifest as the refused package: the earlier refusal must not have left anything
  // that blocks a proper install.
  auto installed =
      install(write_package("hub.cvnx", manifest, "host_source"), {Permission::git_sources});
  ASSERT_TRUE(installed) << installed.error();
  auto registry = std::move(*sync_bundled_extensions(root_));
  auto sources = load_source_extensions(*registry, home());
  const auto* hub = find(
      sources.extensions, [](const SharedSourceComponent& s) { return s->manifest.id; },
      "acme.hub");
  ASSERT_NE(hub, nullptr);
  EXPECT_EQ((*hub)->descriptor.id, "fixture-source");
  // The permissions granted at the install reach the loaded component as flags. Only git_sources
  // was granted, so the file flag has to stay off.
  EXPECT_TRUE((*hub)->git_grant);
  EXPECT_FALSE((*hub)->file_grant);
}

TEST_F(HostLoadingTest, TheBuiltInsLoadAtAFirstStart) {
  // The codex component is the probe for all the built-ins. If it is missing or equals the plain
  // agent fixture, the identities expected below could not be answered, so the test is skipped
  // instead of failing.
  auto codex = bundled_component_wasm("agent.codex");
  if (!codex || *codex == test_support::fixture_component("agent")) {
    GTEST_SKIP() << "the built-in guests are not built; stand-ins are packed";
  }
  auto registry = std::move(*sync_bundled_extensions(root_));
  auto agents = load_agent_extensions(*registry, home());
  EXPECT_TRUE(agents.diagnostics.empty());
  std::vector<std::string> ids;
  for (const auto& agent : agents.extensions) ids.push_back(agent.identity().agent_id);
  // Comparing whole vectors checks the order as well: the agents come sorted by id, and a missing
  // or additional one fails too.
  EXPECT_EQ(ids, (std::vector<std::string>{"claude-code", "codex", "openclaw", "opencode"}));
  auto sources = load_source_extensions(*registry, home());
  EXPECT_TRUE(sources.diagnostics.empty());
  ASSERT_EQ(sources.extensions.size(), 1u);
  EXPECT_EQ(sources.extensions[0]->descriptor.id, "github");
}

}  // namespace host_loading_test
}  // namespace corvane::extension_runtime
