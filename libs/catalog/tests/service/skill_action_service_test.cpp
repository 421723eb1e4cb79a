/*
 * Checks how a skill action service is put together and what it answers afterwards. A service is
 * first created from agent bindings, then passed through the indexing of source bindings, and only
 * then asked for a source by id. Both steps compare the registry id of a binding with the id its
 * provider reports, and refuse a mismatch or a duplicate with an error instead of a service.
 * Lookups go by exact id and ask the provider whether it is available.
 */
#include "corvane/catalog/service/skill_action_service.hpp"

#include <gtest/gtest.h>

#include "../support/catalog_world.hpp"
#include "../support/fake_source_provider.hpp"

namespace corvane::catalog {
namespace skill_action_service_test {

using testing::DescriptorOnlySourceProvider;
using testing::TestAgentProvider;

// Holds the world that the services are built on and the helpers that make bindings. Apart from
// the agents, the arguments of a service are the same in each test, so a failed creation comes
// from the bindings.
class SkillActionServiceTest : public ::testing::Test {
 protected:
  ActionResult<SkillActionService> create(std::vector<AgentProviderBinding> agents) {
    return SkillActionService::create(world_.catalog(), world_.batch(), std::move(agents),
                                      world_.detector({}), world_.home());
  }
  // The registry id and the provider's own id are given separately so that a test can make them
  // disagree.
  static AgentProviderBinding agent(std::string registry_id, std::string id) {
    return {std::move(registry_id), std::make_shared<TestAgentProvider>(std::move(id), 0, ".a")};
  }
  // The provider is passed in and shared, not made here, so a test can check that a lookup returns
  // the very same object and can change its availability later.
  static SourceProviderBinding source(std::string registry_id,
                                      std::shared_ptr<DescriptorOnlySourceProvider> provider) {
    return {std::move(registry_id), std::move(provider)};
  }

