/*
 * Installs packages into a registry under a temporary root and checks what is left on disk. A
 * package is written, previewed, then committed with that preview, and the result is read back
 * from the stored state and the version folders. Stub checks and trials replace the real host, so
 * the outcome depends on manifests, hashes, revisions and grants, not on running a component.
 * Every successful change raises the stored revision by one, which is why the tests pass literal
 * revision numbers. Two tests start a second process, one under a file size limit and one that is
 * killed midway.
 */
#include "corvane/extension_runtime/registry/package_installation.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include "corvane/extension_runtime/registry/bundled_reconciliation.hpp"
#include "corvane/extension_runtime/registry/extension_loading.hpp"
#include "corvane/extension_runtime/registry/registry_operations.hpp"
#include "corvane/platform/testing/helper_child.hpp"
#include "extension_test_support.hpp"

namespace corvane::extension_runtime {
namespace package_installation_test {

using test_support::agent_manifest;
using test_support::AgentManifestOptions;
using test_support::read_bytes;
using test_support::source_manifest;

// A check that accepts every source component; a trial that accepts it, and one that refuses
// it as the host would.
base::MessageResult<void> accept_check(const ExtensionManifest&, std::span<const std::uint8_t>) {
  return {};
}

base::MessageResult<void> accept_trial(const ExtensionManifest&, std::span<const std::uint8_t>,
                                       const std::filesystem::path&, PermissionSet) {
  return {};
}

base::MessageResult<void> refuse_trial(const ExtensionManifest&, std::span<const std::uint8_t>,
                                       const std::filesystem::path&, PermissionSet) {
  // This text must come out unchanged at the end of the commit's error;
  // ASourceThatFailsItsTrialIsNotInstalled compares the whole string.
  return std::unexpected(std::string("source identity differs from manifest"));
}

class PackageInstallationTest : public test_support::TempRootTest {
 protected:
  void SetUp() override {
    TempRootTest::SetUp();
    CORVANE_REQUIRE_FIXTURES();
    // Opened once and kept for the whole test. A fresh root starts at revision 0, so the first
    // successful change stores revision 1.
    registry_ = std::move(*sync_bundled_extensions(root_));
  }

  // With accept_check any component passes, which lets the tests use the "echo" or "agent" fixture
  // as a source; a refusal here is about the package or its manifest.
  std::expected<InstallPreview, ExtensionError> preview(const std::filesystem::path& path) {
    return registry_preview_install(*registry_, path.string(), accept_check);
  }

  // Takes a new preview right before the commit, so the revision and token match. Tests about
  // stale or expired previews call registry_commit_install themselves with a preview they have
  // kept.
  std::expected<ExtensionListing, ExtensionError> install(const std::filesystem::path& path,
                                                          PermissionSet granted) {
    auto shown = preview(path);
    if (!shown) return std::unexpected(shown.error());
    return registry_commit_install(*registry_, path.string(), *shown, granted, accept_trial);
  }

  // Reads the file at each call, so the tests see what was really stored and not what registry_
  // holds in memory.
  RegistryState stored() { return *read_registry_state(extensions_dir()); }

  // The folder name is built from the version and the hash of the component alone, not of the
  // package. Two packages that differ only in their manifest text but share version and component
  // therefore map to the same folder.
  std::filesystem::path version_folder(const std::string& id, const std::string& version,
                                       const std::string& component) {
    return extensions_dir() / "packages" / id /
           (version + "-" + sha256_hex(test_support::fixture_component(component)));
  }

