// The stored form of a SourceProviderError (a list of them is `diagnostics_json` of
// `source_operations`): keys "code", "message", "field" (null when absent), "retryable" and
// "warning_only" (written only when true, false when absent); unknown keys skipped. Also the
// provider-id check of source rows and snapshot capture. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/content_contracts/source_provider_error.hpp"
#include "corvane/json/error.hpp"
#include "corvane/json/reader.hpp"
#include "corvane/json/record.hpp"
#include "corvane/json/record_writer.hpp"

namespace corvane::persistence {

using content_contracts::SourceProviderError;

std::optional<std::size_t> source_provider_error_field_id(std::string_view key);
json::Status read_source_provider_error(json::Reader& reader, SourceProviderError& out);
json::Status write_source_provider_error(std::string& out, const SourceProviderError& error);

inline constexpr std::string_view k_invalid_provider_id_code = "invalid_provider_id";
inline constexpr std::string_view k_invalid_provider_id_message = "invalid source provider id: ";

// A provider id: a-z first, then a-z, 0-9 or '-'. Gives the text back unchanged, or the
// "invalid_provider_id" error naming it.
std::expected<std::string, SourceProviderError> parse_source_provider_id(std::string text);

}  // namespace corvane::persistence

namespace corvane::json {

template <>
struct Decode<content_contracts::SourceProviderError> {
  static Status read(Reader& reader, content_contracts::SourceProviderError& out) {
    return persistence::read_source_provider_error(reader, out);
  }
};

template <>
struct Encode<content_contracts::SourceProviderError> {
  static Status write(std::string& out, const content_contracts::SourceProviderError& error) {
    return persistence::write_source_provider_error(out, error);
  }
};

}  // namespace corvane::json
