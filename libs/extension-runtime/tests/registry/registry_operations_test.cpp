/*
 * Covers the operations that change a stored registry, such as enabling, granting, removing and
 * restoring, against a real one under a temporary root. Those four take the revision the caller
 * believes is current; a success raises it by one and a refusal leaves it alone, so the literal
 * numbers count the successful calls before them. Saving a fallback takes the expected record
 * instead. Results are read back from disk. The last test parses saved source descriptors and
 * needs no registry.
 */
#include "corvane/extension_runtime/registry/registry_operations.hpp"

#include <gtest/gtest.h>

#include "corvane/extension_runtime/registry/bundled_reconciliation.hpp"
#include "extension_test_support.hpp"

namespace corvane::extension_runtime {
namespace registry_operations_test {

class RegistryOperationsTest : public test_support::TempRootTest {
 protected:
  void SetUp() override {
    TempRootTest::SetUp();
    CORVANE_REQUIRE_FIXTURES();
    registry_ = std::move(*sync_bundled_extensions(root_));
  }

  // Read from disk at each call, so it is right after any number of changes.
  std::uint64_t revision() { return read_registry_state(extensions_dir())->revision; }

  // Leaves only `keep` as a usable agent.
  void keep_only_agent(const std::string& keep) {
    // These are all the bundled agents. The one to keep has to be among them, or disabling the
    // last would be refused. The revision is read anew for each call because every disabling
    // raises it.
    for (const char* id :
         {"agent.claude-code", "agent.codex", "agent.openclaw", "agent.opencode"}) {
      if (id == keep) continue;
      ASSERT_TRUE(registry_set_enabled(*registry_, id, false, revision()));
    }
  }

  // Turns success into "ok", so accepted and refused calls can be compared in the same way.
  std::string error_code(const std::expected<ExtensionListing, ExtensionError>& result) {
    return result ? "ok" : std::string(result.error().code());
  }

