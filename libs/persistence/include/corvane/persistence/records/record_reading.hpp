// Shared steps of the stored-record readers: whole stored texts, the optional value readers,
// the stored integer kinds, the variant-name step, and the readers of buffered content (one
// JSON value held whole, with every object member in text order and repeats kept, before the
// record that reads it is chosen).
//
// Every record of this folder is read through these steps so that all of them report the same
// messages. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/json/error.hpp"
#include "corvane/json/reader.hpp"
#include "corvane/json/record.hpp"
#include "corvane/json/record_writer.hpp"
#include "corvane/json/value.hpp"

namespace corvane::persistence {

// One record stored as a whole text: a fresh nesting budget of 128, one record, then only
// whitespace.
template <typename T>
json::Result<T> decode_stored_record(std::string_view text) {
  return json::read_stored_record<T>(text);
}

// The compact text of a record, keys in declaration order.
template <typename T>
json::Result<std::string> encode_stored_record(const T& record) {
  return json::to_record_text(record);
}

// Optional values at the reader's position: the literal null gives none.
json::Result<std::optional<std::string>> deserialize_optional_string(json::Reader& reader);
json::Result<std::optional<std::filesystem::path>> deserialize_optional_path(json::Reader& reader);

// A signed 64-bit integer (times) and an unsigned 8-bit integer (small counts).
json::Result<std::int64_t> json_deserialize_i64(json::Reader& reader);
json::Result<std::uint8_t> json_deserialize_u8(json::Reader& reader);

// The name of a variant given as a bare JSON string: anything else is an invalid type,
// expected "variant identifier"; a name not in `names` is the unknown-variant error.
json::Result<std::size_t> read_variant_name(json::Reader& reader,
                                            std::span<const std::string_view> names);
// A variant named by a text held outside JSON (a database column); errors carry no position.
json::Result<std::size_t> variant_from_text(std::string_view text,
                                            std::span<const std::string_view> names);

// ---- Buffered content ----

// A JSON value read with every member of every object kept in text order, repeats included.
using BufferedContent = json::Value;

// Reads the value at the reader's position as buffered content (nesting budget applies).
json::Result<BufferedContent> read_buffered_content(json::Reader& reader);

json::Result<std::string> content_to_string(const BufferedContent& content);
json::Result<std::filesystem::path> content_to_path(const BufferedContent& content);
json::Result<std::optional<std::string>> content_to_optional_string(const BufferedContent& content);
json::Result<std::vector<std::string>> content_to_string_list(const BufferedContent& content);
// Objects become sorted objects in which the later of two equal keys wins; non-finite numbers
// become null.
json::Result<json::Value> content_to_json_value(const BufferedContent& content);

// A unit variant in buffered content: a string naming it, or a map of one pair whose key names
// it and whose value is null or an empty map.
json::Result<std::size_t> unit_variant_from_content(const BufferedContent& content,
                                                    std::span<const std::string_view> names);

// A record read from buffered content by its ordinary reader: an array form with more
// elements than fields fails with "invalid length N, expected M elements in sequence".
template <typename T>
json::Result<T> record_from_content(const BufferedContent& content) {
  return json::read_from_value<T>(content, json::SurplusElements::elements_in_sequence);
}
template <typename T>
json::Result<std::optional<T>> optional_record_from_content(const BufferedContent& content) {
  if (content.is_null()) return std::optional<T>();
  return std::optional<T>(CORVANE_TRY(record_from_content<T>(content)));
}

// True while a reader reads buffered content or a parsed value rather than JSON text; the few
// fields whose rules differ there (unit variants) ask it.
inline bool reading_parsed_value(const json::Reader& reader) { return !reader.reports_positions(); }

}  // namespace corvane::persistence
