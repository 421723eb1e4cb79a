// Reading and writing failures of the JSON toolkit.
//
// An error carries one message and, for failures met while reading text, the line and column
// at which the problem was detected (line from 1; column in bytes from 1, 0 at the start of a
// line). `to_string()` gives the message with " at line L column C" appended, which is the
// text that stored-record readers report. Errors met while reading an already parsed value
// carry no position.
#pragma once

#include <cstddef>
#include <expected>
#include <ostream>
#include <string>

#include "corvane/base/try.hpp"

namespace corvane::json {

struct Error {
  std::string message;
  std::size_t line = 0;  // 0: no position
  std::size_t column = 0;

  bool has_position() const { return line != 0; }
  // The message, followed by " at line L column C" when the error has a position.
  std::string to_string() const;

  friend bool operator==(const Error&, const Error&) = default;
};

std::ostream& operator<<(std::ostream& out, const Error& error);

template <typename T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected(Error{std::move(message), 0, 0});
}

// Message texts used by more than one part of the toolkit.
namespace messages {
inline constexpr const char* eof_value = "EOF while parsing a value";
inline constexpr const char* eof_list = "EOF while parsing a list";
inline constexpr const char* eof_object = "EOF while parsing an object";
inline constexpr const char* eof_string = "EOF while parsing a string";
inline constexpr const char* expected_colon = "expected `:`";
inline constexpr const char* expected_list_comma_or_end = "expected `,` or `]`";
inline constexpr const char* expected_object_comma_or_end = "expected `,` or `}`";
inline constexpr const char* expected_ident = "expected ident";
inline constexpr const char* expected_value = "expected value";
inline constexpr const char* invalid_escape = "invalid escape";
inline constexpr const char* invalid_number = "invalid number";
inline constexpr const char* number_out_of_range = "number out of range";
inline constexpr const char* invalid_unicode_code_point = "invalid unicode code point";
inline constexpr const char* control_character =
    "control character (\\u0000-\\u001F) found while parsing a string";
inline constexpr const char* key_must_be_a_string = "key must be a string";
inline constexpr const char* lone_leading_surrogate = "lone leading surrogate in hex escape";
inline constexpr const char* trailing_comma = "trailing comma";
inline constexpr const char* trailing_characters = "trailing characters";
inline constexpr const char* unexpected_end_of_hex_escape = "unexpected end of hex escape";
inline constexpr const char* recursion_limit_exceeded = "recursion limit exceeded";
inline constexpr const char* duplicate_json_key = "duplicate_json_key";
inline constexpr const char* non_finite_number = "non_finite_number";
inline constexpr const char* path_not_unicode = "path contains invalid UTF-8 characters";
}  // namespace messages

}  // namespace corvane::json
