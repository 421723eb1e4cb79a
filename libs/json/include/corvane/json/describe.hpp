// The wording of data errors: how a value found is described and how expected names are
// listed. Record readers that raise their own errors use these so that every message of the
// system reads alike ("invalid type: string \"x\", expected u64", "unknown field `x`, expected
// one of `a`, `b`, `c`").
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "corvane/json/error.hpp"

namespace corvane::json::detail {

std::string describe_unsigned(std::uint64_t value);  // integer `5`
std::string describe_signed(std::int64_t value);     // integer `-5`
std::string describe_float(double value);            // floating point `1.5`
std::string describe_string(std::string_view text);  // string "text" (quoted and escaped)
std::string describe_bool(bool value);               // boolean `true`
}  // namespace corvane::json::detail

namespace corvane::json {
class Value;
}

namespace corvane::json::detail {
// A parsed value as found: null, boolean `true`, integer `5`, ..., sequence, map.
std::string describe_value(const Value& value);

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string one_of(std::span<const std::string_view> names);

// Errors without a position; the reader that is reading the enclosing container gives them
// the position at which it stands.
Error invalid_type(std::string_view found, std::string_view expected);
Error invalid_value(std::string_view found, std::string_view expected);
Error invalid_length(std::size_t length, std::string_view expected);
Error missing_field(std::string_view key);
Error duplicate_field(std::string_view key);
Error unknown_field(std::string_view key, std::span<const std::string_view> expected);
Error unknown_variant(std::string_view name, std::span<const std::string_view> expected);

// "struct Name" and "struct Name with N elements" (singular for one field).
std::string struct_expected(std::string_view name);
std::string struct_with_elements(std::string_view name, std::size_t fields);

}  // namespace corvane::json::detail