  std::unique_ptr<ExtensionRegistry> registry_;
};

TEST_F(RegistryOperationsTest, TheLastUsableAgentCannotBeDisabledOrRemoved) {
  keep_only_agent("agent.codex");
  const std::uint64_t before = revision();
  EXPECT_EQ(error_code(registry_set_enabled(*registry_, "agent.codex", false, before)),
            "extension_agent_required");
  // The same revision is passed again, which works only because the refusal before it stored
  // nothing.
  EXPECT_EQ(error_code(registry_remove(*registry_, "agent.codex", before)),
            "extension_agent_required");
  EXPECT_EQ(revision(), before);
  // A source provider is not an agent: it may go.
  EXPECT_EQ(error_code(registry_set_enabled(*registry_, "source.github", false, before)), "ok");
}

TEST_F(RegistryOperationsTest, EnablingARemovedRecordLeavesItRemovedAndUnusable) {
  ASSERT_TRUE(registry_remove(*registry_, "agent.codex", 0));
  // Accepted, and it counts as a change, taking the revision from 1 to 2, but it sets only the
  // enabled flag. Bringing the record back takes registry_restore_bundled.
  auto enabled = registry_set_enabled(*registry_, "agent.codex", true, 1);
  ASSERT_TRUE(enabled);
  const RegistryState state = *read_registry_state(extensions_dir());
  const ExtensionRecord& codex = state.records.at("agent.codex");
  EXPECT_TRUE(codex.enabled);
  EXPECT_TRUE(codex.removed);
  ASSERT_TRUE(registry_set_enabled(*registry_, "agent.claude-code", false, 2));
  ASSERT_TRUE(registry_set_enabled(*registry_, "agent.openclaw", false, 3));
  // The enabled but removed codex does not count, so the last other agent must stay.
  EXPECT_EQ(error_code(registry_set_enabled(*registry_, "agent.opencode", false, 4)),
            "extension_agent_required");
}

TEST_F(RegistryOperationsTest, GrantsStayWithinTheRequestedPermissions) {
  // A source may lose all its permissions afterwards, even though a package has to be granted
  // everything it requests when it is installed.
  ASSERT_TRUE(registry_grant(*registry_, "source.github", {}, 0));
  EXPECT_TRUE(
      read_registry_state(extensions_dir())->records.at("source.github").permissions.empty());
  EXPECT_EQ(error_code(registry_grant(*registry_, "source.github", {Permission::cli_invoke}, 1)),
            "extension_permission_required");
  // A permission listed twice is stored once. The revision is still 1, as the refused grant before
  // it did not count.
  EXPECT_EQ(error_code(registry_grant(*registry_, "agent.codex",
                                      {Permission::cli_probe, Permission::cli_probe}, 1)),
            "ok");
  EXPECT_EQ(read_registry_state(extensions_dir())->records.at("agent.codex").permissions,
            PermissionSet({Permission::cli_probe}));
}

TEST_F(RegistryOperationsTest, ChecksComeInTheirOrder) {
  // A stale revision wins over a missing id.
  EXPECT_EQ(error_code(registry_set_enabled(*registry_, "nope", true, 5)),
            "extension_stale_revision");
  EXPECT_EQ(error_code(registry_set_enabled(*registry_, "nope", true, 0)), "extension_not_found");
  EXPECT_EQ(error_code(registry_grant(*registry_, "nope", {}, 0)), "extension_not_found");
  EXPECT_EQ(error_code(registry_remove(*registry_, "nope", 0)), "extension_not_found");
  EXPECT_EQ(revision(), 0u);
}

TEST_F(RegistryOperationsTest, RestoringABuiltInBringsItBackWithItsPermissions) {
  // Narrows the grant to one permission, so the check at the end can tell keeping the user's
  // choice from resetting it to the full request.
  ASSERT_TRUE(registry_grant(*registry_, "agent.codex", {Permission::cli_probe}, 0));
  ASSERT_TRUE(registry_remove(*registry_, "agent.codex", 1));
  auto restored = registry_restore_bundled(*registry_, "agent.codex", 2);
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(restored->revision, 3u);
  const RegistryState state = *read_registry_state(extensions_dir());
  const ExtensionRecord& codex = state.records.at("agent.codex");
  EXPECT_TRUE(codex.enabled);
  EXPECT_FALSE(codex.removed);
  EXPECT_EQ(codex.permissions, PermissionSet({Permission::cli_probe}));
}

TEST_F(RegistryOperationsTest, GrantingNeedsAUsableAgentToo) {
  RegistryState state = *read_registry_state(extensions_dir());
  // Written directly to the file, because the operations refuse to disable the last usable agent
  // and could not produce this state.
  for (auto& [id, record] : state.records) record.enabled = false;
  ASSERT_TRUE(write_registry_state(extensions_dir(), state));
  // The rule looks at the whole registry, not at the record being changed: even a grant to a
  // source is refused while no agent is usable.
  EXPECT_EQ(error_code(registry_grant(*registry_, "source.github", {}, 0)),
            "extension_agent_required");
}

TEST_F(RegistryOperationsTest, TheFallbackIsSavedOnlyOverTheVersionThatFailed) {
  RegistryState state = *read_registry_state(extensions_dir());
  ExtensionRecord expected = state.records.at("agent.codex");
  ExtensionRecord fallback = expected;
  fallback.diagnostic = "broken";
  ExtensionRecord moved_on = expected;
  moved_on.version = "9.0.0";
  // The expected record says 9.0.0 while the stored one has another version, as when an update
  // arrives between a failed load and the saving of its fallback. Saving would overwrite the newer
  // record, so it is refused.
  auto stale = registry_save_fallback(extensions_dir(), moved_on, fallback);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().code(), "extension_stale_revision");
  ExtensionRecord gone = expected;
  gone.id = "agent.gone";
  // The lookup goes by the expected record's id; the fallback still names an existing agent, and
  // that does not help.
  EXPECT_EQ(registry_save_fallback(extensions_dir(), gone, fallback).error().code(),
            "extension_not_found");
  ASSERT_TRUE(registry_save_fallback(extensions_dir(), expected, fallback));
  EXPECT_EQ(read_registry_state(extensions_dir())->records.at("agent.codex").diagnostic, "broken");
  // Saving a fallback raises the revision like any other change, and the two refused attempts did
  // not.
  EXPECT_EQ(revision(), 1u);
}

TEST(SourceDescriptorJsonTest, ASavedDescriptorIsAlwaysOfferedAsAvailable) {
  ExtensionRecord record;
  record.provider_id = "hub";
  record.source_descriptor_json =
      R"({"id":"hub","displayName":"Hub","tabVisible":true,"tabOrder":1,"discoveryMode":"configured","discoveryScopes":[],"refreshScopes":[],"removable":true,"supportedKinds":["skill"],"availability":{"state":"unavailable","code":"x","message":"y"}})";
  auto descriptor = parse_source_descriptor_json(record);
  ASSERT_TRUE(descriptor) << descriptor.error();
  // The saved JSON says "unavailable", but that state is not carried over into the parsed
  // descriptor.
  EXPECT_TRUE(descriptor->availability.available);

  ExtensionRecord other = record;
  other.provider_id = "elsewhere";
  EXPECT_EQ(parse_source_descriptor_json(other).error(),
            "saved source descriptor identity differs from Provider ID");
  // A record with no provider id gets the same error as one with a different id.
  other.provider_id.reset();
  EXPECT_EQ(parse_source_descriptor_json(other).error(),
            "saved source descriptor identity differs from Provider ID");
  // Valid JSON, but an array. The provider id is still unset here, so getting this error shows
  // that the shape is checked before the identity.
  other.source_descriptor_json = "[1]";
  EXPECT_EQ(parse_source_descriptor_json(other).error(), "source descriptor is not an object");
  other.source_descriptor_json.reset();
  EXPECT_EQ(parse_source_descriptor_json(other).error(), "missing source descriptor");
}

}  // namespace registry_operations_test
}  // namespace corvane::extension_runtime
