// NativeConfigContent and NativeConfigFile: one agent configuration file that a subagent
// installation writes, journaled so that recovery can finish or undo it. The content is
// internally tagged by "kind": "text" (the whole file, member "text") or "json_entry" (one entry,
// members "keys" (the path of object keys) and "value"); the tag may stand anywhere among the
// members, and is written first. Unknown keys skipped. Pure functions; any thread.
#pragma once

#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "corvane/json/error.hpp"
#include "corvane/json/reader.hpp"
#include "corvane/json/value.hpp"
#include "corvane/persistence/records/record_reading.hpp"

namespace corvane::persistence {

struct NativeConfigContent {
  struct Text {
    std::string text;
    friend bool operator==(const Text&, const Text&) = default;
  };
  struct JsonEntry {
    std::vector<std::string> keys;
    json::Value value;
    friend bool operator==(const JsonEntry&, const JsonEntry&) = default;
  };

  std::variant<Text, JsonEntry> value;

  // One content at the reader's position, object or array form.
  static json::Result<NativeConfigContent> deserialize_content(json::Reader& reader);
  static json::Result<NativeConfigContent> read_text(const BufferedContent& content);
  static json::Result<NativeConfigContent> read_json_entry(const BufferedContent& content);

  friend bool operator==(const NativeConfigContent&, const NativeConfigContent&) = default;
};

json::Status read_json(json::Reader& reader, NativeConfigContent& out);
json::Status write_json(std::string& out, const NativeConfigContent& content);

struct NativeConfigFile {
  std::filesystem::path path;
  NativeConfigContent content;

  friend bool operator==(const NativeConfigFile&, const NativeConfigFile&) = default;
};

json::Status read_json(json::Reader& reader, NativeConfigFile& out);
json::Status write_json(std::string& out, const NativeConfigFile& file);

}  // namespace corvane::persistence
