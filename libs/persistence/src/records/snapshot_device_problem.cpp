/*
 * Maps a SnapshotDeviceProblem to and from a JSON object with four camelCase keys.
 */
#include "corvane/persistence/records/snapshot_device_problem.hpp"

#include "corvane/json/record.hpp"
#include "corvane/json/record_writer.hpp"

namespace corvane::persistence {

// All four keys are required and unknown ones are refused, so adding a key to write_json alone
// would make its output unreadable here.
json::Status read_json(json::Reader& reader, SnapshotDeviceProblem& out) {
  return json::RecordReader("SnapshotDeviceProblem", json::UnknownFields::reject)
      .required("agentId", out.agent_id)
      .required("objectKind", out.object_kind)
      .required("objectKey", out.object_key)
      .required("code", out.code)
      .read(reader);
}

json::Status write_json(std::string& out, const SnapshotDeviceProblem& problem) {
  return json::ObjectWriter(out)
      .field("agentId", problem.agent_id)
      .field("objectKind", problem.object_kind)
      .field("objectKey", problem.object_key)
      .field("code", problem.code)
      .finish();
}

}  // namespace corvane::persistence
