// A small strict JSON reader and string writer for the store's own documents (`modes.json`, the
// recorded entry identities). Duplicate keys, trailing characters and nesting beyond 128 levels
// are refused, with the line and column of the fault.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::persistence::stored_json {

struct Value {
  enum class Type { null, boolean, number, string, array, object };

  Type type = Type::null;
  bool boolean = false;
  std::string text;                              // string: the decoded text; number: as written
  std::optional<std::uint64_t> unsigned_number;  // number: when it is an integer that fits
  std::vector<Value> elements;                   // array
  std::vector<std::pair<std::string, Value>> members;  // object, in document order

  const Value* find(std::string_view key) const;
};

// Parses exactly one value followed by nothing but white space.
std::expected<Value, std::string> parse(std::string_view text);

void append_string(std::string& out, std::string_view text);

// "a string", "an object", … as used in "invalid type" messages.
std::string_view type_name(Value::Type type);

}  // namespace corvane::persistence::stored_json
