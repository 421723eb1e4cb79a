/*
 * Reads and writes the JSON record that tells what removing a content item would affect, using the
 * same keys in both directions.
 */
#include "corvane/lifecycle/subagents/removal_impact.hpp"

#include "corvane/json/record.hpp"
#include "corvane/json/record_writer.hpp"

namespace corvane::lifecycle {

// A record without subagents still reads and gets an empty list, and the two source fields may be
// absent, but a missing versionCount or other required key fails the read.
json::Status read_json(json::Reader& reader, ContentRemovalImpact& out) {
  return json::RecordReader("ContentRemovalImpact")
      .required("centerId", out.center_id)
      .required("name", out.name)
      .required("artifactHash", out.artifact_hash)
      .required("directAgentIds", out.direct_agent_ids)
      .required("managedEntryPaths", out.managed_entry_paths)
      .optional("sourceId", out.source_id)
      .optional("sourceItemId", out.source_item_id)
      .required("versionCount", out.version_count, json::read_usize)
      .defaulted("subagents", out.subagents, std::vector<RemovalSubagentReference>{})
      .read(reader);
}

// Keep these keys equal to those in read_json, or a written record can't be read back.
json::Status write_json(std::string& out, const ContentRemovalImpact& impact) {
  return json::ObjectWriter(out)
      .field("centerId", impact.center_id)
      .field("name", impact.name)
      .field("artifactHash", impact.artifact_hash)
      .field("directAgentIds", impact.direct_agent_ids)
      .field("managedEntryPaths", impact.managed_entry_paths)
      .field("sourceId", impact.source_id)
      .field("sourceItemId", impact.source_item_id)
      .field("versionCount", impact.version_count)
      .field("subagents", impact.subagents)
      .finish();
}

}  // namespace corvane::lifecycle
