/*
 * Turns the plan of a skill removal into JSON text and back, and derives from it the set of ids
 * and paths that the removal touches. The journal keeps the JSON from the start of a removal and
 * recovery parses it again, so the reader and the writer of a record have to agree on field names.
 * The scope is compared with pending mutations before a removal is journaled, and is rebuilt from
 * the stored payload later.
 */
#include "corvane/lifecycle/removal/removal_mutation.hpp"

#include "corvane/content_contracts/names.hpp"
#include "corvane/json/record.hpp"
#include "corvane/json/record_writer.hpp"

namespace corvane::lifecycle {

// `backup` may be missing from the text, since an entry that is not controlled is planned without
// one; the other three fields must be there.
json::Status read_json(json::Reader& reader, RemovalEntry& out) {
  return json::RecordReader("RemovalEntry")
      .required("entry_path", out.entry_path)
      .required("expected_target", out.expected_target)
      .required("controlled", out.controlled)
      .optional_defaulted("backup", out.backup)
      .read(reader);
}

json::Status write_json(std::string& out, const RemovalEntry& entry) {
  return json::ObjectWriter(out)
      .field("entry_path", entry.entry_path)
      .field("expected_target", entry.expected_target)
      .field("controlled", entry.controlled)
      .field("backup", entry.backup)
      .finish();
}

json::Status read_json(json::Reader& reader, RemovalMutation& out) {
  return json::RecordReader("RemovalMutation")
      .required("impact", out.impact)
      .required("entries", out.entries)
      .required("artifact_staged", out.artifact_staged)
      .optional_defaulted("artifact_backup", out.artifact_backup)
      .optional_defaulted("restore_source_decision", out.restore_source_decision)
      .read(reader);
}

json::Status write_json(std::string& out, const RemovalMutation& mutation) {
  return json::ObjectWriter(out)
      .field("impact", mutation.impact)
      .field("entries", mutation.entries)
      .field("artifact_staged", mutation.artifact_staged)
      .field("artifact_backup", mutation.artifact_backup)
      .field("restore_source_decision", mutation.restore_source_decision)
      .finish();
}

// Paths go in whether or not their entry is controlled. An item id goes in only for a skill that
// has a source item.
persistence::MutationScope removal_mutation_scope(const RemovalMutation& mutation) {
  persistence::MutationScope scope;
  const ContentRemovalImpact& impact = mutation.impact;
  scope.center_ids.insert(impact.center_id);
  if (impact.source_item_id) scope.item_ids.insert(*impact.source_item_id);
  scope.skill_name_keys.insert(content_contracts::name_key(impact.name));
  scope.agent_ids.insert(impact.direct_agent_ids.begin(), impact.direct_agent_ids.end());
  for (const RemovalEntry& entry : mutation.entries) scope.paths.insert(entry.entry_path);
  return scope;
}

}  // namespace corvane::lifecycle
