// JSON5 reading: agents' configuration files, read into the same value tree as JSON.
//
// Accepted beyond JSON: // and /* */ comments, unquoted keys (ECMAScript identifier names),
// single-quoted strings, the JSON5 escapes (\' \v \0 \xHH, escaped line breaks, any other
// character escaping itself), hexadecimal integers, a leading "+", leading or trailing decimal
// points (".5", "5."), trailing commas, Infinity and NaN, and JSON5's wider whitespace (a byte
// order mark included). Infinity, -Infinity and NaN are read as null; integer literals outside
// the signed and unsigned 64-bit ranges are refused. The later of two equal keys wins unless
// the options say otherwise. Nesting is limited like JSON's (128).
//
// Parsing can also record the byte span of every value and member, so that an editor can
// replace one value and keep the rest of the text as the user wrote it.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/json/error.hpp"
#include "corvane/json/reader.hpp"
#include "corvane/json/value.hpp"

namespace corvane::json {

struct Json5Span {
  std::size_t start = 0;  // offset of the first byte
  std::size_t end = 0;    // offset just after the last byte
  friend bool operator==(const Json5Span&, const Json5Span&) = default;
};

struct Json5Member;

// Where a value stands in the text. Objects list their members in text order (duplicates
// included), arrays their elements.
struct Json5Node {
  Json5Span span;
  std::vector<Json5Member> members;
  std::vector<Json5Node> elements;
};

struct Json5Member {
  std::string key;     // decoded
  Json5Span key_span;  // the key as written, quotes included
  Json5Node value;
  std::optional<std::size_t> comma;  // offset of the "," after the value, when there is one
};

struct Json5Document {
  Value value;
  Json5Node root;
};

// The later duplicate wins and keys are sorted, unless `options` says otherwise.
Result<Value> parse_json5(std::string_view text,
                          const ValueOptions& options = ValueOptions::lenient());
Result<Json5Document> parse_json5_document(std::string_view text,
                                           const ValueOptions& options = ValueOptions::lenient());

// The code every failure of the JSON5 configuration lookup is reported with.
inline constexpr std::string_view k_native_config_invalid = "subagent_native_config_invalid";

// The value at `keys` (object keys from the root) of a JSON5 text: a copy of the value, none
// when a key is missing, or "subagent_native_config_invalid" when the text is not JSON5 or a
// value on the way is not an object. An empty path gives the whole document.
std::expected<std::optional<Value>, std::string_view> read_json5_entry(
    std::string_view text, std::span<const std::string> keys);

}  // namespace corvane::json
