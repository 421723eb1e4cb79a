/*
 * Reads and writes a StagedArtifact as a JSON object, and builds one from content that was
 * buffered earlier. The named functions at the end only forward to write_json or to the shared
 * content helpers, so the format is defined in one place.
 */
#include "corvane/persistence/records/staged_artifact.hpp"

#include "corvane/json/record.hpp"
#include "corvane/json/record_writer.hpp"

namespace corvane::persistence {

// Both paths are required, the staged one and the final one, along with the hash and the operation
// id.
json::Status read_json(json::Reader& reader, StagedArtifact& out) {
  return json::RecordReader("StagedArtifact")
      .required("operation_id", out.operation_id)
      .required("artifact_hash", out.artifact_hash)
      .required("staged_path", out.staged_path)
      .required("final_path", out.final_path)
      .read(reader);
}

json::Status write_json(std::string& out, const StagedArtifact& artifact) {
  return json::ObjectWriter(out)
      .field("operation_id", artifact.operation_id)
      .field("artifact_hash", artifact.artifact_hash)
      .field("staged_path", artifact.staged_path)
      .field("final_path", artifact.final_path)
      .finish();
}

// Gives the writer a name of its own for callers that can't pick an overload of write_json; the
// output is identical.
json::Status serialize_staged_artifact(std::string& out, const StagedArtifact& artifact) {
  return write_json(out, artifact);
}

json::Result<StagedArtifact> staged_artifact_from_content(const BufferedContent& content) {
  return record_from_content<StagedArtifact>(content);
}

json::Result<std::optional<StagedArtifact>> optional_staged_artifact_from_content(
    const BufferedContent& content) {
  return optional_record_from_content<StagedArtifact>(content);
}

}  // namespace corvane::persistence
