/*
 * Reads and writes the JSON record of an agent conflict mutation. Reader and writer name the same
 * fifteen keys, which lets a written record be loaded again later.
 */
#include "corvane/persistence/records/agent_conflict_mutation.hpp"

#include "corvane/json/record.hpp"
#include "corvane/json/record_writer.hpp"
#include "corvane/persistence/records/entry_identity.hpp"

namespace corvane::persistence {

// Six keys are required: "center", "entry", "new_hash", "expected_entry_hash",
// "expected_entry_identity" and "fingerprint". The other nine may have no value, and no rule here
// links them: a candidate_item_id without a candidate_revision is not refused by this function, so
// code that needs both has to check both. A new key added as required would make records written
// before it unreadable.
json::Status read_json(json::Reader& reader, AgentConflictMutation& out) {
  return json::RecordReader("Mutation")
      .required("center", out.center)
      .required("entry", out.entry)
      .required("new_hash", out.new_hash)
      .optional_defaulted("expected_center_hash", out.expected_center_hash)
      .required("expected_entry_hash", out.expected_entry_hash)
      .required("expected_entry_identity", out.expected_entry_identity)
      .required("fingerprint", out.fingerprint)
      .optional("candidate_item_id", out.candidate_item_id)
      .optional("candidate_revision", out.candidate_revision)
      .optional("content", out.content)
      .optional("replacement", out.replacement)
      .optional("backup", out.backup)
      .optional("creation", out.creation)
      .optional("rename_path", out.rename_path)
      .optional_defaulted("original_content", out.original_content)
      .read(reader);
}

// Keys must match the reader's letter for letter. A misspelled required key would still be
// written, but the record would fail when it is read.
json::Status write_json(std::string& out, const AgentConflictMutation& mutation) {
  return json::ObjectWriter(out)
      .field("center", mutation.center)
      .field("entry", mutation.entry)
      .field("new_hash", mutation.new_hash)
      .field("expected_center_hash", mutation.expected_center_hash)
      .field("expected_entry_hash", mutation.expected_entry_hash)
      .field("expected_entry_identity", mutation.expected_entry_identity)
      .field("fingerprint", mutation.fingerprint)
      .field("candidate_item_id", mutation.candidate_item_id)
      .field("candidate_revision", mutation.candidate_revision)
      .field("content", mutation.content)
      .field("replacement", mutation.replacement)
      .field("backup", mutation.backup)
      .field("creation", mutation.creation)
      .field("rename_path", mutation.rename_path)
      .field("original_content", mutation.original_content)
      .finish();
}

}  // namespace corvane::persistence
