// JSON pointers into snapshot documents (RFC 6901): the empty pointer addresses the whole
// document, each level adds "/" and the escaped key or array index, where "~" is written "~0"
// and "/" is written "~1". Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

#include "corvane/json/value.hpp"

namespace corvane::membership_sync {

// "~" becomes "~0" first, then "/" becomes "~1".
std::string escape_pointer_token(std::string_view key);
// "~1" becomes "/" first, then "~0" becomes "~" (so "a~01" reads as "a~1").
std::string unescape_pointer_token(std::string_view token);

// The value at `pointer`, or null when there is none: a token names an object's key, or an
// array's element by its decimal index (no sign, no leading zero).
const json::Value* find_json_pointer(const json::Value& document, std::string_view pointer);
json::Value* find_json_pointer(json::Value& document, std::string_view pointer);

}  // namespace corvane::membership_sync
