/*
 * Maps a SourceConflictPreservationMutation to and from a JSON object holding two artifact hashes,
 * a creation flag and the mutations.
 */
#include "corvane/persistence/records/source_conflict_preservation.hpp"

#include "corvane/json/record.hpp"
#include "corvane/json/record_writer.hpp"

namespace corvane::persistence {

// All four fields are required, artifact_created included, so a missing flag is not quietly taken
// as false.
json::Status read_json(json::Reader& reader, SourceConflictPreservationMutation& out) {
  return json::RecordReader("SourceConflictPreservationMutation")
      .required("saved_artifact_hash", out.saved_artifact_hash)
      .required("new_artifact_hash", out.new_artifact_hash)
      .required("artifact_created", out.artifact_created)
      .required("mutations", out.mutations)
      .read(reader);
}

// The keys are spelled out again here and must match those of read_json exactly.
json::Status write_json(std::string& out, const SourceConflictPreservationMutation& mutation) {
  return json::ObjectWriter(out)
      .field("saved_artifact_hash", mutation.saved_artifact_hash)
      .field("new_artifact_hash", mutation.new_artifact_hash)
      .field("artifact_created", mutation.artifact_created)
      .field("mutations", mutation.mutations)
      .finish();
}

}  // namespace corvane::persistence
