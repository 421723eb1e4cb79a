// The extensions page's operations and the presentation context through a real runtime: the
// registry under the data folder and the real state store.
#include <gtest/gtest.h>

#include <algorithm>

#include "../support/runtime_world.hpp"

namespace corvane::bootstrap {
namespace extension_operations_test {

using testing::read_file;
using testing::RuntimeWorld;
namespace fs = std::filesystem;

// Reads and changes the extension registry through the runtime and checks the answer against the
// registry file, the store and the ids the process started with. A change carries the revision its
// caller last saw, takes a lease and answers with a new snapshot, so the tests read the revision
// before they change anything or close the runtime. Two tests build a second runtime from a copy
// of the members, to give it start-up data that a normal build would not produce.
class ExtensionOperations : public ::testing::Test {
 protected:
  void SetUp() override {
    auto built = world_.build();
    ASSERT_TRUE(built.has_value()) << built.error().code();
    runtime_ = std::move(*built);
    // A skip during SetUp also keeps the test body from running, so the tests can count on the
    // built-in records being there.
    if (!testing::builtin_agents_loaded(*runtime_)) GTEST_SKIP() << "built-in components not built";
  }

  // The pointer leads into the snapshot's own records, so it is good only while that snapshot
  // lives. An id without a record gives null, which some tests expect.
  const extension_runtime::ExtensionRecord* record(const ExtensionSnapshot& snapshot,
                                                   const std::string& id) {
    for (const auto& record : snapshot.records) {
      if (record.id == id) return &record;
    }
    return nullptr;
  }

  // Reads the revision anew at each call. A change raises it, so a value kept from before an
  // earlier change is refused as stale.
  std::uint64_t revision() {
    auto snapshot = runtime_->extension_snapshot();
    EXPECT_TRUE(snapshot.has_value());
    return snapshot ? snapshot->revision : 0;
  }

  fs::path registry_file() const { return world_.data() / "extensions" / "registry.json"; }

