/*
 * Builds the error values of the database layer through static factories, each pairing a Kind with
 * a finished message, so callers branch on the kind and show the text. SQLite failures differ:
 * they also carry a primary and an extended result code, which is_busy() and text() consult later.
 * The stream operator prints whatever text() returns.
 */
#include "corvane/persistence/db/database_error.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

namespace corvane::persistence {

// An empty message is allowed here: text() then builds one from extended_code, so pass the real
// extended code even when there is no message.
DatabaseError DatabaseError::sqlite(int primary_code, int extended_code, std::string message) {
  DatabaseError error(Kind::sqlite, std::move(message));
  error.primary_code_ = primary_code;
  error.extended_code_ = extended_code;
  return error;
}

DatabaseError DatabaseError::query_returned_no_rows() {
  return {Kind::query_returned_no_rows, "Query returned no rows"};
}

DatabaseError DatabaseError::invalid_column_type(std::string storage_class, int index,
                                                 std::string name) {
  return {Kind::invalid_column_type,
          fmt::format("Invalid column type {} at index: {}, name: {}", storage_class, index, name)};
}

DatabaseError DatabaseError::invalid_column_index(int index) {
  return {Kind::invalid_column_index, fmt::format("Invalid column index: {}", index)};
}

// The message names the value first and the column second: (3, -1) gives "Integer -1 out of range
// at index 3".
DatabaseError DatabaseError::integral_value_out_of_range(int index, std::int64_t value) {
  return {Kind::integral_value_out_of_range,
          fmt::format("Integer {} out of range at index {}", value, index)};
}

DatabaseError DatabaseError::text_conversion(int index, std::size_t valid_up_to) {
  return {Kind::text_conversion,
          fmt::format("Conversion error from type Text at index: {}, invalid utf-8 sequence from "
                      "index {}",
                      index, valid_up_to)};
}

DatabaseError DatabaseError::invalid_parameter_count(int given, int needed) {
  return {
      Kind::invalid_parameter_count,
      fmt::format("Wrong number of parameters passed to query. Got {}, needed {}", given, needed)};
}

DatabaseError DatabaseError::execute_returned_results() {
  return {Kind::execute_returned_results, "Execute returned results - did you mean to call query?"};
}

DatabaseError DatabaseError::integer_conversion() {
  return {Kind::integer_conversion, "out of range integral type conversion attempted"};
}

DatabaseError DatabaseError::multiple_statements() {
  return {Kind::multiple_statements, "Multiple statements provided"};
}

// The checks in schema.cpp also return this kind when an index, a stored name key or a column
// layout does not match, so it is not limited to statements that write.
DatabaseError DatabaseError::invalid_query() {
  return {Kind::invalid_query, "Query is not read-only"};
}

DatabaseError DatabaseError::invalid_path(std::string path) {
  return {Kind::invalid_path, "Invalid path: " + path};
}

// Compares the primary code, so extended variants count too: SQLITE_BUSY_SNAPSHOT is 517, its
// primary code is 5, and the result is true. Errors of other kinds give false whatever their codes
// hold.
bool DatabaseError::is_busy() const {
  return kind_ == Kind::sqlite && (primary_code_ == SQLITE_BUSY || primary_code_ == SQLITE_LOCKED);
}

std::string DatabaseError::text() const {
  // With extended code 517 and no detail this yields "Error code 517: database is locked".
  if (kind_ == Kind::sqlite && detail_.empty()) {
    return fmt::format("Error code {}: {}", extended_code_, ::sqlite3_errstr(extended_code_));
  }
  return detail_;
}

std::ostream& operator<<(std::ostream& out, const DatabaseError& error) {
  return out << error.text();
}

}  // namespace corvane::persistence
