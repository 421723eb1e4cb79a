#include "corvane/shell/wire/argument_reading.hpp"

#include <vector>

namespace corvane::shell::wire {
namespace {

namespace detail = json::detail;

// Every member of an object with its key, for the maps that refuse a repeated key.
template <typename V, typename F>
json::Status read_map(json::Reader& reader, std::map<std::string, V>& out, F read_value) {
  out.clear();
  return reader.read_object(
      "a map", [&out, &read_value](json::Reader& inner, std::string_view key) -> json::Status {
        V value{};
        CORVANE_TRY(read_value(inner, value));
        if (!out.emplace(std::string(key), std::move(value)).second) {
          return std::unexpected(detail::duplicate_field(key));
        }
        return {};
      });
}

}  // namespace

json::Result<std::size_t> unit_variant_of(const json::Value& value,
                                          std::span<const std::string_view> names) {
  if (const std::string* text = value.if_string()) return json::variant_from_text(*text, names);
  if (const json::Object* object = value.if_object()) {
    if (object->size() != 1) {
      return std::unexpected(detail::invalid_value("map", "map with a single key"));
    }
    const json::Member& member = object->members().front();
    std::size_t index = CORVANE_TRY(json::variant_from_text(member.key, names));
    if (!member.value.is_null()) {
      return std::unexpected(detail::invalid_type(detail::describe_value(member.value), "unit"));
    }
    return index;
  }
  return std::unexpected(detail::invalid_type(detail::describe_value(value), "string or map"));
}

json::Status read_text_map(json::Reader& reader, std::map<std::string, std::string>& out) {
  return read_map(reader, out, [](json::Reader& inner, std::string& value) {
    return inner.read_string_into(value);
  });
}

json::Status read_text_list_map(json::Reader& reader,
                                std::map<std::string, std::vector<std::string>>& out) {
  return read_map(reader, out, [](json::Reader& inner, std::vector<std::string>& value) {
    return json::read(inner, value);
  });
}

}  // namespace corvane::shell::wire
