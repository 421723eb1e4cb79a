/*
 * Maps a PreparedIngest to and from a JSON object with seven snake_case keys, which the reader and
 * the writer each spell out and which must therefore be changed together.
 */
#include "corvane/persistence/records/prepared_ingest.hpp"

#include "corvane/json/record.hpp"
#include "corvane/json/record_writer.hpp"

namespace corvane::persistence {

// The first four fields must be present; the last three may be absent from the input.
json::Status read_json(json::Reader& reader, PreparedIngest& out) {
  return json::RecordReader("PreparedIngest")
      .required("operation_id", out.operation_id)
      .required("center", out.center)
      .required("origin_item_id", out.origin_item_id)
      .required("artifact", out.artifact)
      .optional_defaulted("git_executable", out.git_executable)
      .optional_defaulted("previous_version_ref", out.previous_version_ref)
      .optional_defaulted("version", out.version)
      .read(reader);
}

// All seven keys are written, the three optional ones too, so output has a fixed set of keys even
// where the reader would accept fewer.
json::Status write_json(std::string& out, const PreparedIngest& ingest) {
  return json::ObjectWriter(out)
      .field("operation_id", ingest.operation_id)
      .field("center", ingest.center)
      .field("origin_item_id", ingest.origin_item_id)
      .field("artifact", ingest.artifact)
      .field("git_executable", ingest.git_executable)
      .field("previous_version_ref", ingest.previous_version_ref)
      .field("version", ingest.version)
      .finish();
}

}  // namespace corvane::persistence
