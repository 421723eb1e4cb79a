// Size-limited strict documents: the snapshot files, the sync documents and the stored sync
// and portable-source codecs all read and write JSON this way.
//
// Reading refuses input over the limit before looking at it ("metadata_too_large"), then reads
// one value strictly (duplicate keys at any depth, non-finite numbers, 128 levels of nesting,
// anything but whitespace after the value: "invalid_json"). Writing gives the canonical text:
// keys in ascending byte order at every depth, two-space indentation, one final line feed, at
// most `limit` bytes with that line feed.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "corvane/json/error.hpp"
#include "corvane/json/value.hpp"

namespace corvane::json {

inline constexpr std::size_t k_document_limit = 1048576;
inline constexpr std::string_view k_metadata_too_large = "metadata_too_large";
inline constexpr std::string_view k_invalid_json = "invalid_json";

// Failure of a document codec: one of the two code texts above.
using DocumentResult = std::expected<Value, std::string_view>;
using EncodeResult = std::expected<std::string, std::string_view>;

// The strict value of a whole document, or its reading failure with position (for callers that
// keep the message); no size check.
Result<Value> parse_strict_document(std::string_view bytes);

// Size check, then strict reading; every reading failure is "invalid_json".
DocumentResult decode_strict_document(std::string_view bytes, std::size_t limit = k_document_limit);

// Canonical pretty text with its final line feed, or "metadata_too_large".
EncodeResult encode_canonical_document(const Value& value, std::size_t limit = k_document_limit);

// The code text every JSON failure of the document codecs is reported with.
inline std::string_view invalid_json_code(const Error&) { return k_invalid_json; }

}  // namespace corvane::json
