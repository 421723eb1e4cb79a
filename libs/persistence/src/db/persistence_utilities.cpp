/*
 * Small helpers that turn stored text, JSON values and one-parameter queries into typed results.
 * Failures come back as values: the two text parsers reduce them to an InvalidQueryError, while
 * query_text_list returns a plain message string. The helpers share no state and can be called in
 * any order.
 */
#include "corvane/persistence/db/persistence_utilities.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <memory>

#include "corvane/json/reader.hpp"
#include "corvane/persistence/db/connection.hpp"
#include "corvane/persistence/records/sync_records.hpp"

namespace corvane::persistence {

// The parser's own error is dropped, so callers learn that the text was rejected but not where or
// why.
std::expected<json::Value, InvalidQueryError> parse_payload_json(std::string_view text) {
  auto value = json::json_value_from_slice(text);
  if (!value) return std::unexpected(InvalidQueryError{});
  return std::move(*value);
}

// Matching is exact, including case. The four spellings are those allowed by the CHECK on
// source_checks.state, so a new state must be added in both places.
std::expected<TerminalCheckState, InvalidQueryError> read_terminal_check_state(
    std::string_view text) {
  if (text == "unchanged") return TerminalCheckState::unchanged;
  if (text == "update_available") return TerminalCheckState::update_available;
  if (text == "source_removed") return TerminalCheckState::source_removed;
  if (text == "failed") return TerminalCheckState::failed;
  return std::unexpected(InvalidQueryError{});
}

// Runs a query that takes exactly one parameter and collects column 0 of every row, in the order
// SQLite returns them. No rows gives an empty list; an error partway discards the texts already
// read.
base::MessageResult<std::vector<std::string>> query_text_list(sqlite3* connection,
                                                              std::string_view query,
                                                              std::string_view parameter) {
  sqlite3_stmt* raw = nullptr;
  // The size is passed, so query need not end in a null byte. On failure SQLite leaves raw null
  // and there is nothing to finalize.
  if (sqlite3_prepare_v2(connection, query.data(), static_cast<int>(query.size()), &raw, nullptr) !=
      SQLITE_OK) {
    return std::unexpected(std::string(sqlite3_errmsg(connection)));
  }
  // Finalizes the statement on every return below. Error messages are copied into strings before
  // this runs.
  std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> statement(raw, &sqlite3_finalize);
  int needed = sqlite3_bind_parameter_count(raw);
  if (needed != 1) {
    return std::unexpected(
        fmt::format("Wrong number of parameters passed to query. Got 1, needed {}", needed));
  }
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the statement does not depend on the caller's
  // buffer.
  if (sqlite3_bind_text(raw, 1, parameter.data(), static_cast<int>(parameter.size()),
                        SQLITE_TRANSIENT) != SQLITE_OK) {
    return std::unexpected(std::string(sqlite3_errmsg(connection)));
  }
  std::vector<std::string> texts;
  for (;;) {
    int step = sqlite3_step(raw);
    if (step == SQLITE_DONE) break;
    if (step != SQLITE_ROW) return std::unexpected(std::string(sqlite3_errmsg(connection)));
    auto text = Row(raw).text(0);
    if (!text) return std::unexpected(text.error().text());
    texts.push_back(std::move(*text));
  }
  return texts;
}

// The result is the position in k_fields, so "entry_name" gives 2 and reordering the list changes
// what callers receive. An unlisted key gives nullopt.
std::optional<std::size_t> application_mutation_field(std::string_view key) {
  static constexpr std::array<std::string_view, 8> k_fields = {
      "center_id",   "agent_id",      "entry_name",   "entry_path",
      "target_path", "artifact_hash", "remove_entry", "entry_identity"};
  auto found = std::find(k_fields.begin(), k_fields.end(), key);
  if (found == k_fields.end()) return std::nullopt;
  return static_cast<std::size_t>(found - k_fields.begin());
}

std::expected<std::string, json::Error> deserialize_git_revision(const json::Value& value) {
  json::Reader reader = json::Reader::from_value(value);
  std::string text;
  CORVANE_TRY(read_revision(reader, text));
  return text;
}

}  // namespace corvane::persistence
