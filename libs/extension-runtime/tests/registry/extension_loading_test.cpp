/*
 * Tests how active registry records become loaded extensions, with a real store on disk and a
 * small preparer in place of the real host. A test installs packages through preview and commit,
 * starts again so that the records become active, then loads them and checks three results: the
 * loaded names, the diagnostics and the stored registry. Failing updates must fall back to the
 * last good version, and a failed fallback must leave the registry alone. The later tests fork
 * child processes that die inside the preparer, to check how interrupted loads are counted and
 * when they hold an extension back.
 */
#include "corvane/extension_runtime/registry/extension_loading.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "corvane/extension_runtime/registry/bundled_reconciliation.hpp"
#include "corvane/extension_runtime/registry/load_guard.hpp"
#include "corvane/extension_runtime/registry/package_installation.hpp"
#include "corvane/extension_runtime/registry/registry_operations.hpp"
#include "extension_test_support.hpp"

namespace corvane::extension_runtime {
namespace extension_loading_test {

using test_support::agent_manifest;
using test_support::AgentManifestOptions;

// An empty result means success. Accepting everything lets a test install the echo component,
// which is then refused only when it is loaded.
base::MessageResult<void> accept_check(const ExtensionManifest&, std::span<const std::uint8_t>) {
  return {};
}

// Stands in for the trial load at commit time. If it refused the echo component, the update would
// never be stored and there would be nothing to roll back.
base::MessageResult<void> accept_trial(const ExtensionManifest&, std::span<const std::uint8_t>,
                                       const std::filesystem::path&, PermissionSet) {
  return {};
}

class ExtensionLoadingTest : public test_support::TempRootTest {
 protected:
  void SetUp() override {
    TempRootTest::SetUp();
    CORVANE_REQUIRE_FIXTURES();
    // Computed only after the fixture check, since without fixtures the component would be empty.
    echo_hash_ = sha256_hex(test_support::fixture_component("echo"));
  }

  // The host stand-in: names what it loaded; refuses the echo component, as a host refuses a
  // component that does not answer the agent world; refuses the ids in `refuse_ids_`.
  ExtensionPreparer<std::string> preparer() {
    // The lambda reads the fixture's members at each call, so `refuse_ids_` and `on_prepare_` may
    // be changed after the preparer was made. It must not outlive the fixture.
    return [this](ExtensionManifest manifest, std::span<const std::uint8_t> wasm,
                  const std::filesystem::path&, PermissionSet) -> base::MessageResult<std::string> {
      // Counted before the hook runs and before any refusal, so the hook sees 1 at the first call
      // and refused loads count too.
      ++calls_;
      if (on_prepare_) on_prepare_(calls_);
      // The echo component is recognised by its content, so it is refused under whatever id and
      // version a test packs it.
      if (sha256_hex(wasm) == echo_hash_) {
        return std::unexpected(std::string("extension_component: invalid Agent identity"));
      }
      if (refuse_ids_.contains(manifest.id)) {
        return std::unexpected(std::string("extension_guest: refused"));
      }
      return manifest.id + "@" + manifest.version;
    };
  }

  // Stands for one program start: it syncs the store and fixes which records are active. Later
  // changes on disk need another call to take effect.
  std::unique_ptr<ExtensionRegistry> start() { return std::move(*sync_bundled_extensions(root_)); }

  // Goes through a whole install as a user would. The preview's result is handed to the commit,
  // and only `file_sources` is granted, whatever the manifest requests. Each install raises the
  // stored revision by one, which later steps rely on when they pass or expect a revision.
  void install(const std::string& file, const AgentManifestOptions& options,
               const std::string& component) {
    auto registry = start();
    const auto path = write_package(file, agent_manifest(options), component);
    auto shown = registry_preview_install(*registry, path.string(), accept_check);
    ASSERT_TRUE(shown) << shown.error();
    auto committed = registry_commit_install(*registry, path.string(), *shown,
                                             {Permission::file_sources}, accept_trial);
    ASSERT_TRUE(committed) << committed.error();
  }

  // Reads the file again, so it also sees changes that a registry opened earlier does not know of.
  RegistryState stored() { return *read_registry_state(extensions_dir()); }

