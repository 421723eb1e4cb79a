// Setting or removing one entry of an agent's JSON5 configuration document without disturbing
// anything else the user wrote: the document is never written anew. The byte span of the entry
// is found by a tokenizer and span parser of its own, only that span (and a comma beside it)
// is replaced, removed or inserted into, and the result is read back to prove the edit did
// what was asked.
//
// Every failure is "subagent_native_config_invalid"; the input is never changed. Pure
// functions; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/base/message_result.hpp"
#include "corvane/json/value.hpp"

namespace corvane::lifecycle::native_config {

struct Json5Member;

// A value with its byte span [start, end). Only objects keep their members; arrays are checked
// and dropped.
struct Json5Node {
  bool is_object = false;
  std::vector<Json5Member> members;
  std::size_t start = 0;
  std::size_t end = 0;
};

struct Json5Member {
  std::string key;  // decoded
  std::size_t key_start = 0;
  Json5Node value;
  bool has_comma = false;
  std::size_t comma_pos = 0;
};

struct TextEdit {
  std::size_t start = 0;
  std::size_t end = 0;
  std::string text;
};

// The document with the entry at `keys` (at least one) set to `value`, or removed when `value`
// is none. A missing entry to remove leaves the text as it is; new members are written with a
// double-quoted key, ": " and the compact JSON of the value, on a line of their own.
base::MessageResult<std::string> json5_set_value(std::string_view text,
                                                 std::span<const std::string> keys,
                                                 const std::optional<json::Value>& value);

}  // namespace corvane::lifecycle::native_config
