/*
 * Creates the state database and checks that an existing one has the expected shape. Creation runs
 * the SQL scripts in a fixed order inside one transaction, which the first script opens and the
 * last commits, with the desktop preferences table and its single row added in between. Validation
 * compiles one query after another against the tables, then looks at the skill name index, the
 * stored name keys and the columns of origins. Both stop at the first error and return it.
 */
#include "corvane/persistence/db/schema.hpp"

#include <string>
#include <unordered_set>
#include <vector>

#include "corvane/content_contracts/names.hpp"
#include "corvane/persistence/db/row_readers.hpp"

namespace corvane::persistence {
namespace {

// CHECK(id = 1) on the primary key limits the table to a single row. There is no IF NOT EXISTS, so
// creating it a second time fails.
constexpr std::string_view desktop_preferences_table = R"sql(CREATE TABLE desktop_preferences(
  id INTEGER PRIMARY KEY CHECK(id = 1),
  revision INTEGER NOT NULL CHECK(revision >= 0),
  overrides_json TEXT NOT NULL CHECK(json_valid(overrides_json))
);)sql";

// The row starts at revision 0, the lowest value the CHECK accepts. ?1 takes the overrides text,
// which must pass json_valid.
constexpr std::string_view desktop_preferences_row =
    "INSERT INTO desktop_preferences(id, revision, overrides_json) VALUES(1, 0, ?1)";

// Each probe is only prepared: preparing fails when the table or a column is missing.
constexpr std::string_view schema_probes[] = {
    "SELECT binding_sha256, scope_sha256, generation, state_json FROM sync_baselines LIMIT 0",
    "SELECT scope_sha256, binding_json FROM sync_generations LIMIT 0",
    "SELECT scope_sha256, generation, binding_json FROM sync_generation_observations LIMIT 0",
    "SELECT source_id, input_text, source_revision FROM source_description_inputs LIMIT 0",
    "SELECT item_id, draft_text, confirmed_text, revision FROM source_descriptions LIMIT 0",
    "SELECT source_hash, source_text, target_language, translated_text FROM "
    "source_description_memory LIMIT 0",
    "SELECT id, payload_json, owner_id, lease_until_ms, cancel_requested FROM "
    "source_description_operations LIMIT 0",
    "SELECT item_id, target_language, operation_id FROM source_description_claims LIMIT 0",
    "SELECT id, revision, overrides_json FROM desktop_preferences LIMIT 0",
    "SELECT id, name, normalized_name, description, role_prompt, revision FROM subagents LIMIT 0",
    "SELECT subagent_id, skill_kind, skill_name_key FROM subagent_skills LIMIT 0",
    "SELECT subagent_id, agent_id, configuration_json FROM subagent_installations LIMIT 0",
    "SELECT id, provider_id, provider_key, name, locator, revision, provider_state_json, "
    "metadata_json, status, last_error_code, last_error_message, present FROM sources LIMIT 0",
    "SELECT portable_configuration_json FROM sources LIMIT 0",
    "SELECT id, source_id, kind, name, relative_path, description, content_hash, "
    "read_token_json, present FROM items LIMIT 0",
    "SELECT item_id, decision FROM decisions LIMIT 0",
    "SELECT item_id, draft_text, draft_target_language, draft_source_hash, draft_agent_id, "
    "confirmed_text, confirmed_target_language, confirmed_source_hash, confirmed_agent_id, "
    "confirmed_at, revision FROM candidate_description_translations LIMIT 0",
    "SELECT source_hash, source_text, target_language, translated_text, confirmed_at FROM "
    "description_translation_memory LIMIT 0",
    "SELECT id, payload_json, owner_id, lease_until_ms, cancel_requested FROM "
    "description_translation_operations LIMIT 0",
    "SELECT item_id, target_language, operation_id FROM description_translation_claims LIMIT 0",
    "SELECT id, kind, name, normalized_name, artifact_hash FROM centers LIMIT 0",
    "SELECT center_id, confirmed_text, target_language, source_hash FROM "
    "center_description_translations LIMIT 0",
    "SELECT center_id, item_id FROM origins LIMIT 0",
    "SELECT center_id, agent_id, applied_artifact_hash FROM agent_applications LIMIT 0",
    "SELECT center_id, agent_id, enabled FROM agent_skill_intents LIMIT 0",
    "SELECT agent_id FROM account_agents LIMIT 0",
    "SELECT agent_id, entry_name, center_id, entry_path, expected_target_path, "
    "expected_artifact_hash, entry_identity_json FROM managed_entries LIMIT 0",
    "SELECT id, center_id, agent_id, record_json, created_at FROM agent_original_contents LIMIT 0",
    "SELECT center_id, state, checked_artifact_hash, source_revision, observed_content_hash, "
    "read_token_json, confirmation, error_code, checked_at FROM source_checks LIMIT 0",
    "SELECT id, center_id, artifact_hash, git_revision, reason, created_at FROM content_versions "
    "LIMIT 0",
    "SELECT id, kind, state, payload FROM mutations LIMIT 0",
    "SELECT id, kind, state, provider_id, source_id, targets_json, message, diagnostics_json, "
    "processed, check_result_json, cancellable, cancel_requested FROM source_operations LIMIT 0",
};
// There are 31 tables but 32 probes, because sources is probed twice, the second time for
// portable_configuration_json. Adding or removing a probe means changing this number too.
static_assert(std::size(schema_probes) == 32);

