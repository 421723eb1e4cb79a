// The failure of a statement, preparation, binding or row reading on the state database.
//
// Either a SQLite failure (primary and extended result codes and SQLite's message) or one of
// the data-access conditions below, each with its fixed text. A SQLite failure whose primary
// code is SQLITE_BUSY or SQLITE_LOCKED is a busy failure: every caller reports it as its busy
// condition, never as a storage failure.
#pragma once

#include <cstdint>
#include <expected>
#include <ostream>
#include <string>

namespace corvane::persistence {

class DatabaseError {
 public:
  enum class Kind {
    sqlite,
    query_returned_no_rows,
    invalid_column_type,
    invalid_column_index,
    integral_value_out_of_range,
    text_conversion,
    invalid_parameter_count,
    execute_returned_results,
    integer_conversion,
    multiple_statements,
    invalid_query,
    invalid_path,
  };

  // SQLite failed: `message` empty when SQLite gave none.
  static DatabaseError sqlite(int primary_code, int extended_code, std::string message);
  // "Query returned no rows"
  static DatabaseError query_returned_no_rows();
  // "Invalid column type {storage class} at index: {index}, name: {name}"
  static DatabaseError invalid_column_type(std::string storage_class, int index, std::string name);
  // "Invalid column index: {index}"
  static DatabaseError invalid_column_index(int index);
  // "Integer {value} out of range at index {index}"
  static DatabaseError integral_value_out_of_range(int index, std::int64_t value);
  // A TEXT value that is not valid UTF-8, read at `index`.
  static DatabaseError text_conversion(int index, std::size_t valid_up_to);
  // "Wrong number of parameters passed to query. Got {given}, needed {needed}"
  static DatabaseError invalid_parameter_count(int given, int needed);
  // "Execute returned results - did you mean to call query?"
  static DatabaseError execute_returned_results();
  // "out of range integral type conversion attempted"
  static DatabaseError integer_conversion();
  // "Multiple statements provided"
  static DatabaseError multiple_statements();
  // The generic invalid-state condition raised when stored data breaks a rule the program
  // checks: "Query is not read-only".
  static DatabaseError invalid_query();
  // "Invalid path: {path}"
  static DatabaseError invalid_path(std::string path);

  Kind kind() const { return kind_; }
  // SQLite's primary and extended result codes; 0 for the data-access conditions.
  int primary_code() const { return primary_code_; }
  int extended_code() const { return extended_code_; }
  bool is_busy() const;

  // The display text.
  std::string text() const;

  friend bool operator==(const DatabaseError&, const DatabaseError&) = default;

 private:
  DatabaseError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

  Kind kind_;
  // The complete text for every kind but `sqlite`, whose empty detail falls back to the code.
  std::string detail_;
  int primary_code_ = 0;
  int extended_code_ = 0;
};

std::ostream& operator<<(std::ostream& out, const DatabaseError& error);

template <typename T>
using DbResult = std::expected<T, DatabaseError>;

}  // namespace corvane::persistence
