/*
 * Maps an OriginalContent to and from a JSON object with snake_case keys, and reads one that may
 * be absent.
 */
#include "corvane/persistence/records/original_content.hpp"

#include "corvane/json/record.hpp"
#include "corvane/json/record_writer.hpp"

namespace corvane::persistence {

// storage_identity alone may be missing, so callers must handle a record without it; the other
// five keys are needed for the read to succeed.
json::Status read_json(json::Reader& reader, OriginalContent& out) {
  return json::RecordReader("OriginalContent")
      .required("id", out.id)
      .required("center_id", out.center_id)
      .required("name", out.name)
      .required("entry", out.entry)
      .required("content_hash", out.content_hash)
      .optional("storage_identity", out.storage_identity)
      .read(reader);
}

// Follows the reader's key list. Renaming storage_identity on one side only would lose the value
// without a missing-field error.
json::Status write_json(std::string& out, const OriginalContent& original) {
  return json::ObjectWriter(out)
      .field("id", original.id)
      .field("center_id", original.center_id)
      .field("name", original.name)
      .field("entry", original.entry)
      .field("content_hash", original.content_hash)
      .field("storage_identity", original.storage_identity)
      .finish();
}

json::Result<std::optional<OriginalContent>> deserialize_optional_original_content(
    json::Reader& reader) {
  std::optional<OriginalContent> out;
  CORVANE_TRY(json::read(reader, out));
  return out;
}

}  // namespace corvane::persistence
