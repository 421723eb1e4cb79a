/*
 * Runs `sync_bundled_extensions`, the registry part of a program start, against a store folder
 * that each test prepares, and checks what it does to the files and to the registry it returns.
 * The usual path is to build a state from the built-in records, change a few fields, write it as
 * `registry.json`, sync once and compare. Tests that expect no write compare the raw bytes of the
 * file before and after. The last test covers the clean-up of leftover temporary files that the
 * same call does.
 */
#include "corvane/extension_runtime/registry/bundled_reconciliation.hpp"

#include <gtest/gtest.h>

#include "corvane/extension_runtime/registry/bundled_extensions.hpp"
#include "extension_test_support.hpp"

namespace corvane::extension_runtime {
namespace bundled_reconciliation_test {

using test_support::read_bytes;

// The expected values come mostly from the built-in records loaded for each test, so they follow
// the shipped content; only a few versions are written out as literals.
class BundledReconciliationTest : public test_support::TempRootTest {
 protected:
  // The base class has to run first because it creates `root_`. When the fixtures are not built,
  // the macro skips and returns from here, so `built_ins_` stays empty and the test body does not
  // run.
  void SetUp() override {
    TempRootTest::SetUp();
    CORVANE_REQUIRE_FIXTURES();
    built_ins_ = *load_bundled_extensions();
  }

  // Stores `state` as the registry an older program version left behind.
  void store(const RegistryState& state) {
    // A fresh root has no extensions folder, and no sync has run yet that could have made one.
    std::filesystem::create_directories(extensions_dir());
    ASSERT_TRUE(write_registry_state(extensions_dir(), state));
  }

  // Starts from exactly the built-in records at revision 7, so `change` makes the only difference
  // the sync can find. A write by the sync then shows as revision 8.
  RegistryState stored_with(const std::function<void(RegistryState&)>& change) {
    RegistryState state;
    state.revision = 7;
    state.records = built_ins_;
    change(state);
    return state;
  }

