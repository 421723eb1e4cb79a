/*
 * Supplies the shared steps for reading record fields, both from a live JSON reader and from
 * content that was buffered first. The live functions take the next value from the reader, while
 * the content functions inspect a value already in memory and word their type errors through a
 * temporary reader over it. Enum names are resolved to their position in a list given by the
 * caller, so that list's order decides what each returned number means.
 */
#include "corvane/persistence/records/record_reading.hpp"

#include <cmath>

#include "corvane/json/describe.hpp"

namespace corvane::persistence {
namespace {

// A linear search with exact, case-sensitive comparison; if a name is listed twice, the first
// position wins.
std::optional<std::size_t> index_of(std::span<const std::string_view> names,
                                    std::string_view name) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return i;
  }
  return std::nullopt;
}

// The toolkit's own description of a value that is refused, as its readers word it.
json::Error invalid_content_type(const BufferedContent& content, std::string_view expected) {
  // Wrapping the value in a reader gives buffered content the same wording for a type mismatch as
  // a direct read.
  json::Reader reader = json::Reader::from_value(content);
  return reader.invalid_type_here(expected);
}

}  // namespace

json::Result<std::optional<std::string>> deserialize_optional_string(json::Reader& reader) {
  std::optional<std::string> out;
  CORVANE_TRY(json::read(reader, out));
  return out;
}

json::Result<std::optional<std::filesystem::path>> deserialize_optional_path(json::Reader& reader) {
  std::optional<std::filesystem::path> out;
  CORVANE_TRY(json::read(reader, out));
  return out;
}

json::Result<std::int64_t> json_deserialize_i64(json::Reader& reader) { return reader.read_i64(); }

json::Result<std::uint8_t> json_deserialize_u8(json::Reader& reader) { return reader.read_u8(); }

json::Result<std::size_t> read_variant_name(json::Reader& reader,
                                            std::span<const std::string_view> names) {
  // Checking for the end of input first reports a missing value as such, before read_string gets
  // to look for a name.
  auto next = reader.peek();
  if (!next) return std::unexpected(reader.error_at_next(json::messages::eof_value));
  std::string name = CORVANE_TRY(reader.read_string("variant identifier"));
  auto index = index_of(names, name);
  if (!index) {
    // The unknown-name error is built from the text alone, so the reader adds the position.
    return std::unexpected(reader.fix_position(json::detail::unknown_variant(name, names)));
  }
  return *index;
}

json::Result<std::size_t> variant_from_text(std::string_view text,
                                            std::span<const std::string_view> names) {
  auto index = index_of(names, text);
  // There is no reader here, so the error goes back without a position for the caller to add.
  if (!index) return std::unexpected(json::detail::unknown_variant(text, names));
  return *index;
}

json::Result<BufferedContent> read_buffered_content(json::Reader& reader) {
  return reader.read_value(json::ValueOptions::buffered());
}

json::Result<std::string> content_to_string(const BufferedContent& content) {
  if (const std::string* text = content.if_string()) return *text;
  return std::unexpected(invalid_content_type(content, "a string"));
}

json::Result<std::filesystem::path> content_to_path(const BufferedContent& content) {
  // The text is taken as a path as it stands; nothing is normalised or looked up on disk.
  if (const std::string* text = content.if_string()) return std::filesystem::path(*text);
  return std::unexpected(invalid_content_type(content, "path string"));
}

json::Result<std::optional<std::string>> content_to_optional_string(
    const BufferedContent& content) {
  // Null gives an empty optional, while an empty string is still a value. Other kinds fail in
  // content_to_string.
  if (content.is_null()) return std::optional<std::string>();
  return std::optional<std::string>(CORVANE_TRY(content_to_string(content)));
}

json::Result<std::vector<std::string>> content_to_string_list(const BufferedContent& content) {
  const json::Array* elements = content.if_array();
  if (elements == nullptr) return std::unexpected(invalid_content_type(content, "a sequence"));
  std::vector<std::string> out;
  out.reserve(elements->size());
  for (const BufferedContent& element : *elements) {
    // One element that is not a string fails the whole list, and the elements gathered so far are
    // discarded. An empty array gives an empty list.
    out.push_back(CORVANE_TRY(content_to_string(element)));
  }
  return out;
}

// Rebuilds buffered content as a plain JSON value, descending into arrays and objects. Other kinds
// are returned unchanged, apart from floating numbers that JSON can't express.
json::Result<json::Value> content_to_json_value(const BufferedContent& content) {
  switch (content.kind()) {
    case json::Value::Kind::floating:
      // JSON has no form for NaN or infinity, so they become null instead of failing the
      // conversion.
      if (!std::isfinite(content.as_double())) return json::Value(nullptr);
      return content;
    case json::Value::Kind::array: {
      json::Array out;
      out.reserve(content.as_array().size());
      for (const BufferedContent& element : content.as_array()) {
        out.push_back(CORVANE_TRY(content_to_json_value(element)));
      }
      return json::Value(std::move(out));
    }
    case json::Value::Kind::object: {
      json::Object out;
      for (const auto& member : content.as_object()) {
        // A repeated key keeps its last value. With the sort below, the members b:1, a:2, b:3 come
        // out as a:2, b:3.
        out.insert_or_assign(member.key, CORVANE_TRY(content_to_json_value(member.value)));
      }
      out.sort_by_key();
      return json::Value(std::move(out));
    }
    default:
      return content;
  }
}

// Accepts a variant without data either as a plain string or as an object with one key. With the
// names a and b, the inputs "b", {"b":null} and {"b":{}} all give 1.
json::Result<std::size_t> unit_variant_from_content(const BufferedContent& content,
                                                    std::span<const std::string_view> names) {
  if (const std::string* name = content.if_string()) {
    auto index = index_of(names, *name);
    if (!index) return std::unexpected(json::detail::unknown_variant(*name, names));
    return *index;
  }
  const json::Object* object = content.if_object();
  if (object == nullptr) return std::unexpected(invalid_content_type(content, "string or map"));
  // An empty object names no variant and one with two keys is ambiguous, so both are refused. The
  // check also guarantees that front() below has a member to return.
  if (object->size() != 1) {
    return std::unexpected(json::detail::invalid_value("map", "map with a single key"));
  }
  const auto& member = object->members().front();
  // The name is checked before the body, so an unknown key is reported as such whatever value it
  // holds.
  auto index = index_of(names, member.key);
  if (!index) return std::unexpected(json::detail::unknown_variant(member.key, names));
  const json::Object* body = member.value.if_object();
  // The body may only be null or an empty object; {"b":1} or {"b":{"x":1}} is refused because the
  // variant carries no data.
  if (!member.value.is_null() && (body == nullptr || !body->empty())) {
    return std::unexpected(invalid_content_type(member.value, "unit variant"));
  }
  return *index;
}

}  // namespace corvane::persistence
