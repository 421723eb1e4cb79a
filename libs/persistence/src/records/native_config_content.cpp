/*
 * Reads and writes native configuration content, a tagged union whose kind key selects either
 * whole text or a JSON entry, and the file record that pairs such content with a path. Reading
 * first buffers the whole value, because kind may stand anywhere in the object, then takes out the
 * tag and passes the rest to the reader of the chosen variant. Writing puts the tag first.
 */
#include "corvane/persistence/records/native_config_content.hpp"

#include <array>
#include <optional>

#include "corvane/json/describe.hpp"

namespace corvane::persistence {
namespace {

using content_contracts::NativeConfigContent;
using content_contracts::NativeConfigFile;

// The index is the internal code for the kind: 0 is text and 1 is json_entry, as from_buffered and
// the writer assume.
constexpr std::array<std::string_view, 2> k_kinds = {"text", "json_entry"};
constexpr std::string_view k_expected = "internally tagged enum NativeConfigContent";

// Turns the tag into its index in k_kinds. A tag that isn't a string gives a type error, and an
// unlisted string gives an unknown-variant error that receives the list of kinds.
json::Result<std::size_t> kind_index(const json::Value& tag) {
  const std::string* name = tag.if_string();
  if (name == nullptr) {
    json::Reader reader = json::Reader::from_value(tag);
    return std::unexpected(reader.invalid_type_here("variant identifier"));
  }
  for (std::size_t i = 0; i < k_kinds.size(); ++i) {
    if (k_kinds[i] == *name) return i;
  }
  return std::unexpected(json::detail::unknown_variant(*name, k_kinds));
}

// Accepts two shapes. In an array the first element is the tag and the rest are the fields:
// ["text", "abc"] gives kind 0 and leaves ["abc"]. In an object the kind member is removed and the
// others keep their order. Any other shape is a type error.
json::Result<NativeConfigContent> from_buffered(const BufferedContent& content) {
  std::size_t kind = 0;
  BufferedContent rest;
  if (const json::Array* elements = content.if_array()) {
    // Checked before front() and begin() + 1, which need at least one element.
    if (elements->empty()) return std::unexpected(json::detail::missing_field("kind"));
    kind = CORVANE_TRY(kind_index(elements->front()));
    rest = BufferedContent(json::Array(elements->begin() + 1, elements->end()));
  } else if (const json::Object* object = content.if_object()) {
    std::optional<std::size_t> tag;
    json::Object members;
    for (const json::Member& member : *object) {
      if (member.key == "kind") {
        // A second kind is an error even if it repeats the first value. Each tag is decoded as it
        // is met, so an unknown first tag is reported before a later duplicate.
        if (tag) return std::unexpected(json::detail::duplicate_field("kind"));
        tag = CORVANE_TRY(kind_index(member.value));
        continue;
      }
      members.push_back(member.key, member.value);
    }
    if (!tag) return std::unexpected(json::detail::missing_field("kind"));
    kind = *tag;
    rest = BufferedContent(std::move(members));
  } else {
    json::Reader reader = json::Reader::from_value(content);
    return std::unexpected(reader.invalid_type_here(k_expected));
  }
  // kind_index returns just 0 or 1, so anything but 0 is json_entry; a third kind would need its
  // own branch.
  return kind == 0 ? read_native_text(rest) : read_native_json_entry(rest);
}

}  // namespace

json::Result<NativeConfigContent> read_native_text(const BufferedContent& content) {
  std::string text;
  json::Reader reader =
      json::Reader::from_value(content, json::SurplusElements::elements_in_sequence);
  CORVANE_TRY(
      json::RecordReader("variant NativeConfigContent::Text").required("text", text).read(reader));
  return NativeConfigContent::whole_text(std::move(text));
}

json::Result<NativeConfigContent> read_native_json_entry(const BufferedContent& content) {
  std::vector<std::string> keys;
  json::Value value;
  json::Reader reader =
      json::Reader::from_value(content, json::SurplusElements::elements_in_sequence);
  // value is read by a custom step that buffers the raw value and converts it to json::Value. The
  // lambda fills the local by reference, which is fine as read runs within this statement.
  CORVANE_TRY(json::RecordReader("variant NativeConfigContent::JsonEntry")
                  .required("keys", keys)
                  .custom("value", true,
                          [&value](json::Reader& inner) -> json::Status {
                            BufferedContent held = CORVANE_TRY(read_buffered_content(inner));
                            value = CORVANE_TRY(content_to_json_value(held));
                            return {};
                          })
                  .read(reader));
  return NativeConfigContent::json_entry(std::move(keys), std::move(value));
}

json::Result<NativeConfigContent> deserialize_native_config_content(json::Reader& reader) {
  auto next = reader.peek();
  // Peeking first lets input that ends here be reported as a missing value, before buffering
  // starts.
  if (!next) return std::unexpected(reader.error_at_next(json::messages::eof_value));
  BufferedContent content = CORVANE_TRY(read_buffered_content(reader));
  auto read = from_buffered(content);
  // The error arose while reading the buffered copy, so it goes through the original reader's
  // fix_position before it is returned.
  if (!read) return std::unexpected(reader.fix_position(std::move(read).error()));
  return read;
}

// Any kind other than text is written as json_entry with keys and value. Members belonging to the
// other kind are not written.
json::Status write_native_config_content(std::string& out, const NativeConfigContent& content) {
  if (content.kind == NativeConfigContent::Kind::text) {
    return json::ObjectWriter(out).field("kind", k_kinds[0]).field("text", content.text).finish();
  }
  return json::ObjectWriter(out)
      .field("kind", k_kinds[1])
      .field("keys", content.keys)
      .field("value", content.value)
      .finish();
}

json::Status read_native_config_file(json::Reader& reader, NativeConfigFile& out) {
  return json::RecordReader("NativeConfigFile")
      .custom("path", true,
              [&out](json::Reader& inner) -> json::Status {
                // The path is read with read_path_string instead of the plain string route,
                // matching write_path in the writer.
                out.path = CORVANE_TRY(inner.read_path_string());
                return {};
              })
      .required("content", out.content)
      .read(reader);
}

json::Status write_native_config_file(std::string& out, const NativeConfigFile& file) {
  json::ObjectWriter writer(out);
  std::string& text = writer.key("path");
  // key returns the string to which the path value is appended. If that fails, the function
  // returns before content and finish, so out must not be taken for a complete object.
  if (auto written = json::write_path(text, std::filesystem::path(file.path)); !written) {
    return written;
  }
  return writer.field("content", file.content).finish();
}

}  // namespace corvane::persistence
