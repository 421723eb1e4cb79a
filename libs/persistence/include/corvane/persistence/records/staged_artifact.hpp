// StagedArtifact: an artifact moved aside during an operation (staged, or under `.removals` for a
// removal). Its stored form: snake_case keys "operation_id", "artifact_hash", "staged_path" and
// "final_path", all required; unknown keys skipped. The artifact store validates a record against
// its folders before it acts. Pure functions; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "corvane/json/error.hpp"
#include "corvane/json/reader.hpp"
#include "corvane/persistence/records/record_reading.hpp"

namespace corvane::persistence {

struct StagedArtifact {
  std::string operation_id;
  std::string artifact_hash;
  std::filesystem::path staged_path;
  std::filesystem::path final_path;

  friend bool operator==(const StagedArtifact&, const StagedArtifact&) = default;
};

json::Status read_json(json::Reader& reader, StagedArtifact& out);
json::Status write_json(std::string& out, const StagedArtifact& artifact);

// Appends the record; fails only on a path that is not valid UTF-8.
json::Status serialize_staged_artifact(std::string& out, const StagedArtifact& artifact);

json::Result<StagedArtifact> staged_artifact_from_content(const BufferedContent& content);
json::Result<std::optional<StagedArtifact>> optional_staged_artifact_from_content(
    const BufferedContent& content);

}  // namespace corvane::persistence
