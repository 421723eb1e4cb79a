// Writers of JSON text: the compact form of stored records and embedded values, and the pretty
// form of the canonical documents.
//
// Both forms write strings with exactly the escapes the stored texts use (quotation mark,
// backslash, \b \t \n \f \r, and \u00xx with lower-case hex for the other control characters;
// "/" , U+007F and all non-ASCII characters as their UTF-8 bytes), integers in plain decimal,
// and floats from their shortest round-trip digits ("0.0", "42.0", "0.00012", "1e+16",
// "1.5e-7", "-0.0"; not finite: null). Objects come out in ascending byte order of their keys
// unless `KeyOrder::as_held` is given. Writers only append to the buffer and keep no state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "corvane/json/reader.hpp"
#include "corvane/json/value.hpp"

namespace corvane::json {

// Compact form: no whitespace at all.
void write_compact(const Value& value, std::string& out, KeyOrder order = KeyOrder::sorted);
std::string to_compact_string(const Value& value, KeyOrder order = KeyOrder::sorted);

// Pretty form: one element or member per line, `indent` repeated once per level, ": " between
// key and value, "[]" and "{}" for empty containers, no final line feed.
void write_pretty(const Value& value, std::string& out, std::string_view indent = "  ",
                  KeyOrder order = KeyOrder::sorted);
std::string to_pretty_string(const Value& value, std::string_view indent = "  ",
                             KeyOrder order = KeyOrder::sorted);

// The stored-JSON names of the two value writers.
inline void json_write_value(const Value& value, std::string& out) { write_compact(value, out); }
inline void json_write_value_pretty(const Value& value, std::string& out, std::string_view indent) {
  write_pretty(value, out, indent);
}

// Pieces for writers that stream a record without building a tree.
void write_string(std::string& out, std::string_view text);
void write_unsigned(std::string& out, std::uint64_t value);
void write_signed(std::string& out, std::int64_t value);
void write_bool(std::string& out, bool value);
void write_null(std::string& out);
void write_double(std::string& out, double value);

// The text of a finite double in the layout above; with `exponent_plus_sign` false the
// exponent carries no "+" ("1e16"), the form used when a number is quoted in a message.
std::string format_double(double value, bool exponent_plus_sign = true);

}  // namespace corvane::json
