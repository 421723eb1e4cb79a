// The record reader of an artifact's `modes.json`: camelCase keys "formatVersion" (u32) and
// "executableFiles" (a set of texts, each once, held sorted), both required; any other key is
// refused with the unknown-field error. The file's further checks (the format version in use,
// safe relative paths, the folder's identity) belong to the artifact store that opens it.
// Pure functions; any thread.
#pragma once

#include <string_view>

#include "corvane/json/error.hpp"
#include "corvane/json/reader.hpp"
#include "corvane/persistence/artifacts/logical_modes.hpp"

namespace corvane::persistence {

json::Status read_json(json::Reader& reader, LogicalModes& out);

// The whole content of a `modes.json` file: one record, then only whitespace.
json::Result<LogicalModes> decode_logical_modes(std::string_view text);

}  // namespace corvane::persistence
