// Row readers of the persistence queries: one record per result row, its fields the selected
// columns in SELECT order.
//
// Every reader reads its columns by position and kind (connection.hpp: text, optional text,
// signed, unsigned, boolean, path), stops at the first column that fails, turns no NULL into a
// default and decodes no JSON: `_json` columns and journal payloads stay text for the caller.
// Collect rows with Connection::query_all(sql, read_..., params...): the first failing row
// fails the whole query and no partial list is returned.
//
// Pure functions of the current row; any thread that holds the connection.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "corvane/persistence/db/connection.hpp"

namespace corvane::persistence {

// Journal rows of one kind: "SELECT id,state,payload FROM mutations WHERE kind=?1 AND ...".
struct JournalStateRow {
  std::string id;
  std::string state;
  std::string payload;
  friend bool operator==(const JournalStateRow&, const JournalStateRow&) = default;
};
DbResult<JournalStateRow> read_journal_state_row(const Row& row);

// Journal rows of several kinds: id, kind, state, payload.
struct JournalRow {
  std::string id;
  std::string kind;
  std::string state;
  std::string payload;
  friend bool operator==(const JournalRow&, const JournalRow&) = default;
};
DbResult<JournalRow> read_journal_row(const Row& row);

// managed_entries of one center: agent_id, entry_path, expected_target_path,
// entry_identity_json.
struct ManagedEntryRow {
  std::string agent_id;
  std::filesystem::path entry_path;
  std::filesystem::path expected_target_path;
  std::optional<std::string> entry_identity_json;
  friend bool operator==(const ManagedEntryRow&, const ManagedEntryRow&) = default;
};
DbResult<ManagedEntryRow> read_managed_entry_row(const Row& row);

// managed_entries of one center, for a removal: entry_path, expected_target_path,
// entry_identity_json.
struct ManagedEntryPathsRow {
  std::filesystem::path entry_path;
  std::filesystem::path expected_target_path;
  std::optional<std::string> entry_identity_json;
  friend bool operator==(const ManagedEntryPathsRow&, const ManagedEntryPathsRow&) = default;
};
DbResult<ManagedEntryPathsRow> read_managed_entry_paths_row(const Row& row);

// Managed entries joined with their centers, for import planning: c.normalized_name,
// e.agent_id, e.entry_path, e.expected_target_path, e.expected_artifact_hash,
// e.entry_identity_json, c.id.
struct PlannedEntryRow {
  std::string normalized_name;
  std::string agent_id;
  std::filesystem::path entry_path;
  std::filesystem::path expected_target_path;
  std::string expected_artifact_hash;
  std::optional<std::string> entry_identity_json;
  std::string center_id;
  friend bool operator==(const PlannedEntryRow&, const PlannedEntryRow&) = default;
};
DbResult<PlannedEntryRow> read_planned_entry_row(const Row& row);

// Agent applications joined with their centers: a.agent_id, c.normalized_name, c.id.
struct PlannedApplicationRow {
  std::string agent_id;
  std::string normalized_name;
  std::string center_id;
  friend bool operator==(const PlannedApplicationRow&, const PlannedApplicationRow&) = default;
};
DbResult<PlannedApplicationRow> read_planned_application_row(const Row& row);

// Items with the revision of their candidate translation (0 when none): source_id, kind,
// relative_path, id, revision.
struct ItemTranslationRow {
  std::string source_id;
  std::string kind;
  std::string relative_path;
  std::string item_id;
  std::uint64_t translation_revision = 0;
  friend bool operator==(const ItemTranslationRow&, const ItemTranslationRow&) = default;
};
DbResult<ItemTranslationRow> read_item_translation_row(const Row& row);

// "SELECT normalized_name,id FROM centers WHERE kind='skill'".
struct NameKeyIdRow {
  std::string normalized_name;
  std::string id;
  friend bool operator==(const NameKeyIdRow&, const NameKeyIdRow&) = default;
};
DbResult<NameKeyIdRow> read_name_key_id_row(const Row& row);

// "SELECT normalized_name,id,revision FROM subagents".
struct SubagentKeyRow {
  std::string normalized_name;
  std::string id;
  std::uint64_t revision = 0;
  friend bool operator==(const SubagentKeyRow&, const SubagentKeyRow&) = default;
};
DbResult<SubagentKeyRow> read_subagent_key_row(const Row& row);

// "SELECT id,normalized_name FROM centers WHERE kind='skill'".
struct IdNameKeyRow {
  std::string id;
  std::string normalized_name;
  friend bool operator==(const IdNameKeyRow&, const IdNameKeyRow&) = default;
};
DbResult<IdNameKeyRow> read_id_name_key_row(const Row& row);

// "SELECT id,name,description,role_prompt,revision FROM subagents ORDER BY normalized_name,id".
struct SubagentRow {
  std::string id;
  std::string name;
  std::string description;
  std::string role_prompt;
  std::uint64_t revision = 0;
  friend bool operator==(const SubagentRow&, const SubagentRow&) = default;
};
DbResult<SubagentRow> read_subagent_row(const Row& row);

// "SELECT agent_id, enabled FROM agent_skill_intents WHERE center_id=?1 ORDER BY agent_id".
struct SkillIntentRow {
  std::string agent_id;
  bool enabled = false;
  friend bool operator==(const SkillIntentRow&, const SkillIntentRow&) = default;
};
DbResult<SkillIntentRow> read_skill_intent_row(const Row& row);

// content_versions of one center, newest first: id, center_id, artifact_hash, git_revision,
// reason, created_at.
struct ContentVersionRow {
  std::string id;
  std::string center_id;
  std::string artifact_hash;
  std::string git_revision;
  std::string reason;
  std::int64_t created_at = 0;
  friend bool operator==(const ContentVersionRow&, const ContentVersionRow&) = default;
};
DbResult<ContentVersionRow> read_content_version_row(const Row& row);

// "SELECT record_json, created_at FROM agent_original_contents WHERE center_id = ?1 ORDER BY
// created_at DESC, id DESC".
struct AgentOriginalRow {
  std::string record_json;
  std::int64_t created_at = 0;
  friend bool operator==(const AgentOriginalRow&, const AgentOriginalRow&) = default;
};
DbResult<AgentOriginalRow> read_agent_original_row(const Row& row);

// Library skills with their smallest origin item: id, name, artifact_hash, item_id.
struct LibrarySkillRow {
  std::string id;
  std::string name;
  std::string artifact_hash;
  std::optional<std::string> first_origin_item_id;
  friend bool operator==(const LibrarySkillRow&, const LibrarySkillRow&) = default;
};
DbResult<LibrarySkillRow> read_library_skill_row(const Row& row);

// Pending candidates: item id, name, content_hash, source name, relative_path.
struct PendingCandidateRow {
  std::string id;
  std::string name;
  std::string content_hash;
  std::optional<std::string> source_name;
  std::string relative_path;
  friend bool operator==(const PendingCandidateRow&, const PendingCandidateRow&) = default;
};
DbResult<PendingCandidateRow> read_pending_candidate_row(const Row& row);

// Uses per agent: agent_id, COUNT(*).
struct AgentUsageRow {
  std::string agent_id;
  std::uint64_t count = 0;
  friend bool operator==(const AgentUsageRow&, const AgentUsageRow&) = default;
};
DbResult<AgentUsageRow> read_agent_usage_row(const Row& row);

// Uses per source provider: provider_id, COUNT(*).
struct ProviderUsageRow {
  std::string provider_id;
  std::uint64_t count = 0;
  friend bool operator==(const ProviderUsageRow&, const ProviderUsageRow&) = default;
};
DbResult<ProviderUsageRow> read_provider_usage_row(const Row& row);

// "PRAGMA table_info(...)": the column name (position 1) and its primary-key position
// (position 5).
struct TableInfoRow {
  std::string name;
  std::int64_t pk = 0;
  friend bool operator==(const TableInfoRow&, const TableInfoRow&) = default;
};
DbResult<TableInfoRow> read_table_info_row(const Row& row);

// One-column text queries (ids, agent ids, entry names, name keys, configuration JSON).
DbResult<std::string> read_text_row(const Row& row);

}  // namespace corvane::persistence
