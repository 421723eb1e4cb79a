/*
 * Checks which texts are accepted as provider ids, and what building the built-in source providers
 * for a home folder returns. The provider tests look at the order, ids and availability of the
 * list, then cast to the concrete types to read the home and history settings they hold. Two
 * further tests pin down how a home path is stored when it can be resolved and when it cannot.
 */
#include "corvane/source_providers/builtin_providers.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvane/source_providers/agents/agent_filesystem_provider.hpp"
#include "corvane/source_providers/history/project_history_provider.hpp"
#include "corvane/source_providers/local/local_directory_provider.hpp"
#include "corvane/source_providers/source_provider_id.hpp"
#include "test_support.hpp"

namespace corvane::source_providers {
namespace builtin_providers_test {

TEST(SourceProviderId, ParsesLowerCaseIdsOnly) {
  // An id starts with a lower-case ASCII letter; digits and hyphens may follow, even doubled or at
  // the end.
  for (const char* valid : {"local-directory", "a", "x-", "a--b", "z9", "abc123"}) {
    auto id = SourceProviderId::parse(valid);
    ASSERT_TRUE(id.has_value()) << valid;
    EXPECT_EQ(id->as_string(), valid);
  }
  // The last text is UTF-8 with a two-byte letter, which the ASCII rule refuses.
  for (const char* invalid : {"", "9a", "-a", "Local", "a_b", "a.b", "a b", "caf\xc3\xa9"}) {
    auto id = SourceProviderId::parse(invalid);
    ASSERT_FALSE(id.has_value()) << invalid;
    EXPECT_EQ(id.error().code, "invalid_provider_id");
    EXPECT_EQ(id.error().message, std::string("invalid source provider id: ") + invalid);
    EXPECT_FALSE(id.error().field.has_value());
    EXPECT_FALSE(id.error().retryable);
  }
}

TEST(BuiltinSourceProviders, ThreeProvidersInRegistrationOrder) {
  testing::TempDir home;
  // codex is given twice, and the set read back below holds it once.
  auto providers =
      build_builtin_source_providers(home.path(), std::make_shared<const AgentHistoryProviders>(),
                                     {}, {"codex", "codex", "claude"}, {"/p/one"});
  ASSERT_EQ(providers.size(), 3u);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"source-provider.agent-filesystem", "agent-filesystem"},
      {"source-provider.local-directory", "local-directory"},
      {"source-provider.project-history", "project-history"},
  };
  // Component id and descriptor id are compared by position, so a changed order fails as well.
  for (std::size_t i = 0; i < providers.size(); ++i) {
    EXPECT_EQ(providers[i].component_id, expected[i].first);
    ASSERT_NE(providers[i].provider, nullptr);
    EXPECT_EQ(providers[i].provider->descriptor().id, expected[i].second);
    EXPECT_TRUE(providers[i].provider->descriptor().availability.available) << expected[i].second;
  }
  // The pointer form of the cast gives null for another type, which the next check reports before
  // the getters are used.
  const auto* history = dynamic_cast<const ProjectHistoryProvider*>(providers[2].provider.get());
  ASSERT_NE(history, nullptr);
  EXPECT_EQ(history->inactive_locators(), (std::set<std::string>{"claude", "codex"}));
  EXPECT_EQ(history->frozen_project_keys(), (std::set<std::string>{"/p/one"}));
  EXPECT_EQ(history->home(), home.path());
}

TEST(BuiltinSourceProviders, HomeThatCannotBeCanonicalisedIsHeldAsGiven) {
  const std::filesystem::path home = "/nonexistent/corvane-home";
  // The history pointer is null here: building the providers must work without it.
  auto providers = build_builtin_source_providers(home, nullptr, {}, {}, {});
  ASSERT_EQ(providers.size(), 3u);
  // These casts are to references, so a provider of another type throws std::bad_cast.
  EXPECT_EQ(dynamic_cast<const AgentFilesystemProvider&>(*providers[0].provider).home(), home);
  EXPECT_EQ(dynamic_cast<const LocalDirectoryProvider&>(*providers[1].provider).home(), home);
  EXPECT_EQ(dynamic_cast<const ProjectHistoryProvider&>(*providers[2].provider).home(), home);
}

TEST(BuiltinSourceProviders, HomeIsHeldCanonical) {
  testing::TempDir dir;
  dir.mkdir("real-home");
  dir.symlink(dir.str() + "/real-home", "home-link");
  // The provider is given the link and must hold the folder behind it.
  LocalDirectoryProvider provider(dir.path() / "home-link");
  EXPECT_EQ(provider.home(), dir.path() / "real-home");
}

}  // namespace builtin_providers_test
}  // namespace corvane::source_providers
