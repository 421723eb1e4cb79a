/*
 * Writes LogicalModes as indented JSON text with a fixed layout and reads it back, rejecting
 * unknown fields.
 */
#include "corvane/persistence/records/logical_modes.hpp"

#include <fmt/format.h>

#include "corvane/json/record.hpp"
#include "corvane/json/write.hpp"

namespace corvane::persistence {

// Format version 1 with no files gives four lines: the opening brace, "formatVersion": 1,
// "executableFiles": [] and the closing brace. No newline follows the last brace.
std::string write_logical_modes(const LogicalModes& modes) {
  std::string out =
      fmt::format("{{\n  \"formatVersion\": {},\n  \"executableFiles\": ", modes.format_version);
  if (modes.executable_files.empty()) {
    out += "[]";
  } else {
    out += "[";
    bool first = true;
    for (const auto& path : modes.executable_files) {
      // The separator goes before each path, so the last one has no trailing comma.
      out += first ? "\n    " : ",\n    ";
      first = false;
      json::write_string(out, path);
    }
    out += "\n  ]";
  }
  out += "\n}";
  return out;
}

json::Status read_json(json::Reader& reader, LogicalModes& out) {
  return json::RecordReader("LogicalModes", json::UnknownFields::reject)
      .required("formatVersion", out.format_version)
      .required("executableFiles", out.executable_files)
      .read(reader);
}

json::Result<LogicalModes> decode_logical_modes(std::string_view text) {
  return json::read_stored_record<LogicalModes>(text);
}

}  // namespace corvane::persistence
