// PreparedRemoval: a prepared removal of a library skill. snake_case keys "operation_id",
// "item_id", "decision" (required), "center" and "artifact" (null when absent); unknown keys
// skipped, so the whole removal journal also reads as a plain PreparedRemoval. In the array form
// "center" has a default but "artifact" has none, so five values are needed (three or four
// fail naming the artifact's position). Inside the
// journal the same fields are read from the members that the journal reader buffered.
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/json/error.hpp"
#include "corvane/json/reader.hpp"
#include "corvane/json/value.hpp"
#include "corvane/persistence/records/center_snapshot.hpp"
#include "corvane/persistence/records/staged_artifact.hpp"
#include "corvane/persistence/records/stored_enums.hpp"

namespace corvane::persistence {

struct PreparedRemoval {
  std::string operation_id;
  std::string item_id;
  UnmanagedDecision decision = UnmanagedDecision::pending;
  std::optional<CenterSnapshot> center;
  std::optional<StagedArtifact> artifact;

  // The position of a key among the five fields, or none.
  static std::optional<std::size_t> field_from_content(std::string_view key);

  // The flattened fields among the buffered members of an enclosing record, in text order;
  // members with other keys are ignored.
  static json::Result<PreparedRemoval> deserialize_content(
      const std::vector<json::Member>& members);

  friend bool operator==(const PreparedRemoval&, const PreparedRemoval&) = default;
};

json::Status read_json(json::Reader& reader, PreparedRemoval& out);
json::Status write_json(std::string& out, const PreparedRemoval& removal);

}  // namespace corvane::persistence