  RuntimeWorld world_;
  std::shared_ptr<DesktopRuntime> runtime_;
};

TEST_F(ExtensionOperations, TheSnapshotCompletesTheListingWithWhatThisProcessRuns) {
  world_.add_skill("center-pdf", "pdf");
  // Written straight into the store, with no entry made in the agent's folder; the relationship
  // count comes from this row alone.
  world_.exec(
      "INSERT INTO agent_applications (center_id, agent_id, applied_artifact_hash) "
      "SELECT id, 'claude-code', artifact_hash FROM centers WHERE id = 'center-pdf'");
  auto snapshot = runtime_->extension_snapshot();
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error().code();
  // The ids are those the runtime was assembled with, not worked out anew from the registry.
  EXPECT_EQ(snapshot->active_ids, runtime_->members().active_extension_ids);
  EXPECT_NE(record(*snapshot, "agent.claude-code"), nullptr);
  EXPECT_EQ(snapshot->relationship_counts.at("claude-code"), 1u);
  // Only the built-in skills source is stored yet.
  for (const auto& [provider, count] : snapshot->source_relationship_counts) {
    EXPECT_EQ(provider, "bundled-skills") << count;
  }
}

TEST_F(ExtensionOperations, AChangeAnswersTheNewRecordsWhileTheActiveIdsStayAsStarted) {
  auto changed = runtime_->set_extension_enabled("agent.codex", false, revision());
  ASSERT_TRUE(changed.has_value()) << changed.error().code();
  ASSERT_FALSE(changed->view_stale());
  const auto* codex = record(*changed->snapshot, "agent.codex");
  ASSERT_NE(codex, nullptr);
  EXPECT_FALSE(codex->enabled);
  // Disabling alters the stored record, while this process goes on with the extension it loaded.
  // So codex is both active and pending until the next start.
  EXPECT_NE(std::ranges::find(changed->snapshot->active_ids, "agent.codex"),
            changed->snapshot->active_ids.end());
  EXPECT_NE(std::ranges::find(changed->snapshot->pending_ids, "agent.codex"),
            changed->snapshot->pending_ids.end());
  EXPECT_EQ(runtime_->members().leases->held_count(), 0u);
}

TEST_F(ExtensionOperations, AStaleRevisionChangesNothing) {
  const std::uint64_t current = revision();
  // Uses up the revision: with `current` at n the registry now stands at n + 1, and the second
  // change, still carrying n, is refused.
  ASSERT_TRUE(runtime_->set_extension_enabled("agent.codex", false, current).has_value());
  const std::string before = read_file(registry_file());
  auto stale = runtime_->set_extension_enabled("agent.opencode", false, current);
  ASSERT_FALSE(stale.has_value());
  EXPECT_EQ(stale.error().code(), "extension_stale_revision");
  // The whole file is compared, so even a rewrite that raised just the revision would be noticed.
  EXPECT_EQ(read_file(registry_file()), before);
}

TEST_F(ExtensionOperations, WhileClosingTheRegistryIsNotAsked) {
  // Read before closing, so the request itself is valid and closing is the one reason left to
  // refuse it.
  const std::uint64_t current = revision();
  runtime_->begin_shutdown();
  auto refused = runtime_->set_extension_enabled("agent.codex", false, current);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "runtime_closing");
  // Reading takes no lease and still works; the unchanged revision shows that the refused change
  // did not reach the registry.
  EXPECT_EQ(revision(), current);
  EXPECT_TRUE(runtime_->extension_snapshot().has_value());
}

TEST_F(ExtensionOperations, ACarriedOutChangeIsNotReportedAsFailedWhenItsViewCannotBeRead) {
  const std::uint64_t current = revision();
  // A damaged source row makes the store's usage counts unreadable.
  world_.exec(
      "INSERT INTO sources (id, provider_id, provider_key, name, locator, revision, "
      "provider_state_json, metadata_json, status, present) VALUES "
      "('s1', 'agent-filesystem', 'k', 'n', 'l', 'r', '{}', 'not json', 'ready', 1)");
  auto changed = runtime_->set_extension_enabled("agent.codex", false, current);
  ASSERT_TRUE(changed.has_value()) << changed.error().code();
  // The change succeeded but its new snapshot could not be built. A caller has to look at this
  // before it uses changed->snapshot.
  EXPECT_TRUE(changed->view_stale());
  // The change stands.
  EXPECT_NE(read_file(registry_file()).find("\"agent.codex\""), std::string::npos);
  // Read from the registry directly, which does not touch the damaged row in the store. One step
  // up from `current` shows that the change was made once.
  auto listing = extension_runtime::load_extension_listing(*runtime_->members().extensions);
  ASSERT_TRUE(listing.has_value());
  EXPECT_EQ(listing->revision, current + 1);
  // The same snapshot asked for by itself does fail, so the damaged row really is what left the
  // view stale above.
  auto view = runtime_->extension_snapshot();
  ASSERT_FALSE(view.has_value());
  EXPECT_EQ(view.error().code(), "state_failed");
}

TEST_F(ExtensionOperations, StartUpDiagnosticsLandOnTheirRecordsTheLaterWinning) {
  // A copy, so the diagnostics set here reach the second runtime and not the fixture's own.
  DesktopRuntime::Members members = runtime_->members();
  // Two entries for codex around one for an id without a record: "second" replaces "first", and
  // the unknown id must not create a record of its own.
  members.extension_diagnostics = {
      {"agent.codex", "extension_unavailable", "first"},
      {"agent.unknown", "extension_unavailable", "ignored"},
      {"agent.codex", "extension_update_rolled_back", "second"},
  };
  DesktopRuntime runtime(std::move(members));
  auto snapshot = runtime.extension_snapshot();
  ASSERT_TRUE(snapshot.has_value());
  EXPECT_EQ(record(*snapshot, "agent.codex")->diagnostic, "second");
  EXPECT_FALSE(record(*snapshot, "agent.claude-code")->diagnostic.has_value());
  EXPECT_EQ(record(*snapshot, "agent.unknown"), nullptr);
}

TEST_F(ExtensionOperations, APackageThatIsNoPackageIsRefusedWithoutALease) {
  const fs::path bogus = world_.home() / "bogus.cvnx";
  // The file name looks like a package but the content is plain text, so the refusal rests on what
  // was read.
  testing::write_file(bogus, "not a zip");
  auto preview = runtime_->preview_extension_install(bogus.string());
  ASSERT_FALSE(preview.has_value());
  EXPECT_EQ(preview.error().code(), "extension_package_invalid");
}

// Stands outside the fixture because it needs no agents, and so also runs where the built-in
// components are missing.
TEST(PresentationContext, NamesThePlatformAndTheHomeAsText) {
  RuntimeWorld world;
  auto built = world.build();
  ASSERT_TRUE(built.has_value());
  DesktopRuntime::Members members = (*built)->members();
  // The literal is split because a hex escape takes in all hex digits that follow: written in one
  // piece, the "e" would become part of the escape. The byte 0xFF cannot occur in UTF-8.
  members.home_folder = fs::path(
      "/home/caf\xff"
      "e");
  DesktopRuntime runtime(std::move(members));
  // The invalid byte becomes U+FFFD, the replacement character, which is EF BF BD in UTF-8. The
  // text around it is kept.
  EXPECT_EQ(runtime.desktop_presentation_context(), (PresentationContext{"linux",
                                                                         "/home/caf\xEF\xBF\xBD"
                                                                         "e"}));
  // The first runtime still has the real home, which passes through unchanged.
  EXPECT_EQ((*built)->desktop_presentation_context(),
            (PresentationContext{"linux", world.home().string()}));
}

}  // namespace extension_operations_test
}  // namespace corvane::bootstrap
