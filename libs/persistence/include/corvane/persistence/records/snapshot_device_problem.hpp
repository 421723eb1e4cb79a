// SnapshotDeviceProblem: an object of an imported account snapshot that cannot be applied on
// this device, kept in the account import journal. camelCase keys "agentId", "objectKind",
// "objectKey", "code", all required and always written; unknown keys are refused, so a problem
// is never silently changed on reading. Pure functions; any thread.
#pragma once

#include <string>

#include "corvane/json/error.hpp"
#include "corvane/json/reader.hpp"
#include "corvane/persistence/records/stored_enums.hpp"

namespace corvane::persistence {

struct SnapshotDeviceProblem {
  std::string agent_id;
  SnapshotObjectKind object_kind = SnapshotObjectKind::skill;
  std::string object_key;
  std::string code;

  friend bool operator==(const SnapshotDeviceProblem&, const SnapshotDeviceProblem&) = default;
};

json::Status read_json(json::Reader& reader, SnapshotDeviceProblem& out);
json::Status write_json(std::string& out, const SnapshotDeviceProblem& problem);

}  // namespace corvane::persistence
