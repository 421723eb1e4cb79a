// PortableLocator: where a skill source lives, in a form that can move between devices; the
// "locator" of a portable source configuration. Internally tagged by "type": "homeRelative"
// {"path"}, "originalAbsolute" {"platform", "path"}, "remote" {"address"}, "providerResource"
// {"key"}; every variant refuses unknown keys, and every field is text (the paths stay text).
// Read from a parsed value: an object holding the tag, or an array whose first element is the
// tag. Pure functions; any thread.
#pragma once

#include <string>
#include <utility>
#include <variant>

#include "corvane/content_contracts/portable_source.hpp"
#include "corvane/json/error.hpp"
#include "corvane/json/value.hpp"
#include "corvane/persistence/records/record_reading.hpp"

namespace corvane::persistence {

using content_contracts::PortableLocator;

json::Result<PortableLocator> portable_locator_from_content(const json::Value& parsed);
// The variant named by the first element and the remaining elements as a sequence.
json::Result<std::pair<std::size_t, BufferedContent>> portable_locator_tag_from_value_sequence(
    const json::Array& elements);

json::Result<PortableLocator> read_home_relative(const BufferedContent& content);
json::Result<PortableLocator> read_original_absolute(const BufferedContent& content);
json::Result<PortableLocator> read_remote(const BufferedContent& content);
json::Result<PortableLocator> read_provider_resource(const BufferedContent& content);

// The object form: "type" and the variant's fields.
json::Value portable_locator_to_value(const PortableLocator& locator);

}  // namespace corvane::persistence
