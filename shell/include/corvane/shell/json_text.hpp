// Compact JSON text for answers, error values and event payloads.
//
// Answers are written in one pass, without a tree: strings with the escapes the front end
// expects, objects key by key. An object can be finished in the order its keys were added
// (records inside results) or with its keys in ascending byte order (the error value of a
// failed call). Values are plain data; use one writer per thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::shell {

enum class KeyOrder { declaration, sorted };

// Appends `text` as a JSON string: `"` and `\` escaped, b t n f r for their control
// characters, every other character below U+0020 as \u00xx; nothing else is touched.
void append_json_string(std::string& out, std::string_view text);
std::string json_string(std::string_view text);
std::string json_string_list(std::span<const std::string> texts);

class JsonObject {
 public:
  // `value_json` is an already written JSON value.
  JsonObject& raw(std::string_view key, std::string value_json);
  JsonObject& string(std::string_view key, std::string_view text);
  // Null when absent.
  JsonObject& optional_string(std::string_view key, const std::optional<std::string>& text);
  JsonObject& boolean(std::string_view key, bool value);
  JsonObject& u64(std::string_view key, std::uint64_t value);
  JsonObject& string_list(std::string_view key, std::span<const std::string> texts);

  std::string finish(KeyOrder order) const;

 private:
  std::vector<std::pair<std::string, std::string>> members_;
};

}  // namespace corvane::shell