  std::unique_ptr<ExtensionRegistry> registry_;
};

// The revisions run through the whole test: install 1, update 2, disable 3, remove 4, reinstall 5.
// The numbers passed to the operations are the revision stored just before each call.
TEST_F(PackageInstallationTest, InstallsUpdatesRemovesAndReinstallsAPackage) {
  const auto v1 = write_package("helper-1.cvnx", agent_manifest(), "agent");
  auto shown = preview(v1);
  ASSERT_TRUE(shown) << shown.error();
  EXPECT_FALSE(shown->verified_publisher);
  EXPECT_EQ(shown->registry_revision, 0u);
  // The token can be recomputed from the package hash, the revision and the path, so a change in
  // any of the three makes an old preview unusable.
  EXPECT_EQ(shown->token, install_preview_token(shown->package_hash, 0, v1.string()));
  auto listing = registry_commit_install(*registry_, v1.string(), *shown,
                                         {Permission::file_sources}, accept_trial);
  ASSERT_TRUE(listing) << listing.error();
  EXPECT_EQ(listing->revision, 1u);
  EXPECT_EQ(listing->pending_ids, std::vector<std::string>{"acme.helper"});
  const ExtensionRecord first = stored().records.at("acme.helper");
  // One of three requested permissions is granted. The record keeps the granted and the requested
  // set apart, so the narrower grant does not shrink the request.
  EXPECT_EQ(first.permissions, PermissionSet({Permission::file_sources}));
  EXPECT_EQ(
      first.requested_permissions,
      PermissionSet({Permission::file_sources, Permission::cli_probe, Permission::cli_invoke}));
  EXPECT_FALSE(first.bundled);
  EXPECT_TRUE(first.active());
  // A first install replaces nothing, so there is no version to fall back to yet.
  EXPECT_FALSE(first.last_good_version.has_value());
  const auto v1_folder = version_folder("acme.helper", "1.0.0", "agent");
  EXPECT_EQ(read_bytes(v1_folder / "extension.cvnx"), read_bytes(v1));
  // The package hash covers the whole file, unlike the hash in the folder name, which covers only
  // the component.
  EXPECT_EQ(first.package_hash, sha256_hex(read_bytes(v1)));

  // The update uses a different component, so its hash differs from the first one and the
  // last-good hash checked below cannot match by accident.
  const auto v2 = write_package("helper-2.cvnx", agent_manifest({.version = "1.1.0"}), "echo");
  ASSERT_TRUE(install(v2, {Permission::file_sources, Permission::cli_probe}));
  const ExtensionRecord second = stored().records.at("acme.helper");
  EXPECT_EQ(second.version, "1.1.0");
  // The replaced version moves into the three last-good fields. Its folder must stay on disk as
  // well, since a fallback would have to load from there.
  EXPECT_EQ(second.last_good_version, "1.0.0");
  EXPECT_EQ(second.last_good_hash, first.wasm_hash);
  EXPECT_EQ(second.last_good_package_hash, first.package_hash);
  EXPECT_TRUE(std::filesystem::exists(v1_folder));
  EXPECT_TRUE(std::filesystem::exists(version_folder("acme.helper", "1.1.0", "echo")));

  ASSERT_TRUE(registry_set_enabled(*registry_, "acme.helper", false, 2));
  ASSERT_TRUE(registry_remove(*registry_, "acme.helper", 3));
  // A record for this id exists, but it is not a bundled one, and only those can be restored. The
  // refusal leaves the revision at 4.
  auto restore = registry_restore_bundled(*registry_, "acme.helper", 4);
  ASSERT_FALSE(restore);
  EXPECT_EQ(restore.error().code(), "extension_not_found");
  // Removing only changes the record; the package files stay.
  EXPECT_TRUE(std::filesystem::exists(v1_folder));

  // The same package again: its folder is reused, and the removed record is replaced.
  auto again = install(v2, {});
  ASSERT_TRUE(again) << again.error();
  const ExtensionRecord third = stored().records.at("acme.helper");
  EXPECT_TRUE(third.active());
  // The earlier grants are not carried over into the reinstall: the new record holds just what
  // this commit was given, here nothing.
  EXPECT_TRUE(third.permissions.empty());
  // The record being replaced was the removed 1.1.0, so that becomes the last good version, equal
  // to the current one, and 1.0.0 is no longer named.
  EXPECT_EQ(third.last_good_version, "1.1.0");
  EXPECT_EQ(stored().revision, 5u);
}

TEST_F(PackageInstallationTest, APreviewIsBoundToItsRevisionContentAndPath) {
  const auto path = write_package("helper.cvnx", agent_manifest(), "agent");
  auto shown = preview(path);
  ASSERT_TRUE(shown);
  // Changing an unrelated record is enough: it moves the stored revision from 0 to 1, while the
  // preview still carries 0.
  ASSERT_TRUE(registry_set_enabled(*registry_, "source.github", false, 0));
  auto stale = registry_commit_install(*registry_, path.string(), *shown, {}, accept_trial);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().code(), "extension_stale_revision");

