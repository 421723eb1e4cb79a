// The component registry: who provides each component, from the loaded agents and the
// extension registry's listing, with the built-in modules' fixed entries winning.
#include "corvane/bootstrap/registries/component_registry.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "corvane/bootstrap/runtime/desktop_runtime.hpp"

namespace corvane::bootstrap {
namespace component_registry_test {

using Entries = std::vector<std::pair<std::string, std::string>>;
using extension_runtime::ExtensionRecord;

// Kept sorted by component name, because cases compare it directly with the registry's ordered
// entries. A new entry must go in its sorted place. One owner may provide several components, as
// prerequisite.git does.
const Entries k_fixed = {
    {"source-provider.agent-filesystem", "source.agent-filesystem"},
    {"source-provider.local-directory", "source.local-directory"},
    {"source-provider.project-history", "source.project-history"},
    {"startup-prerequisite.git", "prerequisite.git"},
    {"ui.startup.git-install", "prerequisite.git"},
};

// By default a record is enabled and not removed, so a case spells out a state only where it
// matters.
ExtensionRecord record(std::string id, std::string capability,
                       std::optional<std::string> provider_id, bool enabled = true,
                       bool removed = false) {
  ExtensionRecord out;
  out.id = std::move(id);
  out.capability = std::move(capability);
  out.provider_id = std::move(provider_id);
  out.enabled = enabled;
  out.removed = removed;
  return out;
}

// Merges a case's own entries into the fixed ones. Here an extra entry replaces a fixed one of the
// same name, whereas the registry keeps the fixed one, so a case about such a clash must expect
// k_fixed itself.
Entries with_fixed(Entries extra) {
  Entries all = k_fixed;
  for (auto& entry : extra) {
    // Drops the earlier entry of that name first, so that each component stays in the list once.
    std::erase_if(all, [&](const auto& fixed) { return fixed.first == entry.first; });
    all.push_back(std::move(entry));
  }
  // The appended entries are out of place until this sort. Names are unique by now, so the owner
  // never decides the order.
  std::sort(all.begin(), all.end());
  return all;
}

// The agents are those that loaded, each as its extension id followed by its agent id. The listing
// may also hold extensions that are disabled or removed. The expected entries must be in sorted
// order.
struct RegistryCase {
  std::string name;
  std::vector<AgentComponentOwner> agents;
  std::vector<ExtensionRecord> listing;
  Entries expected;
};

class Components : public ::testing::TestWithParam<RegistryCase> {};

TEST_P(Components, NamesTheOwnerOfEachComponent) {
  const ComponentRegistry registry =
      build_component_registry(GetParam().agents, GetParam().listing);
  // Copied in the registry's own order and not sorted here, so the comparison covers the order as
  // well as the owners.
  Entries entries(registry.entries().begin(), registry.entries().end());
  EXPECT_EQ(entries, GetParam().expected);
}

// A loaded agent owns three components named after its agent id: {"agent.codex", "codex"} gives
// agent-invoker.codex, agent-provider.codex and history-locator.codex. A listed source extension
// owns source-provider. plus its provider id, even when disabled or removed. It needs both the
// source-provider.v1 capability and a provider id, so agent.x, which has the id "github" but the
// capability agent.v1, adds nothing. Where two agents or two records claim one name the later
// wins, but neither displaces a fixed entry.
INSTANTIATE_TEST_SUITE_P(
    ComponentRegistry, Components,
    ::testing::Values(RegistryCase{"NothingInstalled", {}, {}, k_fixed},
                      // Iteration is in byte order, so the invoker comes first.
                      RegistryCase{"OneLoadedAgent",
                                   {{"agent.codex", "codex"}},
                                   {record("agent.codex", "agent.v1", std::nullopt)},
                                   {{"agent-invoker.codex", "agent.codex"},
                                    {"agent-provider.codex", "agent.codex"},
                                    {"history-locator.codex", "agent.codex"},
                                    {"source-provider.agent-filesystem", "source.agent-filesystem"},
                                    {"source-provider.local-directory", "source.local-directory"},
                                    {"source-provider.project-history", "source.project-history"},
                                    {"startup-prerequisite.git", "prerequisite.git"},
                                    {"ui.startup.git-install", "prerequisite.git"}}},
                      // Registered but not loaded: nothing of it.
                      RegistryCase{"AnAgentThatDidNotLoad",
                                   {},
                                   {record("agent.codex", "agent.v1", std::nullopt, false)},
                                   k_fixed},
                      RegistryCase{"TheLaterOfTwoAgentsWithOneIdOwnsAll",
                                   {{"agent.codex", "codex"}, {"agent.codex-fork", "codex"}},
                                   {},
                                   with_fixed({{"agent-invoker.codex", "agent.codex-fork"},
                                               {"agent-provider.codex", "agent.codex-fork"},
                                               {"history-locator.codex", "agent.codex-fork"}})},
                      RegistryCase{"ASourceExtensionInAnyState",
                                   {},
                                   {record("source.github", "source-provider.v1", "github", false),
                                    record("source.gone", "source-provider.v1", "gone", true, true),
                                    record("source.broken", "source-provider.v1", "broken")},
                                   with_fixed({{"source-provider.broken", "source.broken"},
                                               {"source-provider.github", "source.github"},
                                               {"source-provider.gone", "source.gone"}})},
                      RegistryCase{"TheBuiltInModulesWin",
                                   {},
                                   {record("source.mine", "source-provider.v1", "local-directory")},
                                   k_fixed},
                      RegistryCase{"RecordsWithoutASourceProvider",
                                   {},
                                   {record("source.nameless", "source-provider.v1", std::nullopt),
                                    record("agent.x", "agent.v1", "github")},
                                   k_fixed},
                      RegistryCase{"TheLaterRecordOfOneProviderWins",
                                   {},
                                   {record("source.a", "source-provider.v1", "shared"),
                                    record("source.b", "source-provider.v1", "shared")},
                                   with_fixed({{"source-provider.shared", "source.b"}})}),
    [](const auto& info) { return info.param.name; });

TEST(ComponentRegistry, AnswersTheOwnerOfOneComponent) {
  // The listing is empty, which shows that an agent's components come from the loaded agents
  // alone.
  const ComponentRegistry registry = build_component_registry({{"agent.codex", "codex"}}, {});
  EXPECT_EQ(registry.owner_of("agent-provider.codex"), "agent.codex");
  // Fixed entries are found by the same lookup as those of agents.
  EXPECT_EQ(registry.owner_of("ui.startup.git-install"), "prerequisite.git");
  // A component that nobody provides has no owner, and asking for it is not an error.
  EXPECT_EQ(registry.owner_of("agent-provider.claude-code"), std::nullopt);
}

// The second list is empty, so a contribution added to either list must be added here too.
TEST(StartupContributions, AreTheGitInstallationPanelAlone) {
  EXPECT_EQ(build_startup_contributions(),
            (StartupContributions{{"git-install"}, std::vector<std::string>{}}));
}

}  // namespace component_registry_test
}  // namespace corvane::bootstrap
