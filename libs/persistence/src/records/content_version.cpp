/*
 * Reads a PreparedContentVersion from JSON and writes it in two ways: through the generic object
 * writer, or as a string assembled piece by piece. Both writers use the six keys that the reader
 * requires, in the same order, so a new field has to be added in three places.
 */
#include "corvane/persistence/records/content_version.hpp"

#include <fmt/format.h>

#include "corvane/json/record.hpp"
#include "corvane/json/record_writer.hpp"
#include "corvane/json/write.hpp"

namespace corvane::persistence {

json::Status read_json(json::Reader& reader, PreparedContentVersion& out) {
  return json::RecordReader("PreparedContentVersion")
      .required("id", out.id)
      .required("center_id", out.center_id)
      .required("artifact_hash", out.artifact_hash)
      .required("git_revision", out.git_revision)
      .required("reason", out.reason)
      .required("created_at", out.created_at)
      .read(reader);
}

json::Status write_json(std::string& out, const PreparedContentVersion& version) {
  return json::ObjectWriter(out)
      .field("id", version.id)
      .field("center_id", version.center_id)
      .field("artifact_hash", version.artifact_hash)
      .field("git_revision", version.git_revision)
      .field("reason", version.reason)
      .field("created_at", version.created_at)
      .finish();
}

// The literals carry the braces, commas and key names, while write_string supplies the quoted
// values, so ids or reasons must not be appended directly.
std::string serialize_prepared_content_version(const PreparedContentVersion& version) {
  std::string out = "{\"id\":";
  json::write_string(out, version.id);
  out += ",\"center_id\":";
  json::write_string(out, version.center_id);
  out += ",\"artifact_hash\":";
  json::write_string(out, version.artifact_hash);
  out += ",\"git_revision\":";
  json::write_string(out, version.git_revision);
  out += ",\"reason\":";
  json::write_string(out, version.reason);
  // The doubled brace in the format string yields the single one that closes the object: a
  // created_at of 5 gives ,"created_at":5} at the end.
  out += fmt::format(",\"created_at\":{}}}", version.created_at);
  return out;
}

}  // namespace corvane::persistence
