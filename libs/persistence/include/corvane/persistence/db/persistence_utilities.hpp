// Small helpers that the state store's repositories and record readers share. Each is a pure
// function of its input or one query; none keeps state.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/base/message_result.hpp"
#include "corvane/json/error.hpp"
#include "corvane/json/value.hpp"

struct sqlite3;

namespace corvane::persistence {

// The database layer's answer to a row that cannot be read: the cause is not kept.
struct InvalidQueryError {
  friend bool operator==(const InvalidQueryError&, const InvalidQueryError&) = default;
};

// The states a finished source check is stored with.
enum class TerminalCheckState { unchanged, update_available, source_removed, failed };

// One JSON value with nothing but white space around it, nested at most 128 levels.
std::expected<json::Value, InvalidQueryError> parse_payload_json(std::string_view text);

// "unchanged", "update_available", "source_removed" or "failed", compared exactly.
std::expected<TerminalCheckState, InvalidQueryError> read_terminal_check_state(
    std::string_view text);

// Column 0 of every row of a query with exactly one text parameter.
base::MessageResult<std::vector<std::string>> query_text_list(sqlite3* connection,
                                                              std::string_view query,
                                                              std::string_view parameter);

inline constexpr const char* k_agents_applying_center_query =
    "SELECT a.agent_id FROM agent_applications a WHERE a.center_id = ?1\n"
    "             ORDER BY a.agent_id";
inline constexpr const char* k_center_entry_paths_query =
    "SELECT entry_path FROM managed_entries WHERE center_id = ?1 ORDER BY agent_id";

// The field number (0 to 7) of a key of an application mutation; nothing for a key to skip.
std::optional<std::size_t> application_mutation_field(std::string_view key);

// A Git revision held as a JSON string: 40 or 64 lowercase hexadecimal digits, not all zero.
std::expected<std::string, json::Error> deserialize_git_revision(const json::Value& value);

}  // namespace corvane::persistence
