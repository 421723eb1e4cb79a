/*
 * Reads command arguments from JSON with stricter rules than plain parsing: repeated keys are
 * refused, and paths may not contain NUL. The typed maps share `read_map`, which catches a repeat
 * while inserting, whereas `read_free_value` reads the whole value first and then searches it with
 * `repeated_key`.
 */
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
        // `emplace` leaves an existing entry alone and reports false, which is how a repeat shows.
        // The earlier entries stay in `out` after the error.
        if (!out.emplace(std::string(key), std::move(value)).second) {
          return std::unexpected(detail::duplicate_field(key));
        }
        return {};
      });
}

// The first key some object of `value` gives twice; the objects hold their keys sorted.
const std::string* repeated_key(const json::Value& value) {
  if (const json::Object* object = value.if_object()) {
    const std::vector<json::Member>& members = object->members();
    for (std::size_t i = 0; i < members.size(); ++i) {
      // Sorting puts equal keys side by side, so comparing neighbours is enough: b, a, b is held
      // as a, b, b and is caught at the third member. The returned pointer refers into `value` and
      // lasts only as long as it does.
      if (i > 0 && members[i].key == members[i - 1].key) return &members[i].key;
      if (const std::string* inner = repeated_key(members[i].value)) return inner;
    }
  } else if (const json::Array* array = value.if_array()) {
    for (const json::Value& element : *array) {
      if (const std::string* inner = repeated_key(element)) return inner;
    }
  }
  return nullptr;
}

}  // namespace

// Accepts a variant as plain text or as an object with that name as its single key and null as its
// value: "dark" and {"dark":null} give the same index. {"dark":1} fails on its type, and an empty
// object fails on its size.
json::Result<std::size_t> unit_variant_of(const json::Value& value,
                                          std::span<const std::string_view> names) {
  if (const std::string* text = value.if_string()) return json::variant_from_text(*text, names);
  if (const json::Object* object = value.if_object()) {
    if (object->size() != 1) {
      return std::unexpected(detail::invalid_value("map", "map with a single key"));
    }
    const json::Member& member = object->members().front();
    // The name is checked before the value, so an unknown name is the error reported even if its
    // value is wrong too.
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

json::Status read_path_map(json::Reader& reader, std::map<std::string, std::string>& out) {
  // Going through `read_path_text` applies the NUL rule to each value of the map.
  return read_map(reader, out, read_path_text);
}

json::Status read_path_text(json::Reader& reader, std::string& out) {
  CORVANE_TRY(reader.read_string_into(out, "path string"));
  // The system's calls end a path at its first NUL: the rest would silently be dropped and the
  // call would reach another file than the one named.
  if (out.find('\0') != std::string::npos) {
    return std::unexpected(detail::invalid_value(detail::describe_string(out), k_path_without_nul));
  }
  return {};
}

json::Status read_free_value(json::Reader& reader, json::Value& out) {
  // Both options are needed by the search below: `keep_all` preserves the repeats to be found, and
  // `sorted` brings them together.
  CORVANE_TRY(reader.read_value_into(out, {json::DuplicateKeys::keep_all, json::KeyOrder::sorted}));
  if (const std::string* key = repeated_key(out)) {
    return std::unexpected(detail::duplicate_field(*key));
  }
  return {};
}

json::Status read_text_list_map(json::Reader& reader,
                                std::map<std::string, std::vector<std::string>>& out) {
  return read_map(reader, out, [](json::Reader& inner, std::vector<std::string>& value) {
    return json::read(inner, value);
  });
}

}  // namespace corvane::shell::wire