  shown = preview(path);
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->registry_revision, 1u);
  const auto copy = root_ / "incoming" / "copy.cvnx";
  // The copy has the same bytes and the revision still matches, so only the path can make the
  // preview expire.
  std::filesystem::copy_file(path, copy);
  EXPECT_EQ(
      registry_commit_install(*registry_, copy.string(), *shown, {}, accept_trial).error().code(),
      "extension_preview_expired");
  // Now the path is the previewed one again, but the new name in the manifest changes the package
  // hash.
  write_package("helper.cvnx", agent_manifest({.name = "Other"}), "agent");
  EXPECT_EQ(
      registry_commit_install(*registry_, path.string(), *shown, {}, accept_trial).error().code(),
      "extension_preview_expired");
  // The single revision comes from disabling the source; none of the three refused commits stored
  // anything.
  EXPECT_EQ(stored().revision, 1u);
}

TEST_F(PackageInstallationTest, GrantsMustLieWithinTheRequestAndSourcesTakeAll) {
  const auto agent = write_package("agent.cvnx", agent_manifest(), "agent");
  auto shown = preview(agent);
  ASSERT_TRUE(shown);
  // history_files is not among the three permissions the default agent manifest requests, so it
  // cannot be granted.
  EXPECT_EQ(registry_commit_install(*registry_, agent.string(), *shown, {Permission::history_files},
                                    accept_trial)
                .error()
                .code(),
            "extension_permission_required");

  const auto source = write_package("hub.cvnx", source_manifest("acme.hub", "hub"), "echo");
  auto source_preview = preview(source);
  ASSERT_TRUE(source_preview) << source_preview.error();
  // An agent may be installed with an empty grant, a source may not: it has to be given all it
  // requests.
  EXPECT_EQ(registry_commit_install(*registry_, source.string(), *source_preview, {}, accept_trial)
                .error()
                .code(),
            "extension_permission_required");
  // The preview used for the refused commit still works, because a refusal changes neither the
  // revision nor the package.
  auto installed = registry_commit_install(*registry_, source.string(), *source_preview,
                                           {Permission::git_sources}, accept_trial);
  ASSERT_TRUE(installed) << installed.error();
  const ExtensionRecord hub = stored().records.at("acme.hub");
  EXPECT_EQ(hub.capability, "source-provider.v1");
  // A source record is identified by its provider id and carries a saved descriptor, while its
  // agent id stays empty.
  EXPECT_EQ(hub.provider_id, "hub");
  EXPECT_TRUE(hub.source_descriptor_json.has_value());
  EXPECT_EQ(hub.agent_id, "");
}

TEST_F(PackageInstallationTest, IdentityClashesAreConflicts) {
  // The built-in agent is removed first, so the first two cases show that removal does not free
  // its id or its agent id for others.
  ASSERT_TRUE(registry_remove(*registry_, "agent.codex", 0));
  struct Case {
    std::string label;
    std::string manifest;
  };
  const std::vector<Case> cases = {
      {"a built-in id", agent_manifest({.id = "agent.codex", .agent_id = "codex"})},
      {"a built-in agent id, removed or not",
       agent_manifest({.id = "acme.codex", .agent_id = "codex"})},
      {"a reserved provider", source_manifest("acme.local", "local-directory")},
      {"the built-in provider", source_manifest("acme.github", "github")},
  };
  for (const auto& c : cases) {
    // Each case overwrites the same file. The component is the agent fixture even for sources,
    // since these clashes are decided from the manifest at the preview.
    const auto path = write_package("clash.cvnx", c.manifest, "agent");
    auto shown = preview(path);
    ASSERT_FALSE(shown) << c.label;
    EXPECT_EQ(shown.error().code(), "extension_id_conflict") << c.label;
  }
}

// Same id, version and component but another name: both packages map to one version folder with
// different contents. The second is refused instead of overwriting the package the stored record
// refers to.
TEST_F(PackageInstallationTest, AnotherPackageInAnOccupiedVersionFolderIsAConflict) {
  ASSERT_TRUE(install(write_package("a.cvnx", agent_manifest(), "agent"), {}));
  const auto other = write_package("b.cvnx", agent_manifest({.name = "Renamed"}), "agent");
  auto clash = install(other, {});
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error().code(), "extension_id_conflict");
  EXPECT_EQ(stored().records.at("acme.helper").name, "Helper");
}

