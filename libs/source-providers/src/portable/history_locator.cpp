/*
 * Converts the id and name pair of a Locator to and from JSON. Writing yields an object, and list
 * reading sends each element through read_locator, which checks array lengths before the record
 * reader runs.
 */
#include "corvane/source_providers/portable/history_locator.hpp"

#include <utility>

#include "corvane/base/try.hpp"
#include "corvane/json/describe.hpp"
#include "corvane/json/record.hpp"

namespace corvane::source_providers {

// Both fields are required and unknown ones are rejected, so a different record is not mistaken
// for a Locator.
json::Status read_json(json::Reader& reader, Locator& out) {
  return json::RecordReader("Locator", json::UnknownFields::reject)
      .required("id", out.id)
      .required("name", out.name)
      .read(reader);
}

json::Value locator_to_json_value(std::string_view id, std::string_view name) {
  json::Object object;
  object.push_back("id", json::Value(id));
  object.push_back("name", json::Value(name));
  return json::Value(std::move(object));
}

json::Result<Locator> read_locator(const json::Value& value) {
  // Every other length is the wrong record, not a record with surplus elements.
  if (const json::Array* array = value.if_array(); array != nullptr && array->size() != 2) {
    return std::unexpected(json::detail::invalid_length(
        array->size(), json::detail::struct_with_elements("Locator", 2)));
  }
  return json::read_from_value<Locator>(value);
}

// The first element that cannot be read fails the whole list, so a caller does not receive a
// partial one.
json::Result<std::vector<Locator>> json_value_to_locator_list(const json::Array& elements) {
  std::vector<Locator> locators;
  locators.reserve(elements.size());
  for (const json::Value& element : elements)
    locators.push_back(CORVANE_TRY(read_locator(element)));
  return locators;
}

}  // namespace corvane::source_providers