// Looks the index up by name only. Its definition is not compared, and duplicate keys are looked
// for separately in check_skill_name_keys.
DbResult<void> check_skill_name_index(Connection& connection) {
  auto found = connection.query_row(
      "SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = "
      "'centers_skill_normalized_name'",
      read_first_column<std::int64_t>);
  // A missing index arrives as "no rows" and becomes invalid_query, the kind used for a schema
  // mismatch. Other errors, such as a busy database, pass through unchanged so callers can tell
  // them apart.
  if (!found) {
    if (found.error().kind() == DatabaseError::Kind::query_returned_no_rows) {
      return std::unexpected(DatabaseError::invalid_query());
    }
    return std::unexpected(std::move(found).error());
  }
  return {};
}

// Recomputes the key of every skill from its name and compares it with the stored one. Any change
// to what name_key returns for an existing name therefore makes databases holding that name fail
// validation.
DbResult<void> check_skill_name_keys(Connection& connection) {
  auto statement = CORVANE_TRY(
      connection.prepare("SELECT name, normalized_name FROM centers WHERE kind = 'skill' ORDER "
                         "BY id"));
  std::unordered_set<std::string> seen;
  while (CORVANE_TRY(statement.step())) {
    const Row row = statement.row();
    const std::string name = CORVANE_TRY(row.text(0));
    std::string normalized = CORVANE_TRY(row.text(1));
    if (content_contracts::name_key(name) != normalized) {
      return std::unexpected(DatabaseError::invalid_query());
    }
    // insert() reports false for a key already seen. The key is moved only here, after the
    // comparison above has finished with it.
    if (!seen.insert(std::move(normalized)).second) {
      return std::unexpected(DatabaseError::invalid_query());
    }
  }
  return {};
}

}  // namespace

std::string_view empty_preference_overrides_json() {
  // The overrides record leaves every absent setting out, so "nothing overridden" is the
  // empty object.
  return "{}";
}

// Expects no desktop_preferences table yet. It opens no transaction of its own; within
// create_state_schema it runs inside the one the main script began, so the table and its row are
// committed together with the rest.
DbResult<void> create_desktop_preferences(Connection& connection) {
  CORVANE_TRY(connection.execute_batch(desktop_preferences_table));
  auto insert = CORVANE_TRY(connection.prepare(desktop_preferences_row));
  CORVANE_TRY(insert.bind(empty_preference_overrides_json()));
  CORVANE_TRY(insert.execute());
  return {};
}

DbResult<void> create_state_schema(Connection& connection) {
  return create_state_schema(connection, state_schema_scripts());
}

// The order matters: main begins the transaction and finish commits it, so everything else has to
// run between them. The connection must not already be in a transaction, because SQLite rejects a
// nested BEGIN. If a step fails, finish is not reached and nothing has been committed.
DbResult<void> create_state_schema(Connection& connection, const StateSchemaScripts& scripts) {
  CORVANE_TRY(connection.execute_batch(scripts.main));
  CORVANE_TRY(connection.execute_batch(scripts.subagents));
  CORVANE_TRY(create_desktop_preferences(connection));
  CORVANE_TRY(connection.execute_batch(scripts.sync));
  CORVANE_TRY(connection.execute_batch(scripts.finish));
  return {};
}

// Stricter than the probes, which do not notice extra columns: the names, their order and their
// primary key places must all match, so an added third column fails too.
DbResult<void> check_origins_columns(Connection& connection) {
  const auto columns =
      CORVANE_TRY(connection.query_all("PRAGMA table_info(origins)", read_table_info_row));
  // PRIMARY KEY(center_id, item_id) makes table_info report pk 1 for center_id and 2 for item_id.
  const std::vector<TableInfoRow> expected_columns = {{"center_id", 1}, {"item_id", 2}};
  const bool expected = columns == expected_columns;
  if (!expected) return std::unexpected(DatabaseError::invalid_query());
  return {};
}

// Probes run first, so the later checks can read centers and origins knowing that the tables and
// the probed columns exist. A failed probe returns the error from prepare, while a mismatch found
// by the later checks returns invalid_query.
DbResult<void> validate_state_schema(Connection& connection) {
  for (const std::string_view probe : schema_probes) {
    // The prepared statement is dropped at once and not stepped, so no rows are read.
    CORVANE_TRY(connection.prepare(probe));
  }
  CORVANE_TRY(check_skill_name_index(connection));
  CORVANE_TRY(check_skill_name_keys(connection));
  CORVANE_TRY(check_origins_columns(connection));
  return {};
}

}  // namespace corvane::persistence