  testing::CatalogWorld world_;
};

TEST_F(SkillActionServiceTest, EmptyProviderListsGiveAServiceWithoutSources) {
  // Indexing takes the created service and returns it in a result of its own. Empty lists are
  // valid at both steps, and a missing source only shows when it is looked up.
  auto service = index_source_providers(create({}).value(), {});
  ASSERT_TRUE(service.has_value());
  EXPECT_TRUE(service->agent_providers().empty());
  EXPECT_EQ(find_source_provider(*service, "local-directory").error(),
            SkillsActionError::unavailable("provider_not_found",
                                           "Source Provider was not found: local-directory"));
}

TEST_F(SkillActionServiceTest, AgentProvidersMustBeBoundUnderTheirOwnIdOnce) {
  struct Case {
    std::vector<AgentProviderBinding> agents;
    std::optional<std::string> failure;
  };
  // The expected registry id is "agent-provider." followed by the provider's own id, compared with
  // case: codex must be bound as agent-provider.codex, so agent-provider.Codex and a bare codex
  // are both refused.
  const std::vector<Case> cases = {
      {{agent("agent-provider.codex", "codex"), agent("agent-provider.claude", "claude")},
       std::nullopt},
      {{agent("agent-provider.Codex", "codex")},
       "Agent Provider codex is bound as agent-provider.Codex, expected agent-provider.codex"},
      {{agent("codex", "codex")},
       "Agent Provider codex is bound as codex, expected agent-provider.codex"},
      {{agent("agent-provider.codex", "codex"), agent("agent-provider.codex", "codex")},
       "Agent Provider IDs must be unique"},
      // The binding of the second one is checked before its id is counted.
      {{agent("agent-provider.codex", "codex"), agent("agent-provider.other", "codex")},
       "Agent Provider codex is bound as agent-provider.other, expected agent-provider.codex"},
  };
  for (const Case& c : cases) {
    auto service = create(c.agents);
    if (!c.failure) {
      ASSERT_TRUE(service.has_value()) << service.error();
      // The only case without a failure binds two agents. The check of the first one's id also
      // shows that the bindings keep the order they were given in.
      ASSERT_EQ(service->agent_providers().size(), 2u);
      EXPECT_EQ(service->agent_providers()[0].registry_id, "agent-provider.codex");
      continue;
    }
    ASSERT_FALSE(service.has_value());
    EXPECT_EQ(service.error(), SkillsActionError::state_failed(*c.failure));
  }
}

TEST_F(SkillActionServiceTest, AFailingAdapterStopsTheAssemblyBeforeLaterOnesAreAsked) {
  auto later = std::make_shared<TestAgentProvider>("late", 0, ".late");
  // The first binding is wrong and the second is right. That the second provider was never asked
  // for its descriptor shows that bindings are checked one by one and that the first failure ends
  // the work.
  auto service = create({agent("agent-provider.wrong", "codex"), {"agent-provider.late", later}});
  ASSERT_FALSE(service.has_value());
  EXPECT_EQ(later->descriptor_calls(), 0u);
}

TEST_F(SkillActionServiceTest, SourceProvidersAreIndexedByTheirDescriptorIdOnce) {
  auto local = std::make_shared<DescriptorOnlySourceProvider>("local-directory");
  auto github = std::make_shared<DescriptorOnlySourceProvider>("github");
  struct Case {
    std::vector<SourceProviderBinding> sources;
    std::optional<std::string> failure;
  };
  // The rule is the same as for agents, with the prefix "source-provider.". The last case binds
  // one correct pair twice, so only the duplicate can be at fault.
  const std::vector<Case> cases = {
      {{source("source-provider.local-directory", local), source("source-provider.github", github)},
       std::nullopt},
      {{source("source-provider.Local-Directory", local)},
       "Source Provider local-directory is bound as source-provider.Local-Directory, expected "
       "source-provider.local-directory"},
      {{source("source-provider.github", github), source("source-provider.github", github)},
       "Source Provider IDs must be unique"},
  };
  for (const Case& c : cases) {
    // Each case indexes into a newly created service, so sources accepted in one case cannot count
    // as duplicates in the next.
    auto service = index_source_providers(create({}).value(), c.sources);
    if (c.failure) {
      ASSERT_FALSE(service.has_value());
      EXPECT_EQ(service.error(), SkillsActionError::state_failed(*c.failure));
      continue;
    }
    ASSERT_TRUE(service.has_value()) << service.error();
    EXPECT_EQ(find_source_provider(*service, "github").value(), github);
    EXPECT_EQ(find_source_provider(*service, "local-directory").value(), local);
    // Exact bytes: no case folding.
    EXPECT_EQ(find_source_provider(*service, "GitHub").error().code(), "provider_not_found");
  }
}

TEST_F(SkillActionServiceTest, ALookupAsksTheProvidersAvailabilityEveryTime) {
  auto github = std::make_shared<DescriptorOnlySourceProvider>("github");
  auto service =
      index_source_providers(create({}).value(), {source("source-provider.github", github)})
          .value();
  ASSERT_TRUE(find_source_provider(service, "github").has_value());
  // The provider is switched off after the service was built and after a lookup had succeeded. An
  // answer remembered from either moment would still find it. The provider's own code and message
  // come back unchanged.
  github->set_unavailable("extension_disabled", "The GitHub extension is disabled");
  EXPECT_EQ(
      find_source_provider(service, "github").error(),
      SkillsActionError::unavailable("extension_disabled", "The GitHub extension is disabled"));
}

TEST_F(SkillActionServiceTest, SettingTheGitProbeTwiceKeepsTheSecond) {
  auto service = create({}).value();
  EXPECT_EQ(service.git_probe(), nullptr);
  // Both probes are discovered from the same inputs, so they can be told apart only by address,
  // which is what the last check compares.
  auto first = agent_detection::discover_system_git(
      world_.host(), agent_detection::EnvironmentView::fixed({}), {});
  auto second = agent_detection::discover_system_git(
      world_.host(), agent_detection::EnvironmentView::fixed({}), {});
  // The setter returns the service, so the calls can be chained, and the later call replaces the
  // probe set by the earlier one.
  service.with_git_probe(first).with_git_probe(second);
  EXPECT_EQ(service.git_probe(), second.get());
}

}  // namespace skill_action_service_test
}  // namespace corvane::catalog
