// The source-provider registry over a real extension registry: the program's own built-in
// extensions reconciled and loaded as at start-up, changed the way the user changes them, and an
// installed extension whose package no longer loads.
#include "corvane/bootstrap/registries/source_provider_registry.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "../support/temp_folder.hpp"
#include "corvane/bootstrap/registries/builtin_skills_provider.hpp"
#include "corvane/discovery/providers/provider_index.hpp"
#include "corvane/extension_runtime/registry/bundled_reconciliation.hpp"
#include "corvane/extension_runtime/registry/extension_loading.hpp"
#include "corvane/extension_runtime/registry/host_loading.hpp"
#include "corvane/extension_runtime/registry/registry_operations.hpp"
#include "corvane/json/reader.hpp"
#include "corvane/json/write.hpp"
#include "corvane/source_providers/wasm_source/wasm_source_provider.hpp"

namespace corvane::bootstrap {
namespace source_provider_registry_test {

namespace ext = extension_runtime;
namespace sp = source_providers;
namespace fs = std::filesystem;
using testing::TempFolder;
using testing::write_file;

// The extension's id. Its provider is called "github" and is registered as
// "source-provider.github"; the tests use all three forms, and they are not interchangeable.
constexpr std::string_view k_github = "source.github";

// Gives each test its own data and home folders and plays a start-up over them. A test changes the
// stored state first, then calls build(), then looks at the result and at what build() left in the
// members.
class ProviderRegistry : public ::testing::Test {
 protected:
  ProviderRegistry() {
    fs::create_directories(data());
    fs::create_directories(home());
  }

  fs::path data() const { return folder_.path() / "data"; }
  fs::path home() const { return folder_.path() / "home"; }

  // Opens the registry from the data folder anew on each call, so it reflects whatever
  // change_record() or an earlier operation has written there.
  std::unique_ptr<ext::ExtensionRegistry> registry() const {
    auto synced = ext::sync_bundled_extensions(data());
    EXPECT_TRUE(synced.has_value());
    return std::move(*synced);
  }
  // The revision as stored at this moment; registry_set_enabled() takes it along with the change.
  std::uint64_t revision() const {
    return ext::load_extension_listing(*registry()).value().revision;
  }
  // Edits the stored state directly, for situations the user's own operations would not produce.
  // Reading, editing and writing all happen under the registry lock.
  void change_record(std::string_view id, const std::function<void(ext::ExtensionRecord&)>& edit) {
    const fs::path folder = ext::extensions_directory(data());
    auto lock = ext::lock_registry(folder);
    ASSERT_TRUE(lock.has_value());
    auto state = ext::read_registry_state(folder).value();
    // An id that is not there yet gets a default record, which the edit then fills. The tests add
    // "source.acme" this way.
    edit(state.records[std::string(id)]);
    ASSERT_TRUE(ext::write_registry_state(folder, state).has_value());
    // Released explicitly, so its result can be checked and the lock is gone before build() opens
    // the same registry.
    ASSERT_TRUE(lock->unlock().has_value());
  }

