/*
 * Converts a PortableSourceConfiguration between its C++ form, a JSON value and document text.
 * Parsing decodes the text strictly, then reads the record from the resulting value; encoding
 * builds a value and passes it to the canonical encoder. The text functions report failures as
 * short codes, which a last helper turns into a message.
 */
#include "corvane/persistence/records/portable_source_configuration.hpp"

#include <map>
#include <string>

#include "corvane/json/document.hpp"
#include "corvane/json/record.hpp"
#include "corvane/snapshot_format/snapshot_format_error.hpp"

namespace corvane::persistence {

// All three keys are required and unknown ones are rejected.
json::Status read_portable_source_configuration(json::Reader& reader,
                                                PortableSourceConfiguration& out) {
  return json::RecordReader("PortableSourceConfiguration", json::UnknownFields::reject)
      .required("configurationVersion", out.configuration_version)
      .custom("locator", true,
              [&out](json::Reader& inner) -> json::Status {
                // The locator is read as a whole value first, since its type member may come after
                // the members it explains.
                json::Value value = CORVANE_TRY(inner.read_value());
                out.locator = CORVANE_TRY(portable_locator_from_content(value));
                return {};
              })
      .custom("configuration", true,
              [&out](json::Reader& inner) -> json::Status {
                // Collecting into a map orders the entries by key, so {"b": 1, "a": 2} is stored
                // as a, then b, whatever the order in the input.
                std::map<std::string, json::Value> entries;
                CORVANE_TRY(json::read(inner, entries));
                // Drops entries that out may already hold, as push_back below would otherwise add
                // to them.
                out.configuration.clear();
                for (auto& [key, value] : entries)
                  out.configuration.push_back(key, std::move(value));
                return {};
              })
      .read(reader);
}

json::Result<PortableSourceConfiguration> portable_source_configuration_from_value(
    const json::Value& value) {
  json::Reader reader = json::Reader::from_value(value);
  PortableSourceConfiguration out;
  CORVANE_TRY(read_portable_source_configuration(reader, out));
  return out;
}

// Members are added in ascending key order: configuration, configurationVersion, locator.
json::Value to_value(const PortableSourceConfiguration& configuration) {
  json::Object object;
  object.push_back("configuration", json::Value(configuration.configuration));
  object.push_back("configurationVersion", configuration.configuration_version);
  object.push_back("locator", portable_locator_to_value(configuration.locator));
  return json::Value(std::move(object));
}

std::expected<PortableSourceConfiguration, std::string_view> parse_portable_source_configuration(
    std::string_view text) {
  auto document = json::decode_strict_document(text);
  // Decoding errors keep their own code, whereas any failure to read the record below becomes
  // k_invalid_json and its detail is dropped.
  if (!document) return std::unexpected(document.error());
  auto record = portable_source_configuration_from_value(*document);
  if (!record) return std::unexpected(json::k_invalid_json);
  // The two results have different error types, so the record is moved out and wrapped anew.
  return std::move(*record);
}

std::expected<std::string, std::string_view> encode_portable_source_configuration(
    const PortableSourceConfiguration& configuration) {
  return json::encode_canonical_document(to_value(configuration));
}

// Copies the code into a string to build an invalid-format error, and returns that error's text.
std::string portable_configuration_failure_text(std::string_view code) {
  return snapshot_format::SnapshotFormatError::invalid(std::string(code)).text();
}

}  // namespace corvane::persistence