TEST_F(PackageInstallationTest, ASourceThatFailsItsTrialIsNotInstalled) {
  const auto source = write_package("hub.cvnx", source_manifest("acme.hub", "hub"), "echo");
  auto shown = preview(source);
  ASSERT_TRUE(shown) << shown.error();
  const RegistryState before = stored();
  // The grant is complete, so the trial is the only step left that can refuse.
  auto refused = registry_commit_install(*registry_, source.string(), *shown,
                                         {Permission::git_sources}, refuse_trial);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(),
            "extension_package: invalid_wasm: source identity differs from manifest");
  EXPECT_EQ(stored(), before);
  // A source that fails its trial must not leave even an empty folder for its id.
  EXPECT_FALSE(std::filesystem::exists(extensions_dir() / "packages" / "acme.hub"));
  auto broken = root_ / "incoming" / "broken.cvnx";
  // accept_check passes any component, so this refusal comes from reading the two-byte file as a
  // package.
  test_support::write_bytes(broken, "PK");
  EXPECT_EQ(preview(broken).error().code(), "extension_package_invalid");
}

// An installed version lives in "<version>-<component hash>": a version too long for that
// file name is the manifest's fault, found at the preview.
TEST_F(PackageInstallationTest, AVersionTooLongForItsFolderIsRefusedAtThePreview) {
  // The prefix "1.0.0-" takes 6 bytes, so version(190) is the prefix and 184 letters. The folder
  // name adds a dash and 64 hex digits: 190 + 65 = 255 bytes, the usual limit for a file name on
  // Linux, and 191 would make 256.
  const auto version = [](std::size_t bytes) { return "1.0.0-" + std::string(bytes - 6, 'a'); };
  for (std::size_t bytes : {191u, 195u, 224u, 256u}) {
    const auto path =
        write_package("long.cvnx", agent_manifest({.version = version(bytes)}), "agent");
    auto shown = preview(path);
    ASSERT_FALSE(shown) << bytes;
    EXPECT_EQ(shown.error().display(),
              "extension_package: invalid_manifest: version longer than 190 bytes")
        << bytes;
  }
  // The longest allowed version has to install for real, which shows that the limit is exact and
  // that the file system takes the folder name.
  ASSERT_TRUE(
      install(write_package("long.cvnx", agent_manifest({.version = version(190)}), "agent"), {}));
  EXPECT_TRUE(std::filesystem::exists(version_folder("acme.helper", version(190), "agent")));
}

// Whatever fails once the install has begun writing, it leaves no folder of its own behind.
TEST_F(PackageInstallationTest, AnInstallThatCannotStoreItsPackageLeavesNoFolder) {
  const auto path = write_package("helper.cvnx", agent_manifest(), "agent");
  auto shown = preview(path);
  ASSERT_TRUE(shown) << shown.error();
  auto package = read_extension_package(path);
  ASSERT_TRUE(package);
  // A name the file system refuses, as the longest versions once made.
  package->manifest.version = "1.0.0-" + std::string(250, 'a');
  // The preview refuses such a version, so it is set after reading, and install_extension_package
  // is called directly. Package and preview get the same manifest, so they still agree. The
  // version alone is 6 + 250 = 256 bytes, too long for a file name even before the hash is added.
  shown->manifest = package->manifest;
  const RegistryState before = stored();
  auto failed = install_extension_package(extensions_dir(),
                                          InstallRequest{*shown, *package, {}, {}}, *registry_);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code(), "extension_io");
  EXPECT_EQ(stored(), before);
  EXPECT_FALSE(std::filesystem::exists(extensions_dir() / "packages" / "acme.helper"));
  // Nothing was installed before, so the shared parent folder must not remain either.
  EXPECT_FALSE(std::filesystem::exists(extensions_dir() / "packages"));
}

// In the second process: file writes past a small size fail, as on a full disk; then an
// install of the package it is given is committed. Reports the error text.
constexpr const char* full_disk_variable = "CORVANE_INSTALL_TEST_FULL_DISK";

