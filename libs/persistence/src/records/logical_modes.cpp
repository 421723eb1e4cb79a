#include "corvane/persistence/records/logical_modes.hpp"

#include "corvane/json/record.hpp"

namespace corvane::persistence {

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