  std::map<std::string, ExtensionRecord> built_ins_;
};

TEST_F(BundledReconciliationTest, FirstStartWritesNothingAndActivatesEveryBuiltIn) {
  auto registry = sync_bundled_extensions(root_);
  ASSERT_TRUE(registry) << registry.error();
  // With nothing to record beyond the built-ins, the state exists only in memory. The lock file
  // does appear, since the start takes part in locking even when it writes no registry.
  EXPECT_FALSE(std::filesystem::exists(extensions_dir() / "registry.json"));
  EXPECT_TRUE(std::filesystem::exists(extensions_dir() / "registry.lock"));
  EXPECT_EQ((*registry)->applied_records(), built_ins_);
  // Four agents and the one source provider.
  EXPECT_EQ((*registry)->active_ids().size(), 5u);
}

TEST_F(BundledReconciliationTest, AnInstalledRecordUnderABuiltInIdStopsTheStart) {
  // The id belongs to a built-in but the record claims to be an installed extension. The sync has
  // to fail here instead of overwriting a record that is not its own.
  store(stored_with([](RegistryState& s) { s.records.at("agent.codex").bundled = false; }));
  const std::string before = read_bytes(extensions_dir() / "registry.json");
  auto registry = sync_bundled_extensions(root_);
  ASSERT_FALSE(registry);
  EXPECT_EQ(registry.error().display(),
            "extension_state_invalid: bundled extension identity changed");
  EXPECT_EQ(read_bytes(extensions_dir() / "registry.json"), before);
}

TEST_F(BundledReconciliationTest, AnUpdatedBuiltInTakesTheNewContentAndKeepsTheUsersChoices) {
  store(stored_with([](RegistryState& s) {
    ExtensionRecord& claude = s.records.at("agent.claude-code");
    claude.version = "0.2.50";
    claude.removed = true;
    claude.enabled = false;
    // The user revoked cli_invoke; the old version also asked for history_sqlite.
    claude.permissions = {Permission::file_sources, Permission::history_files,
                          Permission::history_sqlite, Permission::cli_probe};
    claude.requested_permissions = {Permission::file_sources, Permission::history_files,
                                    Permission::history_sqlite, Permission::cli_probe,
                                    Permission::cli_invoke};
    claude.diagnostic = "old failure";
    ExtensionRecord& codex = s.records.at("agent.codex");
    codex.enabled = false;
    // The version is left as it is, so this record shows that a different Wasm hash alone is
    // enough to count as new content.
    codex.wasm_hash = "0000";
  }));
  auto registry = sync_bundled_extensions(root_);
  ASSERT_TRUE(registry) << registry.error();
  auto state = read_registry_state(extensions_dir());
  ASSERT_TRUE(state);
  // Two records changed, yet the revision goes from 7 to 8 and not to 9: the sync puts all its
  // changes into one write.
  EXPECT_EQ(state->revision, 8u);
  const ExtensionRecord& claude = state->records.at("agent.claude-code");
  EXPECT_EQ(claude.version, "0.2.51");
  EXPECT_TRUE(claude.removed);
  EXPECT_FALSE(claude.enabled);
  EXPECT_EQ(claude.requested_permissions, built_ins_.at("agent.claude-code").requested_permissions);
  // The new grant is the old grant cut down to what the new version requests. `history_sqlite` was
  // granted but is no longer requested, so it goes; `cli_invoke` was revoked and is not handed
  // back.
  EXPECT_EQ(claude.permissions, PermissionSet({Permission::file_sources, Permission::history_files,
                                               Permission::cli_probe}));
  EXPECT_FALSE(claude.diagnostic.has_value());
  EXPECT_EQ(claude.last_good_hash, built_ins_.at("agent.claude-code").wasm_hash);
  const ExtensionRecord& codex = state->records.at("agent.codex");
  EXPECT_EQ(codex.wasm_hash, built_ins_.at("agent.codex").wasm_hash);
  EXPECT_FALSE(codex.enabled);
  // One is removed and disabled, the other only disabled; neither state is undone by the new
  // content.
  EXPECT_FALSE((*registry)->is_active("agent.claude-code"));
  EXPECT_FALSE((*registry)->is_active("agent.codex"));
  EXPECT_TRUE((*registry)->is_active("agent.opencode"));
}

TEST_F(BundledReconciliationTest, StateOnlyDifferencesAndForeignRecordsAreLeftAlone) {
  store(stored_with([](RegistryState& s) {
    // These two fields describe how loading went, not what the extension contains, so a difference
    // here must not trigger a rewrite.
    s.records.at("agent.opencode").last_good_version = "0.1.0";
    s.records.at("agent.opencode").diagnostic = "something";
    // A copy of a built-in record under an id that no built-in has. The sync must neither drop it
    // nor update it, and it still counts as active.
    ExtensionRecord retired = s.records.at("agent.codex");
    retired.id = "agent.retired";
    retired.version = "0.0.1";
    s.records.emplace(retired.id, retired);
  }));
  const std::string before = read_bytes(extensions_dir() / "registry.json");
  auto registry = sync_bundled_extensions(root_);
  ASSERT_TRUE(registry) << registry.error();
  EXPECT_EQ(read_bytes(extensions_dir() / "registry.json"), before);
  EXPECT_TRUE((*registry)->is_active("agent.retired"));
}

// A start finds what a registry write or an install left when a kill stopped it: the temporary
// registry file and a package's staging folder go, every other file and folder stays.
TEST_F(BundledReconciliationTest, AStartRemovesTheLeftoversOfAnInterruptedWriteOnly) {
  // The stored state equals the built-ins, so the sync has no reason of its own to touch
  // `registry.json`.
  store(stored_with([](RegistryState&) {}));
  const std::string registry_bytes = read_bytes(extensions_dir() / "registry.json");
  const auto package = extensions_dir() / "packages" / "agent.walk";
  std::filesystem::create_directories(package / "1.0-abc");
  // The leftover names end in six letters or digits. `.install-Ab3dE9` fits, while
  // `.install-kept-longer` has the prefix but a longer ending and must stay.
  std::filesystem::create_directories(package / ".install-Ab3dE9");
  std::filesystem::create_directories(package / ".install-kept-longer");
  test_support::write_bytes(package / "1.0-abc" / "extension.cvnx", "installed");
  test_support::write_bytes(package / ".install-Ab3dE9" / "extension.cvnx", "half");
  test_support::write_bytes(extensions_dir() / ".tmpQ7x2Lm", "{\"revision\": 8");
  // Six characters follow `.tmp` here too, but one is a hyphen, so the name does not fit.
  test_support::write_bytes(extensions_dir() / ".tmp-notes", "someone else's");
  // This name fits the pattern of a temporary registry file, but it is a folder, and only files of
  // that name are removed.
  std::filesystem::create_directories(extensions_dir() / ".tmpFolder");
  // A link of that name is not followed, nor taken for a leftover folder.
  std::filesystem::create_directories(root_ / "outside" / "keep");
  std::filesystem::create_directory_symlink(root_ / "outside", package / ".install-Link00");

  auto registry = sync_bundled_extensions(root_);
  ASSERT_TRUE(registry) << registry.error();
  EXPECT_FALSE(std::filesystem::exists(package / ".install-Ab3dE9"));
  EXPECT_FALSE(std::filesystem::exists(extensions_dir() / ".tmpQ7x2Lm"));
  EXPECT_EQ(read_bytes(package / "1.0-abc" / "extension.cvnx"), "installed");
  EXPECT_TRUE(std::filesystem::exists(package / ".install-kept-longer"));
  EXPECT_TRUE(std::filesystem::exists(extensions_dir() / ".tmp-notes"));
  EXPECT_TRUE(std::filesystem::exists(extensions_dir() / ".tmpFolder"));
  EXPECT_TRUE(std::filesystem::is_symlink(package / ".install-Link00"));
  EXPECT_TRUE(std::filesystem::exists(root_ / "outside" / "keep"));
  EXPECT_EQ(read_bytes(extensions_dir() / "registry.json"), registry_bytes);
}

}  // namespace bundled_reconciliation_test
}  // namespace corvane::extension_runtime