  // Loads what a start-up would load and builds the registry from it.
  std::expected<SourceProviderRegistry, ServiceError> build() {
    auto extensions = registry();
    // Whatever a test does not set up stays empty here; the fields below mirror the parts a
    // start-up gathers.
    SourceProviderRegistryInputs inputs(host_);
    inputs.home = home();
    inputs.store_root = data();
    // A fixed PATH keeps the search for git independent of the environment the tests are started
    // from.
    inputs.git = agent_detection::discover_system_git(
        host_, agent_detection::EnvironmentView::fixed({{"PATH", "/usr/bin:/bin"}}));
    // The range is a member of a temporary, whose lifetime the loop extends, so the agents can be
    // moved out of it one by one.
    for (auto& agent : ext::load_agent_extensions(*extensions, home()).extensions) {
      inputs.agents.push_back(
          std::make_shared<const ext::adapter::ExtensionAgent>(std::move(agent)));
    }
    auto sources = ext::load_source_extensions(*extensions, home());
    inputs.source_extensions = sources.extensions;
    // Kept for the tests, because loading reports a broken extension as a diagnostic and does not
    // fail.
    source_diagnostics_ = sources.diagnostics;
    loaded_sources_ = sources.extensions;
    // The listing also names extensions that did not load. Comparing it with the loaded ones is
    // what makes a placeholder possible for a disabled, removed or broken source.
    inputs.listing = ext::load_extension_listing(*extensions).value().records;
    // Appended after the loaded sources and without a listing record, so a test can slip in a
    // component that no installation produced.
    inputs.source_extensions.insert(inputs.source_extensions.end(), extra_sources_.begin(),
                                    extra_sources_.end());
    return build_source_provider_registry(inputs);
  }

  // Meaningful only after build(), which fills the list; before that it answers false. Tests that
  // need the real component skip themselves when it is not there.
  bool github_loaded() const {
    for (const auto& source : loaded_sources_) {
      if (source->manifest.id == k_github) return true;
    }
    return false;
  }

