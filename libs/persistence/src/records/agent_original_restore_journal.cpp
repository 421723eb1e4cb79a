/*
 * Stores a restore of an agent original as JSON, with the request that started it nested inside.
 */
#include "corvane/persistence/records/agent_original_restore_journal.hpp"

#include "corvane/json/record.hpp"
#include "corvane/json/record_writer.hpp"
#include "corvane/persistence/records/entry_identity.hpp"

namespace corvane::persistence {

// "request", "original" and "staging_root" must be present. The staging identity, managed backup
// and publication may have no value, so a restore recorded without them can still be read; code
// that uses one must test for it first.
json::Status read_json(json::Reader& reader, Restore& out) {
  return json::RecordReader("Restore")
      .required("request", out.request)
      .required("original", out.original)
      .required("staging_root", out.staging_root)
      .optional("staging_identity", out.staging_identity)
      .optional("managed_backup", out.managed_backup)
      .optional("publication", out.publication)
      .read(reader);
}

json::Status write_json(std::string& out, const Restore& restore) {
  return json::ObjectWriter(out)
      .field("request", restore.request)
      .field("original", restore.original)
      .field("staging_root", restore.staging_root)
      .field("staging_identity", restore.staging_identity)
      .field("managed_backup", restore.managed_backup)
      .field("publication", restore.publication)
      .finish();
}

}  // namespace corvane::persistence
