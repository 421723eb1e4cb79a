// PortableSourceConfiguration: the portable form of a skill source (`portable_configuration_json`
// of `sources`): "configurationVersion" (u32; every version reads, the caller decides what it
// means), "locator" (a PortableLocator) and "configuration" (an object of JSON values). Parsed
// strictly, then read in the object form (unknown keys refused) or the array form; written only
// as a canonical document. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>

#include "corvane/json/error.hpp"
#include "corvane/json/reader.hpp"
#include "corvane/json/value.hpp"
#include "corvane/persistence/records/portable_locator.hpp"

namespace corvane::persistence {

using content_contracts::PortableSourceConfiguration;

json::Status read_portable_source_configuration(json::Reader& reader,
                                                PortableSourceConfiguration& out);
json::Result<PortableSourceConfiguration> portable_source_configuration_from_value(
    const json::Value& value);
json::Value to_value(const PortableSourceConfiguration& configuration);

// At most 1,048,576 bytes ("metadata_too_large"); every reading failure is "invalid_json".
std::expected<PortableSourceConfiguration, std::string_view> parse_portable_source_configuration(
    std::string_view text);
std::expected<std::string, std::string_view> encode_portable_source_configuration(
    const PortableSourceConfiguration& configuration);
// What a failure of either reads as: the snapshot format's text of its code,
// "invalid_snapshot: " and the code.
std::string portable_configuration_failure_text(std::string_view code);

}  // namespace corvane::persistence
