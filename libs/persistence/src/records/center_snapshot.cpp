/*
 * Maps a CenterSnapshot to and from a JSON object with camelCase keys, and offers helpers that
 * produce a plain or optional snapshot from a reader or from already buffered content. The key
 * lists in the reader and the writer have to be changed together.
 */
#include "corvane/persistence/records/center_snapshot.hpp"

#include "corvane/json/record.hpp"
#include "corvane/json/record_writer.hpp"

namespace corvane::persistence {

json::Status read_json(json::Reader& reader, CenterSnapshot& out) {
  return json::RecordReader("CenterSnapshot")
      .required("id", out.id)
      .required("kind", out.kind)
      .required("name", out.name)
      .required("artifactHash", out.artifact_hash)
      .optional("originItemId", out.origin_item_id)
      .read(reader);
}

// originItemId is the one key the reader takes as optional, so leaving out any of the other four
// makes the text unreadable for read_json.
json::Status write_json(std::string& out, const CenterSnapshot& center) {
  return json::ObjectWriter(out)
      .field("id", center.id)
      .field("kind", center.kind)
      .field("name", center.name)
      .field("artifactHash", center.artifact_hash)
      .field("originItemId", center.origin_item_id)
      .finish();
}

json::Result<std::optional<CenterSnapshot>> deserialize_optional_center_snapshot(
    json::Reader& reader) {
  // Starts empty and is filled by json::read; a read error leaves through CORVANE_TRY instead of
  // being returned as an empty optional.
  std::optional<CenterSnapshot> out;
  CORVANE_TRY(json::read(reader, out));
  return out;
}

json::Result<CenterSnapshot> center_snapshot_from_content(const BufferedContent& content) {
  return record_from_content<CenterSnapshot>(content);
}

json::Result<std::optional<CenterSnapshot>> optional_center_snapshot_from_content(
    const BufferedContent& content) {
  return optional_record_from_content<CenterSnapshot>(content);
}

}  // namespace corvane::persistence
