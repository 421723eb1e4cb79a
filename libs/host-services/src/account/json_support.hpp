// Reading and writing glue shared by the account records: secret texts as JSON strings, and
// enumerations through a name table.
#pragma once

#include <span>
#include <string>

#include "corvane/json/record.hpp"
#include "corvane/json/record_writer.hpp"
#include "corvane/platform/credentials/secret_buffer.hpp"

namespace corvane::json {

template <>
struct Decode<platform::SecretText> {
  static Status read(Reader& reader, platform::SecretText& out) {
    std::string text;
    if (auto read = reader.read_string_into(text); !read) {
      platform::wipe_string(text);
      return read;
    }
    out = platform::SecretText(std::move(text));
    return {};
  }
};

template <>
struct Encode<platform::SecretText> {
  static Status write(std::string& out, const platform::SecretText& value) {
    write_string(out, value.view());
    return {};
  }
};

}  // namespace corvane::json

namespace corvane::host_services {

// Room for the compact text of a JSON string holding `text`: every byte may need six.
inline std::size_t json_string_bound(std::string_view text) { return 6 * text.size() + 2; }

}  // namespace corvane::host_services

namespace corvane::host_services::detail {

template <typename E>
json::Status write_enum(std::string& out, E value, std::span<const json::EnumName<E>> table) {
  json::write_string(out, json::enum_name(value, table));
  return {};
}

}  // namespace corvane::host_services::detail