  TempFolder folder_;
  platform::ProcessOwner host_ = platform::create_process_host();
  // Set by a test before build(); the other two lists below are results of it.
  std::vector<ext::SharedSourceComponent> extra_sources_;
  std::vector<ext::SharedSourceComponent> loaded_sources_;
  std::vector<ext::ExtensionLoadDiagnostic> source_diagnostics_;
};

// Keeps the order of registration, which the tests compare as well as the ids.
std::vector<std::string> bindings(const SourceProviderRegistry& registry) {
  std::vector<std::string> out;
  for (const auto& binding : registry.providers) out.push_back(binding.registry_id);
  return out;
}

// The reference points at a provider held by the registry, so the registry must outlive its use.
// An unknown id throws with the id in the text, which fails the test with a readable reason.
const sp::SourceProvider& provider(const SourceProviderRegistry& registry, std::string_view id) {
  for (const auto& binding : registry.providers) {
    if (binding.registry_id == id) return *binding.provider;
  }
  throw std::runtime_error("no provider " + std::string(id));
}

// Feeds the assembled bindings to the index that discovery builds, to show that the two agree.
// Duplicate provider ids are refused there, not during the assembly.
std::expected<discovery::ProviderIndex, discovery::SourceLifecycleError> index_of(
    const SourceProviderRegistry& registry) {
  std::vector<discovery::ProviderBinding> entries;
  for (const auto& binding : registry.providers) {
    entries.push_back({binding.registry_id, binding.provider});
  }
  return discovery::build_provider_index(std::move(entries), nullptr);
}

// Agents, sources and listing all stay empty, so what remains is the fixed part of the list and
// its order.
TEST(SourceProviderRegistry, WithNothingInstalledListsTheFourBuiltInProviders) {
  TempFolder folder;
  SourceProviderRegistryInputs inputs(platform::create_process_host());
  inputs.home = folder.path();
  inputs.store_root = folder.path();
  auto built = build_source_provider_registry(inputs);
  ASSERT_TRUE(built) << built.error().code();
  EXPECT_EQ(bindings(*built),
            (std::vector<std::string>{
                "source-provider.agent-filesystem", "source-provider.local-directory",
                "source-provider.project-history", "source-provider.bundled-skills"}));
  EXPECT_TRUE(built->agent_providers.empty());
  // The pointer form of dynamic_cast yields null for any other type, so this checks the class
  // behind the last id.
  EXPECT_NE(dynamic_cast<const BuiltinSkillsProvider*>(built->providers.back().provider.get()),
            nullptr);
  auto index = index_of(*built);
  ASSERT_TRUE(index) << index.error().message();
  EXPECT_EQ(index->providers().size(), 4u);
}

TEST_F(ProviderRegistry, TheBuiltInGitSourceIsRegisteredOnceBeforeTheBuiltInSkills) {
  auto built = build();
  ASSERT_TRUE(built) << built.error().code();
  // Comes after build(), which fills the list this looks at, and before the checks that need the
  // real component.
  if (!github_loaded()) GTEST_SKIP() << "built-in components not built";
  // The source extension stands after the three providers that lead the list and before the
  // built-in skills, which stay last.
  EXPECT_EQ(bindings(*built),
            (std::vector<std::string>{"source-provider.agent-filesystem",
                                      "source-provider.local-directory",
                                      "source-provider.project-history", "source-provider.github",
                                      "source-provider.bundled-skills"}));
  const auto* github =
      dynamic_cast<const sp::WasmSourceProvider*>(&provider(*built, "source-provider.github"));
  // Stops here on another type, such as a placeholder, since the pointer is used below.
  ASSERT_NE(github, nullptr);
  EXPECT_TRUE(github->descriptor().availability.available);
  // The cache folder is derived from the store root, which build() sets to the data folder.
  EXPECT_EQ(github->git_access().cache_root, data() / "git-cache");

  // Agents are registered in a list of their own and do not appear among the source providers
  // compared above.
  std::vector<std::string> agents;
  for (const auto& binding : built->agent_providers) agents.push_back(binding.registry_id);
  EXPECT_EQ(agents,
            (std::vector<std::string>{"agent-provider.claude-code", "agent-provider.codex",
                                      "agent-provider.openclaw", "agent-provider.opencode"}));
  ASSERT_TRUE(index_of(*built));
}

// Two flags to store in the record, and the message the placeholder must then show.
struct PlaceholderCase {
  std::string name;
  bool removed;
  bool enabled;
  std::string reason;
};

class UnusableGitSource : public ProviderRegistry,
                          public ::testing::WithParamInterface<PlaceholderCase> {};

// An extension the user has turned off or removed keeps its place in the list, so sources saved
// from it still find a provider that can say why it does not work.
TEST_P(UnusableGitSource, StaysRegisteredAsUnavailableWithItsReason) {
  // Done before build(), whose reconciliation of the built-in extensions must leave both flags as
  // they are for the reason to come out right.
  change_record(k_github, [&](ext::ExtensionRecord& record) {
    record.removed = GetParam().removed;
    record.enabled = GetParam().enabled;
  });
  auto built = build();
  ASSERT_TRUE(built) << built.error().code();
  EXPECT_FALSE(github_loaded());
  // Index 3 is the position the working provider takes as well, so turning the extension off does
  // not reorder the list.
  EXPECT_EQ(bindings(*built)[3], "source-provider.github");
  EXPECT_EQ(built->providers.size(), 5u);
  const auto* placeholder = dynamic_cast<const sp::UnavailableSourceProvider*>(
      &provider(*built, "source-provider.github"));
  ASSERT_NE(placeholder, nullptr);
  EXPECT_EQ(placeholder->descriptor().availability,
            (ext::SourceProviderAvailability{false, "provider_unavailable", GetParam().reason}));
  // The name still comes from the saved descriptor, although the component was not loaded.
  EXPECT_EQ(placeholder->descriptor().display_name, "GitHub");
  ASSERT_TRUE(index_of(*built));
}

// The last row sets removed and enabled together. A test of the enabled flag alone would find
// nothing wrong, so the removal has to be looked at on its own.
INSTANTIATE_TEST_SUITE_P(
    SourceProviderRegistry, UnusableGitSource,
    ::testing::Values(PlaceholderCase{"Disabled", false, false, "Source extension is disabled"},
                      PlaceholderCase{"Removed", true, false, "Source extension was removed"},
                      // Removed is told first.
                      PlaceholderCase{"RemovedButEnabled", true, true,
                                      "Source extension was removed"}),
    [](const auto& info) { return info.param.name; });

// Reaches the disabled state through the registry's own operation instead of an edited record, and
// must end in the same message.
TEST_F(ProviderRegistry, DisablingTheGitSourceTheWayTheUserDoesLeavesAPlaceholder) {
  auto disabled = ext::registry_set_enabled(*registry(), k_github, false, revision());
  ASSERT_TRUE(disabled.has_value()) << disabled.error();
  auto built = build();
  ASSERT_TRUE(built);
  EXPECT_EQ(provider(*built, "source-provider.github").descriptor().availability.message,
            "Source extension is disabled");
}

// An installed extension of its own provider id, as the GitHub one's descriptor declares it.
ext::ExtensionRecord installed_record(const ext::ExtensionRecord& github, std::string id,
                                      std::string provider_id) {
  // Starts from a complete record, so only the parts that make it a separate, installed and active
  // extension need changing.
  ext::ExtensionRecord record = github;
  record.id = std::move(id);
  record.provider_id = provider_id;
  record.bundled = false;
  record.enabled = true;
  record.removed = false;
  // The provider id is stored twice, in the record and inside the saved descriptor's JSON. Both
  // are changed to agree: "github" becomes "acme" in each.
  json::Value descriptor = json::parse_value(*github.source_descriptor_json).value();
  descriptor.as_object().insert_or_assign("id", json::Value(provider_id));
  record.source_descriptor_json = json::to_compact_string(descriptor);
  return record;
}

TEST_F(ProviderRegistry, AnInstalledExtensionThatFailsToLoadBecomesUnavailable) {
  auto state = ext::read_registry_locked(ext::extensions_directory(data())).value();
  const ext::ExtensionRecord github = state.records.at(std::string(k_github));
  // installed_record() dereferences this optional, so its presence is asserted first.
  ASSERT_TRUE(github.source_descriptor_json);
  const ext::ExtensionRecord acme = installed_record(github, "source.acme", "acme");
  // Replaces the whole record, not single fields, under the new id.
  change_record("source.acme", [&](ext::ExtensionRecord& record) { record = acme; });
  // The package is there but is no package any more.
  write_file(ext::installed_package_path(ext::extensions_directory(data()), acme), "not a zip");

  auto built = build();
  ASSERT_TRUE(built) << built.error().code();
  // The failure to load must be reported under the extension's id, while the assembly itself still
  // succeeds.
  bool reported = false;
  for (const auto& diagnostic : source_diagnostics_)
    reported |= diagnostic.subject == "source.acme";
  EXPECT_TRUE(reported);
  const std::vector<std::string> order = bindings(*built);
  // Guards the index from the end on the next line. Counting from the end keeps the check
  // independent of how many providers stand before this one.
  ASSERT_GE(order.size(), 5u);
  EXPECT_EQ(order[order.size() - 2], "source-provider.acme");
  EXPECT_EQ(order.back(), "source-provider.bundled-skills");
  const sp::SourceProvider& placeholder = provider(*built, "source-provider.acme");
  EXPECT_NE(dynamic_cast<const sp::UnavailableSourceProvider*>(&placeholder), nullptr);
  // An enabled extension that could not be loaded has its own reason, distinct from the disabled
  // and removed ones.
  EXPECT_EQ(placeholder.descriptor().availability,
            (ext::SourceProviderAvailability{false, "provider_unavailable",
                                             "Source extension could not be loaded"}));
  // Its saved sources fail cleanly.
  sp::CancellationFlag flag;
  const sp::SavedSourceRecord saved{std::string(64, 'f'), "k", "n", "l", "r", {}, {}};
  // The operation answers the general inactive error, not the reason shown in the descriptor.
  EXPECT_EQ(placeholder.check({saved, "skill"}, flag).error(),
            content_contracts::SourceProviderError::make("provider_unavailable",
                                                         "Source extension is inactive", false));
  ASSERT_TRUE(index_of(*built));
}

// A placeholder is built from the saved descriptor. Without one the whole assembly fails, so the
// extension does not silently vanish from the list.
TEST_F(ProviderRegistry, AnUnloadedExtensionWithoutItsSavedDescriptorStopsTheAssembly) {
  auto state = ext::read_registry_locked(ext::extensions_directory(data())).value();
  ext::ExtensionRecord acme =
      installed_record(state.records.at(std::string(k_github)), "source.acme", "acme");
  // Disabled, so it is not loaded and the assembly has to fall back on the descriptor that the
  // next line takes away.
  acme.enabled = false;
  acme.source_descriptor_json.reset();
  change_record("source.acme", [&](ext::ExtensionRecord& record) { record = acme; });
  auto built = build();
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().code(), "extension_state_invalid");
  // The message belongs to one particular form of the error, so that form is asked for and checked
  // before it is read.
  const auto* coded = built.error().get_if<ServiceError::Coded>();
  ASSERT_NE(coded, nullptr);
  EXPECT_EQ(coded->message, "missing source descriptor");
}

// Placeholders exist for source extensions only: a disabled agent is simply absent from both
// lists.
TEST_F(ProviderRegistry, AnInactiveAgentExtensionHasNoPlaceholder) {
  auto disabled = ext::registry_set_enabled(*registry(), "agent.codex", false, revision());
  ASSERT_TRUE(disabled.has_value()) << disabled.error();
  auto built = build();
  ASSERT_TRUE(built);
  for (const auto& binding : built->providers) {
    // Searches for the bare name, so a placeholder registered under any prefix would be noticed.
    EXPECT_EQ(binding.registry_id.find("codex"), std::string::npos) << binding.registry_id;
  }
  for (const auto& binding : built->agent_providers) {
    EXPECT_NE(binding.registry_id, "agent-provider.codex");
  }
}

TEST_F(ProviderRegistry, AnExtensionClaimingABuiltInProviderIdIsRefusedByTheIndex) {
  // This first build is needed for its side effect: it fills loaded_sources_, from which the copy
  // below is made.
  ASSERT_TRUE(build());
  if (!github_loaded()) GTEST_SKIP() << "built-in components not built";
  for (const auto& source : loaded_sources_) {
    if (source->manifest.id != k_github) continue;
    // A copy, because the loaded component is shared and must keep its own ids.
    auto copy = std::make_shared<ext::adapter::SourceComponent>(*source);
    // The extension id is a new one, so the clash lies only in the provider id set on the next
    // line.
    copy->manifest.id = "source.local";
    copy->descriptor.id = "local-directory";
    extra_sources_.push_back(std::move(copy));
  }
  auto built = build();
  // The assembly accepts the duplicate; it is building the index that refuses it.
  ASSERT_TRUE(built);
  auto index = index_of(*built);
  ASSERT_FALSE(index);
  EXPECT_EQ(index.error().code(), "provider_contract");
  EXPECT_EQ(index.error().message(),
            "source provider contract failed: duplicate source provider id: local-directory");
}

// The entry to leave out sits in the middle, so the expectation also shows that the others keep
// their order.
TEST(SourceProviderRegistry, TheFrontEndsProviderListLeavesTheBuiltInSkillsOut) {
  std::vector<ext::SourceProviderDescriptor> descriptors(4);
  descriptors[0].id = "agent-filesystem";
  descriptors[1].id = "bundled-skills";
  descriptors[2].id = "github";
  descriptors[3].id = "local-directory";
  std::vector<std::string> listed;
  for (const auto& descriptor : listed_provider_descriptors(descriptors)) {
    listed.push_back(descriptor.id);
  }
  EXPECT_EQ(listed, (std::vector<std::string>{"agent-filesystem", "github", "local-directory"}));
}

}  // namespace source_provider_registry_test
}  // namespace corvane::bootstrap