  std::string echo_hash_;
  // Counts preparer calls over the whole test; a test that needs the count of one load sets it
  // back to 0 first.
  int calls_ = 0;
  // Runs inside a load, which lets a test change the store halfway through.
  std::function<void(int)> on_prepare_;
  std::set<std::string> refuse_ids_;
};

TEST_F(ExtensionLoadingTest, LoadsEveryActiveRecordOfItsCapabilityInIdOrder) {
  install("helper.cvnx", {}, "agent");
  auto registry = start();
  // The last argument is the revision the caller believes is stored. The install made it 1, and
  // each accepted change adds one, hence 1, 2, 3 and, after the new start, 4.
  ASSERT_TRUE(registry_set_enabled(*registry, "agent.openclaw", false, 1));
  ASSERT_TRUE(registry_remove(*registry, "agent.opencode", 2));
  ASSERT_TRUE(registry_set_enabled(*registry, "agent.openclaw", true, 3));
  // Only the records active at this start count; a later change waits for the next one.
  registry = start();
  ASSERT_TRUE(registry_set_enabled(*registry, "agent.codex", false, 4));
  auto agents = load_agent_extensions(*registry, root_, preparer());
  EXPECT_TRUE(agents.diagnostics.empty());
  // `agent.opencode` was removed before the new start and is missing. `agent.openclaw` was
  // switched off and on again, and `agent.codex` was switched off only after the start, so both
  // are loaded.
  EXPECT_EQ(agents.extensions,
            (std::vector<std::string>{"acme.helper@1.0.0", "agent.claude-code@0.2.51",
                                      "agent.codex@0.2.51", "agent.openclaw@0.2.51"}));
  // The same registry also holds the source provider; the agent load left it out because its
  // capability differs.
  auto sources = load_source_extensions(*registry, root_, preparer());
  EXPECT_TRUE(sources.diagnostics.empty());
  EXPECT_EQ(sources.extensions, std::vector<std::string>{"source.github@0.2.51"});
}

TEST_F(ExtensionLoadingTest, AFailingBuiltInIsReportedAndNeverRolledBack) {
  auto registry = start();
  refuse_ids_ = {"agent.codex"};
  auto agents = load_agent_extensions(*registry, root_, preparer());
  ASSERT_EQ(agents.diagnostics.size(), 1u);
  EXPECT_EQ(agents.diagnostics[0], (ExtensionLoadDiagnostic{"agent.codex", "extension_unavailable",
                                                            "extension_guest: refused"}));
  EXPECT_EQ(agents.extensions.size(), 3u);
  // One call for each of the four agents: the refused built-in is not tried a second time.
  EXPECT_EQ(calls_, 4);
}

TEST_F(ExtensionLoadingTest, AnUpdateThatFailsRollsBackToTheLastGoodVersion) {
  install("v1.cvnx", {}, "agent");
  // The update holds the component that the preparer refuses and requests fewer permissions than
  // 1.0.0, so the checks below can tell which manifest the restored record was built from.
  install("v2.cvnx", {.version = "1.1.0", .permissions = R"(["file_sources"])"}, "echo");
  // Taken before the load, because the roll back clears the last good fields that the checks below
  // need.
  const ExtensionRecord updated = stored().records.at("acme.helper");
  auto registry = start();
  auto agents = load_agent_extensions(*registry, root_, preparer());
  ASSERT_EQ(agents.diagnostics.size(), 1u);
  EXPECT_EQ(agents.diagnostics[0],
            (ExtensionLoadDiagnostic{"acme.helper", "extension_update_rolled_back",
                                     "extension_component: invalid Agent identity"}));
  // `acme.helper` comes first in id order, and the old version is already in use in the same start
  // that found the failure.
  EXPECT_EQ(agents.extensions.front(), "acme.helper@1.0.0");

  const ExtensionRecord rolled = stored().records.at("acme.helper");
  // The two installs made revisions 1 and 2; the roll back is one more write.
  EXPECT_EQ(stored().revision, 3u);
  EXPECT_EQ(rolled.version, "1.0.0");
  EXPECT_EQ(rolled.wasm_hash, *updated.last_good_hash);
  EXPECT_EQ(rolled.package_hash, *updated.last_good_package_hash);
  // The requested permissions are again the three from the manifest of 1.0.0, although 1.1.0
  // requested only one. The grant does not grow with them.
  EXPECT_EQ(
      rolled.requested_permissions,
      PermissionSet({Permission::file_sources, Permission::cli_probe, Permission::cli_invoke}));
  EXPECT_EQ(rolled.permissions, PermissionSet({Permission::file_sources}));
  // With these cleared there is no older version left to fall back to, which is why the next
  // failure ends as `extension_unavailable`.
  EXPECT_FALSE(rolled.last_good_version || rolled.last_good_hash || rolled.last_good_package_hash);
  EXPECT_EQ(rolled.diagnostic, "extension_component: invalid Agent identity");
  // The open registry must follow the file, or it would go on describing the version that failed.
  EXPECT_EQ(registry->applied_records().at("acme.helper"), rolled);

  // A second failure at a later start is reported, not rolled back again.
  auto later = start();
  refuse_ids_ = {"acme.helper"};
  calls_ = 0;
  auto again = load_agent_extensions(*later, root_, preparer());
  ASSERT_EQ(again.diagnostics.size(), 1u);
  EXPECT_EQ(again.diagnostics[0].code, "extension_unavailable");
  EXPECT_EQ(calls_, 5);  // the helper once, the four built-ins
}

TEST_F(ExtensionLoadingTest, ALostUpdatePackageFallsBackAndALostOldOneIsReported) {
  install("v1.cvnx", {}, "agent");
  install("v2.cvnx", {.version = "1.1.0"}, "agent");
  const ExtensionRecord updated = stored().records.at("acme.helper");
  const auto v2_package = installed_package_path(extensions_dir(), updated);
  ExtensionRecord v1 = updated;
  // Both packages hold the same component, so their Wasm hash is the same and the version is the
  // only part of the path that differs. With different components the hash would have to be
  // replaced too.
  v1.version = *updated.last_good_version;
  const auto v1_package = installed_package_path(extensions_dir(), v1);

  // Both packages are moved aside, so first the update and then its fallback fail. The message
  // joins the two errors, and the registry keeps naming 1.1.0.
  std::filesystem::rename(v2_package, root_ / "v2-aside.cvnx");
  std::filesystem::rename(v1_package, root_ / "v1-aside.cvnx");
  const std::string before = test_support::read_bytes(extensions_dir() / "registry.json");
  // The registry returned by `start()` lives until the end of this statement, so it outlasts the
  // load.
  auto agents = load_agent_extensions(*start(), root_, preparer());
  ASSERT_EQ(agents.diagnostics.size(), 1u);
  EXPECT_EQ(agents.diagnostics[0].code, "extension_unavailable");
  EXPECT_EQ(agents.diagnostics[0].message,
            "package_io: No such file or directory (os error 2); fallback failed: package_io: No "
            "such file or directory (os error 2)");
  EXPECT_EQ(test_support::read_bytes(extensions_dir() / "registry.json"), before);

  // Only the old package comes back. Since the failed attempt changed nothing on disk, this start
  // tries 1.1.0 again, fails and can now fall back.
  std::filesystem::rename(root_ / "v1-aside.cvnx", v1_package);
  agents = load_agent_extensions(*start(), root_, preparer());
  ASSERT_EQ(agents.diagnostics.size(), 1u);
  EXPECT_EQ(agents.diagnostics[0],
            (ExtensionLoadDiagnostic{"acme.helper", "extension_update_rolled_back",
                                     "package_io: No such file or directory (os error 2)"}));
  EXPECT_EQ(stored().records.at("acme.helper").version, "1.0.0");
}

TEST_F(ExtensionLoadingTest, AChangeByAnotherProcessDuringTheRollBackWins) {
  install("v1.cvnx", {}, "agent");
  install("v2.cvnx", {.version = "1.1.0"}, "echo");
  auto registry = start();
  // While the last good version loads, someone else changes the failed record's version.
  on_prepare_ = [&](int call) {
    // The helper comes first in id order, so call 1 is the refused 1.1.0 and call 2 is the
    // fallback to 1.0.0.
    if (call != 2) return;
    // The hook takes the registry lock in the middle of a load, so this test relies on the loader
    // not holding that lock while it prepares an extension.
    auto lock = lock_registry(extensions_dir());
    RegistryState state = *read_registry_state(extensions_dir());
    state.records.at("acme.helper").version = "3.0.0";
    state.revision += 1;
    ASSERT_TRUE(write_registry_state(extensions_dir(), state));
  };
  auto agents = load_agent_extensions(*registry, root_, preparer());
  ASSERT_EQ(agents.diagnostics.size(), 1u);
  EXPECT_EQ(agents.diagnostics[0].code, "extension_update_rolled_back");
  // The load error comes first, then the reason why the roll back could not be stored.
  EXPECT_EQ(agents.diagnostics[0].message,
            "extension_component: invalid Agent identity; extension_stale_revision");
  // The working version is still used for this run, and the open registry says so, while the other
  // process's 3.0.0 stays on disk.
  EXPECT_EQ(agents.extensions.front(), "acme.helper@1.0.0");
  EXPECT_EQ(stored().records.at("acme.helper").version, "3.0.0");
  EXPECT_EQ(registry->applied_records().at("acme.helper").version, "1.0.0");
}

TEST_F(ExtensionLoadingTest, AnUnreadableRegistryLoadsNothing) {
  auto registry = start();
  // The file breaks after a good start, which shows that loading reads it again instead of
  // trusting the records held in memory.
  test_support::write_bytes(extensions_dir() / "registry.json", "{");
  auto agents = load_agent_extensions(*registry, root_, preparer());
  EXPECT_TRUE(agents.extensions.empty());
  EXPECT_EQ(agents.diagnostics,
            (std::vector<ExtensionLoadDiagnostic>{{"registry", "extension_registry_unavailable",
                                                   "Extension registry cannot be read"}}));
}

TEST_F(ExtensionLoadingTest, RecordsAreCheckedAgainstWhatTheyName) {
  install("v1.cvnx", {}, "agent");
  auto registry = start();
  // The install wrote the built-in records along with the helper, so all of them can be looked up
  // here.
  const auto records = stored().records;
  struct Case {
    std::string label;
    ExtensionRecord record;
    bool source;
    std::string message;
  };
  std::vector<Case> cases;
  // Changes a copy, so each case has one wrong field and its error can only come from that field.
  auto edit = [&](const char* id, auto change) {
    ExtensionRecord record = records.at(id);
    change(record);
    return record;
  };
  // `codex` is a known built-in agent, so the lookup succeeds and the comparison of identities is
  // what fails. The unknown name `nobody` below fails already at the lookup.
  cases.push_back({"built-in agent id of another agent",
                   edit("agent.claude-code", [](auto& r) { r.agent_id = "codex"; }), false,
                   "manifest identity does not match registry"});
  cases.push_back({"built-in with an edited version",
                   edit("agent.codex", [](auto& r) { r.version = "1.0.0"; }), false,
                   "manifest version does not match registry"});
  cases.push_back({"unknown built-in agent",
                   edit("agent.codex", [](auto& r) { r.agent_id = "nobody"; }), false,
                   "unknown bundled Agent"});
  cases.push_back({"agent record with another capability",
                   edit("agent.codex", [](auto& r) { r.capability = "source-provider.v1"; }), false,
                   "manifest identity does not match registry"});
  cases.push_back({"source without provider",
                   edit("source.github", [](auto& r) { r.provider_id.reset(); }), true,
                   "missing Provider ID"});
  cases.push_back({"source with a built-in provider of another kind",
                   edit("source.github", [](auto& r) { r.provider_id = "local-directory"; }), true,
                   "unknown bundled source"});
  // One step above the shipped 0.2.51. For sources a wrong version gives the identity message,
  // where agents have a message of their own for it.
  cases.push_back({"source with an edited version",
                   edit("source.github", [](auto& r) { r.version = "0.2.52"; }), true,
                   "source manifest identity does not match registry"});
  cases.push_back({"installed with another agent id",
                   edit("acme.helper", [](auto& r) { r.agent_id = "other"; }), false,
                   "manifest identity does not match registry"});
  // The Wasm hash is still right, so the package file is found and the comparison of its hash is
  // what fails.
  cases.push_back({"installed with a hash of another package",
                   edit("acme.helper", [](auto& r) { r.package_hash = std::string(64, '0'); }),
                   false, "extension package hash does not match registry"});
  // The Wasm hash is part of the folder name, so the file is not found and no hash is compared.
  cases.push_back({"installed folder named by another Wasm",
                   edit("acme.helper", [](auto& r) { r.wasm_hash = std::string(64, '1'); }), false,
                   "package_io: No such file or directory (os error 2)"});
  for (const auto& c : cases) {
    auto resolved = c.source ? resolve_source_record(*registry, c.record)
                             : resolve_agent_record(*registry, c.record);
    ASSERT_FALSE(resolved) << c.label;
    EXPECT_EQ(resolved.error(), c.message) << c.label;
  }
  // The unedited records resolve, so the failures above come from the edits and not from the
  // setup.
  EXPECT_TRUE(resolve_agent_record(*registry, records.at("acme.helper")));
  EXPECT_TRUE(resolve_source_record(*registry, records.at("source.github")));
}

// A start in a child process that dies while it prepares `version` of the helper, as a run
// does when an extension crashes or exhausts it.
void start_that_dies_loading(const std::filesystem::path& root, const std::string& version) {
  // The child shares the store folder but not the memory of the test, so all it leaves behind is
  // on disk. It leaves through `_exit`, which skips exit handlers and keeps it from running the
  // rest of the test program.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto registry = sync_bundled_extensions(root);
    if (!registry) ::_exit(2);
    ExtensionPreparer<std::string> dies =
        [&](ExtensionManifest manifest, std::span<const std::uint8_t>, const std::filesystem::path&,
            PermissionSet) -> base::MessageResult<std::string> {
      // Exiting inside the preparer means the load was begun and never finished, which is what the
      // next start has to notice.
      if (manifest.id == "acme.helper" && manifest.version == version) ::_exit(3);
      return manifest.id;
    };
    load_agent_extensions(**registry, root, dies);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // Code 3 proves that the child died in the intended load; 2 would mean that the sync failed, and
  // 0 that the load ran through without meeting this version.
  ASSERT_EQ(WEXITSTATUS(status), 3);
}

TEST_F(ExtensionLoadingTest, AnUpdateWhoseLoadKilledTheLastRunsIsReplacedByTheLastGoodVersion) {
  install("v1.cvnx", {}, "agent");
  install("v2.cvnx", {.version = "1.1.0"}, "agent");
  // Uses the limit itself as the count, so the test still fits when the limit changes.
  for (int run = 0; run < k_interrupted_loads_before_refusal; ++run)
    start_that_dies_loading(root_, "1.1.0");

  std::vector<std::string> prepared;
  on_prepare_ = nullptr;
  auto registry = start();
  auto record_names = preparer();
  // Notes each version before the inner preparer decides, so refused attempts would be listed as
  // well.
  ExtensionPreparer<std::string> watching = [&](ExtensionManifest manifest, auto wasm,
                                                const auto& home, PermissionSet permissions) {
    prepared.push_back(manifest.id + "@" + manifest.version);
    return record_names(std::move(manifest), wasm, home, permissions);
  };
  auto agents = load_agent_extensions(*registry, root_, watching);
  ASSERT_EQ(agents.diagnostics.size(), 1u);
  // The message is the one for interrupted loads, not an error from the preparer, since 1.1.0
  // never reached it.
  EXPECT_EQ(agents.diagnostics[0],
            (ExtensionLoadDiagnostic{"acme.helper", "extension_update_rolled_back",
                                     std::string(k_load_interrupted_message)}));
  EXPECT_EQ(agents.extensions.front(), "acme.helper@1.0.0");
  // The version that killed the run was not prepared again.
  EXPECT_EQ(std::count(prepared.begin(), prepared.end(), "acme.helper@1.1.0"), 0);
  EXPECT_EQ(stored().records.at("acme.helper").version, "1.0.0");
}

TEST_F(ExtensionLoadingTest, AnExtensionWhoseLoadKilledTheLastRunsWaitsForTheUser) {
  install("v1.cvnx", {}, "agent");
  for (int run = 0; run < k_interrupted_loads_before_refusal; ++run)
    start_that_dies_loading(root_, "1.0.0");
  // Two starts in a row, because a refusal must not count as a finished load: otherwise the second
  // start would try the extension again.
  for (int start_number = 0; start_number < 2; ++start_number) {
    auto registry = start();
    calls_ = 0;
    auto agents = load_agent_extensions(*registry, root_, preparer());
    ASSERT_EQ(agents.diagnostics.size(), 1u);
    // There is only one installed version, so nothing can be rolled back and the extension is just
    // reported as unavailable.
    EXPECT_EQ(agents.diagnostics[0],
              (ExtensionLoadDiagnostic{"acme.helper", "extension_unavailable",
                                       std::string(k_load_interrupted_message)}));
    EXPECT_EQ(calls_, 4);  // the built-ins only
  }
  // Turning it off and on again is the user's say that it may be tried.
  auto registry = start();
  const auto revision = stored().revision;
  // Each change raises the revision by one, so the second call has to pass the value after the
  // first.
  ASSERT_TRUE(registry_set_enabled(*registry, "acme.helper", false, revision));
  ASSERT_TRUE(registry_set_enabled(*registry, "acme.helper", true, revision + 1));
  auto agents = load_agent_extensions(*start(), root_, preparer());
  EXPECT_TRUE(agents.diagnostics.empty());
  EXPECT_EQ(agents.extensions.front(), "acme.helper@1.0.0");
}

// A start in a child process that is killed from outside (SIGKILL, as at a logout or a power
// cut) while it loads the helper: the child says it is inside the load, then waits to be killed.
void start_killed_while_loading(const std::filesystem::path& root) {
  // The child writes one byte to `ready[1]` when it is inside the load, and the parent reads it
  // from `ready[0]`. This replaces a timed wait, which could kill the child too early.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    auto registry = sync_bundled_extensions(root);
    if (!registry) ::_exit(2);
    ExtensionPreparer<std::string> waits =
        [&](ExtensionManifest manifest, std::span<const std::uint8_t>, const std::filesystem::path&,
            PermissionSet) -> base::MessageResult<std::string> {
      if (manifest.id == "acme.helper") {
        const char loading = 'l';
        if (::write(ready[1], &loading, 1) != 1) ::_exit(4);
        // `pause` returns after a handled signal, so the loop keeps the child inside the load
        // until it is killed.
        for (;;) ::pause();
      }
      return manifest.id;
    };
    load_agent_extensions(**registry, root, waits);
    ::_exit(0);
  }
  ::close(ready[1]);
  char loading = 0;
  // Gives 1 once the child is loading, or 0 if it exits before that. The 0 only arrives because
  // the parent has closed its own write end; otherwise this read would wait forever.
  const auto got = ::read(ready[0], &loading, 1);
  ::close(ready[0]);
  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Checked only after the child was killed and waited for, so a failure here leaves no process
  // behind.
  ASSERT_EQ(got, 1) << "the child never reached the helper's load";
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_EQ(WTERMSIG(status), SIGKILL);
}

// Adds nothing to the fixture; it only groups the tests with killed starts under a name of their
// own.
class ExtensionLoadCrashTest : public ExtensionLoadingTest {};

// A kill from outside is no evidence against the extension: the next start loads it as before.
TEST_F(ExtensionLoadCrashTest, OneStartKilledWhileAnExtensionLoadsDoesNotDisableIt) {
  install("v1.cvnx", {}, "agent");
  // One interrupted load stays below the limit, so the next start prepares the helper normally.
  start_killed_while_loading(root_);
  auto agents = load_agent_extensions(*start(), root_, preparer());
  EXPECT_TRUE(agents.diagnostics.empty());
  EXPECT_EQ(agents.extensions.front(), "acme.helper@1.0.0");
  EXPECT_TRUE(stored().records.at("acme.helper").enabled);
  // That start left nothing behind: one more killed start is again only one.
  start_killed_while_loading(root_);
  agents = load_agent_extensions(*start(), root_, preparer());
  EXPECT_TRUE(agents.diagnostics.empty());
  EXPECT_EQ(agents.extensions.front(), "acme.helper@1.0.0");
}

// Starts that die loading it every time are what an extension that brings the process down
// does: it is then held back, and enabling it, though its record says enabled, lets it load.
TEST_F(ExtensionLoadCrashTest, StartsThatAllDieLoadingHoldItBackUntilItIsEnabled) {
  install("v1.cvnx", {}, "agent");
  for (int run = 0; run < k_interrupted_loads_before_refusal; ++run)
    start_killed_while_loading(root_);
  auto registry = start();
  auto agents = load_agent_extensions(*registry, root_, preparer());
  ASSERT_EQ(agents.diagnostics.size(), 1u);
  EXPECT_EQ(agents.diagnostics[0],
            (ExtensionLoadDiagnostic{"acme.helper", "extension_unavailable",
                                     std::string(k_load_interrupted_message)}));
  // Being held back is kept apart from the record, whose `enabled` flag stays true all along.
  ASSERT_TRUE(stored().records.at("acme.helper").enabled);
  // Sets the value that is already stored. The call still has to lift the hold, so it must not
  // return early when the flag does not change.
  ASSERT_TRUE(registry_set_enabled(*registry, "acme.helper", true, stored().revision));
  // A new start and load, with no diagnostic left from the earlier interrupted runs.
  agents = load_agent_extensions(*start(), root_, preparer());
  EXPECT_TRUE(agents.diagnostics.empty());
  EXPECT_EQ(agents.extensions.front(), "acme.helper@1.0.0");
}

}  // namespace extension_loading_test
}  // namespace corvane::extension_runtime
