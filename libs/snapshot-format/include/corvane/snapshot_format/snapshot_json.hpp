// The text of every metadata file of a snapshot: one canonical layout (keys in ascending byte
// order at every depth, two-space indentation, ": ", one final line feed, at most 1,048,576
// bytes) and one strict reader (size checked before parsing, 127 levels of nesting, no
// repeated keys, no non-finite numbers, only whitespace after the value).
//
// Every failure is an invalid snapshot with the code "metadata_too_large" or "invalid_json";
// the reader's own message is dropped. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "corvane/json/document.hpp"
#include "corvane/json/error.hpp"
#include "corvane/json/value.hpp"
#include "corvane/snapshot_format/snapshot_format_error.hpp"

namespace corvane::snapshot_format {

inline constexpr std::size_t k_snapshot_document_limit = json::k_document_limit;

// The canonical text of a value. A string or key that is not valid UTF-8 cannot be written
// ("invalid_json"): the reader would refuse the file.
FormatResult<std::string> write_snapshot_json(const json::Value& value);

// The strict value of a document's bytes.
FormatResult<json::Value> read_snapshot_json(std::string_view bytes);

// The strict value reader under read_snapshot_json, with its own message and position:
// one value with `depth` levels of nesting budget, then only whitespace.
json::Result<json::Value> parse_snapshot_json_value(std::string_view bytes,
                                                    std::uint8_t depth = 128);

// Reads one document kind: the strict value, then the kind's reader; any reading failure is
// "invalid_json".
template <typename T>
FormatResult<T> read_snapshot_document(std::string_view bytes,
                                       json::Result<T> (*from_json_value)(const json::Value&)) {
  auto value = CORVANE_TRY(read_snapshot_json(bytes));
  auto record = from_json_value(value);
  if (!record) return std::unexpected(SnapshotFormatError::invalid(json::k_invalid_json));
  return std::move(*record);
}

}  // namespace corvane::snapshot_format
