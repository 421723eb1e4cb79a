#include "corvane/persistence/artifacts/logical_modes.hpp"

#include <fmt/format.h>

#include "stored_json.hpp"

namespace corvane::persistence {

std::string write_logical_modes(const LogicalModes& modes) {
  std::string out =
      fmt::format("{{\n  \"formatVersion\": {},\n  \"executableFiles\": ", modes.format_version);
  if (modes.executable_files.empty()) {
    out += "[]";
  } else {
    out += "[";
    bool first = true;
    for (const auto& path : modes.executable_files) {
      out += first ? "\n    " : ",\n    ";
      first = false;
      stored_json::append_string(out, path);
    }
    out += "\n  ]";
  }
  out += "\n}";
  return out;
}

std::expected<LogicalModes, std::string> parse_logical_modes(std::string_view text) {
  auto document = stored_json::parse(text);
  if (!document) return std::unexpected(document.error());
  if (document->type != stored_json::Value::Type::object) {
    return std::unexpected(fmt::format("invalid type: {}, expected struct LogicalModes",
                                       stored_json::type_name(document->type)));
  }
  LogicalModes modes;
  bool have_version = false, have_files = false;
  for (const auto& [key, value] : document->members) {
    if (key == "formatVersion") {
      if (value.type != stored_json::Value::Type::number || !value.unsigned_number ||
          *value.unsigned_number > UINT32_MAX) {
        return std::unexpected(
            fmt::format("invalid type: {}, expected u32", stored_json::type_name(value.type)));
      }
      modes.format_version = static_cast<std::uint32_t>(*value.unsigned_number);
      have_version = true;
    } else if (key == "executableFiles") {
      if (value.type != stored_json::Value::Type::array) {
        return std::unexpected(fmt::format("invalid type: {}, expected a sequence",
                                           stored_json::type_name(value.type)));
      }
      for (const auto& element : value.elements) {
        if (element.type != stored_json::Value::Type::string) {
          return std::unexpected(fmt::format("invalid type: {}, expected a string",
                                             stored_json::type_name(element.type)));
        }
        modes.executable_files.insert(element.text);
      }
      have_files = true;
    } else {
      return std::unexpected(
          fmt::format("unknown field `{}`, expected `formatVersion` or `executableFiles`", key));
    }
  }
  if (!have_version) return std::unexpected(std::string("missing field `formatVersion`"));
  if (!have_files) return std::unexpected(std::string("missing field `executableFiles`"));
  return modes;
}

}  // namespace corvane::persistence
