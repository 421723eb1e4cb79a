/*
 * Maps a ContentSourceSnapshot to and from a JSON object with camelCase keys, plus a helper for a
 * snapshot that may be absent as a whole.
 */
#include "corvane/persistence/records/content_source_snapshot.hpp"

#include "corvane/json/record.hpp"
#include "corvane/json/record_writer.hpp"

namespace corvane::persistence {

// state is the sole required key. A record that holds nothing but a valid state is therefore
// accepted, and code using the snapshot has to cope with every other field being unset.
json::Status read_json(json::Reader& reader, ContentSourceSnapshot& out) {
  return json::RecordReader("ContentSourceSnapshot")
      .required("state", out.state)
      .optional("sourceId", out.source_id)
      .optional("sourceName", out.source_name)
      .optional("sourceRevision", out.source_revision)
      .optional("checkedArtifactHash", out.checked_artifact_hash)
      .optional("observedContentHash", out.observed_content_hash)
      .optional("confirmation", out.confirmation)
      .optional("reasonCode", out.reason_code)
      .optional("checkedAt", out.checked_at)
      .read(reader);
}

// Passes the fields in the order the reader lists them; a key renamed here alone would leave its
// optional field unset on reading rather than raise a missing-field error.
json::Status write_json(std::string& out, const ContentSourceSnapshot& snapshot) {
  return json::ObjectWriter(out)
      .field("state", snapshot.state)
      .field("sourceId", snapshot.source_id)
      .field("sourceName", snapshot.source_name)
      .field("sourceRevision", snapshot.source_revision)
      .field("checkedArtifactHash", snapshot.checked_artifact_hash)
      .field("observedContentHash", snapshot.observed_content_hash)
      .field("confirmation", snapshot.confirmation)
      .field("reasonCode", snapshot.reason_code)
      .field("checkedAt", snapshot.checked_at)
      .finish();
}

json::Result<std::optional<ContentSourceSnapshot>> deserialize_optional_content_source_snapshot(
    json::Reader& reader) {
  std::optional<ContentSourceSnapshot> out;
  CORVANE_TRY(json::read(reader, out));
  return out;
}

}  // namespace corvane::persistence