// The argument is "<root>|<package>", split at the first bar, so the root path must not contain
// one. The answer is "committed" or the text of whatever failed, and the parent compares it
// literally.
void run_full_disk_helper(const char* argument) {
  const std::string text = argument;
  const auto split = text.find('|');
  const std::filesystem::path root = text.substr(0, split);
  const std::string package = text.substr(split + 1);
  auto registry = sync_bundled_extensions(root);
  std::string answer = "no registry";
  if (registry) {
    auto shown = registry_preview_install(**registry, package, accept_check);
    // Writing past the size limit raises SIGXFSZ, which ends a process by default. With the signal
    // ignored the write fails with an error that the commit can report. Both calls come after the
    // sync and the preview, so only the commit meets the limit.
    if (shown) {
      ::signal(SIGXFSZ, SIG_IGN);
      // The limit holds for each file, not for the total: the package, under 4096 bytes, fits, and
      // the registry, over 8192, does not. It stays in force for the rest of the process, hence
      // the separate one.
      const rlimit limit{8192, 8192};
      ::setrlimit(RLIMIT_FSIZE, &limit);
      auto committed = registry_commit_install(**registry, package, *shown, {}, accept_trial);
      answer = committed ? "committed" : committed.error().display();
    } else {
      answer = shown.error().display();
    }
  }
  corvane::test_support::say_ready(answer.c_str());
}

// The variable exists for its initializer, which runs when the test binary starts, before any
// test; its value is not read.
[[maybe_unused]] const bool full_disk_helper =
    test_support::run_helper_in_main(full_disk_variable, run_full_disk_helper);

TEST_F(PackageInstallationTest, AFailedRegistryWriteDuringAnUpdateKeepsTheLastGoodVersion) {
  ASSERT_TRUE(install(write_package("v1.cvnx", agent_manifest(), "agent"), {}));
  // Enough other records that the registry outgrows what the disk will take, while the small
  // package still fits.
  RegistryState state = stored();
  // The fillers copy a valid record under ids and agent ids of their own. They are disabled
  // because they have no packages of their own, and the load at the end expects no diagnostics.
  for (int i = 0; i < 20; ++i) {
    ExtensionRecord filler = state.records.at("acme.helper");
    filler.id = "acme.filler-" + std::to_string(i);
    filler.agent_id = "filler-" + std::to_string(i);
    filler.enabled = false;
    state.records.emplace(filler.id, filler);
  }
  ASSERT_TRUE(write_registry_state(extensions_dir(), state));
  // This and the package size check below guard the premise of the test: without them a smaller
  // registry or a larger package could make the commit fail, or succeed, for another reason.
  ASSERT_GT(serialize_registry_state(state).size(), 8192u);
  const std::string before = read_bytes(extensions_dir() / "registry.json");

  const auto v2 = write_package("v2.cvnx", agent_manifest({.version = "2.0.0"}), "echo");
  ASSERT_LT(read_bytes(v2).size(), 4096u);
  {
    corvane::test_support::HelperChild child(full_disk_variable,
                                             root_.string() + "|" + v2.string());
    ASSERT_TRUE(child.started());
    // Error 27 is EFBIG on Linux, which shows that the size limit stopped the commit and nothing
    // earlier did.
    EXPECT_EQ(child.wait_ready(), "extension_io: File too large (os error 27)");
  }
  EXPECT_EQ(read_bytes(extensions_dir() / "registry.json"), before);
  const auto packages = extensions_dir() / "packages" / "acme.helper";
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(packages)) {
    left.push_back(entry.path().filename().string());
  }
  // Only the first version's folder may be left. The folder for 2.0.0, stored ahead of the
  // registry write that failed, has to be cleaned up again.
  EXPECT_EQ(left, std::vector<std::string>{"1.0.0-" +
                                           sha256_hex(test_support::fixture_component("agent"))});
  // A half-written temporary registry file would have a name with this prefix, so none may stay
  // behind.
  for (const auto& entry : std::filesystem::directory_iterator(extensions_dir())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".registry.json")) << entry.path();
  }

  // The next start loads the version that was working.
  auto restarted = std::move(*sync_bundled_extensions(root_));
  // The loader callback just returns "id@version" as the loaded extension, which shows the version
  // picked without running a component.
  auto loaded = load_agent_extensions<std::string>(
      *restarted, root_,
      [](ExtensionManifest manifest, std::span<const std::uint8_t>, const std::filesystem::path&,
         PermissionSet) -> base::MessageResult<std::string> {
        return manifest.id + "@" + manifest.version;
      });
  EXPECT_TRUE(loaded.diagnostics.empty());
  // The bundled agents are loaded too, so the test looks for one entry instead of comparing the
  // list.
  EXPECT_NE(std::find(loaded.extensions.begin(), loaded.extensions.end(), "acme.helper@1.0.0"),
            loaded.extensions.end());
}

