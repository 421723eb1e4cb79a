/*
 * Converts an application mutation to and from JSON, with one reader and one writer over the same
 * eight keys.
 */
#include "corvane/persistence/records/application_mutation.hpp"

#include "corvane/json/record.hpp"
#include "corvane/json/record_writer.hpp"

namespace corvane::persistence {

// "remove_entry" is required, so a record without it is refused and not taken as false.
// "entry_identity" alone may be missing, and code that compares identities has to handle its
// absence.
json::Status read_json(json::Reader& reader, ApplicationMutation& out) {
  return json::RecordReader("ApplicationMutation")
      .required("center_id", out.center_id)
      .required("agent_id", out.agent_id)
      .required("entry_name", out.entry_name)
      .required("entry_path", out.entry_path)
      .required("target_path", out.target_path)
      .required("artifact_hash", out.artifact_hash)
      .required("remove_entry", out.remove_entry)
      .optional_defaulted("entry_identity", out.entry_identity)
      .read(reader);
}

// The keys are the stored format: renaming a C++ member is harmless, while renaming a string needs
// the same change in the reader.
json::Status write_json(std::string& out, const ApplicationMutation& mutation) {
  return json::ObjectWriter(out)
      .field("center_id", mutation.center_id)
      .field("agent_id", mutation.agent_id)
      .field("entry_name", mutation.entry_name)
      .field("entry_path", mutation.entry_path)
      .field("target_path", mutation.target_path)
      .field("artifact_hash", mutation.artifact_hash)
      .field("remove_entry", mutation.remove_entry)
      .field("entry_identity", mutation.entry_identity)
      .finish();
}

}  // namespace corvane::persistence
