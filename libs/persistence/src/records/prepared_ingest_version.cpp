/*
 * Reads and writes a PreparedIngestVersion as a JSON object, and offers a reader for places where
 * the whole record may be missing. That reader goes through the toolkit's optional handling, so
 * the record's own field rules stay in read_json.
 */
#include "corvane/persistence/records/prepared_ingest_version.hpp"

#include "corvane/json/record.hpp"
#include "corvane/json/record_writer.hpp"

namespace corvane::persistence {

// All six fields are required, so a new field added as required would make records stored without
// it unreadable.
json::Status read_json(json::Reader& reader, PreparedIngestVersion& out) {
  return json::RecordReader("PreparedIngestVersion")
      .required("id", out.id)
      .required("center_id", out.center_id)
      .required("artifact_hash", out.artifact_hash)
      .required("git_revision", out.git_revision)
      .required("reason", out.reason)
      .required("created_at", out.created_at)
      .read(reader);
}

json::Status write_json(std::string& out, const PreparedIngestVersion& version) {
  return json::ObjectWriter(out)
      .field("id", version.id)
      .field("center_id", version.center_id)
      .field("artifact_hash", version.artifact_hash)
      .field("git_revision", version.git_revision)
      .field("reason", version.reason)
      .field("created_at", version.created_at)
      .finish();
}

json::Result<std::optional<PreparedIngestVersion>> deserialize_optional_prepared_ingest_version(
    json::Reader& reader) {
  // Starts empty and is returned only after a successful read; a failure leaves through
  // CORVANE_TRY as an error, not as an empty optional.
  std::optional<PreparedIngestVersion> out;
  CORVANE_TRY(json::read(reader, out));
  return out;
}

}  // namespace corvane::persistence
