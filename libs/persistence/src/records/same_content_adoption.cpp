/*
 * Reads and writes the pairing of an entry's identity with a content hash, and offers a reader for
 * a value that may be missing as a whole.
 */
#include "corvane/persistence/records/same_content_adoption.hpp"

#include "corvane/json/record.hpp"
#include "corvane/json/record_writer.hpp"

namespace corvane::persistence {

// Both fields are required, so an adoption can't be read with only half of the pair.
json::Status read_json(json::Reader& reader, SameContentAdoption& out) {
  return json::RecordReader("SameContentAdoption")
      .required("entry_identity", out.entry_identity)
      .required("content_hash", out.content_hash)
      .read(reader);
}

json::Status write_json(std::string& out, const SameContentAdoption& adoption) {
  return json::ObjectWriter(out)
      .field("entry_identity", adoption.entry_identity)
      .field("content_hash", adoption.content_hash)
      .finish();
}

json::Result<std::optional<SameContentAdoption>> deserialize_optional_same_content_adoption(
    json::Reader& reader) {
  // Stays empty unless json::read fills it; a malformed record is returned as an error, not as an
  // empty result.
  std::optional<SameContentAdoption> out;
  CORVANE_TRY(json::read(reader, out));
  return out;
}

}  // namespace corvane::persistence
