/*
 * Maps query result rows onto record structs. Nearly every reader only names a record and its
 * column types, and read_record does the work: it reads the columns from 0 upward into a tuple,
 * then moves them into the record in the same order. Columns are matched by position and not by
 * name, so a SELECT list, the type list here and the record's fields have to change together.
 */
#include "corvane/persistence/db/row_readers.hpp"

#include <tuple>

namespace corvane::persistence {
namespace {

using std::optional;
using std::string;
using std::filesystem::path;

// Builds Record from the columns at 0, 1, ... read as Ts.
template <typename Record, typename... Ts>
DbResult<Record> read_record(const Row& row) {
  // The first column that cannot be read as its type ends the call with that error, before any
  // Record is built.
  auto columns = CORVANE_TRY(read_columns<Ts...>(row));
  // Braces fill the fields in order and reject narrowing, so a wrong integer width fails to
  // compile, but two swapped string columns do not.
  return std::apply([](auto&&... value) { return Record{std::move(value)...}; },
                    std::move(columns));
}

}  // namespace

DbResult<JournalStateRow> read_journal_state_row(const Row& row) {
  return read_record<JournalStateRow, string, string, string>(row);
}

DbResult<JournalRow> read_journal_row(const Row& row) {
  return read_record<JournalRow, string, string, string, string>(row);
}

// The last column is read as optional because managed_entries.entry_identity_json may be NULL.
DbResult<ManagedEntryRow> read_managed_entry_row(const Row& row) {
  return read_record<ManagedEntryRow, string, path, path, optional<string>>(row);
}

// Has no leading string column: column 0 must already be a path, so a query written for
// read_managed_entry_row does not fit here.
DbResult<ManagedEntryPathsRow> read_managed_entry_paths_row(const Row& row) {
  return read_record<ManagedEntryPathsRow, path, path, optional<string>>(row);
}

// Seven columns: strings at 0, 1, 4 and 6, paths at 2 and 3, and an optional string at 5.
DbResult<PlannedEntryRow> read_planned_entry_row(const Row& row) {
  return read_record<PlannedEntryRow, string, string, path, path, string, optional<string>, string>(
      row);
}

DbResult<PlannedApplicationRow> read_planned_application_row(const Row& row) {
  return read_record<PlannedApplicationRow, string, string, string>(row);
}

DbResult<ItemTranslationRow> read_item_translation_row(const Row& row) {
  return read_record<ItemTranslationRow, string, string, string, string, std::uint64_t>(row);
}

// Reads the same two string types as read_id_name_key_row, so the compiler cannot tell when a
// query's columns are in the order meant for the other reader.
DbResult<NameKeyIdRow> read_name_key_id_row(const Row& row) {
  return read_record<NameKeyIdRow, string, string>(row);
}

DbResult<SubagentKeyRow> read_subagent_key_row(const Row& row) {
  return read_record<SubagentKeyRow, string, string, std::uint64_t>(row);
}

DbResult<IdNameKeyRow> read_id_name_key_row(const Row& row) {
  return read_record<IdNameKeyRow, string, string>(row);
}

DbResult<SubagentRow> read_subagent_row(const Row& row) {
  return read_record<SubagentRow, string, string, string, string, std::uint64_t>(row);
}

DbResult<SkillIntentRow> read_skill_intent_row(const Row& row) {
  return read_record<SkillIntentRow, string, bool>(row);
}

DbResult<ContentVersionRow> read_content_version_row(const Row& row) {
  return read_record<ContentVersionRow, string, string, string, string, string, std::int64_t>(row);
}

DbResult<AgentOriginalRow> read_agent_original_row(const Row& row) {
  return read_record<AgentOriginalRow, string, std::int64_t>(row);
}

DbResult<LibrarySkillRow> read_library_skill_row(const Row& row) {
  return read_record<LibrarySkillRow, string, string, string, optional<string>>(row);
}

DbResult<PendingCandidateRow> read_pending_candidate_row(const Row& row) {
  return read_record<PendingCandidateRow, string, string, string, optional<string>, string>(row);
}

DbResult<AgentUsageRow> read_agent_usage_row(const Row& row) {
  return read_record<AgentUsageRow, string, std::uint64_t>(row);
}

DbResult<ProviderUsageRow> read_provider_usage_row(const Row& row) {
  return read_record<ProviderUsageRow, string, std::uint64_t>(row);
}

DbResult<TableInfoRow> read_table_info_row(const Row& row) {
  // The extra parentheses keep the comma between the template arguments from splitting the macro
  // argument.
  auto [name, pk] = CORVANE_TRY((read_columns_at<string, std::int64_t>(1, 5)(row)));
  return TableInfoRow{std::move(name), pk};
}

DbResult<string> read_text_row(const Row& row) { return row.text(0); }

}  // namespace corvane::persistence
