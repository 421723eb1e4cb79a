// The portable configuration of a source as the `sources` table keeps it: reading the stored
// document, and working out the document to store when a source row is saved.
//
// A saved source keeps the locator first stored for it, so a source moved between devices
// stays recognisable, while its configuration object and version follow the record being
// saved.
//
// Thread-safety: plain functions; the connection passed in is the caller's locked one.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/base/message_result.hpp"
#include "corvane/content_contracts/portable_source.hpp"
#include "corvane/json/value.hpp"
#include "corvane/persistence/db/connection.hpp"

namespace corvane::persistence {

// The portable part of a source record about to be saved.
struct PortableSourceFacts {
  content_contracts::PortableLocator locator;
  // None stores an empty object.
  std::optional<json::Object> configuration;
  std::uint32_t configuration_version = 0;
};

// A source record about to be saved, as far as its portable configuration goes.
struct SourceBeingSaved {
  std::string id;
  std::string provider_id;
  std::string name;
  std::optional<PortableSourceFacts> portable;
};

// The check a portable source object must pass before it is stored; the error is the check's
// display text.
using SourceObjectCheck =
    std::function<base::MessageResult<void>(const content_contracts::SourceObject&)>;

// The stored document decoded: none for a NULL column, otherwise the configuration or the
// decoder's error text ("metadata_too_large" above 1,048,576 bytes).
base::MessageResult<std::optional<content_contracts::PortableSourceConfiguration>>
parse_portable_configuration(const std::optional<std::string>& text);

// The document to store for `source`: none when the record has no portable configuration (the
// stored column is then kept as it was). Fails with SQLite's message when the stored document
// cannot be read, or with the display text of the decoder, the check or the encoder.
base::MessageResult<std::optional<std::string>> portable_configuration_json_for_source(
    Connection& connection, const SourceBeingSaved& source, const SourceObjectCheck& check);

}  // namespace corvane::persistence
