// ContentRemovalImpact: what removing a library skill takes with it (its applications, managed
// entries, origin, versions and the subagents that use it), shown as the removal preview and
// kept in the skill removal's journal payload. camelCase keys in declaration order, absent
// optionals written as null; on reading, unknown keys are skipped, "sourceId" and
// "sourceItemId" may be null or absent and "subagents" defaults to empty. Pure functions; any
// thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "corvane/json/error.hpp"
#include "corvane/json/reader.hpp"
#include "corvane/lifecycle/subagents/subagent_store.hpp"

namespace corvane::lifecycle {

struct ContentRemovalImpact {
  std::string center_id;
  std::string name;
  std::string artifact_hash;
  std::vector<std::string> direct_agent_ids;
  std::vector<std::filesystem::path> managed_entry_paths;
  std::optional<std::string> source_id;
  std::optional<std::string> source_item_id;
  std::uint64_t version_count = 0;
  std::vector<RemovalSubagentReference> subagents;
  // The library's copy as read from disk when the impact was taken: its content hash, "missing",
  // or "unreadable: " and why. The agents' links lead into that copy, so an edit made through one
  // after a preview changes what the removal would delete; a removal confirmed on an older
  // reading is stale. Not part of the impact's JSON.
  std::string stored_content;

  friend bool operator==(const ContentRemovalImpact&, const ContentRemovalImpact&) = default;
};

json::Status read_json(json::Reader& reader, ContentRemovalImpact& out);
json::Status write_json(std::string& out, const ContentRemovalImpact& impact);

}  // namespace corvane::lifecycle
