// Helpers shared by the snapshot document readers and writers.
#pragma once

#include <set>
#include <string>

#include "corvane/json/record.hpp"
#include "corvane/json/value.hpp"

namespace corvane::snapshot_format::detail {

// A set read from a JSON array element by element; equal elements collapse into one.
template <typename T>
json::Status read_set(json::Reader& reader, std::set<T>& out) {
  out.clear();
  return reader.read_array("a sequence", [&out](json::Reader& inner) -> json::Status {
    T element{};
    CORVANE_TRY(json::read(inner, element));
    out.insert(std::move(element));
    return {};
  });
}

// A record read from a parsed value by its reader found through `read_json`.
template <typename T>
json::Result<T> record_from_value(const json::Value& value) {
  return json::read_from_value<T>(value);
}

template <typename T>
json::Value set_to_json_value(const std::set<T>& elements) {
  json::Array array;
  array.reserve(elements.size());
  for (const T& element : elements) array.push_back(element.to_json_value());
  return json::Value(std::move(array));
}

inline json::Value set_to_json_value(const std::set<std::string>& elements) {
  json::Array array;
  array.reserve(elements.size());
  for (const std::string& element : elements) array.push_back(json::Value(element));
  return json::Value(std::move(array));
}

}  // namespace corvane::snapshot_format::detail
