/*
 * Builds the JSON document kept in sources.portable_configuration_json from a source's portable
 * facts, and parses such a document back. Saving fills a configuration from the caller's facts,
 * lets a locator already stored under the same id replace the new one, runs the caller's optional
 * check on the resulting object, and only then encodes it. Nothing is written here; the caller
 * stores the returned text.
 */
#include "corvane/persistence/discovery/source_portable_configuration.hpp"

#include <utility>

#include "corvane/base/utf8.hpp"
#include "corvane/persistence/records/portable_source_configuration.hpp"

namespace corvane::persistence {
namespace {

using content_contracts::PortableSourceConfiguration;

// SQLite's own words for a failure, without the store's prefix.
std::string database_message(const DatabaseError& error) { return error.text(); }

DbResult<std::optional<std::optional<std::string>>> stored_document(Connection& connection,
                                                                    std::string_view source_id) {
  return connection.query_optional(
      "SELECT portable_configuration_json FROM sources WHERE id = ?1",
      [](const Row& row) { return row.optional_text(0); }, source_id);
}

}  // namespace

// Absent text is a success without a configuration, while text that does not parse is an error, so
// a caller has two layers to test.
base::MessageResult<std::optional<PortableSourceConfiguration>> parse_portable_configuration(
    const std::optional<std::string>& text) {
  if (!text) return std::optional<PortableSourceConfiguration>();
  auto configuration = parse_portable_source_configuration(*text);
  if (!configuration) {
    return std::unexpected(portable_configuration_failure_text(configuration.error()));
  }
  return std::optional(std::move(*configuration));
}

base::MessageResult<std::optional<std::string>> portable_configuration_json_for_source(
    Connection& connection, const SourceBeingSaved& source, const SourceObjectCheck& check) {
  if (!source.portable) return std::optional<std::string>();
  PortableSourceConfiguration configuration;
  configuration.configuration_version = source.portable->configuration_version;
  configuration.locator = source.portable->locator;
  if (source.portable->configuration) configuration.configuration = *source.portable->configuration;

  auto stored = stored_document(connection, source.id);
  if (!stored) return std::unexpected(database_message(stored.error()));
  // The outer optional tells whether the row exists, the inner one whether its column is non-null.
  // Since text is passed in here, parsing gives either an error or an engaged optional, which is
  // what makes the access through (*kept)-> valid.
  if (*stored && **stored) {
    auto kept = parse_portable_configuration(**stored);
    if (!kept) return std::unexpected(std::move(kept.error()));
    configuration.locator = std::move((*kept)->locator);
  }

  const auto object =
      content_contracts::portable_source_object(configuration, source.provider_id, source.name);
  // Runs after the locator was settled, so the check judges the object that will really be stored.
  if (check) {
    if (auto checked = check(object); !checked) return std::unexpected(std::move(checked.error()));
  }

  auto encoded = encode_portable_source_configuration(configuration);
  if (!encoded) return std::unexpected(portable_configuration_failure_text(encoded.error()));
  if (!base::is_valid_utf8(*encoded)) {
    return std::unexpected(std::string("portable source configuration is not UTF-8"));
  }
  return std::optional(std::move(*encoded));
}

}  // namespace corvane::persistence
