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

#include "corvane/content_contracts/subagent_contracts.hpp"
#include "corvane/json/error.hpp"
#include "corvane/json/reader.hpp"
#include "corvane/json/record.hpp"
#include "corvane/json/record_writer.hpp"
#include "corvane/json/value.hpp"
#include "corvane/persistence/records/record_reading.hpp"

namespace corvane::persistence {

// The types are those of the subagent contracts; they are named qualified here because the
// import planning of this module has record types of the same names.
// One content at the reader's position, object or array form.
json::Result<content_contracts::NativeConfigContent> deserialize_native_config_content(
    json::Reader& reader);
json::Result<content_contracts::NativeConfigContent> read_native_text(
    const BufferedContent& content);
json::Result<content_contracts::NativeConfigContent> read_native_json_entry(
    const BufferedContent& content);
json::Status write_native_config_content(std::string& out,
                                         const content_contracts::NativeConfigContent& content);

json::Status read_native_config_file(json::Reader& reader,
                                     content_contracts::NativeConfigFile& out);
json::Status write_native_config_file(std::string& out,
                                      const content_contracts::NativeConfigFile& file);

}  // namespace corvane::persistence

namespace corvane::json {

template <>
struct Decode<content_contracts::NativeConfigContent> {
  static Status read(Reader& reader, content_contracts::NativeConfigContent& out) {
    out = CORVANE_TRY(persistence::deserialize_native_config_content(reader));
    return {};
  }
};
template <>
struct Encode<content_contracts::NativeConfigContent> {
  static Status write(std::string& out, const content_contracts::NativeConfigContent& value) {
    return persistence::write_native_config_content(out, value);
  }
};
template <>
struct Decode<content_contracts::NativeConfigFile> {
  static Status read(Reader& reader, content_contracts::NativeConfigFile& out) {
    return persistence::read_native_config_file(reader, out);
  }
};
template <>
struct Encode<content_contracts::NativeConfigFile> {
  static Status write(std::string& out, const content_contracts::NativeConfigFile& value) {
    return persistence::write_native_config_file(out, value);
  }
};

}  // namespace corvane::json
