/*
 * Maps two records about entries, EntryBackup and Replacement, to and from JSON objects with
 * snake_case keys. Each has its own reader and writer, and neither calls the other.
 */
#include "corvane/persistence/records/entry_backup.hpp"

#include "corvane/json/record.hpp"
#include "corvane/json/record_writer.hpp"
#include "corvane/persistence/records/entry_identity.hpp"

namespace corvane::persistence {

// All three keys are required, so a backup lacking its entry, backup or original is rejected
// instead of being loaded in part.
json::Status read_json(json::Reader& reader, EntryBackup& out) {
  return json::RecordReader("EntryBackup")
      .required("entry", out.entry)
      .required("backup", out.backup)
      .required("original", out.original)
      .read(reader);
}

json::Status write_json(std::string& out, const EntryBackup& backup) {
  return json::ObjectWriter(out)
      .field("entry", backup.entry)
      .field("backup", backup.backup)
      .field("original", backup.original)
      .finish();
}

// Entry, target, staging and original must be present. The other three use optional_defaulted, so
// a record without staged, anchor or old_staging still loads.
json::Status read_json(json::Reader& reader, Replacement& out) {
  return json::RecordReader("Replacement")
      .required("entry", out.entry)
      .required("target", out.target)
      .required("staging", out.staging)
      .required("original", out.original)
      .optional_defaulted("staged", out.staged)
      .optional_defaulted("anchor", out.anchor)
      .optional_defaulted("old_staging", out.old_staging)
      .read(reader);
}

// Must keep the reader's spelling, above all for the last three keys, where a mismatch would not
// show up as a missing required field.
json::Status write_json(std::string& out, const Replacement& replacement) {
  return json::ObjectWriter(out)
      .field("entry", replacement.entry)
      .field("target", replacement.target)
      .field("staging", replacement.staging)
      .field("original", replacement.original)
      .field("staged", replacement.staged)
      .field("anchor", replacement.anchor)
      .field("old_staging", replacement.old_staging)
      .finish();
}

}  // namespace corvane::persistence