// In the second process: installs one new version of the helper after another, for as long as
// it lives; the parent kills it at some point in the middle.
constexpr const char* install_loop_variable = "CORVANE_INSTALL_TEST_LOOP";

void run_install_loop_helper(const char* argument) {
  const std::filesystem::path root = argument;
  auto registry = sync_bundled_extensions(root);
  const std::string agent = test_support::fixture_component("agent");
  const std::string echo = test_support::fixture_component("echo");
  bool said = false;
  // If the sync failed the loop does not run at all and "failed" is reported below. The upper
  // bound only keeps the loop finite.
  for (int i = 0; registry && i < 100000; ++i) {
    const auto path = root / "incoming" / ("loop-" + std::to_string(i) + ".cvnx");
    // Even rounds use one component and odd rounds the other, so each update changes the component
    // hash as well as the version.
    test_support::write_bytes(
        path, write_extension_package(agent_manifest({.version = "1.0." + std::to_string(i)}),
                                      i % 2 ? echo : agent));
    auto shown = registry_preview_install(**registry, path.string(), accept_check);
    if (!shown || !registry_commit_install(**registry, path.string(), *shown, {}, accept_trial))
      break;
    // Reported once, after the first commit, so when the parent reads the process id at least one
    // version of the helper is stored.
    if (!said) corvane::test_support::say_ready(std::to_string(::getpid()).c_str());
    said = true;
  }
  if (!said) corvane::test_support::say_ready("failed");
  // Keeps the process alive after the loop ends, so the id it reported stays valid for the
  // parent's kill.
  corvane::test_support::wait_for_release();
}

[[maybe_unused]] const bool install_loop_helper =
    test_support::run_helper_in_main(install_loop_variable, run_install_loop_helper);

TEST_F(PackageInstallationTest, AProcessKilledDuringUpdatesLeavesALoadableRegistry) {
  {
    corvane::test_support::HelperChild child(install_loop_variable, root_.string());
    ASSERT_TRUE(child.started());
    const std::string ready = child.wait_ready();
    ASSERT_FALSE(ready.empty());
    ASSERT_NE(ready, "failed");
    // Lets the loop run on for a while, so the kill lands at an arbitrary step; the checks below
    // hold for any of them.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    // SIGKILL cannot be caught, so no cleanup code runs in the child.
    ASSERT_EQ(::kill(static_cast<pid_t>(std::stol(ready)), SIGKILL), 0);
    // The child must be gone before the registry is opened again, or it could still be writing.
    child.wait_exit(std::chrono::seconds(10));
  }
  // Whatever step the kill interrupted, the registry names a version whose package is whole.
  auto restarted = sync_bundled_extensions(root_);
  ASSERT_TRUE(restarted) << restarted.error();
  const ExtensionRecord helper = stored().records.at("acme.helper");
  // Resolving goes from the record to the package on disk, so it fails if the registry was stored
  // ahead of a complete package.
  auto artifacts = resolve_agent_record(**restarted, helper);
  EXPECT_TRUE(artifacts) << artifacts.error();
  EXPECT_EQ(artifacts->manifest.version, helper.version);

  // And the next update goes through, staging leftovers notwithstanding.
  const auto next = write_package("next.cvnx", agent_manifest({.version = "9.0.0"}), "agent");
  // Goes through the reopened registry, not the preview() helper, whose registry_ was opened
  // before the child made its changes.
  auto shown = registry_preview_install(**restarted, next.string(), accept_check);
  ASSERT_TRUE(shown) << shown.error();
  auto committed = registry_commit_install(**restarted, next.string(), *shown, {}, accept_trial);
  EXPECT_TRUE(committed) << committed.error();
}

}  // namespace package_installation_test
}  // namespace corvane::extension_runtime
