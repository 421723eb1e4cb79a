// The text of schema version 1. Every table, column, CHECK and index here is part of the file
// format that existing databases were written in; change nothing.
#include "corvane/persistence/db/schema.hpp"

namespace corvane::persistence {
namespace {

// BEGIN IMMEDIATE takes the write lock at once, and the transaction stays open for the later
// scripts. Some constraints are easy to miss. In source_descriptions and
// source_description_claims, item_id refers to sources(id), not items. origins.item_id is UNIQUE,
// so an item belongs to at most one center, while a center may have several items. In
// candidate_description_translations, text, language and source hash must be NULL together or set
// together, for the draft and for the confirmed values. agent_original_contents uses RESTRICT, so
// with foreign keys enforced a center cannot be deleted while such rows refer to it.
constexpr std::string_view main_script = R"sql(BEGIN IMMEDIATE;
CREATE TABLE sources(
  id TEXT PRIMARY KEY,
  provider_id TEXT NOT NULL,
  provider_key TEXT NOT NULL,
  name TEXT NOT NULL,
  locator TEXT NOT NULL,
  revision TEXT NOT NULL,
  provider_state_json TEXT NOT NULL,
  metadata_json TEXT NOT NULL,
  portable_configuration_json TEXT,
  status TEXT NOT NULL CHECK(status IN ('ready', 'failed', 'provider_unavailable')),
  last_error_code TEXT,
  last_error_message TEXT,
  present INTEGER NOT NULL CHECK(present IN (0, 1)),
  UNIQUE(provider_id, provider_key)
);
CREATE INDEX sources_provider_present ON sources(provider_id, present);
CREATE TABLE items(
  id TEXT PRIMARY KEY,
  source_id TEXT NOT NULL REFERENCES sources(id) ON DELETE CASCADE,
  kind TEXT NOT NULL CHECK(kind = 'skill'),
  name TEXT NOT NULL,
  relative_path TEXT NOT NULL,
  description TEXT,
  content_hash TEXT NOT NULL,
  read_token_json TEXT NOT NULL,
  present INTEGER NOT NULL CHECK(present IN (0, 1)),
  UNIQUE(source_id, kind, relative_path)
);
CREATE INDEX items_source_present ON items(source_id, present);
CREATE TABLE candidate_description_translations(
  item_id TEXT PRIMARY KEY REFERENCES items(id) ON DELETE CASCADE,
  draft_text TEXT,
  draft_target_language TEXT CHECK(draft_target_language IN ('zh-CN', 'en')),
  draft_source_hash TEXT,
  draft_agent_id TEXT,
  confirmed_text TEXT,
  confirmed_target_language TEXT CHECK(confirmed_target_language IN ('zh-CN', 'en', 'manual')),
  confirmed_source_hash TEXT,
  confirmed_agent_id TEXT,
  confirmed_at INTEGER,
  revision INTEGER NOT NULL CHECK(revision > 0),
  CHECK((draft_text IS NULL) = (draft_target_language IS NULL)),
  CHECK((draft_text IS NULL) = (draft_source_hash IS NULL)),
  CHECK((confirmed_text IS NULL) = (confirmed_target_language IS NULL)),
  CHECK((confirmed_text IS NULL) = (confirmed_source_hash IS NULL))
);
CREATE TABLE description_translation_memory(
  source_hash TEXT NOT NULL,
  source_text TEXT NOT NULL,
  target_language TEXT NOT NULL CHECK(target_language IN ('zh-CN', 'en')),
  translated_text TEXT NOT NULL,
  confirmed_at INTEGER NOT NULL,
  PRIMARY KEY(source_hash, source_text, target_language)
);
CREATE TABLE source_description_inputs(
  source_id TEXT PRIMARY KEY REFERENCES sources(id) ON DELETE CASCADE,
  input_text TEXT NOT NULL,
  source_revision TEXT NOT NULL
);
CREATE TABLE source_descriptions(
  item_id TEXT PRIMARY KEY REFERENCES sources(id) ON DELETE CASCADE,
  draft_text TEXT,
  draft_target_language TEXT,
  draft_source_hash TEXT,
  draft_agent_id TEXT,
  confirmed_text TEXT,
  confirmed_target_language TEXT,
  confirmed_source_hash TEXT,
  confirmed_agent_id TEXT,
  confirmed_at INTEGER,
  revision INTEGER NOT NULL CHECK(revision > 0)
);
CREATE TABLE source_description_memory(
  source_hash TEXT NOT NULL,
  source_text TEXT NOT NULL,
  target_language TEXT NOT NULL,
  translated_text TEXT NOT NULL,
  confirmed_at INTEGER NOT NULL,
  PRIMARY KEY(source_hash, source_text, target_language)
);
CREATE TABLE source_description_operations(
  id TEXT PRIMARY KEY,
  payload_json TEXT NOT NULL,
  owner_id TEXT NOT NULL,
  lease_until_ms INTEGER NOT NULL,
  cancel_requested INTEGER NOT NULL CHECK(cancel_requested IN (0, 1))
);
CREATE TABLE source_description_claims(
  item_id TEXT NOT NULL REFERENCES sources(id) ON DELETE CASCADE,
  target_language TEXT NOT NULL,
  operation_id TEXT NOT NULL REFERENCES source_description_operations(id) ON DELETE CASCADE,
  PRIMARY KEY(item_id, target_language)
);
CREATE TABLE description_translation_operations(
  id TEXT PRIMARY KEY,
  payload_json TEXT NOT NULL,
  owner_id TEXT NOT NULL,
  lease_until_ms INTEGER NOT NULL,
  cancel_requested INTEGER NOT NULL CHECK(cancel_requested IN (0, 1))
);
CREATE TABLE description_translation_claims(
  item_id TEXT NOT NULL,
  target_language TEXT NOT NULL CHECK(target_language IN ('zh-CN', 'en')),
  operation_id TEXT NOT NULL REFERENCES description_translation_operations(id) ON DELETE CASCADE,
  PRIMARY KEY(item_id, target_language)
);
CREATE TABLE decisions(
  item_id TEXT PRIMARY KEY REFERENCES items(id) ON DELETE CASCADE,
  decision TEXT NOT NULL CHECK(decision IN ('pending', 'managed', 'ignored'))
);
CREATE TABLE centers(
  id TEXT PRIMARY KEY,
  kind TEXT NOT NULL CHECK(kind = 'skill'),
  name TEXT NOT NULL,
  normalized_name TEXT NOT NULL,
  artifact_hash TEXT NOT NULL
);
CREATE UNIQUE INDEX centers_kind_normalized_name ON centers(kind, normalized_name);
CREATE UNIQUE INDEX centers_skill_normalized_name ON centers(normalized_name) WHERE kind = 'skill';
CREATE TABLE center_description_translations(
  center_id TEXT PRIMARY KEY REFERENCES centers(id) ON DELETE CASCADE,
  confirmed_text TEXT NOT NULL,
  target_language TEXT NOT NULL CHECK(target_language IN ('zh-CN', 'en', 'manual')),
  source_hash TEXT NOT NULL
);
CREATE TABLE origins(
  center_id TEXT NOT NULL REFERENCES centers(id) ON DELETE CASCADE,
  item_id TEXT NOT NULL UNIQUE REFERENCES items(id) ON DELETE CASCADE,
  PRIMARY KEY(center_id, item_id)
);
CREATE TABLE agent_applications(
  center_id TEXT NOT NULL REFERENCES centers(id) ON DELETE CASCADE,
  agent_id TEXT NOT NULL,
  applied_artifact_hash TEXT NOT NULL,
  PRIMARY KEY(center_id, agent_id)
);
CREATE TABLE agent_skill_intents(
  center_id TEXT NOT NULL REFERENCES centers(id) ON DELETE CASCADE,
  agent_id TEXT NOT NULL,
  enabled INTEGER NOT NULL CHECK(enabled IN (0, 1)),
  PRIMARY KEY(center_id, agent_id)
);
CREATE TABLE account_agents(
  agent_id TEXT PRIMARY KEY
);
CREATE TABLE managed_entries(
  agent_id TEXT NOT NULL,
  entry_name TEXT NOT NULL,
  center_id TEXT NOT NULL REFERENCES centers(id) ON DELETE CASCADE,
  entry_path TEXT NOT NULL,
  expected_target_path TEXT NOT NULL,
  expected_artifact_hash TEXT NOT NULL,
  entry_identity_json TEXT,
  PRIMARY KEY(agent_id, entry_name),
  UNIQUE(center_id, agent_id)
);
CREATE TABLE agent_original_contents(
  id TEXT PRIMARY KEY,
  center_id TEXT NOT NULL REFERENCES centers(id) ON DELETE RESTRICT,
  agent_id TEXT NOT NULL,
  record_json TEXT NOT NULL,
  created_at INTEGER NOT NULL DEFAULT (unixepoch())
);
CREATE INDEX agent_original_contents_target ON agent_original_contents(center_id, agent_id);
CREATE TABLE source_checks(
  center_id TEXT PRIMARY KEY REFERENCES centers(id) ON DELETE CASCADE,
  state TEXT NOT NULL CHECK(state IN ('unchanged', 'update_available', 'source_removed', 'failed')),
  checked_artifact_hash TEXT NOT NULL,
  source_revision TEXT,
  observed_content_hash TEXT,
  read_token_json TEXT,
  confirmation TEXT,
  error_code TEXT,
  checked_at INTEGER NOT NULL
);
CREATE TABLE content_versions(
  id TEXT PRIMARY KEY,
  center_id TEXT NOT NULL REFERENCES centers(id) ON DELETE CASCADE,
  artifact_hash TEXT NOT NULL,
  git_revision TEXT NOT NULL,
  reason TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  UNIQUE(center_id, git_revision)
);
CREATE INDEX content_versions_center_time ON content_versions(center_id, created_at DESC, id DESC);
CREATE TABLE mutations(
  id TEXT PRIMARY KEY,
  kind TEXT NOT NULL CHECK(kind IN ('ingest', 'remove_managed', 'enable_skill', 'disable_skill', 'repair_skill', 'sync_skill', 'restore_skill', 'remove_skill', 'preserve_source_conflict', 'set_skill_applications', 'configure_subagents', 'resolve_agent_conflict', 'restore_agent_original', 'import_account_snapshot')),
  state TEXT NOT NULL CHECK(state IN ('prepared', 'committed', 'completed', 'rolled_back')),
  payload TEXT NOT NULL
);
CREATE TABLE source_operations(
  id TEXT PRIMARY KEY,
  kind TEXT NOT NULL CHECK(kind IN ('add_source', 'discover_sources', 'refresh_sources', 'remove_source', 'check_content')),
  state TEXT NOT NULL CHECK(state IN ('running', 'completed', 'partial', 'failed', 'cancelled')),
  provider_id TEXT NOT NULL,
  source_id TEXT,
  targets_json TEXT NOT NULL,
  message TEXT,
  diagnostics_json TEXT NOT NULL,
  processed INTEGER,
  check_result_json TEXT,
  cancellable INTEGER NOT NULL CHECK(cancellable IN (0, 1)),
  cancel_requested INTEGER NOT NULL CHECK(cancel_requested IN (0, 1))
);
)sql";

// Runs inside the transaction begun by main_script. subagent_skills points at a center by (kind,
// normalized_name) and not by id, which SQLite accepts only because centers_kind_normalized_name
// is a unique index on exactly those columns; the partial index on normalized_name alone cannot
// serve. With foreign keys enforced, a center whose key a subagent uses can be neither deleted nor
// given another key, as no ON DELETE or ON UPDATE action is set. Deleting a subagent removes its
// subagent_skills rows, but is refused while subagent_installations rows remain.
constexpr std::string_view subagent_script = R"sql(CREATE TABLE subagents(
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  normalized_name TEXT NOT NULL UNIQUE,
  description TEXT NOT NULL,
  role_prompt TEXT NOT NULL,
  revision INTEGER NOT NULL CHECK(revision > 0)
);
CREATE TABLE subagent_skills(
  subagent_id TEXT NOT NULL REFERENCES subagents(id) ON DELETE CASCADE,
  skill_kind TEXT NOT NULL CHECK(skill_kind = 'skill'),
  skill_name_key TEXT NOT NULL,
  PRIMARY KEY(subagent_id,skill_name_key),
  FOREIGN KEY(skill_kind,skill_name_key) REFERENCES centers(kind,normalized_name)
);
CREATE TABLE subagent_installations(
  subagent_id TEXT NOT NULL REFERENCES subagents(id),
  agent_id TEXT NOT NULL,
  configuration_json TEXT NOT NULL,
  PRIMARY KEY(subagent_id,agent_id)
);
)sql";

