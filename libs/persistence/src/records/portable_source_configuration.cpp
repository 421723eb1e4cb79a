#include "corvane/persistence/records/portable_source_configuration.hpp"

#include "corvane/json/document.hpp"
#include "corvane/json/record.hpp"

namespace corvane::persistence {

json::Status read_json(json::Reader& reader, PortableSourceConfiguration& out) {
  return json::RecordReader("PortableSourceConfiguration", json::UnknownFields::reject)
      .required("configurationVersion", out.configuration_version)
      .custom("locator", true,
              [&out](json::Reader& inner) -> json::Status {
                json::Value value = CORVANE_TRY(inner.read_value());
                out.locator = CORVANE_TRY(PortableLocator::deserialize_content(value));
                return {};
              })
      .required("configuration", out.configuration)
      .read(reader);
}

json::Result<PortableSourceConfiguration> portable_source_configuration_from_value(
    const json::Value& value) {
  return json::read_from_value<PortableSourceConfiguration>(value);
}

json::Value to_value(const PortableSourceConfiguration& configuration) {
  json::Object settings;
  for (const auto& [key, value] : configuration.configuration) settings.push_back(key, value);
  json::Object object;
  object.push_back("configuration", json::Value(std::move(settings)));
  object.push_back("configurationVersion", configuration.configuration_version);
  object.push_back("locator", configuration.locator.to_value());
  return json::Value(std::move(object));
}

std::expected<PortableSourceConfiguration, std::string_view> parse_portable_source_configuration(
    std::string_view text) {
  auto document = json::decode_strict_document(text);
  if (!document) return std::unexpected(document.error());
  auto record = portable_source_configuration_from_value(*document);
  if (!record) return std::unexpected(json::k_invalid_json);
  return std::move(*record);
}

std::expected<std::string, std::string_view> encode_portable_source_configuration(
    const PortableSourceConfiguration& configuration) {
  return json::encode_canonical_document(to_value(configuration));
}

}  // namespace corvane::persistence
