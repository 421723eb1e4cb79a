/*
 * Writes and reads the snapshot's JSON documents under one size limit that holds in both
 * directions. Writing checks the encoding of all strings before producing canonical text; reading
 * checks the size before parsing, so an oversized document costs no parse.
 */
#include "corvane/snapshot_format/snapshot_json.hpp"

#include "corvane/base/utf8.hpp"
#include "corvane/json/reader.hpp"
#include "corvane/snapshot_format/snapshot_codes.hpp"

namespace corvane::snapshot_format {
namespace {

// Walks the value recursively, as deep as it is nested. Object keys are checked as well as values;
// numbers, booleans and null hold no text and pass.
bool holds_only_utf8(const json::Value& value) {
  switch (value.kind()) {
    case json::Value::Kind::string:
      return base::is_valid_utf8(value.as_string());
    case json::Value::Kind::array:
      for (const json::Value& element : value.as_array()) {
        if (!holds_only_utf8(element)) return false;
      }
      return true;
    case json::Value::Kind::object:
      for (const json::Member& member : value.as_object()) {
        if (!base::is_valid_utf8(member.key) || !holds_only_utf8(member.value)) return false;
      }
      return true;
    default:
      return true;
  }
}

}  // namespace

FormatResult<std::string> write_snapshot_json(const json::Value& value) {
  if (!holds_only_utf8(value)) return invalid_snapshot(codes::invalid_json);
  auto text = json::encode_canonical_document(value, k_snapshot_document_limit);
  if (!text) return invalid_snapshot(text.error());
  return std::move(*text);
}

FormatResult<json::Value> read_snapshot_json(std::string_view bytes) {
  if (bytes.size() > k_snapshot_document_limit) return invalid_snapshot(codes::metadata_too_large);
  auto value = parse_snapshot_json_value(bytes);
  if (!value) return invalid_snapshot(json::invalid_json_code(value.error()));
  return std::move(*value);
}

json::Result<json::Value> parse_snapshot_json_value(std::string_view bytes, std::uint8_t depth) {
  json::Reader reader(bytes, depth);
  json::Value value = CORVANE_TRY(json::parse_strict_json_value(reader));
  // One value must fill the whole input: without this, text after a complete document would be
  // ignored.
  CORVANE_TRY(reader.end());
  return value;
}

}  // namespace corvane::snapshot_format