// Also relies on the transaction already being open. The length checks want 64 characters, which
// is 32 hash bytes written as hex, but do not test that the characters are hex digits. Generations
// start at 1, since 0 fails the CHECK. The unique index stops two baselines of one scope from
// sharing a generation: with generation 3 stored for a scope, another binding in that scope cannot
// also store 3. sync_generations holds one row per scope, sync_generation_observations one per
// scope and generation. No foreign keys link the three tables, so deleting from one leaves the
// others as they are.
constexpr std::string_view sync_script = R"sql(CREATE TABLE sync_baselines(
  binding_sha256 TEXT PRIMARY KEY CHECK(length(binding_sha256)=64),
  scope_sha256 TEXT NOT NULL CHECK(length(scope_sha256)=64),
  generation INTEGER NOT NULL CHECK(generation>0),
  state_json TEXT NOT NULL
);
CREATE UNIQUE INDEX sync_baselines_scope_generation ON sync_baselines(scope_sha256, generation);
CREATE TABLE sync_generations(
  scope_sha256 TEXT PRIMARY KEY CHECK(length(scope_sha256)=64),
  binding_json TEXT NOT NULL
);
CREATE TABLE sync_generation_observations(
  scope_sha256 TEXT NOT NULL CHECK(length(scope_sha256)=64),
  generation INTEGER NOT NULL CHECK(generation>0),
  binding_json TEXT NOT NULL,
  PRIMARY KEY(scope_sha256, generation)
);
)sql";

