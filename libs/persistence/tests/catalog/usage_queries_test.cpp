/*
 * Checks the queries that tell which agents and providers the library's rows refer to. Small
 * helpers insert sources, items and centers, raw SQL adds the links between them, and the tests
 * then compare the query results with totals worked out by hand.
 */
#include "corvane/persistence/catalog/usage_queries.hpp"

#include <gtest/gtest.h>

#include "corvane/persistence/testing/journal_test_support.hpp"

namespace corvane::persistence {
namespace usage_queries_test {

using Agents = std::optional<std::vector<std::string>>;

// The answer, with a failure shown as its text.
Agents inactive(const StateStore& store, const char* center) {
  // A failed query is recorded as a test failure and then returned as an empty optional, so a test
  // expecting no answer still fails through the check here.
  auto result = inactive_agents_using_center(store, center);
  EXPECT_TRUE(result.has_value()) << result.error();
  return result.value_or(Agents{});
}

class UsageQueriesTest : public test_support::StoreTest {
 protected:
  void source(const std::string& id, const std::string& provider, const std::string& key,
              const std::string& metadata = "{}") {
    // Sources are stored with present set to 0, so the provider totals below also show that absent
    // sources count.
    exec(
        "INSERT INTO sources (id, provider_id, provider_key, name, locator, revision, "
        "provider_state_json, metadata_json, status, present) "
        "VALUES (?1, ?2, ?3, 'n', 'l', 'r', '{}', ?4, 'ready', 0)",
        id, provider, key, metadata);
  }
  void item(const std::string& id, const std::string& source_id) {
    exec(
        "INSERT INTO items (id, source_id, kind, name, relative_path, content_hash, "
        "read_token_json, present) VALUES (?1, ?2, 'skill', 'n', ?1, '', '{}', 1)",
        id, source_id);
  }
  // The key fills both the name and the normalized name, so pass it already in normalized form.
  void center(const std::string& id, const std::string& key) {
    exec(
        "INSERT INTO centers (id, kind, name, normalized_name, artifact_hash) "
        "VALUES (?1, 'skill', ?2, ?2, 'h')",
        id, key);
  }
};

// Agent a uses c1 directly. Agents b and b2 reach it through the subagent s1, whose skill key pdf
// matches the center's normalized name.
TEST_F(UsageQueriesTest, InactiveAgentsIncludeThoseReachedThroughSubagentSkills) {
  center("c1", "pdf");
  center("c2", "docx");
  exec("INSERT INTO agent_applications VALUES ('c1', 'a', 'h')");
  exec("INSERT INTO subagents VALUES ('s1', 'Rev', 'rev', 'd', 'p', 1)");
  exec("INSERT INTO subagent_skills VALUES ('s1', 'skill', 'pdf')");
  exec("INSERT INTO subagent_installations VALUES ('s1', 'b', '{}')");
  exec("INSERT INTO subagent_installations VALUES ('s1', 'b2', '{}')");

  // Without an active set nothing is known to be inactive.
  EXPECT_EQ(inactive(store(), "c1"), Agents());
  store().with_active_agents({"a"});
  EXPECT_EQ(inactive(store(), "c1"), std::optional(std::vector<std::string>{"b", "b2"}));
  EXPECT_EQ(inactive(store(), "c2"), Agents());
  store().with_active_agents({"a", "b", "b2"});
  // When every user is active the answer is an empty optional, not an empty list.
  EXPECT_EQ(inactive(store(), "c1"), Agents());
}

TEST_F(UsageQueriesTest, CountsRowsPerAgentAndPerProvider) {
  source("s1", "git", "k1");
  source("s2", "git", "k2");
  source("s3", "agent-filesystem", "k3", R"({"agentId":"claude"})");
  // This metadata names no agent, so s4 counts for its provider but adds nothing to the agent
  // totals.
  source("s4", "agent-filesystem", "k4", R"({"other":1})");
  item("i1", "s1");
  item("i2", "s1");
  item("i3", "s2");
  center("c1", "pdf");
  exec("INSERT INTO origins VALUES ('c1', 'i1')");
  exec("INSERT INTO agent_applications VALUES ('c1', 'claude', 'h')");
  exec("INSERT INTO managed_entries VALUES ('codex', 'pdf', 'c1', '/e', '/t', 'h', NULL)");

  auto providers = count_provider_usage(store());
  ASSERT_TRUE(providers.has_value()) << providers.error();
  // For git, two sources, three items and one origin make 6; agent-filesystem has only its two
  // sources.
  EXPECT_EQ(*providers,
            (std::map<std::string, std::uint64_t>{{"agent-filesystem", 2}, {"git", 6}}));
  auto agents = count_agent_usage(store());
  ASSERT_TRUE(agents.has_value()) << agents.error();
  // claude gets one from the application and one from the metadata of s3; codex gets one from its
  // managed entry.
  EXPECT_EQ(*agents, (std::map<std::string, std::uint64_t>{{"claude", 2}, {"codex", 1}}));
}

}  // namespace usage_queries_test
}  // namespace corvane::persistence
