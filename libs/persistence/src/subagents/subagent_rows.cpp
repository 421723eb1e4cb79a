/*
 * Loads the stored subagents with their skill members, and then their installations, into one
 * state value. It runs several queries on the caller's connection and opens no transaction itself,
 * so a caller that needs one consistent view must hold one. The first failure ends the load with a
 * message and no partial state.
 */
#include "corvane/persistence/subagents/subagent_rows.hpp"

#include <cstdint>
#include <utility>

#include "corvane/base/try.hpp"
#include "corvane/persistence/journal/mutation_journal.hpp"
#include "corvane/persistence/records/record_reading.hpp"

namespace corvane::persistence {
namespace {

template <typename T>
base::MessageResult<T> subagent_rows(DbResult<T> result) {
  // The database error is dropped here; callers see the same fixed text for any failed query.
  if (!result) return std::unexpected(std::string(subagent_storage_failed_text));
  return std::move(*result);
}

}  // namespace

base::MessageResult<SubagentsState> load_subagents_state(Connection& connection) {
  using content_contracts::Subagent;
  using content_contracts::SubagentInstallation;
  SubagentsState state;
  // The column order must match the type list, the names bound in the loop and the field order of
  // Subagent. The id breaks ties between equal normalized names, so the order is stable.
  const auto rows = CORVANE_TRY(subagent_rows(connection.query_all(
      "SELECT id,name,description,role_prompt,revision FROM subagents ORDER BY normalized_name,id",
      read_columns<std::string, std::string, std::string, std::string, std::uint64_t>)));
  for (const auto& [id, name, description, role_prompt, revision] : rows) {
    Subagent subagent{id, name, description, role_prompt, revision, {}};
    // One query per subagent; one without skills gets an empty member list.
    const auto keys = CORVANE_TRY(subagent_rows(connection.query_all(
        "SELECT skill_name_key FROM subagent_skills WHERE subagent_id=?1 ORDER BY skill_name_key",
        read_first_column<std::string>, id)));
    for (const auto& key : keys) subagent.members.push_back({key});
    state.subagents.push_back(std::move(subagent));
  }
  const auto texts = CORVANE_TRY(subagent_rows(connection.query_all(
      "SELECT configuration_json FROM subagent_installations ORDER BY subagent_id,agent_id",
      read_first_column<std::string>)));
  for (const auto& text : texts) {
    auto installation = decode_stored_record<SubagentInstallation>(text);
    // A single record that does not decode fails the whole load instead of being skipped.
    if (!installation) return std::unexpected(std::string(subagent_state_invalid_text));
    state.installations.push_back(std::move(*installation));
  }
  return state;
}

}  // namespace corvane::persistence
