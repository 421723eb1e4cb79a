// The rules every argument reader shares, on top of the JSON toolkit's record readers.
//
// An argument arrives as a parsed JSON value whose objects hold their keys in ascending byte
// order, every member of the text kept, so a key given twice reaches the record reader twice
// and is refused as a duplicate field. A value is read through a reader over the parsed value:
// messages carry no position. Enumerated values are judged on the JSON value itself: a text
// naming a variant, or an object of exactly one such key whose value is null.
//
// Plain functions; thread-safe.
#pragma once

#include <cstddef>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "corvane/json/describe.hpp"
#include "corvane/json/record.hpp"
#include "corvane/json/value.hpp"

namespace corvane::shell::wire {

// The index of the variant the value names: "unknown variant", "invalid value: map, expected
// map with a single key", "invalid type: …, expected unit" for a one-key object whose value is
// not null, "invalid type: …, expected string or map" otherwise.
json::Result<std::size_t> unit_variant_of(const json::Value& value,
                                          std::span<const std::string_view> names);

// A field reader for an enumeration whose enumerators follow `names` in order.
template <typename E>
auto enum_field(std::span<const std::string_view> names) {
  return [names](json::Reader& reader, E& out) -> json::Status {
    json::Value value = CORVANE_TRY(reader.read_value(json::ValueOptions::buffered()));
    out = static_cast<E>(CORVANE_TRY(unit_variant_of(value, names)));
    return {};
  };
}

// A map from text keys to texts; "a map" for another JSON type, "a string" for a value that is
// not a text, and a key given twice is refused as a duplicate field.
json::Status read_text_map(json::Reader& reader, std::map<std::string, std::string>& out);

// A map from text keys to lists of texts, with the same rules ("a sequence" for a value that
// is not a list).
json::Status read_text_list_map(json::Reader& reader,
                                std::map<std::string, std::vector<std::string>>& out);

// A map from text keys to paths, as texts ("path string" for a value that is not a text),
// with the same rules.
json::Status read_path_map(json::Reader& reader, std::map<std::string, std::string>& out);

// Any JSON value, null included; an object at any depth that gives a key twice is refused as a
// duplicate field, as a record is.
json::Status read_free_value(json::Reader& reader, json::Value& out);

// What a path holding NUL is refused as expecting: no file is named by such a text.
inline constexpr std::string_view k_path_without_nul = "a path without NUL";

// A text taken as a path: "path string" for a value that is not a text, and refused when it
// holds NUL.
json::Status read_path_text(json::Reader& reader, std::string& out);

// Reads `value` as a T with `read(json::Reader&, T&) -> json::Status`.
template <typename T, typename F>
json::Result<T> read_argument_value(const json::Value& value, F read) {
  json::Reader reader = json::Reader::from_value(value);
  T out{};
  CORVANE_TRY(read(reader, out));
  return out;
}

// A record whose refusal of a value of another JSON type names `expected` rather than
// "struct Name".
template <typename T, typename F>
json::Result<T> read_record_value(const json::Value& value, std::string_view expected, F read) {
  if (!value.is_object() && !value.is_array()) {
    return std::unexpected(
        json::detail::invalid_type(json::detail::describe_value(value), expected));
  }
  return read_argument_value<T>(value, std::move(read));
}

}  // namespace corvane::shell::wire