// Has to run last, because COMMIT ends the transaction and a later statement would stand outside
// it. user_version is stored in the database file and belongs to the transaction, so setting it
// before COMMIT means that version 1 and the complete set of tables become visible together. If an
// earlier step fails, neither is kept.
constexpr std::string_view finish_script = "PRAGMA user_version = 1; COMMIT;";

}  // namespace

// Returns a reference to one shared object that lives until the program ends, so callers may keep
// it. The views inside point at string literals and own no memory.
const StateSchemaScripts& state_schema_scripts() {
  // The scripts are assigned by position and share one type, so a swapped pair would still compile
  // but run in the wrong order. Initialization happens on the first call and is thread-safe.
  static const StateSchemaScripts scripts{main_script, subagent_script, sync_script, finish_script};
  return scripts;
}

// Names follow creation order: 24 tables from main_script, 3 from subagent_script, then
// desktop_preferences, which schema.cpp creates, and 3 from sync_script, 31 in all. The size is
// part of the type: one name too many does not compile, but one too few leaves an empty string at
// the end. A new table needs an entry here as well as its CREATE TABLE and a probe in schema.cpp.
const std::array<std::string_view, 31> state_schema_tables = {
    "sources",
    "items",
    "candidate_description_translations",
    "description_translation_memory",
    "source_description_inputs",
    "source_descriptions",
    "source_description_memory",
    "source_description_operations",
    "source_description_claims",
    "description_translation_operations",
    "description_translation_claims",
    "decisions",
    "centers",
    "center_description_translations",
    "origins",
    "agent_applications",
    "agent_skill_intents",
    "account_agents",
    "managed_entries",
    "agent_original_contents",
    "source_checks",
    "content_versions",
    "mutations",
    "source_operations",
    "subagents",
    "subagent_skills",
    "subagent_installations",
    "desktop_preferences",
    "sync_baselines",
    "sync_generations",
    "sync_generation_observations",
};

// Holds only the indexes created by name, six from main_script and one from sync_script. SQLite
// also builds its own sqlite_autoindex entries for UNIQUE and for most PRIMARY KEY clauses, so a
// full listing of sqlite_master shows more than these seven. The two centers indexes are not
// interchangeable: the one on kind and normalized_name backs the foreign key in subagent_skills,
// and check_skill_name_index looks for the other by name.
const std::array<std::string_view, 7> state_schema_indexes = {
    "sources_provider_present",        "items_source_present",
    "centers_kind_normalized_name",    "centers_skill_normalized_name",
    "agent_original_contents_target",  "content_versions_center_time",
    "sync_baselines_scope_generation",
};

}  // namespace corvane::persistence
