/*
 * Converts the request to restore an agent original to and from JSON, using the same eight keys in
 * both directions.
 */
#include "corvane/persistence/records/agent_original_restore_request.hpp"

#include "corvane/json/record.hpp"
#include "corvane/json/record_writer.hpp"

namespace corvane::persistence {

// The two export fields may be missing; the six others are required, so a request without a
// "fingerprint" or "request_id" is refused. export_to and export_parent_identity are read
// independently, and having one says nothing about the other.
json::Status read_json(json::Reader& reader, AgentOriginalRestoreRequest& out) {
  return json::RecordReader("AgentOriginalRestoreRequest")
      .optional_defaulted("export_to", out.export_to)
      .optional_defaulted("export_parent_identity", out.export_parent_identity)
      .required("original_id", out.original_id)
      .required("center", out.center)
      .required("entry", out.entry)
      .required("expected_entry_identity", out.expected_entry_identity)
      .required("request_id", out.request_id)
      .required("fingerprint", out.fingerprint)
      .read(reader);
}

// A key renamed here must be renamed in the reader too, or the stored request no longer loads.
json::Status write_json(std::string& out, const AgentOriginalRestoreRequest& request) {
  return json::ObjectWriter(out)
      .field("export_to", request.export_to)
      .field("export_parent_identity", request.export_parent_identity)
      .field("original_id", request.original_id)
      .field("center", request.center)
      .field("entry", request.entry)
      .field("expected_entry_identity", request.expected_entry_identity)
      .field("request_id", request.request_id)
      .field("fingerprint", request.fingerprint)
      .finish();
}

}  // namespace corvane::persistence
