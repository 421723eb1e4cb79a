/*
 * Answers, from the state database, how much each agent or provider is used and which agents
 * outside the active set still use a center. The two counting functions supply SQL to count_rows,
 * which holds the lock and builds the map. inactive_agents_using_center takes the lock itself and
 * filters in memory, because the active set lives in the store object.
 */
#include "corvane/persistence/catalog/usage_queries.hpp"

#include <algorithm>

#include "corvane/persistence/db/state_database.hpp"

namespace corvane::persistence {
namespace {

using Counts = std::map<std::string, std::uint64_t>;

// Expects an id in column 0 and its count in column 1. Counts for a repeated id are added up:
// ("a", 2) and ("a", 3) give 5.
StoreResult<Counts> count_rows(const StateStore& store, std::string_view sql) {
  return with_connection<StateStoreFamily>(
      store.database(), [&](Connection& c) -> StoreResult<Counts> {
        auto rows = CORVANE_TRY(
            store_result(c.query_all(sql, read_columns_at<std::string, std::uint64_t>(0, 1))));
        Counts counts;
        for (auto& [id, count] : rows) counts[id] += count;
        return counts;
      });
}

}  // namespace

// Returns nullopt both when no active set is known and when no inactive agent uses the center, so
// a returned list is never empty.
base::MessageResult<std::optional<std::vector<std::string>>> inactive_agents_using_center(
    const StateStore& store, std::string_view center_id) {
  const auto& active = store.active_agents();
  if (!active) return std::nullopt;
  auto guard = store.database().lock_state_connection();
  if (!guard) return std::unexpected(guard.error().message());
  // Subagents reach a center through their skills, matched by kind and normalized name because the
  // skill row is joined without a center id.
  auto agents = guard->connection().query_all(
      "SELECT agent_id FROM agent_applications WHERE center_id = ?1 "
      "UNION SELECT agent_id FROM managed_entries WHERE center_id = ?1 "
      "UNION SELECT i.agent_id FROM subagent_installations i "
      "JOIN subagent_skills k ON k.subagent_id = i.subagent_id "
      "JOIN centers c ON c.kind = k.skill_kind AND c.normalized_name = k.skill_name_key "
      "WHERE c.id = ?1",
      read_first_column<std::string>, center_id);
  if (!agents) return std::unexpected(agents.error().text());
  std::vector<std::string> inactive;
  for (auto& agent : *agents) {
    if (!active->contains(agent)) inactive.push_back(std::move(agent));
  }
  std::sort(inactive.begin(), inactive.end());
  // std::unique drops equal neighbours, which is why the sort comes first.
  inactive.erase(std::unique(inactive.begin(), inactive.end()), inactive.end());
  if (inactive.empty()) return std::nullopt;
  return inactive;
}

// UNION ALL keeps repeats, so rows are counted, not distinct uses: two applications and one
// managed entry give 3. The typeof test drops sources whose metadata has no text agentId.
StoreResult<Counts> count_agent_usage(const StateStore& store) {
  return count_rows(
      store,
      "SELECT agent_id, COUNT(*) FROM ("
      "SELECT agent_id FROM agent_applications "
      "UNION ALL SELECT agent_id FROM managed_entries "
      "UNION ALL SELECT agent_id FROM subagent_installations "
      "UNION ALL SELECT json_extract(metadata_json, '$.agentId') AS agent_id FROM sources "
      "WHERE provider_id = 'agent-filesystem') "
      "WHERE typeof(agent_id) = 'text' GROUP BY agent_id");
}

// A provider scores once for each source, item and origin: one source with three items and two
// origins gives 6.
StoreResult<Counts> count_provider_usage(const StateStore& store) {
  return count_rows(
      store,
      "SELECT provider_id, COUNT(*) FROM ("
      "SELECT provider_id FROM sources "
      "UNION ALL SELECT s.provider_id FROM items i JOIN sources s ON s.id = i.source_id "
      "UNION ALL SELECT s.provider_id FROM origins o JOIN items i ON i.id = o.item_id "
      "JOIN sources s ON s.id = i.source_id) GROUP BY provider_id");
}

}  // namespace corvane::persistence
