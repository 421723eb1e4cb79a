// Schema version 1 of the state database: its creation in one transaction and the structural
// check of an existing file. There are no migrations: a file is version 1 or it is refused.
#pragma once

#include <array>
#include <string_view>

#include "corvane/persistence/db/connection.hpp"

namespace corvane::persistence {

// The SQL scripts of the schema, run in this order between "BEGIN IMMEDIATE" (the start of the
// main script) and "PRAGMA user_version = 1; COMMIT;".
struct StateSchemaScripts {
  // From "BEGIN IMMEDIATE;" through the discovery, description, library and journal tables.
  std::string_view main;
  std::string_view subagents;
  std::string_view sync;
  std::string_view finish;
};

const StateSchemaScripts& state_schema_scripts();

// The 31 tables and 7 named indexes of a new database, in creation order.
extern const std::array<std::string_view, 31> state_schema_tables;
extern const std::array<std::string_view, 7> state_schema_indexes;

// Gives a file that did not exist before the whole schema in one transaction. The first failing
// statement stops everything and its error is returned with the transaction still open; the
// caller closes the connection, which rolls the whole creation back.
DbResult<void> create_state_schema(Connection& connection);
// The same with other scripts, so tests can make one of them fail.
DbResult<void> create_state_schema(Connection& connection, const StateSchemaScripts& scripts);

// The table desktop_preferences and its single row (1, 0, the empty overrides).
DbResult<void> create_desktop_preferences(Connection& connection);

// The JSON text of preference overrides with no setting overridden.
std::string_view empty_preference_overrides_json();

// Checks a read-only connection to an existing file at user_version 1: every table with the
// columns the program reads, the index centers_skill_normalized_name, the name keys of the skill
// centers and the shape of origins. Stops at the first failure.
DbResult<void> validate_state_schema(Connection& connection);

// The last step of the validation: origins has exactly (center_id, item_id), in this order,
// forming its primary key in this order.
DbResult<void> check_origins_columns(Connection& connection);

}  // namespace corvane::persistence
