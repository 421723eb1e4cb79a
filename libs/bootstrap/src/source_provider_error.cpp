/*
 * Converts source provider errors, singly or in lists, to JSON text or a JSON value and reads them
 * back from text. Reading accepts a record either as an object with named keys or as an array of
 * values in key order, and both forms go through the same field reader. The writers produce the
 * object form only. The functions taking a reader consume one value, so they can be used inside a
 * larger document, while those taking text also check that the input ends there.
 */
#include "corvane/bootstrap/source_provider_error.hpp"

#include <array>
#include <bitset>
#include <optional>

#include "corvane/json/describe.hpp"
#include "corvane/json/record_writer.hpp"
#include "corvane/json/write.hpp"

namespace corvane::bootstrap {
namespace {

// A key's position is its field number. The switch in read_field, the required list and the
// positional form rely on this order, so they have to change together.
constexpr std::array<std::string_view, 5> k_keys = {"code", "message", "field", "retryable",
                                                    "warning_only"};
constexpr std::string_view k_record = "SourceProviderError";

json::Status read_field(json::Reader& reader, SourceProviderError& error, std::size_t field) {
  switch (field) {
    case 0:
      return reader.read_string_into(error.code);
    case 1:
      return reader.read_string_into(error.message);
    case 2:
      // A null clears the field; anything else must be a string.
      if (CORVANE_TRY(reader.read_null())) {
        error.field.reset();
      } else {
        error.field = CORVANE_TRY(reader.read_string());
      }
      return {};
    case 3:
      error.retryable = CORVANE_TRY(reader.read_bool());
      return {};
    // The key lookup yields only 0 to 4, so this is number 4, "warning_only".
    default:
      error.warning_only = CORVANE_TRY(reader.read_bool());
      return {};
  }
}

}  // namespace

void write_json(const SourceProviderError& error, std::string& out) {
  out += "{\"code\":";
  json::write_string(out, error.code);
  out += ",\"message\":";
  json::write_string(out, error.message);
  out += ",\"field\":";
  if (error.field) {
    json::write_string(out, *error.field);
  } else {
    json::write_null(out);
  }
  out += ",\"retryable\":";
  json::write_bool(out, error.retryable);
  // Left out when false, which is what the reader assumes for a missing key, so the value survives
  // a round trip.
  if (error.warning_only) out += ",\"warning_only\":true";
  out.push_back('}');
}

std::string to_json(const SourceProviderError& error) {
  std::string out;
  write_json(error, out);
  return out;
}

// Builds the same shape as write_json, including the null "field" and the omitted "warning_only";
// a change to one belongs in both.
json::Value to_json_value(const SourceProviderError& error) {
  json::Object object;
  object.push_back("code", error.code);
  object.push_back("message", error.message);
  object.push_back("field", error.field ? json::Value(*error.field) : json::Value(nullptr));
  object.push_back("retryable", error.retryable);
  if (error.warning_only) object.push_back("warning_only", true);
  return object;
}

void write_json(const std::vector<SourceProviderError>& errors, std::string& out) {
  (void)json::write_list(out, errors, [](std::string& text, const SourceProviderError& error) {
    write_json(error, text);
  });
}

std::string to_json(const std::vector<SourceProviderError>& errors) {
  std::string out;
  write_json(errors, out);
  return out;
}

json::Result<SourceProviderError> read_source_provider_error(json::Reader& reader) {
  SourceProviderError error;
  std::bitset<k_keys.size()> seen;
  json::Reader::RecordCallbacks callbacks;
  callbacks.key = [&](std::string_view key) -> json::Result<std::optional<std::size_t>> {
    for (std::size_t i = 0; i < k_keys.size(); ++i) {
      if (k_keys[i] != key) continue;
      // A repeated key is an error, so a later value cannot silently replace an earlier one.
      if (seen[i]) return std::unexpected(json::detail::duplicate_field(key));
      seen[i] = true;
      return i;
    }
    // No number means the key names none of the known fields.
    return std::nullopt;
  };
  callbacks.value = [&](json::Reader& r, std::size_t field) { return read_field(r, error, field); };
  callbacks.object_end = [&]() -> json::Status {
    // "field" and "warning_only" may be left out.
    for (std::size_t i : {0u, 1u, 3u}) {
      // Reports the first required key that is absent: {"code":"a","message":"b"} fails on
      // "retryable".
      if (!seen[i]) return std::unexpected(json::detail::missing_field(k_keys[i]));
    }
    return {};
  };
  callbacks.field_count = k_keys.size();
  // Handles the array form, where position replaces the key. ["a","b",null,true] is complete
  // because only index 4 may be absent, while ["a","b",null] fails at index 3. Unlike in an
  // object, "field" cannot be left out here and has to be given as null.
  callbacks.element = [&](json::Reader& r, std::size_t index, bool present) -> json::Status {
    if (!present) {
      if (index == 4) return {};  // warning_only defaults to false
      return std::unexpected(json::detail::invalid_length(
          index, json::detail::struct_with_elements(k_record, k_keys.size())));
    }
    CORVANE_TRY(read_field(r, error, index));
    return {};
  };
  CORVANE_TRY(reader.read_record(json::detail::struct_expected(k_record), callbacks));
  return error;
}

json::Result<std::vector<SourceProviderError>> read_source_provider_errors(json::Reader& reader) {
  std::vector<SourceProviderError> errors;
  CORVANE_TRY(reader.read_array("a sequence", [&](json::Reader& element) -> json::Status {
    // One bad element fails the whole list; the errors read before it are discarded.
    errors.push_back(CORVANE_TRY(read_source_provider_error(element)));
    return {};
  }));
  return errors;
}

json::Result<SourceProviderError> source_provider_error_from_json(std::string_view text) {
  json::Reader reader(text);
  auto error = CORVANE_TRY(read_source_provider_error(reader));
  // Without this check, text following a valid record would go unnoticed.
  CORVANE_TRY(reader.end());
  return error;
}

json::Result<std::vector<SourceProviderError>> source_provider_errors_from_json(
    std::string_view text) {
  json::Reader reader(text);
  auto errors = CORVANE_TRY(read_source_provider_errors(reader));
  CORVANE_TRY(reader.end());
  return errors;
}

}  // namespace corvane::bootstrap
